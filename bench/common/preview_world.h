// Files and a private environment for the benchmarks that run preview
// builds in-process: nothing of the machine's user is read or written.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace bench {

inline void Write(const QString& AFileName, const QByteArray& ABytes) {
  QDir().mkpath(QFileInfo(AFileName).path());
  QFile file(AFileName);
  if (!file.open(QIODevice::WriteOnly) || file.write(ABytes) != ABytes.size()) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(AFileName));
    std::exit(2);
  }
}

inline QByteArray Read(const QString& AFileName) {
  QFile file(AFileName);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Home, configuration, temporary files and tool options all below ARoot;
// the tool options name the library path (our minimal run-time) only.
inline void UsePrivateWorld(const QString& ARoot, const QString& ALibraryPath) {
  qputenv("HOME", QFile::encodeName(ARoot + "/home"));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(ARoot + "/config"));
  qputenv("TMPDIR", QFile::encodeName(ARoot));
  qputenv("QOR_REGISTRY_FILE", QFile::encodeName(ARoot + "/registry.reg"));
  qunsetenv("PAS2JS_OPTS");
  QDir().mkpath(ARoot + "/home");
  Write(ARoot + "/registry.reg", "Windows Registry Editor Version 5.00\r\n\r\n"
                                 "[HKEY_CURRENT_USER\\Software\\QorSoftware\\Qor Vantle]\r\n"
                                 "\"LibraryPaths\"=\"" + ALibraryPath.toUtf8() + "\"\r\n");
}

}  // namespace bench
