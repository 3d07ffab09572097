// A small client of the browser's DevTools protocol over its WebSocket:
// commands with answers, and the events that arrive meanwhile, for one page
// attached as a flat session.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>

namespace browsertest {

// A failure of the connection, a protocol error answer, or a time-out.
struct DevToolsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class DevTools {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects to ws://127.0.0.1:APort<APath> (the browser's own target).
  DevTools(unsigned short APort, const std::string& APath);
  ~DevTools();
  DevTools(const DevTools&) = delete;
  DevTools& operator=(const DevTools&) = delete;

  // Sends a command (to the attached page when ASession is not empty) and
  // returns its result; events read meanwhile are queued.
  nlohmann::json Call(const std::string& AMethod, const nlohmann::json& AParams = nlohmann::json::object(),
                      const std::string& ASession = {}, std::chrono::milliseconds ATimeout = std::chrono::minutes(2));

  // Reads events until the deadline passes, handing each to OnEvent.
  void Pump(Clock::time_point ADeadline);

  // Called with every event (method and params) as it is read.
  std::function<void(const std::string&, const nlohmann::json&)> OnEvent;

 private:
  // Waits for the next message until the deadline; false on time-out.
  bool Next(Clock::time_point ADeadline, nlohmann::json& AMessage);

  boost::asio::io_context FIo;
  boost::beast::websocket::stream<boost::beast::tcp_stream> FSocket;
  boost::beast::flat_buffer FBuffer;
  bool FReading = false;
  bool FReadDone = false;
  boost::beast::error_code FReadError;
  int FNextId = 0;
};

}  // namespace browsertest
