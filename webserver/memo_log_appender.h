// The window's log: lines from any thread reach the memo on the
// user-interface thread, in order. A logging thread hands its line over and
// goes on; the lines that came meanwhile are shown together.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstddef>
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
// queues its line and returns, never waiting for that thread; the
// user-interface thread appends what is queued in one step. The queue holds
// what a memo of MaxLines lines and MaxChars characters (the memo's bounds)
// shows of it, at most MaxLines lines and MaxChars characters and one line:
// a line that finds it full takes the place of the oldest ones, which the
// memo would drop anyway, and so would it every line shown before them
// (DropShown tells it to). So a stalled window costs neither a request
// thread's time nor memory, and the memo finally shows the same. After
// Close lines are dropped.
class TUiLineSink : public std::enable_shared_from_this<TUiLineSink> {
 public:
  // Shows lines, in order, at once.
  using TAppend = std::function<void(const QStringList&)>;
  // Drops every line shown so far.
  using TDropShown = std::function<void()>;

  // Context lives on the user-interface thread; Append runs there. Create
  // with std::make_shared (queued flushes hold it weakly).
  TUiLineSink(QObject* Context, TAppend Append, std::size_t MaxLines = kLogMemoLines,
              std::size_t MaxChars = kLogMemoChars);

  // User-interface thread: called before the lines that follow lines which
  // made room are appended.
  void SetDropShown(TDropShown DropShown);

  void Send(QString Line);
  // The same for a log message (UTF-8): the line of FormatLogLine with the
  // time of this call is made on the user-interface thread, so that the
  // sending thread allocates nothing for it.
  void SendMessage(std::string_view Message);
  // User-interface thread: appends everything queued in one call; after
  // lines came, the next ones are taken together a few milliseconds later.
  // Lines are appended without the lock that senders take, so a sender
  // never waits for an append, and an append may log.
  void Flush();
  // Lines queued and not yet appended.
  std::size_t Waiting();
  // Lines that made room for newer ones before they were shown.
  std::size_t Dropped();
  // User-interface thread: appends what is queued, then never appends or
  // blocks again (the memo is going away).
  void Close();

 private:
  struct TLine {
    QString Text;            // a line sent as text, else null
    qint64 Time = 0;         // a message: when it was sent (ms since the epoch)
    std::size_t Offset = 0;  // and its bytes in the queue's message bytes
    std::size_t Length = 0;
    // At most the characters the memo will count for it, so that the queue
    // never drops a line that the memo would keep.
    std::size_t Chars = 0;
  };
  // Appends what is queued; false (and no flush counted as on its way)
  // when nothing was.
  bool FlushRound();

  // Queues Line (or, when Line is null, Message).
  void Queue(QString Line, std::string_view Message);
  bool OnContextThread() const;
  // With FLock held: whether a memo of the queue's bounds would show
  // nothing of the oldest queued line, once given the lines after it.
  bool OldestHiddenLocked() const;
  // With FLock held: the oldest queued line goes.
  void DropOldestLocked();
  // With FLock held: true when the caller is to post a flush (none is on its way).
  bool NeedFlushLocked();
  void PostFlush();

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
  // Lines made room since the last batch was taken.
  bool FGap = false;
  TDropShown FDropShown;
  // Emptied buffers of the last batch, taken again by the next.
  std::vector<TLine> FSpareLines;
  std::string FSpareBytes;
  bool FClosed = false;
  bool FFlushPosted = false;
  // User-interface thread only: a flush is appending.
  bool FFlushing = false;
};

class TMemoLogAppender : public ILogAppender {
 public:
  explicit TMemoLogAppender(std::shared_ptr<TUiLineSink> AMemo) : FMemo(std::move(AMemo)) {}
  void Send(const std::shared_ptr<ILog>& Log) override;

 private:
  std::shared_ptr<TUiLineSink> FMemo;
};

}  // namespace webserver
