// Shared by the web-server tests: the Qt application and event pumping, a
// private runtime folder, a site folder and a small loopback HTTP client.
#pragma once

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <functional>
#include <string>

#include "tests/common/inflate.h"
#include "tests/common/pump_until.h"
#include "tests/httpsys/loopback.h"

namespace webserver::test {

// One QApplication for the whole test program (offscreen under ctest).
inline void EnsureApp() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "webserver_tests";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
  new QApplication(argc, argv);
}

// How long a test waits for progress: generous, since a loaded machine
// running the sanitizers may take many seconds for what is otherwise quick.
// A test whose claim is a time measures that time itself.
constexpr int kProgressMs = 120000;

// Runs the event loop until done(), for at most kProgressMs unless told.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = kProgressMs) {
  return testutil::PumpUntil(done, timeoutMs);
}

// XDG_RUNTIME_DIR of this process pointed at a fresh folder while alive.
class PrivateRuntimeDir {
 public:
  PrivateRuntimeDir() : old_(qgetenv("XDG_RUNTIME_DIR")) {
    QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir_.path()));
  }
  ~PrivateRuntimeDir() {
    if (old_.isNull())
      qunsetenv("XDG_RUNTIME_DIR");
    else
      qputenv("XDG_RUNTIME_DIR", old_);
  }
  QString Path() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
  QByteArray old_;
};

// A small site: index.html, a compressible script of 6000 bytes, a text
// file below the 1024-byte threshold.
class Site {
 public:
  Site() {
    Write("index.html", "<!DOCTYPE html><title>home</title>");
    for (int i = 0; i < 200; ++i) big_ += "console.log('line " + std::to_string(i % 10) + "');\n";
    big_.resize(6000, ';');
    Write("app.js", big_);
    Write("small.txt", "small");
  }
  std::string Root() const { return QDir(dir_.path()).absolutePath().toStdString() + "/"; }
  const std::string& Big() const { return big_; }
  void Write(const QString& name, const std::string& bytes) {
    QFile f(dir_.filePath(name));
    f.open(QIODevice::WriteOnly);
    f.write(bytes.data(), static_cast<qint64>(bytes.size()));
  }

 private:
  QTemporaryDir dir_;
  std::string big_;
};

// The inflated gzip data, or "<bad gzip>".
inline std::string Gunzip(const std::string& data) {
  std::string out;
  return testutil::Inflate(data, 16 + MAX_WBITS, out) ? out : std::string("<bad gzip>");
}

// One request on a fresh loopback connection; Status 0 when it failed.
inline loopback::Answer Fetch(std::uint16_t port, const std::string& method, const std::string& path,
                              const std::string& extraHeaders = "") {
  try {
    loopback::Client client(port, kProgressMs);
    client.Send(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extraHeaders +
                "Connection: close\r\n\r\n");
    return client.Read(method == "HEAD");
  } catch (const std::exception&) {
    return {};
  }
}

// Fetch on another thread while this (user-interface) thread runs its event
// loop: request lines wait for it.
inline loopback::Answer FetchPumping(std::uint16_t port, const std::string& method, const std::string& path,
                                     const std::string& extraHeaders = "") {
  loopback::Answer answer;
  std::atomic<bool> done{false};
  std::thread t([&] {
    answer = Fetch(port, method, path, extraHeaders);
    done = true;
  });
  PumpUntil([&] { return done.load(); });
  t.join();
  return answer;
}

}  // namespace webserver::test
