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

// The memo line "yyyy-MM-dd HH:mm:ss.zzz [INFO] message" in one allocation.
// The conversion to local time (and its formatting) is done once a second
// per thread; the milliseconds are written into it.
QString LogLine(std::string_view message) {
  thread_local qint64 second = -1;
  thread_local QString prefix;  // "yyyy-MM-dd HH:mm:ss."
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  const qint64 s = now >= 0 ? now / 1000 : (now - 999) / 1000;
  if (s != second) {
    second = s;
    prefix = QDateTime::fromMSecsSinceEpoch(s * 1000).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss."));
  }
  const int ms = static_cast<int>(now - s * 1000);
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

// The message of a log, without a copy where it is plain text.
QString LogLine(const ILog& Log) {
  if (const auto* message = dynamic_cast<const TLogMessage*>(&Log)) return LogLine(message->Text());
  return LogLine(Log.GetMessage());
}

}  // namespace

TUiLineSink::TUiLineSink(QObject* Context, TAppend Append) : FContext(Context), FAppend(std::move(Append)) {}

bool TUiLineSink::OnContextThread() const {
  QObject* context = FContext.data();
  return context && context->thread() == QThread::currentThread();
}

void TUiLineSink::PostFlush() {
  // Called with FLock held.
  if (FFlushPosted || !FContext) return;
  FFlushPosted = true;
  std::weak_ptr<TUiLineSink> weak = weak_from_this();
  QMetaObject::invokeMethod(
      FContext.data(),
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
  if (!Shown || OnContextThread()) return Send(std::move(Line));
  std::lock_guard<std::mutex> lock(FLock);
  if (FClosed || !FContext) return;
  // While a TRelease lives the token goes at once; the line is still shown.
  FPending.push_back({std::move(Line), nullptr, FReleases == 0 ? std::move(Shown) : nullptr});
  PostFlush();
}

void TUiLineSink::Send(QString Line) {
  if (OnContextThread()) {
    Flush();  // earlier lines of other threads first
    std::lock_guard<std::mutex> lock(FLock);
    if (FClosed) return;
    try {
      FAppend(QStringList{Line});
    } catch (const std::exception& e) {
      qWarning("Log line not shown: %s", e.what());
    }
    return;
  }
  thread_local TWaiter me;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FClosed || !FContext) return;
    const bool wait = FReleases == 0;
    if (wait) {
      me.Released.store(0, std::memory_order_relaxed);
      me.Children[0] = me.Children[1] = nullptr;
    }
    FPending.push_back({std::move(Line), wait ? &me : nullptr, nullptr});
    PostFlush();
    if (!wait) return;
  }
  WaitWhileZero(me.Released);
  // Read before waking them: a woken child may return and send again.
  TWaiter* children[2] = {me.Children[0], me.Children[1]};
  for (TWaiter* child : children)
    if (child) Release(child);
}

void TUiLineSink::Flush() {
  std::vector<TLine> batch;
  TAppend append;
  {
    std::lock_guard<std::mutex> lock(FLock);
    FFlushPosted = false;
    if (FPending.empty()) return;
    batch.swap(FPending);
    FPending.reserve(batch.size());
    if (!FClosed) append = FAppend;
  }
  // Appended without the lock, so that senders queue meanwhile instead of
  // blocking on it; only this thread appends, so the order stays that of
  // arrival.
  if (append) {
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(batch.size()));
    for (TLine& line : batch) lines.push_back(std::move(line.Text));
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

void TMemoLogAppender::Send(const std::shared_ptr<ILog>& Log) { FMemo->Send(LogLine(*Log)); }

void TMemoLogAppender::Send(const std::shared_ptr<ILog>& Log, std::shared_ptr<void> Shown) {
  FMemo->Send(LogLine(*Log), std::move(Shown));
}

}  // namespace webserver
