/*
 * Tests of the TFulgoUtils helpers: Accept-Encoding and Accept negotiation, status reasons, header
 * and query parsing, strict percent coding, name splitting, basic auth, dates and day-time
 * durations. Most tests run a table of inputs through one helper. QValuesIgnoreTheLocale switches
 * LC_NUMERIC to a decimal-comma locale, compiling one with localedef into a temporary folder when
 * none is installed.
 */
#include "httpserver/utils.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fulgo {
namespace {

TEST(Negotiation, EncodingTable) {
  struct Case {
    const char* accept;
    const char* expected;
  } cases[] = {
      {"gzip, deflate, br", "gzip"},
      {"deflate;q=0.5, gzip;q=0.8", "gzip"},
      {"deflate;q=0.8, gzip;q=0.5", "deflate"},
      {"gzip;q=0", "identity"},   // gzip refused: no compression
      {"*;q=0", ""},              // nothing acceptable, not even identity
      {"", "identity"},           // no header
      {"identity;q=0, gzip;q=0", ""},
      {"br", "identity"},
      {"GZIP", "gzip"},
      {"gzip; q=0", "gzip"},      // " q" is no q parameter
      {"gzip;q=abc", "gzip"},     // unreadable q counts as 1
      {"gzip;q=0,", "identity"},  // an empty element accepts nothing
  };
  // The highest q wins, so the two deflate/gzip rows pick opposite codings. Names match
  // case-blind, and identity stays acceptable unless it is refused by name or by '*;q=0'.
  for (const Case& c : cases) {
    EXPECT_EQ(TFulgoUtils::AcceptsEncoding(c.accept, {"gzip", "deflate", "identity"}), c.expected)
        << "Accept-Encoding: " << c.accept;
  }
}

TEST(Negotiation, QValuesIgnoreTheLocale) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // The name is copied because the pointer setlocale returns may be overwritten by the next
  // setlocale call.
  const std::string saved = old ? old : "C";
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
    // Not installed: compile one into a private folder.
    const auto dir = std::filesystem::temp_directory_path() / ("qor-locale-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string command = "localedef -i de_DE -f UTF-8 " + (dir / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
    const int rc = std::system(command.c_str());
    ::setenv("LOCPATH", dir.c_str(), 1);
    const bool ok = rc == 0 && std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    ::unsetenv("LOCPATH");
    if (!ok) {
      std::filesystem::remove_all(dir);
      GTEST_SKIP() << "no locale with a decimal comma available";
    }
    std::filesystem::remove_all(dir);  // loaded already
  }
  ASSERT_EQ(*std::localeconv()->decimal_point, ',');
  // q is read with '.' whatever the locale, so "0,25" is unreadable and counts as 1, as q=abc does
  // in the encoding table.
  EXPECT_EQ(TFulgoUtils::ParseAcceptItem("gzip;q=0.25").Q, 0.25);
  EXPECT_EQ(TFulgoUtils::ParseAcceptItem("gzip;q=0,25").Q, 1) << "a comma is no decimal point";
  EXPECT_EQ(TFulgoUtils::AcceptsEncoding("deflate;q=0.5, gzip;q=0.8", {"gzip", "deflate"}), "gzip");
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(Negotiation, TypeTable) {
  struct Case {
    const char* accept;
    const char* value;
    bool accepted;
  } cases[] = {
      {"text/*", "text/html", true},
      {"application/json", "text/html", false},
      {"*/*;q=0.1", "image/png", true},
      {"text/html;q=0", "text/html", false},
      {"", "text/html", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TFulgoUtils::AcceptsType(c.accept, std::string_view(c.value)), c.accepted) << c.accept;
  }
  // The list form returns the offered type with the highest q, here application/json at 1 against
  // 0.5.
  EXPECT_EQ(TFulgoUtils::AcceptsType("text/html;q=0.5, application/json", {"text/html", "application/json"}),
            "application/json");
  EXPECT_EQ(TFulgoUtils::AcceptsType("text/*, text/html", {"text/plain", "text/html"}), "text/html")
      << "the exact type scores above the wildcard";
}

TEST(Utils, StatusReasons) {
  EXPECT_EQ(TFulgoUtils::GetStatusReason(404), "Not Found");
  EXPECT_EQ(TFulgoUtils::GetStatusReason(505), "Http Version Not Supported");
  EXPECT_EQ(TFulgoUtils::GetStatusReason(418), "");
}

TEST(Utils, HeaderParameters) {
  // Parameter names are lowercased and quoted values unquoted. "junk" without '=' keeps its slot
  // as an empty pair. ParamValue looks names up case-blind and gives an empty string when the name
  // is absent.
  const THeaderParamsInfo info =
      TFulgoUtils::ParseContentType(" multipart/form-data; Boundary=\"abc def\"; charset=utf-8; junk;=x");
  EXPECT_EQ(info.Value, "multipart/form-data");
  ASSERT_EQ(info.Params.size(), 4u) << "one slot per part, unfilled ones left empty";
  EXPECT_EQ(info.Params[0], TNameValuePair("boundary", "abc def"));
  EXPECT_EQ(info.Params[1], TNameValuePair("charset", "utf-8"));
  EXPECT_EQ(info.Params[2], TNameValuePair());
  EXPECT_EQ(info.ParamValue("BOUNDARY"), "abc def");
  EXPECT_EQ(info.ParamValue("missing"), "");
  EXPECT_EQ(TFulgoUtils::ParseContentDisposition("inline").Value, "inline");

  std::string name, value;
  // ParseHeader splits at the first colon and trims the name but not the value; with nothing
  // before the colon, the name is empty and the value is the whole line.
  TFulgoUtils::ParseHeader(" Host : x:1", name, value);
  EXPECT_EQ(name, "Host");
  EXPECT_EQ(value, " x:1");
  TFulgoUtils::ParseHeader(":x", name, value);
  EXPECT_EQ(name, "");
  EXPECT_EQ(value, ":x");
}

TEST(Utils, QueryParams) {
  using P = TNameValuePair;
  // With true, the '?' is skipped and '+' becomes a space. An item without '=' is a pair with an
  // empty name, and only the first '=' splits. With false, '+' stays literal while escapes still
  // decode.
  EXPECT_EQ(TFulgoUtils::GetQueryParams("?a=1&b=x+y&flag&c=%C3%A9=", true),
            (std::vector<P>{P("a", "1"), P("b", "x y"), P("", "flag"), P("c", "\xC3\xA9=")}));
  EXPECT_EQ(TFulgoUtils::GetQueryParams("b=x+y%2B", false), (std::vector<P>{P("b", "x+y+")}));
  EXPECT_TRUE(TFulgoUtils::GetQueryParams("?", true).empty());
  EXPECT_THROW(TFulgoUtils::GetQueryParams("a=%FF", true), EEncodingError);
}

TEST(Utils, PercentDecodeIsStrictUtf8) {
  struct Case {
    const char* text;
    const char* decoded;  // nullptr: refused
  } cases[] = {
      {"a%20b", "a b"},
      {"%c3%A9", "\xC3\xA9"},
      {"100%", "100%"},
      {"x%4", "x%4"},
      {"%zz", "%zz"},
      {"+", "+"},
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"%C0%AF", nullptr},        // overlong '/'
      {"%E0%80%AE", nullptr},     // overlong '.'
      {"%ED%A0%80", nullptr},     // surrogate
      {"%F4%90%80%80", nullptr},  // above U+10FFFF
      {"%C3", nullptr},           // cut sequence
      {"%80", nullptr},           // stray continuation byte
      {"\xC3(", nullptr},         // raw invalid byte as well
  };
  // Malformed escapes and '+' pass through as written. Invalid UTF-8, escaped or raw, makes
  // TryPercentDecode return false and PercentDecode throw.
  for (const Case& c : cases) {
    std::string out;
    const bool ok = TFulgoUtils::TryPercentDecode(c.text, out);
    if (c.decoded) {
      EXPECT_TRUE(ok) << c.text;
      EXPECT_EQ(out, c.decoded) << c.text;
      EXPECT_EQ(TFulgoUtils::PercentDecode(c.text), c.decoded);
    } else {
      EXPECT_FALSE(ok) << c.text;
      EXPECT_THROW(TFulgoUtils::PercentDecode(c.text), EEncodingError) << c.text;
    }
  }
}

TEST(Utils, PercentEncodeRoundTripsAndJoinsSegments) {
  for (const char* text : {"a b/c", "\xC3\xA9t\xC3\xA9", "!'()*-._~", "%25", "a+b", ""}) {
    EXPECT_EQ(TFulgoUtils::PercentDecode(TFulgoUtils::PercentEncode(text)), text) << text;
  }
  // Empty segments are skipped, the rest are joined with '/', and a '/' inside a segment is
  // escaped.
  EXPECT_EQ(TFulgoUtils::PercentEncode(std::vector<std::string>{"", "", "a b", "c/d"}), "a%20b/c%2Fd");
}

TEST(Utils, NamesAuthAndDates) {
  std::string name, annotation;
  TFulgoUtils::GetNameAndAnnotation("user@realm@x", name, annotation);
  EXPECT_EQ(name, "user");
  EXPECT_EQ(annotation, "realm@x");
  EXPECT_EQ(TFulgoUtils::BasicAuthHeaderValue("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");

  // Midnight of 1970-01-02 plus 1.5 s is 86401.5 s, which rounds to the even 86402; 2.5 s rounds
  // to 2.
  EXPECT_EQ(TFulgoUtils::LocalDateTimeToUnix(EncodeDate(1970, 1, 2) + EncodeTime(0, 0, 1, 500)), 86402)
      << "ties round to even";
  EXPECT_EQ(TFulgoUtils::LocalDateTimeToUnix(EncodeDate(1970, 1, 1) + EncodeTime(0, 0, 2, 500)), 2);
  // JSON dates count milliseconds, so 1970-01-02 gives 86400000.
  EXPECT_EQ(TFulgoUtils::DateTimeToJson(EncodeDate(1970, 1, 2)), "\\/Date(86400000)\\/");
  try {
    TFulgoUtils::ISOToDateTime("2020-13-01");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Value 2020-13-01 is not a valid datetime");
  }
}

TEST(Utils, DayTimeDurations) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {1 + 2.0 / 24, "P1D2H"},
      {0, "P0D"},
      {(3 * 3600 + 4 * 60 + 5) / 86400.0, "P3H4M5S"},
  };
  // Each text must be formatted from the value and parse back within 1e-9. Zero parts are left
  // out, and an all-zero duration is P0D.
  for (const Case& c : cases) {
    EXPECT_EQ(TFulgoUtils::DateTimeToDayTimeDuration(c.value), c.text);
    TDateTime back = -1;
    ASSERT_TRUE(TFulgoUtils::TryDayTimeDurationToDateTime(c.text, back)) << c.text;
    EXPECT_NEAR(back, c.value, 1e-9) << c.text;
  }
  TDateTime t;
  // Rejected inputs are: no P, a P with no parts, a unit with no number, and hours or seconds out
  // of range.
  for (const char* bad : {"", "1D", "P", "PD", "P24H", "P61S"}) {
    EXPECT_FALSE(TFulgoUtils::TryDayTimeDurationToDateTime(bad, t)) << bad;
  }
}

}  // namespace
}  // namespace fulgo
