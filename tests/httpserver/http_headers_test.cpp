/*
 * Tests of THttpHeaders: names match without regard to case and are stored lower-cased, values are
 * trimmed, repeated values are joined with commas, and a raw block is parsed with continuation
 * lines. The last test grows the collection past the size at which it keeps an index, shrinks it
 * to nothing and grows it again, checking look-ups against the entries at each stage.
 */
#include "httpserver/http_headers.h"

#include <gtest/gtest.h>

namespace fulgo {
namespace {

TEST(HttpHeaders, NamesAreCaseInsensitiveAndValuesTrimmed) {
  THttpHeaders h;
  h.SetValue("Content-Type", "  text/html \t");
  // An empty name is dropped: the size check below finds a single entry.
  h.SetValue("", "ignored");
  EXPECT_EQ(h.Get("content-type"), "text/html");
  EXPECT_TRUE(h.Exists("CONTENT-TYPE"));
  ASSERT_EQ(h.AllHeaders().size(), 1u);
  EXPECT_EQ(h.AllHeaders()[0].Name(), "content-type");
  h.AddValue("X-A", "a");
  h.AddValue("x-a", "b");
  // AddValue on an existing name, in any case, appends after a comma instead of adding a second
  // entry.
  EXPECT_EQ(h.Get("X-A"), "a,b");
  std::string value = "untouched";
  // On a miss the out value is left as it was.
  EXPECT_FALSE(h.GetIfExists("missing", value));
  EXPECT_EQ(value, "untouched");
  h.Remove("CONTENT-type");
  EXPECT_FALSE(h.Exists("content-type"));
  EXPECT_EQ(h.Get("x-a"), "a,b") << "the index survives a removal";
  // The block is lower-case "name:value" lines ending with an empty line; with no entries only
  // that "\r\n" remains.
  EXPECT_EQ(h.RawWideHeaders(), "x-a:a,b\r\n\r\n");
  h.Clear();
  EXPECT_EQ(h.RawWideHeaders(), "\r\n");
}

TEST(HttpHeaders, RawBlockJoinsContinuationsAndRepeats) {
  THttpHeaders h;
  h.SetValue("old", "x");
  // The raw block replaces every entry, "old" included: a line starting with whitespace continues
  // the previous value after one space ("1" and "2" give "1 2"), a repeated name joins with a
  // comma, a line without a colon is dropped with its continuation, and nothing after the blank
  // line is read.
  h.SetRawWideHeaders("A: 1\r\n  2\r\nB:3\r\nA:4\r\nno colon\r\n more\r\n\r\nC:5");
  EXPECT_EQ(h.Get("a"), "1 2,4");
  EXPECT_EQ(h.Get("b"), "3");
  EXPECT_FALSE(h.Exists("c"));
  EXPECT_FALSE(h.Exists("old"));
  EXPECT_EQ(h.AllHeaders().size(), 2u);
}

// Past a few dozen entries the collection keeps an index: look-ups, updates
// and removals must agree with the entries either way.
TEST(HttpHeaders, ManyHeadersStayFoundThroughUpdatesAndRemovals) {
  auto text = [](const char* prefix, int i) {
    std::string out = prefix;
    out += std::to_string(i);
    return out;
  };
  THttpHeaders h;
  constexpr int kCount = 100;
  for (int i = 0; i < kCount; ++i) h.SetValue(text("X-Name-", i), text("v", i));
  // Lower case still finds "X-Name-7", so the count stays at 100 entries.
  h.SetValue("x-name-7", "seven");  // an update, not a new entry
  h.AddValue("X-NAME-8", "more");
  for (int i = 0; i < kCount; i += 3) h.Remove(text("x-name-", i));
  // Indexes 0, 3, ..., 99 are removed: (100 + 2) / 3 = 34 names, leaving 66 entries.
  EXPECT_EQ(h.AllHeaders().size(), static_cast<size_t>(kCount - (kCount + 2) / 3));
  for (int i = 0; i < kCount; ++i) {
    const std::string name = text("X-NAME-", i);
    // Removed names read as empty; 7 keeps its update and 8 its appended value.
    const std::string expected = i % 3 == 0 ? "" : i == 7 ? "seven" : i == 8 ? "v8,more" : text("v", i);
    EXPECT_EQ(h.Exists(name), i % 3 != 0) << name;
    EXPECT_EQ(h.Get(name), expected) << name;
  }
  // Below the index's size again, and back above it.
  for (int i = 0; i < kCount; ++i) h.Remove(text("x-name-", i));
  EXPECT_TRUE(h.AllHeaders().empty());
  // After the last entry goes, a single name must be found again, and after 100 more are added
  // "host" must still be found among them.
  h.SetValue("Host", "h");
  EXPECT_EQ(h.Get("HOST"), "h");
  for (int i = 0; i < kCount; ++i) h.SetValue(text("y", i), std::to_string(i));
  EXPECT_EQ(h.Get("Y42"), "42");
  EXPECT_EQ(h.Get("host"), "h");
}

}  // namespace
}  // namespace fulgo
