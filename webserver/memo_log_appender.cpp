#include "webserver/memo_log_appender.h"

#include <QThread>
#include <QtDebug>
#include <algorithm>
#include <exception>
#include <string_view>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace webserver {

QString FormatLogLine(const QDateTime& Time, const QString& Message) {
  return Time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QStringLiteral(" [INFO] ") + Message;
}

namespace {

// The memo line "yyyy-MM-dd HH:mm:ss.zzz [INFO] message" for a time in ms
// since the epoch, in one allocation. The conversion to local time (and its
// formatting) is done once a second; the milliseconds are written into it.
QString LogLine(qint64 time, std::string_view message) {
  thread_local qint64 second = -1;
  thread_local QString prefix;  // "yyyy-MM-dd HH:mm:ss."
  const qint64 s = time >= 0 ? time / 1000 : (time - 999) / 1000;
  if (s != second) {
    second = s;
    prefix = QDateTime::fromMSecsSinceEpoch(s * 1000).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss."));
  }
  const int ms = static_cast<int>(time - s * 1000);
  static constexpr QLatin1StringView kLevel(" [INFO] ");
  const bool ascii = std::all_of(message.begin(), message.end(), [](char c) { return (c & 0x80) == 0; });
  QString line;
  line.reserve(prefix.size() + 3 + kLevel.size() + static_cast<qsizetype>(message.size()));
  line.append(prefix);
  line.append(QChar(u'0' + ms / 100));
  line.append(QChar(u'0' + ms / 10 % 10));
  line.append(QChar(u'0' + ms % 10));
  line.append(kLevel);
  if (ascii)
    line.append(QLatin1StringView(message.data(), static_cast<qsizetype>(message.size())));
  else
    line.append(QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())));
  return line;
}

}  // namespace

TUiLineSink::TUiLineSink(QObject* Context, TAppend Append) : FContext(Context), FAppend(std::move(Append)) {}

bool TUiLineSink::OnContextThread() const {
  QObject* context = FContext.data();
  return context && context->thread() == QThread::currentThread();
}

bool TUiLineSink::NeedFlushLocked() {
  if (FFlushPosted || !FContext) return false;
  FFlushPosted = true;
  return true;
}

void TUiLineSink::PostFlush() {
  // Without FLock: posting allocates and wakes the user-interface thread,
  // and every other sender would wait for the lock meanwhile.
  QObject* context = FContext.data();
  if (!context) return;
  std::weak_ptr<TUiLineSink> weak = weak_from_this();
  QMetaObject::invokeMethod(
      context,
      [weak] {
        if (auto sink = weak.lock()) sink->Flush();
      },
      Qt::QueuedConnection);
}

namespace {

// The futex directly: the library's atomic wait first yields the processor
// several times, each a context switch for a wait that lasts a frame.
void WaitWhileZero(std::atomic<std::uint32_t>& Word) {
  while (Word.load(std::memory_order_acquire) == 0)
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&Word), FUTEX_WAIT_PRIVATE, 0u, nullptr, nullptr, 0);
}

void WakeOne(std::atomic<std::uint32_t>& Word) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&Word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

void TUiLineSink::Release(TWaiter* Waiter) {
  // The waiter is its thread's own and outlives this call.
  Waiter->Released.store(1, std::memory_order_release);
  WakeOne(Waiter->Released);
}

void TUiLineSink::ReleaseAllLocked() {
  for (TLine& line : FPending) {
    if (line.Waiter) {
      Release(line.Waiter);
      line.Waiter = nullptr;
    }
    line.Shown.reset();
  }
}

void TUiLineSink::Send(QString Line, std::shared_ptr<void> Shown) {
  if (!Shown) return Queue(std::move(Line), {}, nullptr);
  // Never null: a null text means a message below.
  if (Line.isNull()) Line = QStringLiteral("");
  Queue(std::move(Line), {}, std::move(Shown));
}

void TUiLineSink::Send(QString Line) {
  if (Line.isNull()) Line = QStringLiteral("");
  Queue(std::move(Line), {}, nullptr);
}

void TUiLineSink::SendMessage(std::string_view Message) { Queue(QString(), Message, nullptr); }

void TUiLineSink::SendMessage(std::string_view Message, std::shared_ptr<void> Shown) {
  Queue(QString(), Message, std::move(Shown));
}

void TUiLineSink::Queue(QString Line, std::string_view Message, std::shared_ptr<void> Shown) {
  const qint64 time = QDateTime::currentMSecsSinceEpoch();
  if (OnContextThread()) {
    Flush();  // earlier lines of other threads first
    std::lock_guard<std::mutex> lock(FLock);
    if (FClosed) return;
    try {
      FAppend(QStringList{Line.isNull() ? LogLine(time, Message) : std::move(Line)});
    } catch (const std::exception& e) {
      qWarning("Log line not shown: %s", e.what());
    }
    return;
  }
  thread_local TWaiter me;
  bool wait = false;
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FClosed || !FContext) return;
    TLine line;
    line.Text = std::move(Line);
    if (line.Text.isNull()) {
      line.Time = time;
      line.Offset = FPendingBytes.size();
      line.Length = Message.size();
      FPendingBytes.append(Message);
    }
    if (Shown) {
      // While a TRelease lives the token goes at once; the line is still shown.
      if (FReleases == 0) line.Shown = std::move(Shown);
    } else if (FReleases == 0) {
      wait = true;
      me.Released.store(0, std::memory_order_relaxed);
      me.Children[0] = me.Children[1] = nullptr;
      line.Waiter = &me;
    }
    FPending.push_back(std::move(line));
    post = NeedFlushLocked();
  }
  if (post) PostFlush();
  if (!wait) return;
  WaitWhileZero(me.Released);
  // Read before waking them: a woken child may return and send again.
  TWaiter* children[2] = {me.Children[0], me.Children[1]};
  for (TWaiter* child : children)
    if (child) Release(child);
}

void TUiLineSink::Flush() {
  // While this thread appends, senders see a flush on its way and post no
  // other (each post wakes this thread once more): the lines that come
  // meanwhile are taken by the next round. A few rounds at most, so that a
  // steady stream of lines cannot keep the thread from everything else.
  constexpr int kRounds = 4;
  for (int round = 0; round < kRounds; ++round)
    if (!FlushRound()) return;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (!FPending.empty() && !FClosed) {
      FFlushPosted = true;
    } else {
      FFlushPosted = false;
      return;
    }
  }
  PostFlush();
}

bool TUiLineSink::FlushRound() {
  std::vector<TLine> batch;
  std::string bytes;
  TAppend append;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FPending.empty()) {
      FFlushPosted = false;
      return false;
    }
    batch.swap(FPending);
    bytes.swap(FPendingBytes);
    // The buffers of the last batch, with their room.
    FPending.swap(FSpareLines);
    FPendingBytes.swap(FSpareBytes);
    if (!FClosed) append = FAppend;
  }
  // Appended without the lock, so that senders queue meanwhile instead of
  // blocking on it; only this thread appends, so the order stays that of
  // arrival.
  if (append) {
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(batch.size()));
    for (TLine& line : batch) {
      if (line.Text.isNull())
        lines.push_back(LogLine(line.Time, std::string_view(bytes).substr(line.Offset, line.Length)));
      else
        lines.push_back(std::move(line.Text));
    }
    try {
      append(lines);
    } catch (const std::exception& e) {
      qWarning("Log lines not shown: %s", e.what());
    }
  }
  // The senders of the batch are still blocked: a TRelease, which would let
  // them go, is made on this thread and so cannot have come meanwhile.
  std::vector<TWaiter*> waiters;
  waiters.reserve(batch.size());
  for (TLine& line : batch)
    if (line.Waiter) waiters.push_back(line.Waiter);
  for (std::size_t i = 0; i < waiters.size(); ++i)
    for (std::size_t c = 0; c < 2; ++c) {
      const std::size_t child = 2 * i + 1 + c;
      waiters[i]->Children[c] = child < waiters.size() ? waiters[child] : nullptr;
    }
  if (!waiters.empty()) Release(waiters[0]);
  // The shown lines let their answers go; the emptied buffers are kept for
  // the next batch.
  batch.clear();
  bytes.clear();
  std::lock_guard<std::mutex> lock(FLock);
  if (FSpareLines.capacity() < batch.capacity()) FSpareLines.swap(batch);
  if (FSpareBytes.capacity() < bytes.capacity()) FSpareBytes.swap(bytes);
  return true;
}

std::size_t TUiLineSink::Waiting() {
  std::lock_guard<std::mutex> lock(FLock);
  return FPending.size();
}

void TUiLineSink::Close() {
  Flush();
  std::lock_guard<std::mutex> lock(FLock);
  FClosed = true;
  FAppend = nullptr;
  ReleaseAllLocked();
  FPending.clear();
  FPendingBytes.clear();
}

TUiLineSink::TRelease::TRelease(std::shared_ptr<TUiLineSink> Sink) : FSink(std::move(Sink)) {
  std::lock_guard<std::mutex> lock(FSink->FLock);
  ++FSink->FReleases;
  FSink->ReleaseAllLocked();
}

TUiLineSink::TRelease::~TRelease() {
  std::lock_guard<std::mutex> lock(FSink->FLock);
  --FSink->FReleases;
}

namespace {

// The text of a log, without a copy where it is a plain message.
template <typename Send>
void WithMessage(const ILog& Log, Send send) {
  if (const auto* message = dynamic_cast<const TLogMessage*>(&Log)) return send(message->Text());
  send(Log.GetMessage());
}

}  // namespace

void TMemoLogAppender::Send(const std::shared_ptr<ILog>& Log) {
  WithMessage(*Log, [this](std::string_view message) { FMemo->SendMessage(message); });
}

void TMemoLogAppender::Send(const std::shared_ptr<ILog>& Log, std::shared_ptr<void> Shown) {
  WithMessage(*Log, [&](std::string_view message) { FMemo->SendMessage(message, std::move(Shown)); });
}

}  // namespace webserver
