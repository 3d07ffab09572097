// The request log's view: the bound of its ring, following the end or
// keeping its place while lines come and go, selecting with the mouse and
// copying to the clipboard.
#include "webserver/log_view.h"

#include <QAction>
#include <QClipboard>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <random>
#include <vector>

#include "tests/webserver/helpers.h"

namespace webserver {
namespace {

using test::EnsureApp;
using test::PumpUntil;

QStringList Numbered(int From, int Count) {
  QStringList lines;
  for (int i = From; i < From + Count; ++i) lines << QStringLiteral("line %1").arg(i);
  return lines;
}

QStringList Kept(const TLogView& View) {
  QStringList lines;
  for (qsizetype i = 0; i < View.LineCount(); ++i) lines << View.Line(i);
  return lines;
}

TEST(LogViewTest, KeepsTheNewestLinesInOrder) {
  EnsureApp();
  struct Case {
    const char* name;
    std::vector<int> batches;  // sizes, numbered on from 0
  };
  const Case cases[] = {
      {"below the bound", {2, 1}},
      {"exactly the bound", {5}},
      {"one past it", {5, 1}},
      {"small batches wrapping the ring twice", {3, 3, 3, 3, 1}},
      {"one batch larger than the bound", {2, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLogView view;
    view.SetMaxLines(5);
    int total = 0;
    for (int size : c.batches) {
      view.AppendLines(Numbered(total, size));
      total += size;
    }
    const int kept = std::min(total, 5);
    EXPECT_EQ(Kept(view), Numbered(total - kept, kept));
    EXPECT_EQ(view.Text(), Numbered(total - kept, kept).join(u'\n'));
  }
}

TEST(LogViewTest, LongLinesMakeTheOldestGoSoonerButTheNewestStays) {
  EnsureApp();
  TLogView view;
  view.SetMaxLines(100);
  view.SetMaxChars(10);
  struct Step {
    QStringList append;
    QStringList kept;
  };
  const QString wide(20, u'w');
  const Step steps[] = {
      {{"aaaa", "bbbb", "cc"}, {"aaaa", "bbbb", "cc"}},
      {{"d"}, {"bbbb", "cc", "d"}},
      {{wide}, {wide}},
      {{"e"}, {"e"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.append.join(u',').toStdString());
    view.AppendLines(step.append);
    EXPECT_EQ(Kept(view), step.kept);
  }
}

// The ring against a plain queue with the same two bounds, over random
// batches of random lengths, also when a bound changes midway.
TEST(LogViewTest, KeepsWhatAPlainQueueKeeps) {
  EnsureApp();
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    TLogView view;
    int maxLines = 1 + static_cast<int>(random() % 40);
    const qsizetype maxChars = 1 + static_cast<qsizetype>(random() % 300);
    view.SetMaxLines(maxLines);
    view.SetMaxChars(maxChars);
    std::deque<QString> model;
    qsizetype chars = 0;
    auto trim = [&] {
      while (model.size() > 1 && (static_cast<int>(model.size()) > maxLines || chars > maxChars)) {
        chars -= model.front().size();
        model.pop_front();
      }
    };
    int number = 0;
    for (int batch = 0; batch < 60; ++batch) {
      if (batch == 30) {
        maxLines = 1 + static_cast<int>(random() % 40);
        view.SetMaxLines(maxLines);
        trim();
      }
      QStringList lines;
      for (int i = static_cast<int>(random() % 9); i > 0; --i) {
        lines << QStringLiteral("%1:").arg(number++) + QString(static_cast<qsizetype>(random() % 30), u'x');
        model.push_back(lines.last());
        chars += lines.last().size();
        trim();
      }
      view.AppendLines(lines);
      ASSERT_EQ(Kept(view), QStringList(model.begin(), model.end())) << "after batch " << batch;
    }
  }
}

TEST(LogViewTest, LineBreaksInAMessageMakeLinesAndControlsShow) {
  EnsureApp();
  struct Case {
    QString text;
    QStringList lines;
  };
  const Case cases[] = {
      {QStringLiteral("a\r\nb\nc\rd"), {"a", "b", "c", "d"}},
      {QStringLiteral("x\n"), {"x", ""}},
      {QStringLiteral("\tx\ty"), {"        x       y"}},
      {QStringLiteral("bell\a"), {QStringLiteral("bell") + QChar(QChar::ReplacementCharacter)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    TLogView view;
    view.AppendLines({QStringLiteral("before"), c.text});
    EXPECT_EQ(Kept(view), QStringList{QStringLiteral("before")} + c.lines);
  }
  // Lines of a split message count against the bound one by one.
  TLogView view;
  view.SetMaxLines(2);
  view.AppendLines({QStringLiteral("1\n2\n3")});
  EXPECT_EQ(Kept(view), (QStringList{"2", "3"}));
}

// A shown view of 20 lines of the form's monospace font.
class ShownLogViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApp();
    view_ = std::make_unique<TLogView>();
    SetUpLogMemo(view_.get(), 1000);
    row_ = QFontMetrics(view_->font()).lineSpacing();
    view_->viewport()->setFixedHeight(20 * row_);
    view_->resize(400, 20 * row_ + view_->horizontalScrollBar()->sizeHint().height() + 8);
    view_->show();
    ASSERT_TRUE(PumpUntil([&] { return view_->viewport()->height() == 20 * row_; }));
  }
  QScrollBar* Bar() { return view_->verticalScrollBar(); }
  // The scroll bars have caught up with the lines (once a frame).
  bool Synced() {
    return PumpUntil([&] { return !view_->SyncPending(); }) && Bar()->value() == view_->TopLine();
  }
  // The middle of a row of the viewport.
  QPoint Row(int R) const { return QPoint(20, R * row_ + row_ / 2); }
  void Mouse(QEvent::Type Type, QPoint At, Qt::KeyboardModifiers Modifiers = Qt::NoModifier) {
    const Qt::MouseButtons held = Type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(Type, At, view_->viewport()->mapToGlobal(At), Qt::LeftButton, held, Modifiers);
    QCoreApplication::sendEvent(view_->viewport(), &event);
  }
  void Key(int KeyCode, Qt::KeyboardModifiers Modifiers) {
    QKeyEvent event(QEvent::KeyPress, KeyCode, Modifiers);
    QCoreApplication::sendEvent(view_.get(), &event);
  }

  std::unique_ptr<TLogView> view_;
  int row_ = 1;
};

TEST_F(ShownLogViewTest, FollowsTheEndOnlyWhileScrolledThere) {
  ASSERT_EQ(view_->VisibleRows(), 20);
  view_->AppendLines(Numbered(0, 300));
  EXPECT_TRUE(view_->FollowsEnd());
  EXPECT_EQ(view_->TopLine(), 280);
  ASSERT_TRUE(Synced());
  EXPECT_EQ(Bar()->maximum(), 280);
  EXPECT_EQ(Bar()->value(), Bar()->maximum());

  // Scrolled back, the view keeps its lines, also while the oldest drop off
  // under the bound.
  Bar()->setValue(100);
  EXPECT_FALSE(view_->FollowsEnd());
  const QString top = view_->Line(view_->TopLine());
  EXPECT_EQ(top, QStringLiteral("line 100"));
  for (int batch = 0; batch < 16; ++batch) {
    view_->AppendLines(Numbered(300 + batch * 50, 50));
    EXPECT_EQ(view_->Line(view_->TopLine()), top);
  }
  ASSERT_EQ(view_->LineCount(), 1000);
  EXPECT_EQ(view_->Line(0), QStringLiteral("line 100"));
  ASSERT_TRUE(Synced());
  EXPECT_EQ(Bar()->value(), 0);
  // Its top line dropped off: the view shows the oldest kept.
  view_->AppendLines(Numbered(1100, 50));
  EXPECT_EQ(view_->Line(view_->TopLine()), QStringLiteral("line 150"));
  ASSERT_TRUE(Synced());
  Bar()->setValue(10);
  view_->AppendLines(Numbered(1150, 5));
  EXPECT_EQ(view_->Line(view_->TopLine()), QStringLiteral("line 160"));
  ASSERT_TRUE(Synced());
  EXPECT_EQ(Bar()->value(), 5);

  // Back at the end, it follows again.
  Bar()->setValue(Bar()->maximum());
  EXPECT_TRUE(view_->FollowsEnd());
  view_->AppendLines(Numbered(1155, 7));
  EXPECT_EQ(view_->Line(view_->TopLine() + 19), QStringLiteral("line 1161"));
  ASSERT_TRUE(Synced());
  EXPECT_EQ(Bar()->value(), Bar()->maximum());

  // While the mouse button is down on a line, the view waits; it follows
  // again once the button is up.
  Mouse(QEvent::MouseButtonPress, Row(5));
  view_->AppendLines(Numbered(1162, 30));
  EXPECT_EQ(view_->Line(view_->TopLine() + 19), QStringLiteral("line 1161"));
  Mouse(QEvent::MouseButtonRelease, Row(5));
  EXPECT_EQ(view_->SelectedText(), QStringLiteral("line 1147\n"));
  view_->AppendLines(Numbered(1192, 1));
  EXPECT_EQ(view_->Line(view_->TopLine() + 19), QStringLiteral("line 1192"));
}

TEST_F(ShownLogViewTest, TheHorizontalRangeReachesTheEndOfTheLongestLineSeen) {
  QScrollBar* bar = view_->horizontalScrollBar();
  view_->AppendLines({QStringLiteral("short")});
  ASSERT_TRUE(Synced());
  EXPECT_EQ(bar->maximum(), 0);
  // Scrolled to the right, the end of the long line shows whole, also
  // after the line has dropped off.
  view_->SetMaxLines(2);
  view_->AppendLines({QString(500, u'x') + QStringLiteral("END")});
  ASSERT_TRUE(Synced());
  ASSERT_GT(bar->maximum(), 0);
  view_->AppendLines({QStringLiteral("short"), QString(300, u'y')});
  bar->setValue(bar->maximum());
  ASSERT_TRUE(Synced());
  const int oneLongMax = bar->maximum();
  view_->SetMaxLines(3);
  view_->AppendLines({QString(500, u'x') + QStringLiteral("END")});
  bar->setValue(bar->maximum());
  ASSERT_TRUE(Synced());
  EXPECT_EQ(bar->maximum(), oneLongMax);
  const QImage shot = view_->viewport()->grab().toImage();
  const int width = shot.width();
  const int y0 = 2 * row_ * shot.devicePixelRatio();
  int rightmost = -1;  // of the ink in the long line's row
  for (int y = y0; y < y0 + row_; ++y)
    for (int x = 0; x < width; ++x)
      if (qGray(shot.pixel(x, y)) < 128) rightmost = std::max(rightmost, x);
  const qreal charWidth = QFontMetricsF(view_->font()).horizontalAdvance(QLatin1Char('M'));
  EXPECT_LT(rightmost, width - 1) << "the line's end is cut off";
  EXPECT_GT(rightmost, width - 2 * charWidth) << "the range goes past the line's end";
}

TEST_F(ShownLogViewTest, MouseSelectsLinesAndTheyAreCopied) {
  view_->AppendLines(Numbered(0, 50));
  ASSERT_TRUE(Synced());
  ASSERT_EQ(view_->TopLine(), 30);
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText(QStringLiteral("untouched"));

  // Nothing selected: copying leaves the clipboard alone.
  std::unique_ptr<QMenu> menu(view_->CreateStandardContextMenu());
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Copy"));
  EXPECT_FALSE(menu->actions()[0]->isEnabled());
  Key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text(), QStringLiteral("untouched"));

  // A drag from the third row to the fifth.
  Mouse(QEvent::MouseButtonPress, Row(2));
  Mouse(QEvent::MouseMove, Row(3));
  Mouse(QEvent::MouseMove, Row(4));
  Mouse(QEvent::MouseButtonRelease, Row(4));
  EXPECT_EQ(view_->SelectedText(), QStringLiteral("line 32\nline 33\nline 34\n"));
  Key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text(), QStringLiteral("line 32\nline 33\nline 34\n"));

  // A click selects one line; a shift-click extends from it, upwards too.
  Mouse(QEvent::MouseButtonPress, Row(6));
  Mouse(QEvent::MouseButtonRelease, Row(6));
  EXPECT_EQ(view_->SelectedText(), QStringLiteral("line 36\n"));
  Mouse(QEvent::MouseButtonPress, Row(4), Qt::ShiftModifier);
  Mouse(QEvent::MouseButtonRelease, Row(4), Qt::ShiftModifier);
  EXPECT_EQ(view_->SelectedText(), QStringLiteral("line 34\nline 35\nline 36\n"));

  // The selected rows are drawn highlighted, and only they.
  ASSERT_TRUE(Synced());
  const QImage shot = view_->viewport()->grab().toImage();
  const QColor highlight = view_->palette().color(QPalette::Highlight);
  const int right = view_->viewport()->width() - 2;
  for (int r = 2; r <= 8; ++r) {
    SCOPED_TRACE(r);
    const bool selected = r >= 4 && r <= 6;
    EXPECT_EQ(shot.pixelColor(QPoint(right, Row(r).y()) * shot.devicePixelRatio()) == highlight, selected);
  }

  // Dragging past the bottom edge scrolls on and selects to the end.
  view_->verticalScrollBar()->setValue(0);
  Mouse(QEvent::MouseButtonPress, Row(0));
  const QPoint below(20, view_->viewport()->height() + 5 * row_);
  Mouse(QEvent::MouseMove, below);
  EXPECT_TRUE(PumpUntil([&] { return view_->SelectedText().endsWith(QStringLiteral("line 49\n")); }));
  Mouse(QEvent::MouseButtonRelease, below);
  EXPECT_EQ(view_->SelectedText(), Numbered(0, 50).join(u'\n') + u'\n');

  // The context menu's Select All, then its Copy.
  view_->SelectLines(3, 3);
  menu.reset(view_->CreateStandardContextMenu());
  menu->actions()[1]->trigger();
  menu.reset(view_->CreateStandardContextMenu());
  ASSERT_TRUE(menu->actions()[0]->isEnabled());
  menu->actions()[0]->trigger();
  EXPECT_EQ(clipboard->text(), Numbered(0, 50).join(u'\n') + u'\n');
}

TEST_F(ShownLogViewTest, ASelectionLosesOnlyTheLinesThatDropOff) {
  view_->SetMaxLines(10);
  view_->AppendLines(Numbered(0, 10));
  view_->SelectLines(2, 5);
  view_->AppendLines(Numbered(10, 4));
  EXPECT_EQ(view_->SelectedText(), QStringLiteral("line 4\nline 5\n"));
  view_->AppendLines(Numbered(14, 2));
  EXPECT_FALSE(view_->HasSelection());
  EXPECT_EQ(view_->SelectedText(), QString());
}

}  // namespace
}  // namespace webserver
