// The window's log: lines from any thread reach the memo on the
// user-interface thread, in order. A logging thread hands its line over and
// goes on; the lines that came meanwhile are shown together.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "webserver/log_view.h"
#include "webserver/logging.h"

namespace webserver {

// "yyyy-mm-dd HH:nn:ss.zzz [INFO] message".
QString FormatLogLine(const QDateTime& Time, const QString& Message);

// Carries lines to the user-interface thread. A sender on another thread
// queues its line and returns; the user-interface thread appends what is
// queued in one step. The queue holds at most MaxLines lines and MaxChars
// characters (those of the memo): a sender that finds it full waits for
// room. While a TRelease is alive (the user-interface thread is about to
// wait for request threads, which must not wait for it) nobody waits: the
// oldest queued lines make room instead, lines that a memo of the same
// bounds would drop anyway. After Close lines are dropped.
class TUiLineSink : public std::enable_shared_from_this<TUiLineSink> {
 public:
  // Shows lines, in order, at once.
  using TAppend = std::function<void(const QStringList&)>;

  // Context lives on the user-interface thread; Append runs there. Create
  // with std::make_shared (queued flushes hold it weakly).
  TUiLineSink(QObject* Context, TAppend Append, std::size_t MaxLines = kLogMemoLines,
              std::size_t MaxChars = kLogMemoChars);

  void Send(QString Line);
  // The same for a log message (UTF-8): the line of FormatLogLine with the
  // time of this call is made on the user-interface thread, so that the
  // sending thread allocates nothing for it.
  void SendMessage(std::string_view Message);
  // User-interface thread: appends everything queued in one call; after
  // lines came, the next ones are taken together a few milliseconds later.
  void Flush();
  // Lines queued and not yet appended.
  std::size_t Waiting();
  // Lines that made room while a TRelease was alive.
  std::size_t Dropped();
  // User-interface thread: appends what is queued, then never appends or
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
  struct TLine {
    QString Text;            // a line sent as text, else null
    qint64 Time = 0;         // a message: when it was sent (ms since the epoch)
    std::size_t Offset = 0;  // and its bytes in the queue's message bytes
    std::size_t Length = 0;
    std::size_t Chars() const { return Text.isNull() ? Length : static_cast<std::size_t>(Text.size()); }
  };
  // Appends what is queued; false (and no flush counted as on its way)
  // when nothing was.
  bool FlushRound();

  // Queues Line (or, when Line is null, Message).
  void Queue(QString Line, std::string_view Message);
  bool OnContextThread() const;
  // With FLock held: whether a line of Chars characters fits now.
  bool HasRoomLocked(std::size_t Chars) const;
  // With FLock held: the oldest queued line goes.
  void DropOldestLocked();
  // With FLock held: true when the caller is to post a flush (none is on its way).
  bool NeedFlushLocked();
  void PostFlush();
  // With FLock held: senders waiting for room look again (after the caller
  // lets go of the lock, WakeRoomWaiters wakes them).
  bool RoomChangedLocked();
  void WakeRoomWaiters();

  QPointer<QObject> FContext;
  TAppend FAppend;
  const std::size_t FMaxLines;
  const std::size_t FMaxChars;
  std::mutex FLock;
  // The queue: FLines from FFirst on (those before it made room), their
  // message bytes in FBytes.
  std::vector<TLine> FLines;
  std::size_t FFirst = 0;
  std::string FBytes;
  std::size_t FQueuedChars = 0;
  std::size_t FDropped = 0;
  // Emptied buffers of the last batch, taken again by the next.
  std::vector<TLine> FSpareLines;
  std::string FSpareBytes;
  // Senders waiting for room sleep on this word; it changes whenever room
  // may have come.
  std::atomic<std::uint32_t> FRoom{0};
  int FRoomWaiters = 0;
  int FReleases = 0;
  bool FClosed = false;
  bool FFlushPosted = false;
};

class TMemoLogAppender : public ILogAppender {
 public:
  explicit TMemoLogAppender(std::shared_ptr<TUiLineSink> AMemo) : FMemo(std::move(AMemo)) {}
  void Send(const std::shared_ptr<ILog>& Log) override;

 private:
  std::shared_ptr<TUiLineSink> FMemo;
};

}  // namespace webserver
