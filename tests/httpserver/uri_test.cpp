/*
 * Table-driven tests of TUri: each row gives a URL and what the parser must report for it.
 * PartsTable checks every accessor and a Clone that must agree with the original. PortTable pins
 * how named, empty, zero, oversized and malformed port texts map to the port, its validity and the
 * rebuilt authority. The last tests cover which default ports Authority leaves out, and percent
 * escapes whose bytes are not UTF-8.
 */
#include "httpserver/uri.h"

#include <gtest/gtest.h>

#include <limits>

namespace fulgo {
namespace {

TEST(Uri, PartsTable) {
  struct Case {
    const char* uri;
    const char* scheme;
    const char* user;
    const char* host;
    // With no scheme the port falls back to 80; https gives 443 and ftp gives 0.
    int port;
    const char* path;
    // Path is decoded and OriginalPath keeps the escapes, as the "/a%20b/c" row shows; query and
    // fragment keep their leading '?' and '#' and are decoded too.
    const char* original_path;
    // Empty pieces are skipped, so "/a//b/" has two segments while Path keeps both slashes.
    std::vector<std::string> segments;
    const char* query;
    const char* fragment;
  } cases[] = {
      {"http://+:2001/qor", "http", "", "+", 2001, "/qor", "/qor", {"qor"}, "", ""},
      {"HTTPS://h/", "https", "", "h", 443, "/", "/", {}, "", ""},
      {"ftp://h", "ftp", "", "h", 0, "/", "/", {}, "", ""},
      {"/a/b?x=1", "", "", "", 80, "/a/b", "/a/b", {"a", "b"}, "?x=1", ""},
      {"/a//b/", "", "", "", 80, "/a//b/", "/a//b/", {"a", "b"}, "", ""},
      {"/a%20b/c?q=%41#f%20x", "", "", "", 80, "/a b/c", "/a%20b/c", {"a b", "c"}, "?q=A", "#f x"},
      {"http://user:pw@srv:8080/x", "http", "user:pw", "srv", 8080, "/x", "/x", {"x"}, "", ""},
      {"http://[::1]:8080/", "http", "", "[", 80, "/", "/", {}, "", ""},
      {"h2://x/y", "", "", "h2", 80, "//x/y", "//x/y", {"x", "y"}, "", ""},
      {"mailto:a@b/c", "", "mailto:a", "b", 80, "/c", "/c", {"c"}, "", ""},
      {"http://h?a#b", "http", "", "h", 80, "/", "/", {}, "?a", "#b"},
      {"", "", "", "", 80, "/", "/", {}, "", ""},
  };
  for (const Case& c : cases) {
    const TUri u(c.uri);
    EXPECT_EQ(u.Scheme(), c.scheme) << c.uri;
    EXPECT_EQ(u.UserInfo(), c.user) << c.uri;
    EXPECT_EQ(u.Host(), c.host) << c.uri;
    EXPECT_EQ(u.Port(), c.port) << c.uri;
    EXPECT_EQ(u.Path(), c.path) << c.uri;
    EXPECT_EQ(u.OriginalPath(), c.original_path) << c.uri;
    EXPECT_EQ(u.Segments(), c.segments) << c.uri;
    EXPECT_EQ(u.Query(), c.query) << c.uri;
    EXPECT_EQ(u.Fragment(), c.fragment) << c.uri;
    // Every row, the empty string included, must parse as valid.
    EXPECT_TRUE(u.Valid()) << c.uri;
    const TUri copy = u.Clone();
    EXPECT_EQ(copy.OriginalUri(), u.OriginalUri());
    EXPECT_EQ(copy.Segments(), u.Segments());
    EXPECT_EQ(copy.Authority(), u.Authority());
  }
}

// A port the URL names is kept as its number, even where no server can
// listen on it; an empty or zero port gives the scheme's default number but
// is no port to listen on. Only a URL that names no port serves on the
// scheme's default.
TEST(Uri, PortTable) {
  // named says a colon followed the host, port_text is the raw text after that colon, and
  // authority is rebuilt from the parsed number.
  struct Case {
    const char* uri;
    int port;
    bool named;
    const char* port_text;
    bool valid;
    const char* authority;
  } cases[] = {
      {"http://+/qor", 80, false, "", true, "+"},
      {"https://h/", 443, false, "", true, "h"},
      {"ftp://h/", 0, false, "", false, "h"},
      {"http://+:1/qor", 1, true, "1", true, "+:1"},
      {"http://+:80/qor", 80, true, "80", true, "+"},
      {"http://+:065535/qor", 65535, true, "065535", true, "+:65535"},
      {"http://+:65535/qor", 65535, true, "65535", true, "+:65535"},
      {"http://user:pw@+:8080/qor", 8080, true, "8080", true, "user:pw@+:8080"},
      {"http://+:/qor", 80, true, "", false, "+"},
      {"http://+:", 80, true, "", false, "+"},
      {"http://+:0/qor", 80, true, "0", false, "+"},
      {"http://+:00000/qor", 80, true, "00000", false, "+"},
      {"https://h:0/", 443, true, "0", false, "h"},
      {"http://+:65536/qor", 65536, true, "65536", false, "+:65536"},
      {"http://+:99999/qor", 99999, true, "99999", false, "+:99999"},
      {"http://+:99999999999/qor", std::numeric_limits<int>::max(), true, "99999999999", false, "+:2147483647"},
      {"http://+:0000000000000000000000080/qor", 80, true, "0000000000000000000000080", true, "+"},
      {"http://+:2001abc/qor", 2001, true, "2001abc", false, "+:2001"},
      {"http://+:abc/qor", 80, true, "abc", false, "+"},
      {"http://+:-1/qor", 80, true, "-1", false, "+"},
      {"http://+:+80/qor", 80, true, "+80", false, "+"},
      {"http://+: 80/qor", 80, true, " 80", false, "+"},
      {"http://+:80 /qor", 80, true, "80 ", false, "+"},
      {"http://+:8 0/qor", 8, true, "8 0", false, "+:8"},
      {"http://+:%38%30/qor", 80, true, "%38%30", false, "+"},
      {"http://+:80:81/qor", 80, true, "80:81", false, "+"},
  };
  // The leading digit run is read and clamps at the int maximum. "2001abc" gives 2001 and "8 0"
  // gives 8, but neither is valid, and 99999999999 becomes 2147483647. Leading zeros are dropped,
  // so the zero-padded 80 is valid and leaves Authority bare.
  for (const Case& c : cases) {
    const TUri u(c.uri);
    EXPECT_EQ(u.Port(), c.port) << c.uri;
    EXPECT_EQ(u.PortNamed(), c.named) << c.uri;
    EXPECT_EQ(u.PortText(), c.port_text) << c.uri;
    EXPECT_EQ(u.PortValid(), c.valid) << c.uri;
    EXPECT_EQ(u.Authority(), c.authority) << c.uri;
    EXPECT_EQ(u.Clone().Port(), c.port) << c.uri;
    EXPECT_EQ(u.Clone().PortValid(), c.valid) << c.uri;
  }
}

// Only a port equal to the scheme's own default is dropped: 80 goes for http but stays for https.
TEST(Uri, AuthorityLeavesDefaultPortsOut) {
  EXPECT_EQ(TUri("http://user:pw@srv:8080/x").Authority(), "user:pw@srv:8080");
  EXPECT_EQ(TUri("http://srv:80/").Authority(), "srv");
  EXPECT_EQ(TUri("https://srv/").Authority(), "srv");
  EXPECT_EQ(TUri("https://srv:80/").Authority(), "srv:80");
  EXPECT_EQ(TUri("ftp://srv/").Authority(), "srv");
}

// Each escape decodes to bytes that are not valid UTF-8, so the URI is invalid, has no segments,
// and its DecodeError quotes the input.
TEST(Uri, EscapesThatAreNotUtf8MakeItInvalid) {
  for (const char* text : {"/a/%C0%AE%C0%AE/x", "/%FF", "/ok?q=%E9", "/ok#%80"}) {
    const TUri u(text);
    EXPECT_FALSE(u.Valid()) << text;
    EXPECT_TRUE(u.Segments().empty()) << text;
    EXPECT_NE(u.DecodeError().find(text), std::string::npos);
  }
  // HasScheme rejects a scheme name holding a digit and one that does not open the text.
  EXPECT_TRUE(TUri::HasScheme("http://x"));
  EXPECT_FALSE(TUri::HasScheme("h2://x"));
  EXPECT_FALSE(TUri::HasScheme("/http://x"));
}

}  // namespace
}  // namespace fulgo
