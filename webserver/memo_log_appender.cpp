#include "webserver/memo_log_appender.h"

#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <QtDebug>
#include <algorithm>
#include <exception>
#include <string_view>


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

// The characters of the memo's line for a text, at least: line breaks end
// memo lines and are not counted there; tabs may widen.
std::size_t MemoChars(const QString& Text) {
  std::size_t chars = static_cast<std::size_t>(Text.size());
  for (const QChar c : Text) chars -= c == u'\n' || c == u'\r';
  return chars;
}

// The same for a message's line: the stamp and level before the message,
// then each character of its UTF-8 (a UTF-16 unit or two in the memo).
std::size_t MemoChars(std::string_view Message) {
  constexpr std::size_t kStampChars = 31;  // "yyyy-MM-dd HH:mm:ss.zzz [INFO] "
  std::size_t chars = kStampChars;
  for (const char c : Message) chars += (c & 0xC0) != 0x80 && c != '\n' && c != '\r';
  return chars;
}

}  // namespace

TUiLineSink::TUiLineSink(QObject* Context, TAppend Append, std::size_t MaxLines, std::size_t MaxChars)
    : FContext(Context), FAppend(std::move(Append)), FMaxLines(std::max<std::size_t>(1, MaxLines)),
      FMaxChars(std::max<std::size_t>(1, MaxChars)) {}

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

bool TUiLineSink::OldestHiddenLocked() const {
  // The newer lines alone fill the memo's bounds, by lines or past its
  // characters: of a line before them (even of a last part after a line
  // break) it would show nothing. The newest line stays, however long.
  const std::size_t queued = FLines.size() - FFirst;
  return queued > 1 && (queued - 1 >= FMaxLines || FQueuedChars - FLines[FFirst].Chars > FMaxChars);
}

void TUiLineSink::DropOldestLocked() {
  FQueuedChars -= FLines[FFirst].Chars;
  FLines[FFirst].Text = QString();
  ++FFirst;
  ++FDropped;
  FGap = true;
  // The lines and bytes that went are given back once they are half the
  // queue, so that a long stall does not grow the buffers.
  if (FFirst * 2 < FLines.size()) return;
  const std::size_t bytes = FFirst < FLines.size() ? FLines[FFirst].Offset : FBytes.size();
  FLines.erase(FLines.begin(), FLines.begin() + static_cast<std::ptrdiff_t>(FFirst));
  FFirst = 0;
  FBytes.erase(0, bytes);
  for (TLine& line : FLines) line.Offset -= bytes;
}

void TUiLineSink::SetDropShown(TDropShown DropShown) {
  std::lock_guard<std::mutex> lock(FLock);
  FDropShown = std::move(DropShown);
}

void TUiLineSink::Send(QString Line) {
  // Never null: a null text means a message below.
  if (Line.isNull()) Line = QStringLiteral("");
  Queue(std::move(Line), {});
}

void TUiLineSink::SendMessage(std::string_view Message) { Queue(QString(), Message); }

void TUiLineSink::Queue(QString Line, std::string_view Message) {
  const qint64 time = QDateTime::currentMSecsSinceEpoch();
  const bool here = OnContextThread();
  const std::size_t chars = Line.isNull() ? MemoChars(Message) : MemoChars(Line);
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FClosed || !FContext) return;
    TLine line;
    line.Text = std::move(Line);
    line.Chars = chars;
    line.Offset = FBytes.size();
    if (line.Text.isNull()) {
      line.Time = time;
      line.Length = Message.size();
      FBytes.append(Message);
    }
    FQueuedChars += chars;
    FLines.push_back(std::move(line));
    // Full: the oldest lines go instead of this sender waiting. The window
    // may be stalled for good (its display gone); a request must not wait
    // for it.
    while (OldestHiddenLocked()) DropOldestLocked();
    post = !here && NeedFlushLocked();
  }
  if (post) PostFlush();
  // On the user-interface thread the line shows at once, behind the lines
  // of other threads, and is appended without the lock like theirs. A line
  // logged from within an append is taken by that flush's next round.
  if (here) Flush();
}

void TUiLineSink::Flush() {
  // Called again from within an append (which logged, or took events):
  // the outer flush takes what comes, in order.
  if (FFlushing) return;
  // While this thread appends, senders see a flush on its way and post no
  // other (each post wakes this thread once more): the lines that come
  // meanwhile are taken by the next round. A few rounds at most, so that a
  // steady stream of lines cannot keep the thread from everything else.
  constexpr int kRounds = 4;
  bool appended = false;
  {
    FFlushing = true;
    const auto flushed = qScopeGuard([this] { FFlushing = false; });
    for (int round = 0; round < kRounds && FlushRound(); ++round) appended = true;
  }
  if (!appended) return;
  // Lines are coming: the next ones are taken by a timer a moment later,
  // all at once, instead of each first line waking this thread (a system
  // call for the sender, a wake for this thread). The view shows them no
  // sooner than its next frame anyway.
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FClosed || !FContext) {
      FFlushPosted = false;
      return;
    }
    FFlushPosted = true;
  }
  constexpr int kLingerMs = 10;
  std::weak_ptr<TUiLineSink> weak = weak_from_this();
  QTimer::singleShot(kLingerMs, FContext.data(), [weak] {
    if (auto sink = weak.lock()) sink->Flush();
  });
}

bool TUiLineSink::FlushRound() {
  std::vector<TLine> batch;
  std::string bytes;
  std::size_t first = 0;
  TAppend append;
  TDropShown dropShown;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FLines.size() == FFirst) {
      FFlushPosted = false;
      return false;
    }
    batch.swap(FLines);
    bytes.swap(FBytes);
    first = FFirst;
    FFirst = 0;
    FQueuedChars = 0;
    // The buffers of the last batch, with their room.
    FLines.swap(FSpareLines);
    FBytes.swap(FSpareBytes);
    if (!FClosed) {
      append = FAppend;
      // What the memo shows is older than lines that made room: a memo that
      // had got them all would have dropped it too.
      if (FGap) dropShown = FDropShown;
    }
    FGap = false;
  }
  // Appended without the lock, so that senders queue meanwhile instead of
  // blocking on it; only this thread appends, so the order stays that of
  // arrival.
  if (append) {
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(batch.size() - first));
    for (std::size_t i = first; i < batch.size(); ++i) {
      TLine& line = batch[i];
      if (line.Text.isNull())
        lines.push_back(LogLine(line.Time, std::string_view(bytes).substr(line.Offset, line.Length)));
      else
        lines.push_back(std::move(line.Text));
    }
    try {
      if (dropShown) dropShown();
      append(lines);
    } catch (const std::exception& e) {
      qWarning("Log lines not shown: %s", e.what());
    }
  }
  // The emptied buffers are kept for the next batch.
  batch.clear();
  bytes.clear();
  std::lock_guard<std::mutex> lock(FLock);
  if (FSpareLines.capacity() < batch.capacity()) FSpareLines.swap(batch);
  if (FSpareBytes.capacity() < bytes.capacity()) FSpareBytes.swap(bytes);
  return true;
}

std::size_t TUiLineSink::Waiting() {
  std::lock_guard<std::mutex> lock(FLock);
  return FLines.size() - FFirst;
}

std::size_t TUiLineSink::Dropped() {
  std::lock_guard<std::mutex> lock(FLock);
  return FDropped;
}

void TUiLineSink::Close() {
  Flush();
  std::lock_guard<std::mutex> lock(FLock);
  FClosed = true;
  FAppend = nullptr;
  FDropShown = nullptr;
  FLines.clear();
  FFirst = 0;
  FBytes.clear();
  FQueuedChars = 0;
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

}  // namespace webserver
