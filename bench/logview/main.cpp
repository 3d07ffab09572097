// Appends request-log lines in batches of 64 to a shown log view and, as the
// peer, to the plain-text edit that the window's memo used to be (with its
// relayout held back to once a frame), and prints the processor time per
// line of each. Two runs: as fast as the user-interface thread can take
// them, and paced at a request rate, where the share of the thread used is
// what a user notices.
//   bench_logview [lines] [paced lines per second] [view|peer|both]
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QWindow>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "bench/common/cpu_clock.h"
#include "webserver/log_view.h"

namespace {

using Cpu = bench::CpuClock;
using Wall = std::chrono::steady_clock;

constexpr int kBatch = 64;

// Lines shaped like the server's: time, level, status, method, address.
QStringList MakeBatch(long long First) {
  static const char* const kPaths[] = {"/qor/index.html", "/qor/app.js", "/qor/css/site.css?v=12",
                                       "/qor/img/logo.png", "/qor/api/items/42"};
  QStringList batch;
  batch.reserve(kBatch);
  for (long long n = First; n < First + kBatch; ++n)
    batch << QStringLiteral("2026-12-14 01:%1:%2.%3 [INFO] %4 GET %5")
                 .arg((n / 60000) % 60, 2, 10, QLatin1Char('0'))
                 .arg((n / 1000) % 60, 2, 10, QLatin1Char('0'))
                 .arg(n % 1000, 3, 10, QLatin1Char('0'))
                 .arg(n % 17 == 0 ? 404 : 200)
                 .arg(QLatin1String(kPaths[n % 5]));
  return batch;
}

// The peer: the memo as a plain-text edit. The view does not repaint and
// the layout does not announce the document's growth until the frame ends.
class TPeerFrame : public QObject {
 public:
  explicit TPeerFrame(QPlainTextEdit* Memo) : QObject(Memo), FMemo(Memo) {}
  void Begin() {
    if (FOpen || !FMemo->isVisible()) return;
    QScrollBar* bar = FMemo->verticalScrollBar();
    FFollow = bar->value() >= bar->maximum();
    FOpen = true;
    FMemo->viewport()->setUpdatesEnabled(false);
    FMemo->document()->documentLayout()->blockSignals(true);
    QTimer::singleShot(16, this, [this] { End(); });
  }
  bool Open() const { return FOpen; }

 private:
  void End() {
    FOpen = false;
    QAbstractTextDocumentLayout* layout = FMemo->document()->documentLayout();
    layout->blockSignals(false);
    emit layout->documentSizeChanged(layout->documentSize());
    if (FFollow) FMemo->verticalScrollBar()->setValue(FMemo->verticalScrollBar()->maximum());
    FMemo->viewport()->setUpdatesEnabled(true);
  }
  QPlainTextEdit* FMemo;
  bool FOpen = false;
  bool FFollow = false;
};

void PeerAppend(QPlainTextEdit* Memo, TPeerFrame* Frame, const QStringList& Lines) {
  Frame->Begin();
  QScrollBar* bar = Memo->verticalScrollBar();
  const bool follow = !Frame->Open() && bar->value() >= bar->maximum();
  QTextDocument* document = Memo->document();
  QString text;
  for (const QString& line : Lines) {
    if (!text.isEmpty() || !document->isEmpty()) text += u'\n';
    text += line;
  }
  QTextCursor cursor(document);
  cursor.beginEditBlock();
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text);
  cursor.endEditBlock();
  if (follow) bar->setValue(bar->maximum());
}

void ShowAndWait(QWidget& Widget) {
  Widget.resize(700, 300);
  Widget.show();
  const auto until = Wall::now() + std::chrono::seconds(5);
  while ((!Widget.windowHandle() || !Widget.windowHandle()->isExposed()) && Wall::now() < until)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

struct TResult {
  double NsPerLine;  // processor time of the process per line
  double Busy;       // processor time over wall time
};

// Feeds Lines lines through Append. As fast as taken: one batch after the
// other, the event loop running between them as the user-interface
// thread's does. Paced at Rate lines per second: the event loop sleeps
// until batches are due, as it does between requests. The lines are made
// ahead (request threads make them in the program) and that time is not
// counted; the processor clock is read seldom, as reading it costs a
// system call.
TResult Run(long long Lines, double Rate, const std::function<void(const QStringList&)>& Append) {
  Cpu::duration making{0};
  auto make = [&](long long From, std::size_t Batches) {
    const Cpu::time_point start = Cpu::now();
    std::vector<QStringList> batches;
    for (long long n = From; n < Lines && batches.size() < Batches; n += kBatch) batches.push_back(MakeBatch(n));
    making += Cpu::now() - start;
    return batches;
  };
  std::vector<QStringList> all;
  if (Rate > 0) all = make(0, static_cast<std::size_t>(Lines / kBatch + 1));
  const Wall::time_point wallStart = Wall::now();
  const Cpu::time_point cpuStart = Cpu::now();
  if (Rate <= 0) {
    for (long long n = 0; n < Lines;) {
      std::vector<QStringList> chunk = make(n, 256);
      for (QStringList& batch : chunk) {
        Append(batch);
        batch = QStringList();  // the log holds the lines now
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        n += kBatch;
      }
    }
  } else {
    std::size_t next = 0;
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const double elapsed = std::chrono::duration<double>(Wall::now() - wallStart).count();
      for (; next < all.size() && static_cast<double>(next * kBatch) <= elapsed * Rate; ++next) {
        Append(all[next]);
        all[next] = QStringList();
      }
      if (next == all.size()) loop.quit();
    });
    tick.start(1);
    loop.exec();
  }
  // The last frame is drawn.
  const auto until = Wall::now() + std::chrono::milliseconds(40);
  while (Wall::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  const Cpu::duration cpu = Cpu::now() - cpuStart - (Rate > 0 ? Cpu::duration{0} : making);
  const double wall = std::chrono::duration<double>(Wall::now() - wallStart).count();
  return {std::chrono::duration<double, std::nano>(cpu).count() / static_cast<double>(Lines),
          std::chrono::duration<double>(cpu).count() / wall};
}

TResult RunView(long long Lines, double Rate) {
  webserver::TLogView view;
  webserver::SetUpLogMemo(&view);
  ShowAndWait(view);
  const TResult result = Run(Lines, Rate, [&](const QStringList& batch) { webserver::AppendLogLines(&view, batch); });
  if (view.LineCount() != std::min<long long>(Lines, webserver::kLogMemoLines) ||
      !view.Line(view.LineCount() - 1).endsWith(MakeBatch((Lines - 1) / kBatch * kBatch).last()) || !view.FollowsEnd()) {
    std::fprintf(stderr, "the log view lost lines or its place\n");
    std::exit(1);
  }
  return result;
}

TResult RunPeer(long long Lines, double Rate) {
  QPlainTextEdit memo;
  memo.setReadOnly(true);
  memo.setLineWrapMode(QPlainTextEdit::NoWrap);
  memo.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  memo.setFont(font);
  memo.setMaximumBlockCount(webserver::kLogMemoLines);
  auto* frame = new TPeerFrame(&memo);
  ShowAndWait(memo);
  const TResult result = Run(Lines, Rate, [&](const QStringList& batch) { PeerAppend(&memo, frame, batch); });
  if (memo.document()->blockCount() != std::min<long long>(Lines, webserver::kLogMemoLines)) {
    std::fprintf(stderr, "the peer lost lines\n");
    std::exit(1);
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const long long lines = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const double rate = argc > 2 ? std::atof(argv[2]) : 160000;
  if (lines < kBatch || rate <= 0) {
    std::fprintf(stderr, "usage: bench_logview [lines >= %d] [lines per second > 0]\n", kBatch);
    return 2;
  }
  const QString which = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("both");
  const bool runView = which != QStringLiteral("peer");
  const bool runPeer = which != QStringLiteral("view");
  std::printf("%lld lines in batches of %d, shown view of 700x300 (%s), bound %d lines\n", lines, kBatch,
              qPrintable(QGuiApplication::platformName()), webserver::kLogMemoLines);

  const TResult view = runView ? RunView(lines, 0) : TResult{};
  const TResult peer = runPeer ? RunPeer(lines, 0) : TResult{};
  std::printf("as fast as taken:   log view %8.1f ns/line   plain-text edit peer %8.1f ns/line   peer/view %.1fx\n",
              view.NsPerLine, peer.NsPerLine, peer.NsPerLine / view.NsPerLine);

  // Paced: a third of the lines, so the slow peer's run stays short.
  const long long paced = std::max<long long>(kBatch, lines / 3);
  const TResult viewPaced = runView ? RunView(paced, rate) : TResult{};
  const TResult peerPaced = runPeer ? RunPeer(paced, rate) : TResult{};
  // What the waking event loop costs by itself at that pace.
  const TResult loopAlone = Run(paced, rate, [](const QStringList&) {});
  std::printf("paced at %.0f lines/s (%lld lines): log view %.1f ns/line, thread %.1f%% busy;"
              "   peer %.1f ns/line, thread %.1f%% busy;   event loop alone %.1f%% busy\n",
              rate, paced, viewPaced.NsPerLine, viewPaced.Busy * 100, peerPaced.NsPerLine, peerPaced.Busy * 100,
              loopAlone.Busy * 100);
  return 0;
}
