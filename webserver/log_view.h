// The window's request log: a read-only view over a bounded ring of lines.
// Appending costs a few operations per line; only the visible lines are
// drawn, at most once a frame, so a stream of requests does not load the
// user-interface thread.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

class QMenu;

namespace webserver {

// The bound of the window's log, and of the characters it holds, so that
// very long lines (a client's long URLs) cannot fill the memory either.
constexpr int kLogMemoLines = 100000;
constexpr qsizetype kLogMemoChars = qsizetype{kLogMemoLines} * 256;

class TLogView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit TLogView(QWidget* Parent = nullptr);

  // The view keeps its last MaxLines lines; the oldest go first.
  void SetMaxLines(int MaxLines);
  int MaxLines() const { return FMaxLines; }
  // Beyond MaxChars characters in all, the oldest lines go too; the newest
  // line always stays.
  void SetMaxChars(qsizetype MaxChars);

  // Each text is one line at the end; a text with line breaks becomes one
  // line per part.
  void AppendLines(const QStringList& Lines);
  // Every kept line goes, as if dropped for newer ones.
  void DropAll();

  qsizetype LineCount() const { return FCount; }
  // Line I counted from the oldest kept.
  const QString& Line(qsizetype I) const { return FRing[Slot(I)]; }
  // Every line, separated by line feeds.
  QString Text() const;

  // The line shown at the top and whether the view follows new lines
  // (it does while scrolled to the end).
  qsizetype TopLine() const { return static_cast<qsizetype>(FTop - FDropped); }
  bool FollowsEnd() const { return FFollow; }
  // Whole lines that fit in the view.
  int VisibleRows() const;
  // Scroll bars and drawing have yet to catch up with the lines (they do
  // with the next frame).
  bool SyncPending() const { return FFrameTimer.isActive(); }

  // Lines First to Last (either order) as selected with the mouse.
  void SelectLines(qsizetype First, qsizetype Last);
  void SelectAll();
  bool HasSelection() const;
  QString SelectedText() const;
  // Puts the selected lines on the clipboard.
  void Copy() const;
  // Copy and Select All; the caller owns the menu.
  QMenu* CreateStandardContextMenu();

 protected:
  bool event(QEvent* Event) override;
  void paintEvent(QPaintEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void scrollContentsBy(int Dx, int Dy) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseMoveEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
  void contextMenuEvent(QContextMenuEvent* Event) override;
  void changeEvent(QEvent* Event) override;
  void timerEvent(QTimerEvent* Event) override;

 private:
  qsizetype Slot(qsizetype I) const { return (FHead + I) % FMaxLines; }
  void Push(QString Line);
  void PushText(const QString& Text);
  void DropOldest();
  // Absolute number of the line under a point of the viewport, clamped to
  // the kept lines; -1 when there are none.
  std::int64_t LineAt(int Y) const;
  void ExtendSelectionTo(int Y);
  // Scroll bars and repaint follow the lines at most once a frame.
  void ScheduleSync();
  void Sync();
  void MeasureFont();

  // Ring of the kept lines: FCount lines from slot FHead.
  std::vector<QString> FRing;
  qsizetype FHead = 0;
  qsizetype FCount = 0;
  int FMaxLines = kLogMemoLines;
  qsizetype FChars = 0;
  qsizetype FMaxChars = kLogMemoChars;
  // Lines are numbered from the first ever appended, so that positions and
  // the selection stay on their lines while older ones drop off.
  std::int64_t FDropped = 0;
  std::int64_t FTop = 0;
  bool FFollow = true;
  // Longest line in characters, for the horizontal range.
  qsizetype FLongest = 0;

  std::int64_t FAnchor = -1;
  std::int64_t FCursor = -1;
  bool FDragging = false;
  int FDragY = 0;
  QBasicTimer FDragTimer;

  // Lines dropped as of the last sync: the scroll bar's value counts from
  // them until the next one.
  std::int64_t FSyncedDropped = 0;
  bool FSyncing = false;
  QBasicTimer FFrameTimer;
  QElapsedTimer FLastSync;

  int FLineHeight = 1;
  int FAscent = 0;
  // Fractional: rounded, it would drift over a long line.
  qreal FCharWidth = 1;
};

// The memo's settings: monospace font, no wrap, the bounds.
void SetUpLogMemo(TLogView* Memo, int MaxLines = kLogMemoLines, qsizetype MaxChars = kLogMemoChars);
// Appends the lines at the end of the memo in one step.
void AppendLogLines(TLogView* Memo, const QStringList& Lines);
// Drops every line the memo shows.
void DropLogLines(TLogView* Memo);

}  // namespace webserver
