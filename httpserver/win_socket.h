// Socket helpers of the kernel HTTP binding: start-up and the numeric text
// of a client address.
#pragma once

#include <string>

struct sockaddr;

namespace fulgo {

// Nothing to start on this system; true, as the binding always succeeds.
bool InitWinSock();

// The numeric host text of an IPv4 or IPv6 address (IPv4-mapped IPv6 given
// as dotted IPv4); empty text for another family or a failure.
std::string SockAddrToString(const sockaddr* Address);

}  // namespace fulgo
