// Connection state machine. Reading runs on the connection's I/O thread;
// receivers wait on their own threads for the `done` callbacks of body
// reads. Sending runs on the receiver's thread while the socket takes the
// bytes, and on the I/O thread for what had to wait; mutex_ guards the output
// and the socket's descriptor between the two.
#include "platform/httpsys/connection.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>

#include <cerrno>
#include <cstring>

#include "platform/httpsys/service.h"

namespace platform::httpsys {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Bytes that a "buffer data" send may leave in the connection's buffer
// before they go out.
constexpr std::size_t kFlushThreshold = 64 * 1024;
// Memory bytes a connection holds for a peer that reads slowly; a sender
// with more waits until the peer has taken some.
constexpr std::size_t kBufferLimit = 256 * 1024;
// A producer (QorHttpWaitForRoom) has room while the buffer holds no more
// than this; one that stopped goes on once it is down to the mark, so that
// each of its turns has room for a good step.
constexpr std::size_t kProducerRoom = kBufferLimit / 2;
constexpr std::size_t kRoomMark = kProducerRoom / 2;
// Memory bytes that all connections together may hold beyond their own
// bound: while the sum is under it, a sender of a generated body never
// waits for a slow peer (and never holds its thread for it).
constexpr std::int64_t kSharedBufferBudget = 64 * 1024 * 1024;
std::atomic<std::int64_t> g_buffered{0};
constexpr std::size_t kSendfileStep = 1024 * 1024;
constexpr std::size_t kKernelUnsent = 128 * 1024;
// A file range up to this size that has to wait is read into the buffer:
// cheaper than keeping a descriptor for it.
constexpr std::uint64_t kCopyFileBelow = 16 * 1024;
constexpr int kMaxIov = 16;
constexpr std::size_t kLingerBytes = 1024 * 1024;
// How often a closing connection looks whether its peer has taken the
// rest of the answer: soon at first, then less often for a slow peer.
constexpr std::chrono::milliseconds kLingerFirstLook{20};
constexpr std::chrono::milliseconds kLingerLongestLook{1000};
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

void CopyAddress(const tcp::endpoint& endpoint, sockaddr_storage* out) {
  std::memset(out, 0, sizeof *out);
  std::memcpy(out, endpoint.data(), std::min<std::size_t>(endpoint.size(), sizeof *out));
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Sends what the socket takes now; -1 would block, -2 failed.
// `more`: file bytes follow at once, so the kernel may join them in one segment.
ssize_t SendSome(int fd, iovec* iov, int count, bool more) {
  msghdr message{};
  message.msg_iov = iov;
  message.msg_iovlen = static_cast<std::size_t>(count);
  for (;;) {
    ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    return WouldBlock(errno) ? -1 : -2;
  }
}

// Sends file bytes from `*offset`; -1 would block, -2 failed (also when the
// file ended early: the declared length can no longer be met).
ssize_t SendFileSome(int fd, int file, std::uint64_t* offset, std::uint64_t left) {
  for (;;) {
    off_t at = static_cast<off_t>(*offset);
    ssize_t n = ::sendfile(fd, file, &at, std::min<std::uint64_t>(left, kSendfileStep));
    if (n > 0) {
      *offset = static_cast<std::uint64_t>(at);
      return n;
    }
    if (n == 0) return -2;
    if (errno == EINTR) continue;
    return WouldBlock(errno) ? -1 : -2;
  }
}

// The closes of cancelled requests that tests hold back.
struct HeldCancels {
  std::mutex Mutex;
  std::atomic<bool> Hold{false};  // read without the lock while it is not held
  std::vector<std::function<void()>> Closes;
};
HeldCancels& Held() {
  static auto* held = new HeldCancels;
  return *held;
}

std::uint64_t ChunkLength(const HTTP_DATA_CHUNK& chunk) {
  return chunk.DataChunkType == HttpDataChunkFromMemory ? chunk.FromMemory.BufferLength
                                                        : chunk.FromFileHandle.ByteRange.Length;
}

}  // namespace

Connection::Connection(Socket socket, HTTP_CONNECTION_ID id, unsigned io)
    : socket_(std::move(socket)),
      io_(io),
      executor_(socket_.get_executor()),
      timer_(executor_),
      sendTimer_(executor_),
      id_(id),
      limits_(ServiceLimits()) {
  boost::system::error_code ec;
  tcp::endpoint remote = socket_.remote_endpoint(ec);
  if (!ec) CopyAddress(remote, &ids_.Remote);
  tcp::endpoint local = socket_.local_endpoint(ec);
  if (!ec) {
    CopyAddress(local, &ids_.Local);
    localPort_ = local.port();
    localAddress_ = local.address();
  }
  ids_.ConnectionId = id_;
  socket_.set_option(tcp::no_delay(true), ec);
  // The kernel keeps at most this much of an answer that the peer has not
  // been sent yet: a file range goes out by sendfile, which would otherwise
  // queue up to the whole (self-tuning) send buffer for a peer that does
  // not read, and thousands of those reach the system's limit for TCP.
  const int unsent = static_cast<int>(kKernelUnsent);
  ::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent, sizeof unsent);
  if (limits_.SendBuffer > 0) socket_.set_option(asio::socket_base::send_buffer_size(limits_.SendBuffer), ec);
  // Receivers write to the descriptor themselves and must never block there.
  socket_.native_non_blocking(true, ec);
  fd_ = socket_.native_handle();
}

Connection::~Connection() {
  ClearOutputLocked();
  AccountLocked();
}

void Connection::AccountLocked() {
  // Only the bytes beyond the connection's own bound count: an answer
  // within it touches no counter shared by every thread.
  const std::size_t pending = PendingMemoryLocked();
  const auto now = static_cast<std::int64_t>(pending > kBufferLimit ? pending - kBufferLimit : 0);
  if (now != counted_) g_buffered.fetch_add(now - counted_, std::memory_order_relaxed);
  counted_ = now;
}

void Connection::Start() {
  asio::post(executor_, [self = shared_from_this()] {
    RememberConnection(self->io_, self);
    self->NextRequest();
  });
}

void Connection::ArmTimer(std::chrono::milliseconds after) {
  deadline_ = std::chrono::steady_clock::now() + after;
  // A wait that ends no later stays: at its end it looks at the deadline.
  // So a keep-alive connection does not cancel and restart a wait (and run
  // the cancelled handler) for every request.
  if (timerPending_ && timerAt_ <= deadline_) return;
  StartTimer(deadline_);
}

void Connection::StartTimer(std::chrono::steady_clock::time_point at) {
  std::uint64_t generation = ++timerGeneration_;
  timerPending_ = true;
  timerAt_ = at;
  timer_.expires_at(at);
  timer_.async_wait([self = shared_from_this(), generation](const boost::system::error_code& ec) {
    if (generation != self->timerGeneration_) return;  // a later wait replaced this one
    self->timerPending_ = false;
    if (ec || self->closed_) return;
    const auto now = std::chrono::steady_clock::now();
    auto due = self->deadline_;
    if (due == std::chrono::steady_clock::time_point::max()) {
      // A request in progress has no deadline of ours. One whose answer
      // finished while the read wait goes on waits for the next request
      // within the idle time.
      std::unique_lock lock(self->mutex_);
      if (self->parked_) {
        due = self->parkedAt_ + self->limits_.IdleConnection;
      } else {
        const bool armed = self->armed_;
        lock.unlock();
        if (armed) self->StartTimer(now + self->limits_.IdleConnection);
        return;
      }
    }
    if (now < due) return self->StartTimer(due);
    self->CloseNow(true);
  });
}

void Connection::DisarmTimer() { deadline_ = std::chrono::steady_clock::time_point::max(); }

void Connection::CancelTimer() {
  // The pending wait holds the connection: a closed one lets it go now.
  DisarmTimer();
  ++timerGeneration_;
  timerPending_ = false;
  timer_.cancel();
}

asio::mutable_buffer Connection::ReadBuffer(bool idle) {
  if (idle) {
    // Nothing of a connection that waits keeps more than it needs.
    busyBuffer_.reset();
    if (in_.empty() && in_.capacity() > kIdleRead) std::string().swap(in_);
    return asio::buffer(idleBuffer_);
  }
  if (!busyBuffer_) busyBuffer_ = std::make_unique_for_overwrite<char[]>(kBusyRead);
  return asio::buffer(busyBuffer_.get(), kBusyRead);
}

template <class Handler>
void Connection::ReadSome(bool idle, Handler handler) {
  const asio::mutable_buffer buffer = ReadBuffer(idle);
  socket_.async_read_some(buffer, [self = shared_from_this(), data = static_cast<const char*>(buffer.data()),
                                   handler = std::move(handler)](const boost::system::error_code& ec,
                                                                 std::size_t n) mutable {
    self->DisarmTimer();
    if (!ec) self->in_.append(data, n);
    handler(ec);
  });
}

void Connection::NextRequest() {
  if (closed_) return;
  if (reader_)
    reader_->Reset();
  else
    reader_ = std::make_unique<RequestReader>(limits_);
  headDeadline_ = {};
  {
    std::lock_guard lock(mutex_);
    continueSent_ = false;
    headSent_ = false;
    bodySent_ = 0;
    framing_ = {};
    readable_ = false;
    parked_ = false;
  }
  ReadHead();
}

void Connection::ReadHead() {
  if (closed_) return;
  if (!in_.empty() && TryHead()) return;
  if (peerGone_) return CloseNow(false);
  if (!reader_->HeadStarted()) {
    ArmTimer(limits_.IdleConnection);
  } else {
    // The whole head must arrive within the header wait from its first
    // byte; reads do not extend it.
    auto now = std::chrono::steady_clock::now();
    if (headDeadline_ == std::chrono::steady_clock::time_point{}) headDeadline_ = now + limits_.HeaderWait;
    ArmTimer(std::max(std::chrono::ceil<std::chrono::milliseconds>(headDeadline_ - now), std::chrono::milliseconds(0)));
  }
  ReadSome(!reader_->HeadStarted() && in_.empty(), [this, self = shared_from_this()](const boost::system::error_code& ec) {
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
  request->Head = reader_->TakeHead();
  request->Ids = ids_;
  request->Ids.RequestId = request->Id;
  request->Conn = shared_from_this();
  // Set before the request is handed over: its answer may finish at once.
  const bool watch = !request->Head.HasBody && in_.empty();
  {
    std::lock_guard lock(mutex_);
    current_ = request;
    armed_ = watch;
  }
  int status = RouteRequest(localPort_, localAddress_, request);
  if (status == 0) queue_ = request->Queue;
  if (status != 0) {
    {
      std::lock_guard lock(mutex_);
      current_.reset();
      armed_ = false;
    }
    Answer(status);
  } else if (watch) {
    WatchRead();
  }
  // Delivered: nothing is read until the receiver's final send.
  return true;
}

void Connection::WatchRead() {
  // The idle timer watches a finished answer's wait for the next request.
  if (!timerPending_) StartTimer(std::chrono::steady_clock::now() + limits_.IdleConnection);
  // A read, not a wait for readiness: the reactor queues it without a
  // system call, where a wait would change the epoll registration.
  const asio::mutable_buffer buffer = ReadBuffer(true);
  socket_.async_read_some(buffer, [self = shared_from_this(), data = static_cast<const char*>(buffer.data())](
                                      const boost::system::error_code& ec, std::size_t n) {
    bool go = false;
    {
      std::lock_guard lock(self->mutex_);
      self->armed_ = false;
      if (ec == asio::error::operation_aborted || self->closed_) return;
    }
    if (self->lingering_) {
      // The connection closes: this read is the first of the lingering ones.
      if (ec) return self->CloseNow(false);
      return self->LingerRead(n);
    }
    // A peer that reset the connection takes nothing more: an answer still
    // to be produced (one that waits for its turn or a share of memory)
    // learns so now, not when it first writes. A peer that only ended its
    // side still reads its answer, whether or not a byte of it went out;
    // one that closed learns the answer's first write and resets.
    if (ec && ec != asio::error::eof) return self->CloseNow(false);
    {
      std::unique_lock lock(self->mutex_);
      if (self->parked_) {
        self->parked_ = false;
        go = true;
      } else {
        self->readable_ = true;
      }
    }
    if (!ec)
      self->in_.append(data, n);
    else
      self->peerGone_ = true;  // a later read would wait for an edge that never comes
    if (go) self->AfterResponse(false);
  });
}

bool Connection::FinishLocked(bool close) {
  if (!close && armed_ && !readable_) {
    parked_ = true;
    parkedAt_ = std::chrono::steady_clock::now();
    return false;
  }
  return true;
}

void Connection::Answer(int status) {
  {
    std::lock_guard lock(mutex_);
    out_ += ServiceAnswer(status);
  }
  WriteOut([self = shared_from_this()](bool ok) {
    if (ok) self->LingeringClose();
  });
}

void Connection::ReadBody(std::shared_ptr<Request> request, std::size_t room, bool fill, BodyDone done) {
  asio::post(executor_, [self = shared_from_this(), request, room, fill, done = std::move(done)]() mutable {
    bool sendContinue = false;
    {
      std::lock_guard lock(self->mutex_);
      if (self->closed_ || self->current_ != request) return done(ERROR_CONNECTION_INVALID, {});
      if (self->reader_->BodyDone()) return done(ERROR_HANDLE_EOF, {});
      // The client waits for this before it sends the body.
      const bool askContinue = request->Head.ExpectContinue && !self->continueSent_ && !self->headSent_;
      self->continueSent_ = true;
      if (askContinue) self->out_.append(kContinue);
      // A head held back for the body goes out before we wait for the
      // client.
      sendContinue = !self->writing_ && self->OutputPendingLocked();
    }
    auto data = std::make_shared<std::string>(room, '\0');
    if (sendContinue) {
      self->WriteOut([self, request, data, fill, done = std::move(done)](bool ok) mutable {
        if (!ok) return done(ERROR_CONNECTION_INVALID, {});
        self->ReadBodyStep(request, data, 0, fill, std::move(done));
      });
      return;
    }
    self->ReadBodyStep(request, data, 0, fill, std::move(done));
  });
}

void Connection::ReadBodyStep(std::shared_ptr<Request> request, std::shared_ptr<std::string> data, std::size_t have,
                              bool fill, BodyDone done) {
  for (;;) {
    if (closed_) return done(ERROR_CONNECTION_INVALID, {});
    {
      std::lock_guard lock(mutex_);
      if (current_ != request) return done(ERROR_CONNECTION_INVALID, {});
    }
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
  ReadSome(false, [this, self = shared_from_this(), request, data, have, fill, done = std::move(done)](
               const boost::system::error_code& ec) mutable {
    if (ec) {
      CloseNow(false);
      return done(ERROR_CONNECTION_INVALID, {});
    }
    ReadBodyStep(request, data, have, fill, std::move(done));
  });
}

ULONG Connection::Send(const std::shared_ptr<Request>& request, bool head, std::string_view headBytes,
                       const HTTP_DATA_CHUNK* chunks, USHORT chunkCount, const ResponseFraming& framing, ULONG flags) {
  // A watch ended by the final send goes once the lock is released: what
  // it holds may end the answer's request.
  std::function<void()> watchDone;
  std::unique_lock lock(mutex_);
  if (closed_ || failed_ || current_ != request) return ERROR_CONNECTION_INVALID;
  if (head == headSent_) return ERROR_INVALID_PARAMETER;
  if (head) {
    headSent_ = true;
    framing_ = framing;
    AppendLocked(headBytes.data(), headBytes.size());
  }
  if (framing_.NoBody) chunkCount = 0;
  for (USHORT i = 0; i < chunkCount; ++i) bodySent_ += ChunkLength(chunks[i]);
  const bool final = !(flags & HTTP_SEND_RESPONSE_FLAG_MORE_DATA);
  const bool close = final && CloseAfterLocked(*request, flags);
  // The answer is complete: nothing more is taken for it.
  if (final) {
    current_.reset();
    watchDone = std::move(onLeft_);
    onLeft_ = nullptr;
  }

  if (writing_) {
    // The I/O thread sends what waits; these bytes join it.
    if (ULONG code = QueueLocked(chunks, chunkCount, {}, final, close)) return code;
  } else if (HoldLocked(head, chunks, chunkCount, final, flags)) {
    return NO_ERROR;
  } else {
    bool handedOver = false;
    ULONG code = WriteNowLocked(lock, chunks, chunkCount, final, close, &handedOver);
    if (code != NO_ERROR || !handedOver) return code;
  }
  AccountLocked();
  return WaitWhileOverBoundLocked(lock, final, flags);
}

bool Connection::CloseAfterLocked(const Request& request, ULONG flags) const {
  const ResponseFraming& f = framing_;
  return (flags & HTTP_SEND_RESPONSE_FLAG_DISCONNECT) || !request.Head.KeepAlive || f.ConnectionClose ||
         // a body without declared length ends only with the connection
         (!f.NoBody && !f.ContentLength && !f.Chunked) ||
         (!f.NoBody && f.ContentLength && *f.ContentLength != bodySent_) ||
         // the client still holds back a body nobody asked for
         (request.Head.ExpectContinue && !continueSent_ && !reader_->BodyDone());
}

bool Connection::HoldLocked(bool head, const HTTP_DATA_CHUNK* chunks, USHORT chunkCount, bool final, ULONG flags) {
  // A head and small buffered bodies wait for more, so that one answer goes
  // out in one write.
  if (final || (head ? chunkCount != 0 : !(flags & HTTP_SEND_RESPONSE_FLAG_BUFFER_DATA))) return false;
  std::uint64_t memoryBytes = 0;
  for (USHORT i = 0; i < chunkCount; ++i) {
    if (chunks[i].DataChunkType != HttpDataChunkFromMemory) return false;
    memoryBytes += chunks[i].FromMemory.BufferLength;
  }
  if (PendingMemoryLocked() + memoryBytes >= kFlushThreshold) return false;
  KeepLocked(chunks, chunkCount, {});  // memory only: cannot fail
  AccountLocked();
  return true;
}

ULONG Connection::QueueLocked(const HTTP_DATA_CHUNK* chunks, USHORT chunkCount, Cursor from, bool final, bool close) {
  if (!KeepLocked(chunks, chunkCount, from)) return ERROR_TOO_MANY_OPEN_FILES;
  if (final) {
    // Once the output is out, the answer is finished.
    finalPending_ = true;
    finalClose_ = close;
  }
  return NO_ERROR;
}

ULONG Connection::WriteNowLocked(std::unique_lock<std::mutex>& lock, const HTTP_DATA_CHUNK* chunks, USHORT chunkCount,
                                 bool final, bool close, bool* handedOver) {
  Cursor cursor;
  switch (WriteLocked(chunks, chunkCount, &cursor)) {
    case WriteResult::Failed:
      failed_ = true;
      lock.unlock();
      asio::post(executor_, [self = shared_from_this()] { self->CloseNow(true); });
      return ERROR_CONNECTION_INVALID;
    case WriteResult::Done:
      AccountLocked();
      if (final && FinishLocked(close)) {
        afterResponse_ = true;
        afterClose_ = close;
        lock.unlock();
        ScheduleOnIo(io_, shared_from_this());
      }
      return NO_ERROR;
    case WriteResult::Blocked:
      break;
  }
  // The peer reads more slowly than we write: the rest waits here and the
  // I/O thread sends it as the socket takes it.
  if (ULONG code = QueueLocked(chunks, chunkCount, cursor, final, close)) return code;
  writing_ = true;
  asio::post(executor_, [self = shared_from_this()] { self->WriteStep(true); });
  *handedOver = true;
  return NO_ERROR;
}

ULONG Connection::WaitWhileOverBoundLocked(std::unique_lock<std::mutex>& lock, bool final, ULONG flags) {
  // A final send never waits; nor does a producer that stops by itself
  // when the peer has no room.
  if (final || (flags & QOR_HTTP_SEND_RESPONSE_FLAG_NO_WAIT)) return NO_ERROR;
  room_.wait(lock, [&] {
    return closed_ || failed_ || PendingMemoryLocked() <= kBufferLimit ||
           g_buffered.load(std::memory_order_relaxed) <= kSharedBufferBudget;
  });
  return closed_ || failed_ ? ERROR_CONNECTION_INVALID : NO_ERROR;
}

std::size_t Connection::PendingMemoryLocked() const {
  std::size_t n = out_.size() - outAt_;
  for (const FileRange& f : files_) n += f.After.size();
  return n;
}

void Connection::AppendLocked(const char* data, std::size_t size) {
  if (size == 0) return;
  if (files_.empty())
    out_.append(data, size);
  else
    files_.back().After.append(data, size);
}

bool Connection::KeepLocked(const HTTP_DATA_CHUNK* chunks, USHORT chunkCount, Cursor from) {
  for (USHORT i = from.Index; i < chunkCount; ++i) {
    const HTTP_DATA_CHUNK& chunk = chunks[i];
    const std::uint64_t skip = i == from.Index ? from.Offset : 0;
    if (chunk.DataChunkType == HttpDataChunkFromMemory) {
      AppendLocked(static_cast<const char*>(chunk.FromMemory.pBuffer) + skip, chunk.FromMemory.BufferLength - skip);
      continue;
    }
    FileRange range;
    range.Offset = chunk.FromFileHandle.ByteRange.StartingOffset + skip;
    range.Left = chunk.FromFileHandle.ByteRange.Length - skip;
    if (range.Left == 0) continue;
    if (range.Left <= kCopyFileBelow) {
      char bytes[kCopyFileBelow];
      std::size_t got = 0;
      while (got < range.Left) {
        ssize_t n = ::pread(chunk.FromFileHandle.FileHandle, bytes + got, range.Left - got,
                            static_cast<off_t>(range.Offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      if (got == range.Left) {
        AppendLocked(bytes, got);
        continue;
      }
    }
    // Our own handle: the caller closes its own once the call returns.
    range.Fd = ::fcntl(chunk.FromFileHandle.FileHandle, F_DUPFD_CLOEXEC, 0);
    if (range.Fd < 0) {
      // Out of descriptors: the body cannot be completed, and the sender
      // must hear so (the peer sees the connection reset).
      failed_ = true;
      asio::post(executor_, [self = shared_from_this()] { self->CloseNow(true); });
      return false;
    }
    files_.push_back(std::move(range));
  }
  return true;
}

std::function<void()> Connection::TakeRoomWaiterLocked() {
  if (!onRoom_ || (!closed_ && !failed_ && (PendingMemoryLocked() > kRoomMark || !files_.empty()))) return nullptr;
  return std::move(onRoom_);
}

ULONG Connection::WaitForPeerRoom(const std::shared_ptr<Request>& request, std::function<void()>* onRoom) {
  std::lock_guard lock(mutex_);
  if (closed_ || failed_ || current_ != request) return ERROR_CONNECTION_INVALID;
  // A producer sends a range of a file once the ranges before have gone
  // out: a connection holds a descriptor or two for it, not one a turn.
  if (PendingMemoryLocked() <= kProducerRoom && files_.empty()) return NO_ERROR;
  if (onRoom && *onRoom) {
    if (onRoom_) return ERROR_INVALID_STATE;  // one producer per answer
    onRoom_ = std::move(*onRoom);
    *onRoom = nullptr;
  }
  return ERROR_IO_PENDING;
}

ULONG Connection::WatchPeer(const std::shared_ptr<Request>& request, std::function<void()>* onLeft) {
  std::function<void()> done;
  std::unique_lock lock(mutex_);
  if (closed_ || failed_ || current_ != request) return ERROR_CONNECTION_INVALID;
  if (!onLeft) {
    done = std::move(onLeft_);
    onLeft_ = nullptr;
    lock.unlock();
    return NO_ERROR;
  }
  done = std::move(onLeft_);
  onLeft_ = std::move(*onLeft);
  *onLeft = nullptr;
  lock.unlock();
  return NO_ERROR;
}

bool Connection::BodyHeldBack(const std::shared_ptr<Request>& request) {
  std::lock_guard lock(mutex_);
  return current_ == request && request->Head.ExpectContinue && !continueSent_ && !reader_->BodyDone();
}

void Connection::EndForQueue(HANDLE queue) {
  if (closed_) return;
  // One that never handed a request to a queue ends once its port serves
  // none: it has nothing to ask any more but the service's 404.
  if (queue_ == 0 ? PortServed(localPort_, localAddress_) : queue_ != queue) return;
  bool busy;
  {
    std::lock_guard lock(mutex_);
    busy = current_ || OutputPendingLocked() || writing_;
  }
  // An answer cut short is reset, so the peer cannot take it as complete;
  // an idle connection just ends.
  CloseNow(busy);
}

void Connection::ClearOutputLocked() {
  for (FileRange& f : files_)
    if (f.Fd >= 0) ::close(f.Fd);
  files_.clear();
  out_.clear();
  outAt_ = 0;
}

Connection::WriteResult Connection::WriteLocked(const HTTP_DATA_CHUNK* chunks, USHORT chunkCount, Cursor* cursor) {
  // What waits ahead of a file range goes first; buffered bytes alone lead
  // the gather below, so that a held head leaves with its body in one send.
  if (!files_.empty())
    if (WriteResult pending = DrainLocked(); pending != WriteResult::Done) return pending;
  for (;;) {
    iovec iov[kMaxIov];
    int count = 0;
    std::size_t gathered = 0;
    if (outAt_ < out_.size()) iov[count++] = {out_.data() + outAt_, out_.size() - outAt_};
    bool fileNext = false;
    for (USHORT i = cursor->Index; i < chunkCount && count < kMaxIov; ++i) {
      const HTTP_DATA_CHUNK& chunk = chunks[i];
      if (chunk.DataChunkType != HttpDataChunkFromMemory) {
        fileNext = true;
        break;
      }
      const std::uint64_t skip = i == cursor->Index ? cursor->Offset : 0;
      if (chunk.FromMemory.BufferLength > skip)
        iov[count++] = {const_cast<char*>(static_cast<const char*>(chunk.FromMemory.pBuffer)) + skip,
                        chunk.FromMemory.BufferLength - skip};
    }
    for (int i = 0; i < count; ++i) gathered += iov[i].iov_len;
    if (count > 0) {
      ssize_t n = SendSome(fd_, iov, count, fileNext);
      if (n == -2) return WriteResult::Failed;
      if (n == -1) return WriteResult::Blocked;
      std::size_t sent = static_cast<std::size_t>(n);
      const std::size_t fromOut = std::min(sent, out_.size() - outAt_);
      outAt_ += fromOut;
      sent -= fromOut;
      if (outAt_ == out_.size()) {
        out_.clear();
        outAt_ = 0;
      }
      // Advance over the chunks that went out.
      while (sent > 0 && cursor->Index < chunkCount) {
        const std::uint64_t left = chunks[cursor->Index].FromMemory.BufferLength - cursor->Offset;
        if (sent < left) {
          cursor->Offset += sent;
          break;
        }
        sent -= left;
        ++cursor->Index;
        cursor->Offset = 0;
      }
      // A socket that took less is full for now.
      if (static_cast<std::size_t>(n) < gathered) return WriteResult::Blocked;
      continue;
    }
    if (cursor->Index >= chunkCount) return WriteResult::Done;
    const HTTP_DATA_CHUNK& chunk = chunks[cursor->Index];
    if (chunk.DataChunkType == HttpDataChunkFromFileHandle) {
      // The kernel sends it from the file.
      const auto& range = chunk.FromFileHandle.ByteRange;
      while (cursor->Offset < range.Length) {
        std::uint64_t at = range.StartingOffset + cursor->Offset;
        ssize_t n = SendFileSome(fd_, chunk.FromFileHandle.FileHandle, &at, range.Length - cursor->Offset);
        if (n == -2) return WriteResult::Failed;
        if (n == -1) return WriteResult::Blocked;
        cursor->Offset += static_cast<std::uint64_t>(n);
      }
    }
    ++cursor->Index;
    cursor->Offset = 0;
  }
}

Connection::WriteResult Connection::DrainLocked() {
  for (;;) {
    if (outAt_ < out_.size()) {
      iovec iov{out_.data() + outAt_, out_.size() - outAt_};
      ssize_t n = SendSome(fd_, &iov, 1, !files_.empty());
      if (n == -2) return WriteResult::Failed;
      if (n == -1) return WriteResult::Blocked;
      outAt_ += static_cast<std::size_t>(n);
      progress_ = true;
      if (outAt_ == out_.size()) {
        out_.clear();
        outAt_ = 0;
      }
      continue;
    }
    if (files_.empty()) return WriteResult::Done;
    FileRange& f = files_.front();
    if (f.Left > 0) {
      ssize_t n = SendFileSome(fd_, f.Fd, &f.Offset, f.Left);
      if (n == -2) return WriteResult::Failed;
      if (n == -1) return WriteResult::Blocked;
      f.Left -= static_cast<std::uint64_t>(n);
      progress_ = true;
      continue;
    }
    ::close(f.Fd);
    out_ = std::move(f.After);
    outAt_ = 0;
    files_.erase(files_.begin());
  }
}

void Connection::WriteOut(std::function<void(bool)> then) {
  {
    std::lock_guard lock(mutex_);
    drained_ = std::move(then);
    writing_ = true;
  }
  WriteStep(true);
}

void Connection::WriteStep(bool first) {
  std::unique_lock lock(mutex_);
  if (closed_ || !writing_) return;
  progress_ = false;
  WriteResult result = failed_ ? WriteResult::Failed : DrainLocked();
  AccountLocked();
  if (result == WriteResult::Failed) {
    failed_ = true;
    lock.unlock();
    CloseNow(true);
    return;
  }
  if (result == WriteResult::Done) {
    writing_ = false;
    auto then = std::move(drained_);
    drained_ = nullptr;
    const bool close = finalClose_;
    const bool after = finalPending_ && FinishLocked(close);
    finalPending_ = false;
    room_.notify_all();
    std::function<void()> onRoom = TakeRoomWaiterLocked();
    lock.unlock();
    if (onRoom) onRoom();
    if (sendTimerArmed_) {
      sendTimerArmed_ = false;
      ++sendGeneration_;
      sendTimer_.cancel();
    }
    if (then) then(true);
    if (after) AfterResponse(close);
    return;
  }
  const bool progress = progress_ || first;
  if (PendingMemoryLocked() <= kBufferLimit) room_.notify_all();
  std::function<void()> onRoom = TakeRoomWaiterLocked();
  lock.unlock();
  if (onRoom) onRoom();
  if (progress) {
    // The peer must take some bytes within the send timeout.
    std::uint64_t generation = ++sendGeneration_;
    sendTimerArmed_ = true;
    sendTimer_.expires_after(limits_.SendTimeout);
    sendTimer_.async_wait([self = shared_from_this(), generation](const boost::system::error_code& ec) {
      if (ec || generation != self->sendGeneration_ || self->closed_) return;
      self->CloseNow(true);
    });
  }
  socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec) {
      if (ec != asio::error::operation_aborted) self->CloseNow(true);
      return;
    }
    self->WriteStep(false);
  });
}

void Connection::AfterResponse(bool close) {
  if (closed_) return;
  if (close)
    LingeringClose();
  else
    Drain();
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
  ReadSome(false, [this, self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec) return CloseNow(false);
    Drain();
  });
}

void Connection::LingeringClose() {
  // The answer's last bytes may still wait in the kernel for a slow peer:
  // a close with unread input, or a reset, would destroy them. So stop
  // sending (the end goes out after the answer), read and drop what still
  // comes, and close once the peer has taken everything or closed itself.
  if (closed_) return;
  if (peerGone_) return CloseNow(false);
  boost::system::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) return CloseNow(false);
  DisarmTimer();
  // A pending read wait goes on as the lingering read: a second read would
  // queue behind it and miss the end of the input.
  bool watching;
  {
    std::lock_guard lock(mutex_);
    watching = armed_;
  }
  lingering_ = true;
  lingerUnsent_ = UnacknowledgedBytes();
  lingerProgressAt_ = std::chrono::steady_clock::now();
  WatchLinger(kLingerFirstLook);
  if (!watching) LingerRead(0);
}

std::size_t Connection::UnacknowledgedBytes() const {
  int queued = 0;
  if (::ioctl(fd_, SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::size_t>(queued);
}

void Connection::WatchLinger(std::chrono::milliseconds after) {
  // The send timer is free: the output has drained into the kernel.
  std::uint64_t generation = ++sendGeneration_;
  sendTimer_.expires_after(after);
  sendTimer_.async_wait([self = shared_from_this(), generation, after](const boost::system::error_code& ec) {
    if (ec || generation != self->sendGeneration_ || self->closed_) return;
    // Nothing left that the peer has not acknowledged, the end included:
    // it has the whole answer.
    const std::size_t unsent = self->UnacknowledgedBytes();
    if (unsent == 0) return self->CloseNow(false);
    const auto now = std::chrono::steady_clock::now();
    if (unsent < self->lingerUnsent_) {
      self->lingerUnsent_ = unsent;
      self->lingerProgressAt_ = now;
    } else if (now - self->lingerProgressAt_ >= self->limits_.SendTimeout) {
      // A peer that took nothing for the send timeout, as while the answer
      // was still in our buffer.
      return self->CloseNow(true);
    }
    self->WatchLinger(std::min(after * 2, kLingerLongestLook));
  });
}

void Connection::LingerRead(std::size_t dropped) {
  in_.clear();
  socket_.async_read_some(ReadBuffer(true),
                          [self = shared_from_this(), dropped](const boost::system::error_code& ec, std::size_t n) {
                            // The peer's end (it has read the answer's) or an
                            // error ends the connection; so does a peer that
                            // keeps sending.
                            if (ec || dropped + n > kLingerBytes || self->closed_) {
                              self->CloseNow(false);
                              return;
                            }
                            self->LingerRead(dropped + n);
                          });
}

void Connection::Abort(std::shared_ptr<Request> request) {
  auto close = [self = shared_from_this(), request] {
    bool current;
    {
      std::lock_guard lock(self->mutex_);
      current = self->current_ == request;
    }
    if (current) self->CloseNow(true);
  };
  if (HeldCancels& held = Held(); held.Hold) {
    std::lock_guard lock(held.Mutex);
    if (held.Hold) {
      held.Closes.push_back([executor = executor_, close = std::move(close)] { asio::post(executor, close); });
      return;
    }
  }
  asio::post(executor_, std::move(close));
}

void QorHttpHoldCancelledForTests(bool hold) {
  std::vector<std::function<void()>> released;
  {
    HeldCancels& held = Held();
    std::lock_guard lock(held.Mutex);
    held.Hold = hold;
    if (!hold) released.swap(held.Closes);
  }
  for (auto& close : released) close();
}

std::size_t QorHttpCancelledHeldForTests() {
  HeldCancels& held = Held();
  std::lock_guard lock(held.Mutex);
  return held.Closes.size();
}

void Connection::RunScheduled() {
  bool write;
  bool after = false;
  bool close = false;
  {
    std::lock_guard lock(mutex_);
    write = writing_;
    if (!write && afterResponse_) {
      after = true;
      close = afterClose_;
      afterResponse_ = false;
    }
  }
  if (write)
    WriteStep(true);
  else if (after)
    AfterResponse(close);
}

void Connection::LetGoAtExit() {
  std::lock_guard lock(mutex_);
  current_.reset();
  drained_ = nullptr;
  onRoom_ = nullptr;
  onLeft_ = nullptr;
}

void Connection::CloseNow(bool reset) {
  std::function<void(bool)> then;
  std::function<void()> onRoom;
  std::function<void()> onLeft;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ec;
    if (reset) socket_.set_option(asio::socket_base::linger(true, 0), ec);
    // Closed with the lock held: a receiver's thread never writes to a
    // descriptor number that has been given to someone else.
    socket_.close(ec);
    ClearOutputLocked();
    AccountLocked();
    writing_ = false;
    then = std::move(drained_);
    drained_ = nullptr;
    afterResponse_ = false;
    finalPending_ = false;
    parked_ = false;
    if (current_) {
      current_->Gone = true;
      current_.reset();
    }
    room_.notify_all();
    onRoom = std::move(onRoom_);
    onLeft = std::move(onLeft_);
    onLeft_ = nullptr;
  }
  ForgetConnection(io_, this);
  CancelTimer();
  ++sendGeneration_;
  sendTimer_.cancel();
  if (then) then(false);
  // A producer that waited for room learns of the end by its next send.
  if (onRoom) onRoom();
  if (onLeft) onLeft();
}

}  // namespace platform::httpsys
