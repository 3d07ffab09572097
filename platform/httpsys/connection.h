// One client connection of the service: reads request heads, hands each
// request to its queue, then carries out the receiver's body reads and sends
// on the connection's strand until the final send, and goes on with the next
// request (keep-alive) or closes.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/httpsys/http_api.h"
#include "platform/httpsys/request_layout.h"
#include "platform/httpsys/request_reader.h"
#include "platform/httpsys/response_head.h"

namespace platform::httpsys {

class Connection;

// A request from its head until its final send, cancel or queue close.
struct Request {
  HTTP_REQUEST_ID Id = 0;
  RequestHead Head;
  RequestIds Ids;
  std::shared_ptr<Connection> Conn;  // kept alive while a receiver may use it
  std::atomic<bool> Gone{false};     // the connection ended
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Done = std::function<void(ULONG)>;
  using BodyDone = std::function<void(ULONG, std::string)>;

  Connection(boost::asio::ip::tcp::socket socket, HTTP_CONNECTION_ID id);
  ~Connection();

  void Start();

  // Operations of a receiver; each completes `done` exactly once, on the strand.
  void ReadBody(std::shared_ptr<Request> request, std::size_t room, bool fill, BodyDone done);
  void Send(std::shared_ptr<Request> request, bool head, std::string bytes, ResponseFraming framing, ULONG flags,
            Done done);
  // Resets the connection when `request` is still its current one.
  void Abort(std::shared_ptr<Request> request);

 private:
  using Strand = boost::asio::strand<boost::asio::any_io_executor>;

  void ReadHead();
  bool TryHead();
  void Answer(int status);
  void ReadBodyStep(std::shared_ptr<Request> request, std::shared_ptr<std::string> data, std::size_t have, bool fill,
                    BodyDone done);
  void Flush(Done done);
  void Finish(bool close, Done done);
  void Drain();
  void NextRequest();
  void LingeringClose();
  void LingerRead(std::size_t dropped);
  void CloseNow(bool reset);
  void ArmTimer(std::chrono::milliseconds after);
  void DisarmTimer();
  template <class Handler>
  void ReadSome(Handler handler);

  boost::asio::ip::tcp::socket socket_;
  Strand strand_;
  boost::asio::steady_timer timer_;
  std::uint64_t timerGeneration_ = 0;
  HTTP_CONNECTION_ID id_;
  RequestIds ids_;
  std::uint16_t localPort_ = 0;
  Limits limits_;
  std::string in_;
  std::array<char, 16384> readBuffer_{};
  std::unique_ptr<RequestReader> reader_;
  std::chrono::steady_clock::time_point headDeadline_{};  // from the head's first byte
  std::shared_ptr<Request> current_;
  bool continueSent_ = false;
  bool headSent_ = false;
  std::uint64_t bodySent_ = 0;
  ResponseFraming framing_;
  std::string out_;
  bool closed_ = false;
};

}  // namespace platform::httpsys
