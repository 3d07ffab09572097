// A private world for one live-preview test: a copy of the fixture project,
// a registry file, a PATH of fake programs first, empty XDG folders, a
// private temporary folder and HOME, and the record of the fake programs'
// starts. The environment is restored afterwards.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "compiler/tools_options.h"
#include "tests/common/files.h"
#include "tests/common/pump_until.h"

namespace qor::pk::testing {

using testutil::ReadAll;
using testutil::WriteAll;

// One start of a fake program.
struct Start {
  QString Name;
  QStringList Args;
};

class Sandbox {
 public:
  Sandbox() {
    for (const char* d : {"bin", "log", "tmp", "xdg/data", "xdg/config", "xdg/dirs", "run", "home"}) {
      QDir(Root()).mkpath(QString::fromLatin1(d));
    }
    testutil::CopyTree(QStringLiteral(QOR_FIXTURES_DIR "/livepreview/Project1"), Path(QStringLiteral("proj")));
    const std::map<QByteArray, QString> vars = {
        {"PATH", Path(QStringLiteral("bin")) + u':' + QString::fromLocal8Bit(qgetenv("PATH"))},
        {"HOME", Path(QStringLiteral("home"))},
        {"TMPDIR", Path(QStringLiteral("tmp"))},
        {"XDG_DATA_HOME", Path(QStringLiteral("xdg/data"))},
        {"XDG_DATA_DIRS", Path(QStringLiteral("xdg/dirs"))},
        {"XDG_CONFIG_HOME", Path(QStringLiteral("xdg/config"))},
        {"XDG_CONFIG_DIRS", Path(QStringLiteral("xdg/dirs"))},
        {"XDG_RUNTIME_DIR", Path(QStringLiteral("run"))},
        {"XDG_CURRENT_DESKTOP", QString()},
        {"QOR_REGISTRY_FILE", Path(QStringLiteral("registry.reg"))},
        {"QOR_FAKE_LOG_DIR", Path(QStringLiteral("log"))},
    };
    for (const auto& [name, value] : vars) {
      FSaved[name] = qEnvironmentVariableIsSet(name.constData()) ? std::optional(qgetenv(name.constData()))
                                                                  : std::nullopt;
      qputenv(name.constData(), QFile::encodeName(value));
    }
    FSaved["PAS2JS_OPTS"] = qEnvironmentVariableIsSet("PAS2JS_OPTS") ? std::optional(qgetenv("PAS2JS_OPTS"))
                                                                     : std::nullopt;
    qunsetenv("PAS2JS_OPTS");
    FSaved["QOR_FAKE_EXIT_CODE"] = std::nullopt;
    FSaved["QOR_FAKE_FLOOD"] = std::nullopt;
    web::FreeOptionsData();
  }
  ~Sandbox() {
    for (const auto& [name, value] : FSaved) {
      if (value) {
        qputenv(name.constData(), *value);
      } else {
        qunsetenv(name.constData());
      }
    }
    web::FreeOptionsData();
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  QString Root() const { return FDir.path(); }
  QString Path(const QString& rel) const { return Root() + u'/' + rel; }
  QString Project() const { return Path(QStringLiteral("proj")); }
  QString Dpr() const { return Project() + QStringLiteral("/Project1.dpr"); }
  QString Out() const { return Project() + QStringLiteral("/out-Unit1"); }

  // A copy of the fake program at ARel below the sandbox.
  QString AddFake(const QString& ARel) {
    const QString target = Path(ARel);
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile::remove(target);
    QFile::copy(QStringLiteral(QOR_BIN_DIR "/qor_pk_fake_program"), target);
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return target;
  }

  // The tool options' key with the given extra lines, the framework units
  // as library folder, and Chrome at the fake program bin/chrome.
  void WriteRegistry(const QString& AExtraValues = QString(), const QString& AExtraKeys = QString()) {
    QString text = QStringLiteral(
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\QorSoftware\\Qor Vantle]\r\n"
        "\"LibraryPaths\"=\"" QOR_FIXTURES_DIR "/rtl\"\r\n");
    text += AExtraValues;
    text += QStringLiteral("\r\n[HKEY_CLASSES_ROOT\\ChromeHTML\\shell\\open\\command]\r\n@=\"\\\"") +
            Path(QStringLiteral("bin/chrome")) + QStringLiteral("\\\" %1\"\r\n");
    text += AExtraKeys;
    WriteAll(Path(QStringLiteral("registry.reg")), text.toUtf8());
  }

  // The starts of the fake programs so far, oldest first.
  QList<Start> Starts() const {
    QList<std::pair<QDateTime, Start>> found;
    QDirIterator it(Path(QStringLiteral("log")), {QStringLiteral("*.log")}, QDir::Files);
    while (it.hasNext()) {
      const QString file = it.next();
      Start s;
      s.Name = QFileInfo(file).completeBaseName().section(u'.', 0, 0);
      s.Args = QString::fromUtf8(ReadAll(file)).split(u'\n', Qt::SkipEmptyParts);
      found.append({QFileInfo(file).birthTime().isValid() ? QFileInfo(file).birthTime()
                                                          : QFileInfo(file).lastModified(),
                    s});
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<Start> result;
    for (const auto& f : found) result << f.second;
    return result;
  }

  // Waits until at least ACount starts are recorded (browsers start without
  // anybody waiting for them), or a long while when they are not.
  QList<Start> WaitForStarts(int ACount) const {
    QList<Start> s;
    testutil::WaitUntil([&] { return (s = Starts()).size() >= ACount; });
    return s;
  }

 private:
  QTemporaryDir FDir;
  std::map<QByteArray, std::optional<QByteArray>> FSaved;
};

}  // namespace qor::pk::testing
