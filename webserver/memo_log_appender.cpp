#include "webserver/memo_log_appender.h"

#include <QThread>
#include <QtDebug>
#include <exception>

namespace webserver {

QString FormatLogLine(const QDateTime& Time, const QString& Message) {
  return Time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QStringLiteral(" [INFO] ") + Message;
}

void SetUpLogMemo(QPlainTextEdit* Memo, int MaxLines) { Memo->setMaximumBlockCount(MaxLines); }

void AppendLogLines(QPlainTextEdit* Memo, const QStringList& Lines) {
  if (!Lines.isEmpty()) Memo->appendPlainText(Lines.join(u'\n'));
}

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

void TUiLineSink::Send(const QString& Line) {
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
  std::unique_lock<std::mutex> lock(FLock);
  if (FClosed || !FContext) return;
  FPending.push_back(Line);
  const std::uint64_t mine = ++FQueued;
  PostFlush();
  FAppended.wait(lock, [&] { return FFinished >= mine || FReleases > 0 || FClosed; });
}

void TUiLineSink::Flush() {
  std::unique_lock<std::mutex> lock(FLock);
  FFlushPosted = false;
  if (FPending.empty()) return;
  QStringList lines;
  lines.reserve(static_cast<qsizetype>(FPending.size()));
  for (QString& line : FPending) lines.push_back(std::move(line));
  FPending.clear();
  if (!FClosed) {
    // Appended with the lock held: senders only wait, and the order of
    // lines stays that of their arrival.
    try {
      FAppend(lines);
    } catch (const std::exception& e) {
      qWarning("Log lines not shown: %s", e.what());
    }
  }
  FFinished += static_cast<std::uint64_t>(lines.size());
  FAppended.notify_all();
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
  FAppended.notify_all();
}

TUiLineSink::TRelease::TRelease(std::shared_ptr<TUiLineSink> Sink) : FSink(std::move(Sink)) {
  std::lock_guard<std::mutex> lock(FSink->FLock);
  ++FSink->FReleases;
  FSink->FAppended.notify_all();
}

TUiLineSink::TRelease::~TRelease() {
  std::lock_guard<std::mutex> lock(FSink->FLock);
  --FSink->FReleases;
}

void TMemoLogAppender::Send(const std::shared_ptr<ILog>& Log) {
  FMemo->Send(FormatLogLine(QDateTime::currentDateTime(), QString::fromStdString(Log->GetMessage())));
}

}  // namespace webserver
