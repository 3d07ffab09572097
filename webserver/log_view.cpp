#include "webserver/log_view.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace webserver {

namespace {

constexpr int kFrameMs = 16;
constexpr int kMargin = 3;
constexpr int kDragScrollMs = 50;
constexpr int kTabWidth = 8;

// Whether a text needs more than storing: line breaks split it, other
// control characters would not show in the column grid. Branch-free so
// that the common case, a short printable line, is a quick scan.
bool HasControls(const QString& Text) {
  const char16_t* p = reinterpret_cast<const char16_t*>(Text.constData());
  const char16_t* end = p + Text.size();
  bool any = false;
  for (; p != end; ++p) any |= *p < 0x20;
  return any;
}

// One row of text: tabs to the next stop, other control characters as a
// visible replacement.
QString Printable(QStringView Part) {
  QString row;
  row.reserve(Part.size());
  for (const QChar c : Part) {
    if (c == u'\t') {
      row += QString(kTabWidth - row.size() % kTabWidth, u' ');
    } else if (c.unicode() < 0x20) {
      row += QChar(QChar::ReplacementCharacter);
    } else {
      row += c;
    }
  }
  return row;
}

}  // namespace

TLogView::TLogView(QWidget* Parent) : QAbstractScrollArea(Parent) {
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  verticalScrollBar()->setSingleStep(1);
  MeasureFont();
  FLastSync.start();
}

void TLogView::SetMaxLines(int MaxLines) {
  MaxLines = std::max(1, MaxLines);
  if (MaxLines == FMaxLines) return;
  // Keep the newest lines in a ring of the new size.
  const qsizetype keep = std::min<qsizetype>(FCount, MaxLines);
  std::vector<QString> ring;
  ring.reserve(static_cast<std::size_t>(keep));
  for (qsizetype i = FCount - keep; i < FCount; ++i) ring.push_back(std::move(FRing[Slot(i)]));
  FDropped += FCount - keep;
  FChars = 0;
  for (const QString& line : ring) FChars += line.size();
  FRing = std::move(ring);
  FHead = 0;
  FCount = keep;
  FMaxLines = MaxLines;
  FTop = std::max(FTop, FDropped);
  ScheduleSync();
}

void TLogView::SetMaxChars(qsizetype MaxChars) {
  FMaxChars = std::max<qsizetype>(1, MaxChars);
  while (FChars > FMaxChars && FCount > 1) DropOldest();
  FTop = std::max(FTop, FDropped);
  ScheduleSync();
}

void TLogView::DropOldest() {
  FChars -= FRing[FHead].size();
  FRing[FHead] = QString();
  FHead = (FHead + 1) % FMaxLines;
  --FCount;
  ++FDropped;
}

void TLogView::Push(QString Line) {
  FLongest = std::max(FLongest, Line.size());
  FChars += Line.size();
  if (FCount < FMaxLines) {
    // Until the ring has all its slots, the kept lines end at its last one.
    const qsizetype slot = Slot(FCount);
    if (slot == static_cast<qsizetype>(FRing.size()))
      FRing.push_back(std::move(Line));
    else
      FRing[slot] = std::move(Line);
    ++FCount;
  } else {
    // Full: the newest takes the oldest's slot.
    FChars -= FRing[FHead].size();
    FRing[FHead] = std::move(Line);
    FHead = (FHead + 1) % FMaxLines;
    ++FDropped;
  }
  while (FChars > FMaxChars && FCount > 1) DropOldest();
}

void TLogView::PushText(const QString& Text) {
  if (!HasControls(Text)) {
    Push(Text);  // shares the text, no copy
    return;
  }
  // "\r\n", "\n" and "\r" each end a line, as in a memo.
  const QStringView text(Text);
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c != u'\n' && c != u'\r') continue;
    Push(Printable(text.sliced(start, i - start)));
    if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  Push(Printable(text.sliced(start)));
}

void TLogView::AppendLines(const QStringList& Lines) {
  if (Lines.isEmpty()) return;
  for (const QString& line : Lines) PushText(line);
  // The view's place follows at once, so that it is right whenever asked;
  // drawing waits for the frame.
  const qsizetype rows = VisibleRows();
  // While the mouse selects, the lines under it stay put.
  if (FFollow && !FDragging)
    FTop = FDropped + std::max<qsizetype>(0, FCount - rows);
  else
    FTop = std::max(FTop, FDropped);
  ScheduleSync();
}

void TLogView::DropAll() {
  while (FCount > 0) DropOldest();
  FTop = std::max(FTop, FDropped);
  ScheduleSync();
}

QString TLogView::Text() const {
  qsizetype size = 0;
  for (qsizetype i = 0; i < FCount; ++i) size += Line(i).size() + 1;
  QString text;
  text.reserve(size);
  for (qsizetype i = 0; i < FCount; ++i) {
    if (i > 0) text += u'\n';
    text += Line(i);
  }
  return text;
}

int TLogView::VisibleRows() const { return std::max(1, viewport()->height() / FLineHeight); }

void TLogView::SelectLines(qsizetype First, qsizetype Last) {
  if (FCount == 0) return;
  FAnchor = FDropped + std::clamp<qsizetype>(First, 0, FCount - 1);
  FCursor = FDropped + std::clamp<qsizetype>(Last, 0, FCount - 1);
  viewport()->update();
}

void TLogView::SelectAll() { SelectLines(0, FCount - 1); }

bool TLogView::HasSelection() const {
  return FAnchor >= 0 && std::max(FAnchor, FCursor) >= FDropped && FCount > 0;
}

QString TLogView::SelectedText() const {
  if (!HasSelection()) return QString();
  // Lines that dropped off since they were selected are gone from it.
  const qsizetype first = static_cast<qsizetype>(std::max(std::min(FAnchor, FCursor), FDropped) - FDropped);
  const qsizetype last = std::min<qsizetype>(static_cast<qsizetype>(std::max(FAnchor, FCursor) - FDropped), FCount - 1);
  qsizetype size = 0;
  for (qsizetype i = first; i <= last; ++i) size += Line(i).size() + 1;
  QString text;
  text.reserve(size);
  for (qsizetype i = first; i <= last; ++i) {
    text += Line(i);
    text += u'\n';
  }
  return text;
}

void TLogView::Copy() const {
  if (HasSelection()) QGuiApplication::clipboard()->setText(SelectedText());
}

QMenu* TLogView::CreateStandardContextMenu() {
  auto* menu = new QMenu(this);
  QAction* copy = menu->addAction(QStringLiteral("Copy"), this, [this] { Copy(); });
  copy->setShortcut(QKeySequence::Copy);
  copy->setEnabled(HasSelection());
  QAction* all = menu->addAction(QStringLiteral("Select All"), this, [this] { SelectAll(); });
  all->setShortcut(QKeySequence::SelectAll);
  all->setEnabled(FCount > 0);
  return menu;
}

std::int64_t TLogView::LineAt(int Y) const {
  if (FCount == 0) return -1;
  const std::int64_t row = Y < 0 ? -((FLineHeight - 1 - Y) / FLineHeight) : Y / FLineHeight;
  return std::clamp<std::int64_t>(FTop + row, FDropped, FDropped + FCount - 1);
}

void TLogView::ExtendSelectionTo(int Y) {
  const std::int64_t line = LineAt(Y);
  if (line < 0 || line == FCursor) return;
  FCursor = line;
  viewport()->update();
}

bool TLogView::event(QEvent* Event) {
  // The view's own copy keys win over shortcuts of the window.
  if (Event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(Event);
    if (key == QKeySequence::Copy || key == QKeySequence::SelectAll) {
      Event->accept();
      return true;
    }
  }
  return QAbstractScrollArea::event(Event);
}

void TLogView::paintEvent(QPaintEvent* Event) {
  QPainter painter(viewport());
  const QRect area = Event->rect();
  painter.fillRect(area, palette().base());
  painter.setFont(font());
  const int scrollX = horizontalScrollBar()->value();
  // Only the columns in sight are drawn, so a very long line costs no more
  // than a short one.
  const qsizetype firstColumn = std::max<qsizetype>(0, static_cast<qsizetype>((scrollX - kMargin) / FCharWidth));
  const qsizetype columns = static_cast<qsizetype>(viewport()->width() / FCharWidth) + 2;
  const qreal x = kMargin + static_cast<qreal>(firstColumn) * FCharWidth - scrollX;
  const std::int64_t selFirst = HasSelection() ? std::min(FAnchor, FCursor) : -1;
  const std::int64_t selLast = HasSelection() ? std::max(FAnchor, FCursor) : -2;
  const QColor text = palette().color(QPalette::Text);
  const QColor selectedText = palette().color(QPalette::HighlightedText);
  const int firstRow = area.top() / FLineHeight;
  const int lastRow = area.bottom() / FLineHeight;
  for (int row = firstRow; row <= lastRow; ++row) {
    const std::int64_t number = FTop + row;
    const qsizetype index = static_cast<qsizetype>(number - FDropped);
    if (index < 0 || index >= FCount) break;
    const int y = row * FLineHeight;
    const bool selected = number >= selFirst && number <= selLast;
    if (selected) painter.fillRect(QRect(0, y, viewport()->width(), FLineHeight), palette().highlight());
    painter.setPen(selected ? selectedText : text);
    const QString& line = Line(index);
    if (firstColumn < line.size()) painter.drawText(QPointF(x, y + FAscent), line.mid(firstColumn, columns));
  }
}

void TLogView::resizeEvent(QResizeEvent* Event) {
  QAbstractScrollArea::resizeEvent(Event);
  if (FFollow) FTop = FDropped + std::max<qsizetype>(0, FCount - VisibleRows());
  Sync();
}

void TLogView::scrollContentsBy(int, int) {
  if (!FSyncing) {
    // The user moved a scroll bar; its value counts from the last sync.
    QScrollBar* bar = verticalScrollBar();
    FTop = std::max(FSyncedDropped + bar->value(), FDropped);
    FFollow = bar->value() >= bar->maximum();
    if (FFollow) FTop = FDropped + std::max<qsizetype>(0, FCount - VisibleRows());
    // Lines that came since the last sync wait for it.
    if (FTop - FDropped != bar->value() || FDropped != FSyncedDropped) ScheduleSync();
  }
  viewport()->update();
}

void TLogView::mousePressEvent(QMouseEvent* Event) {
  if (Event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(Event);
    return;
  }
  const std::int64_t line = LineAt(Event->position().toPoint().y());
  if (line < 0) return;
  if (!(Event->modifiers() & Qt::ShiftModifier) || FAnchor < FDropped) FAnchor = line;
  FCursor = line;
  FDragging = true;
  viewport()->update();
}

void TLogView::mouseMoveEvent(QMouseEvent* Event) {
  if (!FDragging || !(Event->buttons() & Qt::LeftButton)) return;
  FDragY = Event->position().toPoint().y();
  ExtendSelectionTo(FDragY);
  // Past the top or bottom edge the view scrolls on while the button is held.
  const bool outside = FDragY < 0 || FDragY >= viewport()->height();
  if (outside && !FDragTimer.isActive())
    FDragTimer.start(kDragScrollMs, this);
  else if (!outside)
    FDragTimer.stop();
}

void TLogView::mouseReleaseEvent(QMouseEvent* Event) {
  if (Event->button() == Qt::LeftButton && FDragging) {
    FDragging = false;
    FDragTimer.stop();
    // Where the desktop has one, the selection also goes to the selection
    // clipboard, for pasting with the middle button.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection() && HasSelection()) clipboard->setText(SelectedText(), QClipboard::Selection);
  }
  QAbstractScrollArea::mouseReleaseEvent(Event);
}

void TLogView::keyPressEvent(QKeyEvent* Event) {
  if (Event == QKeySequence::Copy) {
    Copy();
  } else if (Event == QKeySequence::SelectAll) {
    SelectAll();
  } else if (Event == QKeySequence::MoveToStartOfDocument) {
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
  } else if (Event == QKeySequence::MoveToEndOfDocument) {
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
  } else {
    // Arrows and page keys scroll.
    QAbstractScrollArea::keyPressEvent(Event);
  }
}

void TLogView::contextMenuEvent(QContextMenuEvent* Event) {
  QMenu* menu = CreateStandardContextMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(Event->globalPos());
}

void TLogView::changeEvent(QEvent* Event) {
  QAbstractScrollArea::changeEvent(Event);
  if (Event->type() == QEvent::FontChange) {
    MeasureFont();
    if (FFollow) FTop = FDropped + std::max<qsizetype>(0, FCount - VisibleRows());
    Sync();
  }
}

void TLogView::timerEvent(QTimerEvent* Event) {
  if (Event->timerId() == FFrameTimer.timerId()) {
    FFrameTimer.stop();
    Sync();
  } else if (Event->timerId() == FDragTimer.timerId()) {
    // Faster the further the pointer is past the edge.
    const int past = FDragY < 0 ? FDragY : FDragY - viewport()->height() + 1;
    const int lines = 1 + std::abs(past) / FLineHeight;
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->value() + (past < 0 ? -lines : lines));
    ExtendSelectionTo(FDragY);
  } else {
    QAbstractScrollArea::timerEvent(Event);
  }
}

void TLogView::ScheduleSync() {
  if (FFrameTimer.isActive()) return;
  // The first change after a quiet frame shows at once, later ones with
  // the next frame.
  const qint64 since = FLastSync.elapsed();
  FFrameTimer.start(since >= kFrameMs ? 0 : static_cast<int>(kFrameMs - since), this);
}

void TLogView::Sync() {
  FFrameTimer.stop();
  FLastSync.restart();
  FSyncing = true;
  const qsizetype rows = VisibleRows();
  QScrollBar* vertical = verticalScrollBar();
  vertical->setPageStep(static_cast<int>(rows));
  vertical->setRange(0, static_cast<int>(std::max<qsizetype>(0, FCount - rows)));
  FTop = std::clamp<std::int64_t>(FTop, FDropped, FDropped + vertical->maximum());
  vertical->setValue(static_cast<int>(FTop - FDropped));
  FSyncedDropped = FDropped;
  QScrollBar* horizontal = horizontalScrollBar();
  const qsizetype width = static_cast<qsizetype>(std::ceil(static_cast<qreal>(FLongest) * FCharWidth)) + 2 * kMargin;
  horizontal->setPageStep(viewport()->width());
  horizontal->setSingleStep(std::max(1, qRound(FCharWidth)));
  horizontal->setRange(0, static_cast<int>(std::clamp<qsizetype>(width - viewport()->width(), 0, INT32_MAX / 2)));
  FSyncing = false;
  viewport()->update();
}

void TLogView::MeasureFont() {
  const QFontMetrics metrics(font());
  FLineHeight = std::max(1, metrics.lineSpacing());
  FAscent = metrics.ascent();
  FCharWidth = std::max<qreal>(1, QFontMetricsF(font()).horizontalAdvance(QLatin1Char('M')));
}

void SetUpLogMemo(TLogView* Memo, int MaxLines, qsizetype MaxChars) {
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  Memo->setFont(font);
  Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  Memo->SetMaxLines(MaxLines);
  Memo->SetMaxChars(MaxChars);
}

void AppendLogLines(TLogView* Memo, const QStringList& Lines) { Memo->AppendLines(Lines); }

void DropLogLines(TLogView* Memo) { Memo->DropAll(); }

}  // namespace webserver
