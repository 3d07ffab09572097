// The process-wide state of the service: sessions, URL groups and their
// prefixes, request queues, one listener per port, and the I/O threads.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/httpsys/connection.h"

namespace platform::httpsys {

boost::asio::io_context& ServiceIo();
// The context of I/O thread `index`: a connection's handlers all run there.
boost::asio::io_context& ServiceIo(unsigned index);
Limits ServiceLimits();

// Finds the queue for a request head that arrived on `port` at local address
// `local` and hands the request to it. Returns 0, or the status of the
// service's own answer (404 no prefix, 503 no queue or queue full).
int RouteRequest(std::uint16_t port, const boost::asio::ip::address& local, const std::shared_ptr<Request>& request);

// Whether a request on `port` at local address `local` could reach an open
// queue now.
bool PortServed(std::uint16_t port, const boost::asio::ip::address& local);

HTTP_REQUEST_ID NextRequestId();

// Calls connection->RunScheduled() on I/O thread `index` soon. Connections
// handed over from other threads while earlier ones wait share one wake of
// that thread.
void ScheduleOnIo(unsigned index, std::shared_ptr<Connection> connection);

// The open connections of I/O thread `index`, called on that thread: a
// closed request queue ends those it served.
void RememberConnection(unsigned index, const std::shared_ptr<Connection>& connection);
void ForgetConnection(unsigned index, Connection* connection);

}  // namespace platform::httpsys
