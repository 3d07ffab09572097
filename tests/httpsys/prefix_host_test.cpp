// The URL prefixes that a server registers for its base URLs: every spelling
// of a host (IPv4, IPv6 in brackets, +, *, names) and of a port, and where
// a server on an IPv6 address answers.
#include <gtest/gtest.h>

#include "tests/httpsys/server_fixture.h"

namespace {

using fulgo::THttpServerContext;
using fulgo::THttpSysServer;
using serverfixture::Module;

// A server whose prefixes can be built without starting it.
class PrefixServer : public THttpSysServer {
 public:
  using THttpSysServer::UpdateUrlPrefixes;
};

void Reply(THttpServerContext& c, const std::string& text) {
  c.Response().SetStatusCode(200);
  c.Response().SetContentType("text/plain");
  c.Response().Close(text);
}

// "P" in a case stands for a port number.
std::string WithPort(std::string text, std::uint16_t port) {
  for (std::size_t at; (at = text.find('P')) != std::string::npos;) text.replace(at, 1, std::to_string(port));
  return text;
}

TEST(PrefixHostTest, EverySpellingOfABaseUrlGivesItsPrefixOrAClearError) {
  struct Case {
    const char* url;
    const char* prefix;      // with the host kept; + in its place otherwise
    const char* host;        // kept as written
    const char* error;       // the port or host that the start names instead
  };
  const Case cases[] = {
      {"http://127.0.0.1:2001/qor", "http://+:2001/qor", "127.0.0.1", nullptr},
      {"http://localhost:2001/qor", "http://+:2001/qor", "localhost", nullptr},
      {"http://+:2001/qor", "http://+:2001/qor", "+", nullptr},
      {"http://*:2001/", "http://+:2001/", "*", nullptr},
      {"http://LOCALHOST/a%20b", "http://+:80/a%20b", "LOCALHOST", nullptr},
      {"http://[::1]:2001/p", "http://+:2001/p", "[::1]", nullptr},
      {"http://[::]:2001/", "http://+:2001/", "[::]", nullptr},
      {"http://[::1]/p", "http://+:80/p", "[::1]", nullptr},
      {"https://[::1]/p", "https://+:443/p", "[::1]", nullptr},
      {"http://[2001:DB8::1]:065535", "http://+:65535/", "[2001:DB8::1]", nullptr},
      // Its first colon is followed by digits, which are no port.
      {"http://[1:2:3:4:5:6:7:8]/", "http://+:80/", "[1:2:3:4:5:6:7:8]", nullptr},
      {"http://[::ffff:127.0.0.1]:2001/", "http://+:2001/", "[::ffff:127.0.0.1]", nullptr},
      {"http://user@[::1]:2001/p", "http://+:2001/p", "[::1]", nullptr},
      // Ports.
      {"http://127.0.0.1:0/", nullptr, nullptr, "port \"0\""},
      {"http://[::1]:/p", nullptr, nullptr, "port \"\""},
      {"http://[::1]:0/p", nullptr, nullptr, "port \"0\""},
      {"http://[::1]:65536/p", nullptr, nullptr, "port \"65536\""},
      {"http://[::1]:2001x/", nullptr, nullptr, "port \"2001x\""},
      {"http://[::1]:1]:2/", nullptr, nullptr, "port \"1]:2\""},
      {"ftp://[::1]/", nullptr, nullptr, "port \"0\""},
      {"http://::1:2001/", nullptr, nullptr, "port \":1:2001\""},
      // Brackets.
      {"http://[::1:2001/p", nullptr, nullptr, "host \"[::1:2001\""},
      {"http://[::1]2001/p", nullptr, nullptr, "host \"[::1]2001\""},
      {"http://[::1]x:2001/", nullptr, nullptr, "host \"[::1]x\""},
      {"http://[]:2001/", nullptr, nullptr, "host \"[]\""},
      {"http://[zz::1]:2001/", nullptr, nullptr, "host \"[zz::1]\""},
      {"http://[127.0.0.1]:2001/", nullptr, nullptr, "host \"[127.0.0.1]\""},
      {"http://[fe80::1%25lo]:2001/", nullptr, nullptr, "host \"[fe80::1%25lo]\""},
  };
  for (const Case& c : cases) {
    for (const bool keepHost : {false, true}) {
      SCOPED_TRACE(std::string(c.url) + (keepHost ? " keeping the host" : ""));
      PrefixServer server;
      server.SetKeepHostInUrlPrefixes(keepHost);
      // One good module before, whose prefix goes too when the URL fails.
      server.AddModule(Module("http://+:2002/first", nullptr));
      server.AddModule(Module(c.url, nullptr));
      std::vector<std::string> expected;
      try {
        server.UpdateUrlPrefixes();
        EXPECT_FALSE(c.error) << "no error";
      } catch (const fulgo::EHttpSysServerException& e) {
        const std::string error = c.error ? c.error : "(none)";
        EXPECT_EQ(e.Message(), std::string("The URL ") + c.url + " names the " + error +
                                   (error.starts_with("port") ? ", which is not a port number from 1 to 65535."
                                                              : ", which is not an IPv6 address in brackets."));
      }
      if (c.prefix) {
        std::string prefix = c.prefix;
        if (keepHost) prefix.replace(prefix.find('+'), 1, c.host);
        expected = {"http://+:2002/first", prefix};
      }
      EXPECT_EQ(server.Session().UrlPrefixes(), expected);
    }
  }
}

// A server on an IPv6 base URL answers there: on every interface as the
// framework registers it, and with its host kept, at that address only
// ([::] being every IPv6 address).
TEST(PrefixHostTest, AServerOnAnIpv6AddressAnswersThere) {
  if (!loopback::HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address";
  struct Case {
    const char* url;
    bool keepHost;
    bool atIpv4;  // answers at 127.0.0.1 too
  };
  const Case cases[] = {
      {"http://[::1]:P/k", false, true},
      {"http://[::]:P/k", false, true},
      {"http://[::1]:P/k", true, false},
      {"http://[::]:P/k", true, false},
      {"http://[0:0::1]:P/k", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + (c.keepHost ? " keeping the host" : ""));
    const std::uint16_t port = loopback::FreePort();
    THttpSysServer server;
    server.SetKeepHostInUrlPrefixes(c.keepHost);
    server.AddModule(Module(WithPort(c.url, port), [](THttpServerContext& context) { Reply(context, "k"); }));
    server.Start();
    for (const char* address : {"::1", "127.0.0.1"}) {
      SCOPED_TRACE(address);
      const bool answers = std::string(address) == "::1" || c.atIpv4;
      try {
        loopback::Client client(port, 10000, address);
        client.Send("GET /k/x HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
        const loopback::Answer answer = client.Read();
        EXPECT_TRUE(answers) << "answered with " << answer.Status;
        if (answers) {
          EXPECT_EQ(answer.Status, 200);
          EXPECT_EQ(answer.Body, "k");
        }
      } catch (const std::runtime_error&) {
        EXPECT_FALSE(answers) << "nothing listens";
      }
    }
    server.Stop();
  }
}

}  // namespace
