// The window's log: lines from any thread reach the memo on the
// user-interface thread, in order, and the logging thread waits until its
// line is shown. Lines that wait together are shown together.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "webserver/logging.h"

namespace webserver {

// "yyyy-mm-dd HH:nn:ss.zzz [INFO] message".
QString FormatLogLine(const QDateTime& Time, const QString& Message);

// Carries lines to the user-interface thread. A sender on another thread
// blocks until its line is appended, except while a TRelease is alive (the
// user-interface thread is about to wait for request threads, which must
// not wait for it) or after Close; its line is still appended later. A
// sender that passes a Shown token does not block: the token is kept until
// the line is appended (or a TRelease or Close lets it go).
class TUiLineSink : public std::enable_shared_from_this<TUiLineSink> {
 public:
  // Shows lines, in order, at once.
  using TAppend = std::function<void(const QStringList&)>;

  // Context lives on the user-interface thread; Append runs there. Create
  // with std::make_shared (queued flushes hold it weakly).
  TUiLineSink(QObject* Context, TAppend Append);

  void Send(QString Line);
  void Send(QString Line, std::shared_ptr<void> Shown);
  // The same for a log message (UTF-8): the line of FormatLogLine with the
  // time of this call is made on the user-interface thread, so that the
  // sending thread allocates nothing for it.
  void SendMessage(std::string_view Message);
  void SendMessage(std::string_view Message, std::shared_ptr<void> Shown);
  // User-interface thread: appends everything pending in one call and
  // releases its senders together.
  void Flush();
  // Lines queued and not yet appended.
  std::size_t Waiting();
  // User-interface thread: appends what is pending, then never appends or
  // blocks again (the memo is going away).
  void Close();

  class TRelease {
   public:
    explicit TRelease(std::shared_ptr<TUiLineSink> Sink);
    ~TRelease();
    TRelease(const TRelease&) = delete;
    TRelease& operator=(const TRelease&) = delete;

   private:
    std::shared_ptr<TUiLineSink> FSink;
  };

 private:
  // A blocked sender; each thread has one, as it waits for one line at a
  // time. Senders of a batch are woken as a tree (each wakes its children)
  // so that the user-interface thread wakes only the first.
  struct TWaiter {
    std::atomic<std::uint32_t> Released{0};
    TWaiter* Children[2] = {nullptr, nullptr};
  };
  struct TLine {
    QString Text;                 // a line sent as text, else null
    qint64 Time = 0;              // a message: when it was sent (ms since the epoch)
    std::size_t Offset = 0;       // and its bytes in the batch's message bytes
    std::size_t Length = 0;
    TWaiter* Waiter = nullptr;    // null when its sender does not wait
    std::shared_ptr<void> Shown;  // dropped once the line is appended
  };
  static void Release(TWaiter* Waiter);
  // Appends what is pending; false (and no flush counted as on its way)
  // when nothing was.
  bool FlushRound();

  // Queues Line (or, when Line is null, Message) and waits until it is shown
  // unless Shown is given.
  void Queue(QString Line, std::string_view Message, std::shared_ptr<void> Shown);
  bool OnContextThread() const;
  // With FLock held: true when the caller is to post a flush (none is on its way).
  bool NeedFlushLocked();
  void PostFlush();
  // With FLock held: lets every waiting sender go (their lines stay queued).
  void ReleaseAllLocked();

  QPointer<QObject> FContext;
  TAppend FAppend;
  std::mutex FLock;
  std::vector<TLine> FPending;
  std::string FPendingBytes;  // the messages of FPending
  // Emptied buffers of the last batch, taken again by the next.
  std::vector<TLine> FSpareLines;
  std::string FSpareBytes;
  int FReleases = 0;
  bool FClosed = false;
  bool FFlushPosted = false;
};

class TMemoLogAppender : public ILogAppender {
 public:
  explicit TMemoLogAppender(std::shared_ptr<TUiLineSink> AMemo) : FMemo(std::move(AMemo)) {}
  void Send(const std::shared_ptr<ILog>& Log) override;
  void Send(const std::shared_ptr<ILog>& Log, std::shared_ptr<void> Shown) override;

 private:
  std::shared_ptr<TUiLineSink> FMemo;
};

}  // namespace webserver
