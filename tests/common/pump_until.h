// Waits for progress in tests: the Qt event loop run until a condition holds,
// for tests whose objects answer through queued calls, and a plain poll for
// those that watch other processes or files.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace testutil {

// How long a test waits for progress: generous, since a loaded machine
// running the sanitizers may take many seconds for what is otherwise quick.
// A wait ends as soon as its condition holds, so the bound costs nothing
// when things work. A test whose claim is a time measures that itself.
inline constexpr int kProgressMs = 120000;

// Runs the event loop until done() or the time is up; returns done().
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = kProgressMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

// Polls done() every few milliseconds, without an event loop, until it holds
// or the time is up; returns done().
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = kProgressMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QThread::msleep(10);
  }
  return true;
}

}  // namespace testutil
