/*
 * Checks SockAddrToString on each address family it formats: IPv4, plain, loopback, IPv4-mapped
 * and scoped IPv6. An AF_UNIX address and a null pointer both give an empty string.
 */
#include "httpserver/win_socket.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

namespace fulgo {
namespace {

// Builds an IPv6 address from text; a text inet_pton rejects fails the calling test but still
// returns the zeroed address.
sockaddr_in6 V6(const char* text, std::uint32_t scope = 0) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_scope_id = scope;
  EXPECT_EQ(inet_pton(AF_INET6, text, &a.sin6_addr), 1) << text;
  return a;
}

TEST(SockAddrToString, NumericFormsOfEveryFamily) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  ASSERT_EQ(inet_pton(AF_INET, "192.0.2.7", &v4.sin_addr), 1);
  const sockaddr_in6 plain = V6("2001:db8::1");
  const sockaddr_in6 loop = V6("::1");
  const sockaddr_in6 mapped = V6("::ffff:192.0.2.7");
  char name[IF_NAMESIZE] = {};
  // The scoped case needs the name of interface 1, which SockAddrToString must append after '%'.
  ASSERT_NE(if_indextoname(1, name), nullptr);
  const sockaddr_in6 scoped = V6("fe80::1", 1);
  sockaddr unknown{};
  unknown.sa_family = AF_UNIX;
  struct Case {
    const sockaddr* address;
    std::string text;
  } cases[] = {
      {reinterpret_cast<const sockaddr*>(&v4), "192.0.2.7"},
      {reinterpret_cast<const sockaddr*>(&plain), "2001:db8::1"},
      {reinterpret_cast<const sockaddr*>(&loop), "::1"},
      {reinterpret_cast<const sockaddr*>(&mapped), "192.0.2.7"},  // as the IPv4 address it carries
      {reinterpret_cast<const sockaddr*>(&scoped), std::string("fe80::1%") + name},
      {&unknown, ""},
      {nullptr, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SockAddrToString(c.address), c.text) << c.text;
}

}  // namespace
}  // namespace fulgo
