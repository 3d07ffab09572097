// Log lines per second in the live preview's window, as a build's npm
// output or compiler hints reach it: logged from another thread through the
// window's log and shown in batches, against the peer that inserts each
// line on the window's thread and lets the event loop run after it (the
// window's log before). Also the longest the window's thread went without
// running its event loop while the lines came.
//   bench_preview_log [lines]
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLocale>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "compiler/switches.h"
#include "livepreview/pk_main.h"

namespace {

QString Line(long long ANumber) {
  return QStringLiteral("npm http fetch GET 200 https://registry.npmjs.org/package-%1 %2ms (cache revalidated)")
      .arg(ANumber)
      .arg(ANumber % 97);
}

struct TResult {
  double LinesPerSecond;
  qint64 LongestStallMs;  // of the window's event loop
};

// Runs AFeed while a timer on the window's thread notes the longest gap
// between its ticks, until the memo holds ALines lines.
TResult Measure(qor::pk::TfrmQorPkMain& AForm, long long ALines, const std::function<void()>& AFeed) {
  QPlainTextEdit* memo = AForm.GetLogMemo();
  memo->clear();
  QCoreApplication::processEvents();
  QElapsedTimer gap;
  qint64 longest = 0;
  QTimer ticks;
  ticks.setTimerType(Qt::PreciseTimer);
  QObject::connect(&ticks, &QTimer::timeout, [&] {
    longest = std::max(longest, gap.restart());
  });
  QElapsedTimer wall;
  wall.start();
  gap.start();
  ticks.start(5);
  AFeed();
  while (memo->document()->blockCount() < ALines) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  const double seconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
  longest = std::max(longest, gap.elapsed());
  ticks.stop();
  return {static_cast<double>(ALines) / seconds, longest};
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The form claims its window class in a folder of its own.
  QTemporaryDir runtime;
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
  QApplication app(argc, argv);
  const long long lines = argc > 1 ? std::atoll(argv[1]) : 11400;
  if (lines < 1) {
    std::fprintf(stderr, "usage: bench_preview_log [lines >= 1]\n");
    return 2;
  }
  qor::web::TQorWebCustomSwitches::SetProcessParameters(QStringList{QStringLiteral("-noexecute")});
  qor::pk::TfrmQorPkMain form;
  form.resize(468, 394);
  form.show();
  while (!form.windowHandle() || !form.windowHandle()->isExposed()) QCoreApplication::processEvents();

  // The window's log: the lines come from another thread, as a build's do.
  const TResult batched = Measure(form, lines, [&] {
    const qor::web::TQorLogProc log = form.Controller().GetLog();
    std::thread([log, lines] {
      for (long long n = 0; n < lines; ++n) log(Line(n));
    }).detach();
  });
  // The peer: each line inserted on the window's thread, then a turn of the
  // event loop, which the build waited for.
  const TResult peer = Measure(form, lines, [&] {
    for (long long n = 0; n < lines; ++n) {
      const QString line =
          QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat) + QStringLiteral(": ") + Line(n);
      form.InsertLogLines({line});
      QCoreApplication::processEvents();
    }
  });
  std::printf("%lld lines into the preview's window (%s)\n", lines, qPrintable(QGuiApplication::platformName()));
  std::printf("batched from the build thread: %10.0f lines/s, the window's loop waited at most %lld ms\n",
              batched.LinesPerSecond, batched.LongestStallMs);
  std::printf("line by line on the window:    %10.0f lines/s, the window's loop waited at most %lld ms\n",
              peer.LinesPerSecond, peer.LongestStallMs);
  std::printf("batched / line by line: %.1fx\n", batched.LinesPerSecond / peer.LinesPerSecond);
  return 0;
}
