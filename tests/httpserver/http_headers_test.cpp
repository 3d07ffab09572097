#include "httpserver/http_headers.h"

#include <gtest/gtest.h>

namespace fulgo {
namespace {

TEST(HttpHeaders, NamesAreCaseInsensitiveAndValuesTrimmed) {
  THttpHeaders h;
  h.SetValue("Content-Type", "  text/html \t");
  h.SetValue("", "ignored");
  EXPECT_EQ(h.Get("content-type"), "text/html");
  EXPECT_TRUE(h.Exists("CONTENT-TYPE"));
  ASSERT_EQ(h.AllHeaders().size(), 1u);
  EXPECT_EQ(h.AllHeaders()[0].Name(), "content-type");
  h.AddValue("X-A", "a");
  h.AddValue("x-a", "b");
  EXPECT_EQ(h.Get("X-A"), "a,b");
  std::string value = "untouched";
  EXPECT_FALSE(h.GetIfExists("missing", value));
  EXPECT_EQ(value, "untouched");
  h.Remove("CONTENT-type");
  EXPECT_FALSE(h.Exists("content-type"));
  EXPECT_EQ(h.Get("x-a"), "a,b") << "the index survives a removal";
  EXPECT_EQ(h.RawWideHeaders(), "x-a:a,b\r\n\r\n");
  h.Clear();
  EXPECT_EQ(h.RawWideHeaders(), "\r\n");
}

TEST(HttpHeaders, RawBlockJoinsContinuationsAndRepeats) {
  THttpHeaders h;
  h.SetValue("old", "x");
  h.SetRawWideHeaders("A: 1\r\n  2\r\nB:3\r\nA:4\r\nno colon\r\n more\r\n\r\nC:5");
  EXPECT_EQ(h.Get("a"), "1 2,4");
  EXPECT_EQ(h.Get("b"), "3");
  EXPECT_FALSE(h.Exists("c"));
  EXPECT_FALSE(h.Exists("old"));
  EXPECT_EQ(h.AllHeaders().size(), 2u);
}

}  // namespace
}  // namespace fulgo
