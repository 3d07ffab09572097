#include "platform/display.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

namespace platform {

namespace {

// A message of the start, kept with the parts of its context it needs.
struct Held {
  QtMsgType Type;
  QByteArray Category, File, Function;
  int Line;
  QString Text;
};

std::mutex gMutex;
QByteArray gProgram;
QtMessageHandler gPrevious = nullptr;
bool gActive = false;
std::unique_ptr<QList<Held>> gHeld;

void Handler(QtMsgType AType, const QMessageLogContext& AContext, const QString& AText) {
  if (AType == QtFatalMsg) {
    // The application object could not be made: the window system is not
    // there. Nothing has been written yet, so the process may end here.
    std::fprintf(stderr, "%s: %s\n", gProgram.constData(), NoDisplayText().toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(1);
  }
  const std::lock_guard lock(gMutex);
  if (gHeld == nullptr) {
    if (gPrevious != nullptr) gPrevious(AType, AContext, AText);
    return;
  }
  gHeld->append(Held{AType, AContext.category, AContext.file, AContext.function, AContext.line, AText});
}

}  // namespace

QString NoDisplayText() {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  const QByteArray display = qgetenv("DISPLAY");
  const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
  QString where;
  if (!platform.isEmpty()) where += QStringLiteral("QT_QPA_PLATFORM=%1, ").arg(QString::fromLocal8Bit(platform));
  where += display.isEmpty() ? QStringLiteral("DISPLAY is not set")
                             : QStringLiteral("DISPLAY=%1").arg(QString::fromLocal8Bit(display));
  if (!wayland.isEmpty()) where += QStringLiteral(", WAYLAND_DISPLAY=%1").arg(QString::fromLocal8Bit(wayland));
  return QStringLiteral("no display can be opened (%1); start the program in a desktop session").arg(where);
}

DisplayStartGuard::DisplayStartGuard(const QString& AProgram) {
  const std::lock_guard lock(gMutex);
  gProgram = AProgram.toLocal8Bit();
  gHeld = std::make_unique<QList<Held>>();
  gActive = true;
  gPrevious = qInstallMessageHandler(Handler);
}

DisplayStartGuard::~DisplayStartGuard() { Started(); }

void DisplayStartGuard::Started() {
  std::unique_ptr<QList<Held>> held;
  {
    const std::lock_guard lock(gMutex);
    if (!gActive) return;
    gActive = false;
    qInstallMessageHandler(gPrevious);
    held = std::exchange(gHeld, nullptr);
  }
  for (const Held& h : *held) {
    const QMessageLogContext context(h.File.isEmpty() ? nullptr : h.File.constData(), h.Line,
                                     h.Function.isEmpty() ? nullptr : h.Function.constData(),
                                     h.Category.isEmpty() ? nullptr : h.Category.constData());
    // Through the handler in force now (Qt's own when there was none).
    qt_message_output(h.Type, context, h.Text);
  }
}

}  // namespace platform
