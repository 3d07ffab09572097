/*
 * Table-driven tests of the date and text helpers: ISO 8601 formatting and parsing of TDateTime
 * values, RFC 1123 HTTP dates under several local time zones, Base64 with and without padding,
 * percent-encoding, URL joining and GUID parsing. Each row pairs an input with the exact text or
 * value expected, and a failing row is labelled with its text so the log names the case.
 */
#include "httpserver/dov_utils.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

namespace fulgo {
namespace {

// Adds a date to a time of day, so At(2020, 5, 6) is midnight of that day; the time-only rows use
// EncodeTime alone, which carries no date part.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return EncodeDate(y, mo, d) + EncodeTime(h, mi, s, ms);
}

// The rows show that seconds and milliseconds are written only when non-zero, milliseconds as
// three digits (10 ms gives ".010"), and that `full` forces "T00:00" onto a midnight value.
TEST(IsoDates, FormatTable) {
  struct Case {
    TDateTime value;
    bool full;
    const char* text;
  } cases[] = {
      {At(2020, 5, 6, 7, 8), true, "2020-05-06T07:08"},
      {At(2020, 5, 6, 7, 8, 9, 10), true, "2020-05-06T07:08:09.010"},
      {At(2020, 5, 6, 7, 8, 9), false, "2020-05-06T07:08:09"},
      {At(2020, 5, 6), false, "2020-05-06"},
      {At(2020, 5, 6), true, "2020-05-06T00:00"},
      {EncodeTime(7, 8, 0, 0), false, "07:08"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatIsoDateTime(c.value, c.full), c.text) << c.text;
}

// Empty text parses as 0 and a trailing "T" is accepted, while zone suffixes, two-digit fractions,
// other separators, out-of-range fields (month 13, 30 February, hour 25), trailing junk and a
// signed year are refused.
TEST(IsoDates, ParseTable) {
  struct Case {
    const char* text;
    bool ok;
    TDateTime value;
  } cases[] = {
      {"2020-05-06T07:08:09.010", true, At(2020, 5, 6, 7, 8, 9, 10)},
      {"2020-05-06", true, At(2020, 5, 6)},
      {"07:08", true, EncodeTime(7, 8, 0, 0)},
      {"", true, 0},
      {"2020-05-06T", true, At(2020, 5, 6)},
      {"2020-05-06T07:08:09Z", false, 0},
      {"07:08+02:00", false, 0},
      {"2020-05-06T07:08:09.01", false, 0},
      {"2020/05/06", false, 0},
      {"2020-13-06", false, 0},
      {"2020-02-30", false, 0},
      {"25:00", false, 0},
      {"07:08:09x", false, 0},
      {"+020-05-06", false, 0},
  };
  for (const Case& c : cases) {
    // Starting from -99 catches a parse that reports success without writing the value; for
    // refused rows the value is not checked at all.
    TDateTime value = -99;
    EXPECT_EQ(ParseIsoDateTime(c.text, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_NEAR(value, c.value, 1e-9) << c.text;
    }
  }
}

// TZ is saved, set to each zone in turn and then restored, or unset if it was unset, so later
// tests see the process's own zone; tzset after each setenv makes the C library read the new
// value.
TEST(HttpDate, Rfc1123InGmtWhateverTheLocalZone) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  for (const char* zone : {"UTC0", "America/New_York", "Asia/Kolkata"}) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    EXPECT_EQ(FormatHttpDate(At(1994, 11, 6, 8, 49, 37)), "Sun, 06 Nov 1994 08:49:37 GMT") << zone;
    // Conversion from Unix seconds must give the same text as the encoded date above, in every
    // zone.
    EXPECT_EQ(FormatHttpDate(UnixToDateTime(784111777)), "Sun, 06 Nov 1994 08:49:37 GMT") << zone;
    // 999 ms is dropped rather than rounded, so the last instant of 29 February stays on that day
    // instead of rolling into 1 March.
    EXPECT_EQ(FormatHttpDate(At(2024, 2, 29, 23, 59, 59, 999)), "Thu, 29 Feb 2024 23:59:59 GMT");
  }
  if (old) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// Each row is checked three ways: encoding, decoding the padded text, and decoding it with its '='
// padding stripped.
TEST(Base64, RoundTripsAndPadding) {
  struct Case {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {std::string("\xFB\xFF\x00", 3), "+/8A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.text);
    EXPECT_EQ(Base64Decode(c.text), c.bytes) << c.text;
    std::string unpadded = c.text;
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    EXPECT_EQ(Base64Decode(unpadded), c.bytes) << unpadded;
  }
  // '-' and '_' decode like '+' and '/', so both alphabets are taken.
  EXPECT_EQ(Base64Decode("-_8A"), std::string("\xFB\xFF\x00", 3)) << "URL-safe alphabet";
  // Five characters give one full group of three bytes; the fifth alone holds only six bits, which
  // make no whole byte.
  EXPECT_EQ(Base64Decode("Zm9vY"), "foo") << "a single left-over character is ignored";
  EXPECT_THROW(Base64Decode("Zm9v!A=="), EConvertError);
}

// The rows show unreserved characters and !'()* passed through, '+' and '%' encoded, and UTF-8
// encoded byte by byte in upper-case hex.
TEST(PercentEncoding, Table) {
  struct Case {
    const char* text;
    const char* encoded;
  } cases[] = {
      {" ", "%20"}, {"/", "%2F"}, {"\xC3\xA9", "%C3%A9"}, {"!'()*-._~", "!'()*-._~"}, {"+", "%2B"},
      {"%", "%25"}, {"aZ09", "aZ09"},
  };
  for (const Case& c : cases) EXPECT_EQ(UrlPercentEncode(c.text), c.encoded) << c.text;
}

TEST(Urls, CombineAndGuids) {
  // A '/' is inserted when the base lacks one even if the relative part starts with one, giving
  // "h//x"; an empty base yields the relative part as it is.
  EXPECT_EQ(CombineUrl("http://h/", "x"), "http://h/x");
  EXPECT_EQ(CombineUrl("http://h", "/x"), "http://h//x");
  EXPECT_EQ(CombineUrl("", "x"), "x");
  TGuid g;
  // Hex digits are taken in either case; D4 starts with the fourth group's two bytes, so D4[0] is
  // 0xcd and D4[7] the last byte, 0xff.
  ASSERT_TRUE(TryTextToGuid("0123abcd-4567-89AB-cdef-0011223344FF", g));
  EXPECT_EQ(g.D1, 0x0123abcdu);
  EXPECT_EQ(g.D2, 0x4567u);
  EXPECT_EQ(g.D3, 0x89abu);
  EXPECT_EQ(g.D4[0], 0xcd);
  EXPECT_EQ(g.D4[7], 0xff);
  // Braces, a last group one digit short, a non-hex digit and the empty string are all refused.
  for (const char* bad : {"{0123abcd-4567-89AB-cdef-0011223344FF}", "0123abcd-4567-89AB-cdef-0011223344F",
                          "0123abcd-4567-89AB-cdef-0011223344FG", ""}) {
    EXPECT_FALSE(TryTextToGuid(bad, g)) << bad;
  }
}

}  // namespace
}  // namespace fulgo
