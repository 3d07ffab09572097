#include "livepreview/pk_log_lines.h"

#include <QDateTime>
#include <QLocale>

#include "platform/output_bounds.h"

namespace qor::pk {

TQorPkLogLines::TQorPkLogLines(std::function<void()> APost) : FPost(std::move(APost)) {}

void TQorPkLogLines::Add(const QString& AText, TEntry::TKind AKind) {
  // Bounded here, on the thread that logs: the window's thread would lay a
  // long line out for as long as it takes, answering nothing meanwhile.
  const QString text = platform::BoundText(AText, platform::kLogLineChars, platform::kLogLines);
  // The date and time of the call, as the user's locale writes them.
  QString line =
      QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat) + QStringLiteral(": ") + text;
  Push(TEntry{AKind, std::move(line), AKind == TEntry::TKind::LateError ? AText : QString()});
}

void TQorPkLogLines::Clear() { Push(TEntry{TEntry::TKind::Clear, QString(), QString()}); }

void TQorPkLogLines::Push(TEntry AEntry) {
  std::lock_guard lock(FMutex);
  FEntries.push_back(std::move(AEntry));
  if (FPosted || !FPost) return;
  // Under the lock, so that Detach returns only once no post is under way.
  FPosted = true;
  FPost();
}

std::vector<TQorPkLogLines::TEntry> TQorPkLogLines::Take() {
  std::lock_guard lock(FMutex);
  FPosted = false;
  return std::exchange(FEntries, {});
}

void TQorPkLogLines::Detach() {
  std::lock_guard lock(FMutex);
  FPost = nullptr;
}

}  // namespace qor::pk
