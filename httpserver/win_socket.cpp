// Address text through getnameinfo with numeric host and service.
#include "httpserver/win_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace fulgo {

// Nothing needs starting on this system, so the result is always true.
bool InitWinSock() { return true; }

// An IPv4-mapped IPv6 address is copied into the local sockaddr_in, so it prints as dotted IPv4.
// From then on, Address points at that copy, which lives until the function returns.
std::string SockAddrToString(const sockaddr* Address) {
  if (Address == nullptr) return {};
  socklen_t length = 0;
  sockaddr_in mapped{};
  if (Address->sa_family == AF_INET) {
    length = sizeof(sockaddr_in);
  } else if (Address->sa_family == AF_INET6) {
    length = sizeof(sockaddr_in6);
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(Address);
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      mapped.sin_family = AF_INET;
      std::memcpy(&mapped.sin_addr, v6->sin6_addr.s6_addr + 12, 4);
      Address = reinterpret_cast<const sockaddr*>(&mapped);
      length = sizeof mapped;
    }
  } else {
    return {};
  }
  // The numeric forms directly; only a scoped IPv6 address (whose zone
  // getnameinfo names) takes the long way.
  char text[INET6_ADDRSTRLEN];
  if (Address->sa_family == AF_INET) {
    if (inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(Address)->sin_addr, text, sizeof text)) return text;
    return {};
  }
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(Address);
  // A zero scope id has no zone to name, so inet_ntop is enough.
  if (v6->sin6_scope_id == 0) {
    if (inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text)) return text;
    return {};
  }
  char host[1025];
  char service[32];
  // With NI_NUMERICHOST no name lookup is made. The service text is filled in but not used.
  if (getnameinfo(Address, length, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return {};
  return host;
}

}  // namespace fulgo
