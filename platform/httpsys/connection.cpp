// Connection state machine. Everything here runs on the connection's strand;
// receivers wait on their own threads for the `done` callbacks.
#include "platform/httpsys/connection.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <cstring>

#include "platform/httpsys/service.h"

namespace platform::httpsys {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kFlushThreshold = 64 * 1024;
constexpr std::size_t kLingerBytes = 1024 * 1024;
constexpr std::chrono::milliseconds kLingerTime{2000};
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

void CopyAddress(const tcp::endpoint& endpoint, sockaddr_storage* out) {
  std::memset(out, 0, sizeof *out);
  std::memcpy(out, endpoint.data(), std::min<std::size_t>(endpoint.size(), sizeof *out));
}

}  // namespace

Connection::Connection(tcp::socket socket, HTTP_CONNECTION_ID id)
    : socket_(std::move(socket)),
      strand_(asio::make_strand(socket_.get_executor())),
      timer_(strand_),
      id_(id),
      limits_(ServiceLimits()) {
  boost::system::error_code ec;
  tcp::endpoint remote = socket_.remote_endpoint(ec);
  if (!ec) CopyAddress(remote, &ids_.Remote);
  tcp::endpoint local = socket_.local_endpoint(ec);
  if (!ec) {
    CopyAddress(local, &ids_.Local);
    localPort_ = local.port();
  }
  ids_.ConnectionId = id_;
  socket_.set_option(tcp::no_delay(true), ec);
}

Connection::~Connection() = default;

void Connection::Start() {
  asio::post(strand_, [self = shared_from_this()] { self->NextRequest(); });
}

void Connection::ArmTimer(std::chrono::milliseconds after) {
  std::uint64_t generation = ++timerGeneration_;
  timer_.expires_after(after);
  timer_.async_wait([self = shared_from_this(), generation](const boost::system::error_code& ec) {
    if (ec || generation != self->timerGeneration_ || self->closed_) return;
    self->CloseNow(true);
  });
}

void Connection::DisarmTimer() {
  ++timerGeneration_;
  timer_.cancel();
}

template <class Handler>
void Connection::ReadSome(Handler handler) {
  socket_.async_read_some(asio::buffer(readBuffer_),
                          asio::bind_executor(strand_, [self = shared_from_this(), handler = std::move(handler)](
                                                           const boost::system::error_code& ec, std::size_t n) mutable {
                            self->DisarmTimer();
                            if (!ec) self->in_.append(self->readBuffer_.data(), n);
                            handler(ec);
                          }));
}

void Connection::NextRequest() {
  if (closed_) return;
  reader_ = std::make_unique<RequestReader>(limits_);
  headDeadline_ = {};
  continueSent_ = false;
  headSent_ = false;
  bodySent_ = 0;
  framing_ = {};
  ReadHead();
}

void Connection::ReadHead() {
  if (closed_) return;
  if (!in_.empty() && TryHead()) return;
  if (!reader_->HeadStarted()) {
    ArmTimer(limits_.IdleConnection);
  } else {
    // The whole head must arrive within the header wait from its first
    // byte; reads do not extend it.
    auto now = std::chrono::steady_clock::now();
    if (headDeadline_ == std::chrono::steady_clock::time_point{}) headDeadline_ = now + limits_.HeaderWait;
    ArmTimer(std::max(std::chrono::ceil<std::chrono::milliseconds>(headDeadline_ - now), std::chrono::milliseconds(0)));
  }
  ReadSome([this, self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec) {
      CloseNow(false);
      return;
    }
    ReadHead();
  });
}

bool Connection::TryHead() {
  std::size_t used = reader_->FeedHead(in_);
  if (reader_->ErrorStatus() != 0) {
    Answer(reader_->ErrorStatus());
    return true;
  }
  in_.erase(0, used);
  if (!reader_->HeadDone()) return false;

  auto request = std::make_shared<Request>();
  request->Id = NextRequestId();
  request->Head = reader_->Head();
  request->Ids = ids_;
  request->Ids.RequestId = request->Id;
  request->Conn = shared_from_this();
  current_ = request;
  boost::system::error_code ec;
  tcp::endpoint local = socket_.local_endpoint(ec);
  int status = ec ? 503 : RouteRequest(localPort_, local.address(), request);
  if (status != 0) {
    current_.reset();
    Answer(status);
  }
  // Delivered: nothing is read until the receiver's final send.
  return true;
}

void Connection::Answer(int status) {
  out_ = ServiceAnswer(status);
  Flush([self = shared_from_this()](ULONG code) {
    if (code == NO_ERROR) self->LingeringClose();
  });
}

void Connection::ReadBody(std::shared_ptr<Request> request, std::size_t room, bool fill, BodyDone done) {
  asio::post(strand_, [self = shared_from_this(), request, room, fill, done = std::move(done)]() mutable {
    if (self->closed_ || self->current_ != request) return done(ERROR_CONNECTION_INVALID, {});
    if (self->reader_->BodyDone()) return done(ERROR_HANDLE_EOF, {});
    auto data = std::make_shared<std::string>(room, '\0');
    if (request->Head.ExpectContinue && !self->continueSent_ && !self->headSent_) {
      // The client waits for this before it sends the body.
      self->continueSent_ = true;
      self->out_.append(kContinue);
      self->Flush([self, request, data, fill, done = std::move(done)](ULONG code) mutable {
        if (code != NO_ERROR) return done(code, {});
        self->ReadBodyStep(request, data, 0, fill, std::move(done));
      });
      return;
    }
    self->continueSent_ = true;
    self->ReadBodyStep(request, data, 0, fill, std::move(done));
  });
}

void Connection::ReadBodyStep(std::shared_ptr<Request> request, std::shared_ptr<std::string> data, std::size_t have,
                              bool fill, BodyDone done) {
  for (;;) {
    if (closed_ || current_ != request) return done(ERROR_CONNECTION_INVALID, {});
    std::size_t produced = 0;
    std::size_t used = reader_->FeedBody(in_, data->data() + have, data->size() - have, &produced);
    in_.erase(0, used);
    have += produced;
    if (!reader_->BodyOk()) {
      CloseNow(true);
      return done(ERROR_CONNECTION_INVALID, {});
    }
    bool finished = reader_->BodyDone();
    if (have == data->size() || (finished && have > 0) || (have > 0 && !fill)) {
      data->resize(have);
      return done(NO_ERROR, std::move(*data));
    }
    if (finished) return done(ERROR_HANDLE_EOF, {});
    if (used == 0) break;
  }
  ArmTimer(limits_.EntityBody);
  ReadSome([this, self = shared_from_this(), request, data, have, fill, done = std::move(done)](
               const boost::system::error_code& ec) mutable {
    if (ec) {
      CloseNow(false);
      return done(ERROR_CONNECTION_INVALID, {});
    }
    ReadBodyStep(request, data, have, fill, std::move(done));
  });
}

void Connection::Send(std::shared_ptr<Request> request, bool head, std::string bytes, ResponseFraming framing,
                      ULONG flags, Done done) {
  asio::post(strand_, [self = shared_from_this(), request, head, bytes = std::move(bytes), framing, flags,
                       done = std::move(done)]() mutable {
    if (self->closed_ || self->current_ != request) return done(ERROR_CONNECTION_INVALID);
    if (head == self->headSent_) return done(ERROR_INVALID_PARAMETER);
    if (head) {
      self->headSent_ = true;
      self->framing_ = framing;
      self->out_ += bytes;
    } else if (!self->framing_.NoBody) {
      self->out_ += bytes;
      self->bodySent_ += bytes.size();
    }
    if (!(flags & HTTP_SEND_RESPONSE_FLAG_MORE_DATA)) {
      const ResponseFraming& f = self->framing_;
      bool close = (flags & HTTP_SEND_RESPONSE_FLAG_DISCONNECT) || !request->Head.KeepAlive || f.ConnectionClose ||
                   // a body without declared length ends only with the connection
                   (!f.NoBody && !f.ContentLength && !f.Chunked) ||
                   (!f.NoBody && f.ContentLength && *f.ContentLength != self->bodySent_) ||
                   // the client still holds back a body nobody asked for
                   (request->Head.ExpectContinue && !self->continueSent_ && !self->reader_->BodyDone());
      self->Finish(close, std::move(done));
      return;
    }
    if (!(flags & HTTP_SEND_RESPONSE_FLAG_BUFFER_DATA) || self->out_.size() >= kFlushThreshold)
      self->Flush(std::move(done));
    else
      done(NO_ERROR);
  });
}

void Connection::Flush(Done done) {
  if (closed_) return done(ERROR_CONNECTION_INVALID);
  if (out_.empty()) return done(NO_ERROR);
  auto bytes = std::make_shared<std::string>(std::move(out_));
  out_.clear();
  ArmTimer(limits_.EntityBody);
  asio::async_write(socket_, asio::buffer(*bytes),
                    asio::bind_executor(strand_, [self = shared_from_this(), bytes, done = std::move(done)](
                                                     const boost::system::error_code& ec, std::size_t) {
                      self->DisarmTimer();
                      if (ec) {
                        self->CloseNow(true);
                        return done(ERROR_CONNECTION_INVALID);
                      }
                      done(NO_ERROR);
                    }));
}

void Connection::Finish(bool close, Done done) {
  Flush([self = shared_from_this(), close, done = std::move(done)](ULONG code) {
    self->current_.reset();
    done(code);
    if (code != NO_ERROR) return;
    if (close)
      self->LingeringClose();
    else
      self->Drain();
  });
}

void Connection::Drain() {
  // The rest of a body nobody read is skipped, so the next request starts
  // where this one ends.
  std::array<char, 16384> scratch;
  for (;;) {
    if (closed_) return;
    if (reader_->BodyDone()) return NextRequest();
    std::size_t produced = 0;
    std::size_t used = reader_->FeedBody(in_, scratch.data(), scratch.size(), &produced);
    in_.erase(0, used);
    if (!reader_->BodyOk()) return CloseNow(true);
    if (used == 0) break;
  }
  ArmTimer(limits_.EntityBody);
  ReadSome([this, self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec) return CloseNow(false);
    Drain();
  });
}

void Connection::LingeringClose() {
  // Closing with unread input would reset the connection and could destroy
  // the answer before the client reads it: stop sending, then read and drop
  // what still comes for a short while.
  if (closed_) return;
  boost::system::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) return CloseNow(false);
  ArmTimer(kLingerTime);
  LingerRead(0);
}

void Connection::LingerRead(std::size_t dropped) {
  in_.clear();
  socket_.async_read_some(asio::buffer(readBuffer_),
                          asio::bind_executor(strand_, [self = shared_from_this(), dropped](
                                                           const boost::system::error_code& ec, std::size_t n) {
                            if (ec || dropped + n > kLingerBytes || self->closed_) {
                              self->CloseNow(false);
                              return;
                            }
                            self->LingerRead(dropped + n);
                          }));
}

void Connection::Abort(std::shared_ptr<Request> request) {
  asio::post(strand_, [self = shared_from_this(), request] {
    if (self->current_ == request) self->CloseNow(true);
  });
}

void Connection::CloseNow(bool reset) {
  if (closed_) return;
  closed_ = true;
  boost::system::error_code ec;
  if (reset) socket_.set_option(asio::socket_base::linger(true, 0), ec);
  socket_.close(ec);
  DisarmTimer();
  if (current_) {
    current_->Gone = true;
    current_.reset();
  }
}

}  // namespace platform::httpsys
