/*
 * Talks to a browser's DevTools WebSocket on the loopback address and runs its JSON protocol
 * synchronously on a private io_context. Call sends a command with a fresh id, then reads messages
 * through Next until the answer with that id arrives, handing each event met on the way to
 * OnEvent. Pump reads the same way without sending anything. Next keeps one asynchronous read
 * outstanding across calls, so a message that arrives after a time-out is read by the next call
 * rather than lost.
 */
#include "devtools.h"

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

namespace browsertest {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using nlohmann::json;

DevTools::DevTools(unsigned short APort, const std::string& APath) : FSocket(FIo) {
  boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), APort);
  beast::get_lowest_layer(FSocket).expires_after(std::chrono::minutes(2));
  beast::error_code ec;
  beast::get_lowest_layer(FSocket).socket().connect(endpoint, ec);
  if (ec) throw DevToolsError("cannot connect to the browser: " + ec.message());
  // The stream's own timer must not cancel the long-lived read; reads are limited only by the
  // deadlines Next is given.
  beast::get_lowest_layer(FSocket).expires_never();
  // A message over 64 MiB fails the read, and Next then throws.
  FSocket.read_message_max(64 * 1024 * 1024);
  FSocket.handshake("127.0.0.1:" + std::to_string(APort), APath, ec);
  if (ec) throw DevToolsError("WebSocket handshake with the browser failed: " + ec.message());
}

DevTools::~DevTools() {
  beast::error_code ec;
  beast::get_lowest_layer(FSocket).socket().close(ec);
  // Closing the socket ends a pending read; the context is restarted so run_for can run that
  // handler while the members it writes still exist.
  FIo.restart();
  FIo.run_for(std::chrono::milliseconds(100));  // lets a pending read end
}

bool DevTools::Next(Clock::time_point ADeadline, json& AMessage) {
  // One read stays pending across calls, so that a time-out loses nothing.
  if (!FReading) {
    FReading = true;
    FReadDone = false;
    // The handler only records completion; Next turns it into a result.
    FSocket.async_read(FBuffer, [this](beast::error_code ec, std::size_t) {
      FReadDone = true;
      FReadError = ec;
    });
  }
  while (!FReadDone) {
    const auto now = Clock::now();
    if (now >= ADeadline) return false;
    // run_for leaves the context stopped once it runs out of work, so it is restarted before each
    // run.
    FIo.restart();
    FIo.run_for(ADeadline - now);
  }
  FReading = false;
  if (FReadError) throw DevToolsError("reading from the browser failed: " + FReadError.message());
  const std::string text = beast::buffers_to_string(FBuffer.data());
  // Empties the buffer so the next read starts clean.
  FBuffer.consume(FBuffer.size());
  // Parses without throwing; bad text comes back as discarded.
  AMessage = json::parse(text, nullptr, false);
  if (AMessage.is_discarded()) throw DevToolsError("the browser sent no JSON: " + text.substr(0, 200));
  return true;
}

json DevTools::Call(const std::string& AMethod, const json& AParams, const std::string& ASession,
                    std::chrono::milliseconds ATimeout) {
  // Ids start at 1 and are never reused within one connection.
  const int id = ++FNextId;
  json command = {{"id", id}, {"method", AMethod}, {"params", AParams}};
  if (!ASession.empty()) command["sessionId"] = ASession;
  beast::error_code ec;
  FSocket.text(true);
  FSocket.write(boost::asio::buffer(command.dump()), ec);
  if (ec) throw DevToolsError("sending " + AMethod + " failed: " + ec.message());
  const auto deadline = Clock::now() + ATimeout;
  json message;
  while (Next(deadline, message)) {
    if (message.contains("method")) {
      if (OnEvent) OnEvent(message["method"].get<std::string>(), message.value("params", json::object()));
      continue;
    }
    // Answers to other ids, such as an earlier command that timed out, are dropped.
    if (message.value("id", -1) != id) continue;
    if (message.contains("error")) throw DevToolsError(AMethod + ": " + message["error"].dump());
    return message.value("result", json::object());
  }
  throw DevToolsError(AMethod + ": no answer in time");
}

void DevTools::Pump(Clock::time_point ADeadline) {
  json message;
  while (Next(ADeadline, message)) {
    if (message.contains("method") && OnEvent) {
      OnEvent(message["method"].get<std::string>(), message.value("params", json::object()));
    }
  }
}

}  // namespace browsertest
