// One client connection of the service: reads request heads, hands each
// request to its queue, carries out the receiver's body reads on the
// connection's I/O thread, and sends the answer: the receiver's thread
// writes to the socket itself while the socket takes the bytes; what it
// cannot take waits in the connection's own buffer and goes out from the
// I/O thread as the peer reads, so a slow peer never holds the receiver.
// Then the next request (keep-alive) or the close.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/httpsys/http_api.h"
#include "platform/httpsys/request_layout.h"
#include "platform/httpsys/request_reader.h"
#include "platform/httpsys/response_head.h"

namespace platform::httpsys {

class Connection;

// A request from its head until its final send, cancel or queue close.
struct Request {
  HTTP_REQUEST_ID Id = 0;
  HANDLE Queue = 0;  // the queue it was handed to
  RequestHead Head;
  RequestIds Ids;
  std::shared_ptr<Connection> Conn;  // kept alive while a receiver may use it
  std::atomic<bool> Gone{false};     // the connection ended
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Done = std::function<void(ULONG)>;
  using BodyDone = std::function<void(ULONG, std::string)>;

  using Executor = boost::asio::io_context::executor_type;
  using Socket = boost::asio::ip::tcp::socket::rebind_executor<Executor>::other;

  // `io`: the I/O thread the connection lives on, whose context made `socket`.
  Connection(Socket socket, HTTP_CONNECTION_ID id, unsigned io);
  ~Connection();

  void Start();

  // Completes `done` exactly once, on the I/O thread.
  void ReadBody(std::shared_ptr<Request> request, std::size_t room, bool fill, BodyDone done);
  // Sends the head (`head` true, with its bytes in `headBytes`) and/or body
  // chunks of `request` on the caller's thread. Returns once the bytes are
  // on the socket or in the connection's buffer; a caller only waits while
  // that buffer is over its bound (memory chunks of a large body).
  ULONG Send(const std::shared_ptr<Request>& request, bool head, std::string_view headBytes,
             const HTTP_DATA_CHUNK* chunks, USHORT chunkCount, const ResponseFraming& framing, ULONG flags);
  // QorHttpWaitForRoom for `request`, whose answer is under way.
  ULONG WaitForPeerRoom(const std::shared_ptr<Request>& request, std::function<void()>* onRoom);
  // QorHttpWatchPeer for `request`, whose answer is under way.
  ULONG WatchPeer(const std::shared_ptr<Request>& request, std::function<void()>* onLeft);
  // Whether the client still holds back a body it announced with
  // "Expect: 100-continue" and nobody asked for: then the answer must close
  // the connection.
  bool BodyHeldBack(const std::shared_ptr<Request>& request);
  // Resets the connection when `request` is still its current one.
  void Abort(std::shared_ptr<Request> request);
  // On the connection's I/O thread: ends it when its request in progress or
  // its last one came through `queue`, which has closed, or when it never
  // handed a request to a queue and its port serves none now; an answer
  // still going out is cut.
  void EndForQueue(HANDLE queue);
  // When the service ends, its threads stopped: drops what refers back to
  // the connection (its request in progress, waiting callbacks), so that
  // it goes with the last handle.
  void LetGoAtExit();
  // On the connection's I/O thread: the work handed over from other threads
  // (output a pool thread could not finish, the next request after a final
  // send).
  void RunScheduled();

 private:
  using Timer = boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                                  boost::asio::wait_traits<std::chrono::steady_clock>, Executor>;
  // A file range to send, and the memory bytes that were sent after it.
  struct FileRange {
    int Fd = -1;  // our own duplicate
    std::uint64_t Offset = 0;
    std::uint64_t Left = 0;
    std::string After;
  };

  void ReadHead();
  bool TryHead();
  void Answer(int status);
  void ReadBodyStep(std::shared_ptr<Request> request, std::shared_ptr<std::string> data, std::size_t have, bool fill,
                    BodyDone done);
  void Drain();
  void NextRequest();
  // Once a closing answer is out of our buffer: ends the connection when
  // the peer has it all, without cutting what the kernel still holds.
  void LingeringClose();
  void LingerRead(std::size_t dropped);
  void WatchLinger(std::chrono::milliseconds after);
  // Bytes sent that the peer has not acknowledged yet.
  std::size_t UnacknowledgedBytes() const;
  void CloseNow(bool reset);
  // The connection closes at the deadline; one wait covers later deadlines.
  void ArmTimer(std::chrono::milliseconds after);
  void StartTimer(std::chrono::steady_clock::time_point at);
  void DisarmTimer();
  void CancelTimer();
  // `idle`: the connection waits for a request, whose head mostly fits in
  // the small buffer; the large one is only kept while a head or a body is
  // being read.
  template <class Handler>
  void ReadSome(bool idle, Handler handler);
  boost::asio::mutable_buffer ReadBuffer(bool idle);

  // Output. Everything named *Locked runs with mutex_ held.
  enum class WriteResult { Done, Blocked, Failed };
  struct Cursor {  // how far a sender's chunks went out
    USHORT Index = 0;
    std::uint64_t Offset = 0;
  };
  // The buffer, then the chunks from *cursor on, as far as the socket takes them.
  WriteResult WriteLocked(const HTTP_DATA_CHUNK* chunks, USHORT chunkCount, Cursor* cursor);
  // The buffer only.
  WriteResult DrainLocked();
  // The parts of Send.
  // Whether the answer ends with the connection's close.
  bool CloseAfterLocked(const Request& request, ULONG flags) const;
  // Keeps a head or a small buffered body for the bytes that follow; false
  // when they must go out now.
  bool HoldLocked(bool head, const HTTP_DATA_CHUNK* chunks, USHORT chunkCount, bool final, ULONG flags);
  // Puts the chunks from `from` on behind the output the I/O thread sends.
  ULONG QueueLocked(const HTTP_DATA_CHUNK* chunks, USHORT chunkCount, Cursor from, bool final, bool close);
  // Writes on the sender's thread as far as the socket takes the bytes; the
  // rest is handed over to the I/O thread (*handedOver). May release the lock.
  ULONG WriteNowLocked(std::unique_lock<std::mutex>& lock, const HTTP_DATA_CHUNK* chunks, USHORT chunkCount,
                       bool final, bool close, bool* handedOver);
  // A sender whose bytes wait waits while the buffer is over its bound.
  ULONG WaitWhileOverBoundLocked(std::unique_lock<std::mutex>& lock, bool final, ULONG flags);
  // Puts the chunks from `from` on into the buffer; false when a file range
  // cannot be kept (out of descriptors): the connection is then reset.
  bool KeepLocked(const HTTP_DATA_CHUNK* chunks, USHORT chunkCount, Cursor from);
  // The producer waiting for room, when the buffer has drained enough (or
  // the connection ended): the caller calls it once the lock is released.
  std::function<void()> TakeRoomWaiterLocked();
  void AppendLocked(const char* data, std::size_t size);
  std::size_t PendingMemoryLocked() const;
  bool OutputPendingLocked() const { return outAt_ < out_.size() || !files_.empty(); }
  void ClearOutputLocked();
  // Brings this connection's share of the process-wide buffered bytes up
  // to date.
  void AccountLocked();
  // On the I/O thread: sends the buffer as the socket takes it, then runs what
  // waits for the end of the output.
  void WriteStep(bool first);
  void WriteOut(std::function<void(bool)> then);
  void AfterResponse(bool close);
  // With mutex_ held, once the last bytes of an answer are out: true when
  // the connection's thread must go on now (AfterResponse); false when it
  // waits for the peer's next bytes with the read wait armed, which goes on.
  bool FinishLocked(bool close);
  // Waits for the peer's next bytes while a request without body is
  // answered, so that its answer's end needs no wake of this thread.
  void WatchRead();

  Socket socket_;
  int fd_ = -1;
  unsigned io_;
  Executor executor_;  // one thread: the handlers of the connection run in order
  Timer timer_;
  Timer sendTimer_;
  std::uint64_t timerGeneration_ = 0;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  std::chrono::steady_clock::time_point timerAt_{};  // end of the pending wait
  bool timerPending_ = false;
  std::uint64_t sendGeneration_ = 0;
  bool sendTimerArmed_ = false;
  HTTP_CONNECTION_ID id_;
  RequestIds ids_;
  std::uint16_t localPort_ = 0;
  boost::asio::ip::address localAddress_;
  Limits limits_;
  std::string in_;
  static constexpr std::size_t kIdleRead = 2048;
  static constexpr std::size_t kBusyRead = 16384;
  std::array<char, kIdleRead> idleBuffer_;
  std::unique_ptr<char[]> busyBuffer_;
  std::unique_ptr<RequestReader> reader_;
  std::chrono::steady_clock::time_point headDeadline_{};  // from the head's first byte
  bool peerGone_ = false;  // the read wait saw the end of the input or an error
  bool lingering_ = false;
  std::size_t lingerUnsent_ = 0;  // the fewest unacknowledged bytes seen while closing
  std::chrono::steady_clock::time_point lingerProgressAt_{};

  // Shared by the I/O thread and the receivers' threads.
  std::mutex mutex_;
  std::condition_variable room_;
  std::atomic<bool> closed_{false};
  bool failed_ = false;    // a write failed; the I/O thread resets the connection
  bool progress_ = false;  // the last drain sent something
  std::shared_ptr<Request> current_;
  HANDLE queue_ = 0;  // of the request in progress or the last one; I/O thread only
  std::function<void()> onRoom_;  // a producer waiting for room (QorHttpWaitForRoom)
  std::function<void()> onLeft_;  // the answer under way watches its client (QorHttpWatchPeer)
  bool continueSent_ = false;
  bool headSent_ = false;
  std::uint64_t bodySent_ = 0;
  ResponseFraming framing_;
  std::string out_;  // pending bytes from outAt_ on, then the file ranges
  std::size_t outAt_ = 0;
  std::int64_t counted_ = 0;  // bytes beyond the own bound counted in the process-wide sum
  std::vector<FileRange> files_;  // front first
  bool writing_ = false;  // the I/O thread owns the output until it is drained
  std::function<void(bool)> drained_;  // runs on the I/O thread when the output is out (false: failed)
  // The final send waits in the buffer: once the output is out, the answer
  // is finished (FinishLocked).
  bool finalPending_ = false;
  bool finalClose_ = false;
  // The answer is finished and its thread goes on with AfterResponse.
  bool afterResponse_ = false;
  bool afterClose_ = false;
  // The read wait: armed_ while it is pending; readable_ when it saw bytes
  // (or the end) before the answer finished; parked_ when the answer
  // finished first (at parkedAt_) and the wait goes on for it.
  bool armed_ = false;
  bool readable_ = false;
  bool parked_ = false;
  std::chrono::steady_clock::time_point parkedAt_{};
};

}  // namespace platform::httpsys
