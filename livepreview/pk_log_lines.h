// The lines on their way to the window's log, from any thread: a line is
// queued with its date-time where it is logged, and the window's thread
// takes everything queued since its last turn at once, to show it in one
// edit. So a build that logs thousands of lines does not wait for the
// window, and the window does not repaint for each line.
#pragma once

#include <QString>

#include <functional>
#include <mutex>
#include <vector>

namespace qor::pk {

class TQorPkLogLines {
 public:
  struct TEntry {
    enum class TKind {
      Line,
      // The memo is cleared: the lines before it are not shown.
      Clear,
      // A build's failure reported after the build ended: shown as a line
      // and as an error.
      LateError,
    };
    TKind Kind = TKind::Line;
    QString Line;  // the date-time, ": " and the text as the log shows it
    // LateError: the text as logged, which the error box bounds in its own
    // way, so that it counts what it leaves out from the text itself.
    QString Text;
  };

  // APost asks the window's thread to take the queued entries; it is called
  // once for each batch, on the thread of the entry that starts the batch.
  explicit TQorPkLogLines(std::function<void()> APost);

  // Every line of AText longer than platform::kLogLineChars is cut in its
  // middle, of more than platform::kLogLines lines only the first and last
  // are shown, control characters as marks (platform::BoundText).
  void Add(const QString& AText, TEntry::TKind AKind = TEntry::TKind::Line);
  void Clear();
  // Everything queued since the last call, oldest first.
  std::vector<TEntry> Take();
  // Queues without asking any more (the window is going).
  void Detach();

 private:
  void Push(TEntry AEntry);

  std::mutex FMutex;
  std::vector<TEntry> FEntries;
  std::function<void()> FPost;
  bool FPosted = false;
};

}  // namespace qor::pk
