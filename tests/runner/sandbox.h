// A private world for one runner test: a PATH holding only fake programs, XDG
// folders over the fixture desktop entries, a registry file, a copy of
// QorVelko, and the record of every fake program that was started.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/process.h"
#include "tests/common/pump_until.h"

namespace qor::vk::testing {

// One start of a fake program.
struct Launch {
  QString Cwd;
  QString Name;  // the name it was called by (last part of argv[0])
  QStringList Args;
  bool operator<(const Launch& o) const { return std::tie(Name, Args) < std::tie(o.Name, o.Args); }
};

struct ProgramResult {
  int ExitCode = -1;
  bool TimedOut = false;
  QByteArray Out, Err;
  pid_t Pid = 0;  // also its process group's id, when it led one
  bool PipesEnded = false;  // through pipes: their end came soon after the program's
};

// How long after the program's end its pipes must have no writer left.
inline constexpr int kPipeEndMs = 2000;

// What a fake program inherited (its <pid>.state file): "own-session",
// "sid", "extra-fds", "fd0".."fd2", "SigIgn", "SigBlk".
struct FakeState {
  pid_t Pid = 0;
  QString Name;
  std::map<QString, QString> Values;
};

class Sandbox {
 public:
  Sandbox() {
    for (const char* d : {"bin", "log", "data", "config", "etc-xdg", "prog", "work"}) QDir(Root()).mkpath(d);
  }

  QString Root() const { return FDir.path(); }
  QString Path(const QString& rel) const { return Root() + u'/' + rel; }

  // A copy of the fake program at ARel (below the sandbox), made executable.
  QString AddFake(const QString& ARel) {
    const QString target = Path(ARel);
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile::remove(target);
    QFile::copy(QStringLiteral(QOR_BIN_DIR "/qor_fake_browser"), target);
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return target;
  }
  // A symbolic link at ALinkRel to ATargetRel.
  void Link(const QString& ALinkRel, const QString& ATargetRel) { QFile::link(Path(ATargetRel), Path(ALinkRel)); }

  void WriteFile(const QString& ARel, const QByteArray& ABytes) {
    QDir().mkpath(QFileInfo(Path(ARel)).absolutePath());
    QFile f(Path(ARel));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(ABytes);
  }

  // The variables the sandbox sets; everything else is as the test runs.
  std::map<QByteArray, QString> Variables() const {
    return {{"PATH", Path(QStringLiteral("bin"))},
            {"HOME", Root()},
            {"XDG_DATA_HOME", Path(QStringLiteral("data"))},
            {"XDG_DATA_DIRS", QStringLiteral(QOR_FIXTURES_DIR "/xdg/data")},
            {"XDG_CONFIG_HOME", Path(QStringLiteral("config"))},
            {"XDG_CONFIG_DIRS", Path(QStringLiteral("etc-xdg"))},
            {"XDG_CURRENT_DESKTOP", QString()},
            {"QOR_REGISTRY_FILE", Path(QStringLiteral("registry.reg"))},
            {"QOR_FAKE_LOG_DIR", Path(QStringLiteral("log"))}};
  }

  // Installs the fake browsers of the fixture desktop entries.
  void AddBrowsers() {
    AddFake(QStringLiteral("bin/fake-chrome"));
    AddFake(QStringLiteral("bin/fake-chromium"));
    AddFake(QStringLiteral("bin/fake edge"));
    AddFake(QStringLiteral("bin/fake-opera"));
    AddFake(QStringLiteral("bin/fake-epiphany"));
    // The Firefox programs lie beside their application.ini and are linked
    // into PATH, as installed packages do.
    AddFake(QStringLiteral("firefox/fake-firefox"));
    QFile::copy(QStringLiteral(QOR_FIXTURES_DIR "/runner/firefox/application.ini"), Path(QStringLiteral("firefox/application.ini")));
    Link(QStringLiteral("bin/fake-firefox"), QStringLiteral("firefox/fake-firefox"));
    AddFake(QStringLiteral("firefox-dev/fake-firefox-dev"));
    QFile::copy(QStringLiteral(QOR_FIXTURES_DIR "/runner/firefox-dev/application.ini"),
                Path(QStringLiteral("firefox-dev/application.ini")));
    Link(QStringLiteral("bin/fake-firefox-dev"), QStringLiteral("firefox-dev/fake-firefox-dev"));
  }

  // The default http handler in mimeapps.list.
  void SetDefaultBrowser(const QString& ADesktopIds) {
    WriteFile(QStringLiteral("config/mimeapps.list"),
              ("[Default Applications]\nx-scheme-handler/http=" + ADesktopIds + "\n").toUtf8());
  }

  // Waits until at least AExpected fake programs have reported (a long
  // while when they do not), then a little longer for any extra one; gives
  // them all, sorted.
  std::vector<Launch> Launches(size_t AExpected) const {
    testutil::WaitUntil([&] { return Count() >= AExpected; });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<Launch> launches;
    for (const QFileInfo& f : QDir(Path(QStringLiteral("log"))).entryInfoList({QStringLiteral("*.args")}, QDir::Files)) {
      QFile file(f.filePath());
      file.open(QIODevice::ReadOnly);
      QList<QByteArray> parts = file.readAll().split('\0');
      parts.removeLast();  // after the last zero
      Launch l;
      l.Cwd = QFile::decodeName(parts.value(0));
      l.Name = QFile::decodeName(parts.value(1));
      for (qsizetype i = 2; i < parts.size(); ++i) l.Args.append(QString::fromUtf8(parts[i]));
      launches.push_back(l);
    }
    std::sort(launches.begin(), launches.end());
    return launches;
  }

  // Runs a copy of QorVelko at prog/QorVelko (or ARel) in work/ with the
  // sandbox's variables, standard input at its end; kills it when it has not
  // ended in a long while. Its output and error output go to files, or with
  // AThroughPipes to pipes that are read while it runs and closed once it
  // has ended, as a program that started it would.
  // With AOwnGroup it leads a process group of its own, as a terminal's
  // job does; AVia (a program and its arguments) starts it, as nohup does.
  ProgramResult RunProgram(const QStringList& AArgs, const QString& ARel = QStringLiteral("prog/QorVelko"),
                           bool AThroughPipes = false, bool AOwnGroup = false, const QStringList& AVia = {}) {
    const QString program = Path(ARel);
    if (!QFileInfo::exists(program)) {
      QDir().mkpath(QFileInfo(program).absolutePath());
      QFile::copy(QStringLiteral(QOR_BIN_DIR "/QorVelko"), program);
      QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QString out = Path(QStringLiteral("stdout.txt")), err = Path(QStringLiteral("stderr.txt"));
    int outFd = -1, errFd = -1, outRead = -1, errRead = -1;
    if (AThroughPipes) {
      int o[2] = {-1, -1}, e[2] = {-1, -1};
      if (pipe2(o, O_CLOEXEC) == 0 && pipe2(e, O_CLOEXEC) == 0) {
        outRead = o[0], outFd = o[1], errRead = e[0], errFd = e[1];
        fcntl(outRead, F_SETFL, O_NONBLOCK);
        fcntl(errRead, F_SETFL, O_NONBLOCK);
      }
    } else {
      outFd = open(QFile::encodeName(out).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      errFd = open(QFile::encodeName(err).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
    platform::SpawnRequest request;
    request.Arguments = AVia + QStringList{program} + AArgs;
    request.NewProcessGroup = AOwnGroup;
    request.WorkingDirectory = Path(QStringLiteral("work"));
    request.StdOut = outFd;
    request.StdErr = errFd;
    for (char** e = environ; *e; ++e) {
      const QString line = QFile::decodeName(*e);
      if (!Variables().count(line.section(u'=', 0, 0).toUtf8())) request.Environment.append(line);
    }
    for (const auto& [name, value] : Variables()) {
      if (!value.isEmpty()) request.Environment.append(QString::fromUtf8(name) + u'=' + value);
    }
    ProgramResult result;
    const auto drain = [&] {
      for (auto [fd, bytes] : {std::pair{outRead, &result.Out}, std::pair{errRead, &result.Err}}) {
        char buffer[4096];
        ssize_t n = 0;
        while (fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0) bytes->append(buffer, n);
      }
    };
    pid_t pid = 0;
    const bool started = platform::SpawnProcess(request, pid) == 0;
    close(outFd);
    close(errFd);
    result.Pid = pid;
    if (started) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(testutil::kProgressMs);
      int code = -1;
      while (platform::PollChild(pid, false, code) == platform::ChildState::Running) {
        if (std::chrono::steady_clock::now() > until) {
          result.TimedOut = true;
          kill(pid, SIGKILL);
          platform::PollChild(pid, true, code);
          break;
        }
        drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      result.ExitCode = code;
    }
    if (AThroughPipes) {
      // A reader of the program's output meets its end soon after the
      // program's own: nothing it started holds the pipes.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPipeEndMs);
      for (;;) {
        drain();
        pollfd fds[2] = {{outRead, 0, 0}, {errRead, 0, 0}};
        poll(fds, 2, 0);
        result.PipesEnded = (fds[0].revents & POLLHUP) && (fds[1].revents & POLLHUP);
        if (result.PipesEnded || std::chrono::steady_clock::now() > until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (outRead >= 0) close(outRead);
      if (errRead >= 0) close(errRead);
      return result;
    }
    QFile o(out), e(err);
    o.open(QIODevice::ReadOnly);
    e.open(QIODevice::ReadOnly);
    result.Out = o.readAll();
    result.Err = e.readAll();
    return result;
  }

  // What every fake program that was started inherited.
  std::vector<FakeState> States() const {
    std::vector<FakeState> states;
    const QDir log(Path(QStringLiteral("log")));
    for (const QFileInfo& f : log.entryInfoList({QStringLiteral("*.state")}, QDir::Files)) {
      FakeState state;
      state.Pid = f.baseName().toInt();
      QFile args(log.filePath(f.baseName() + QStringLiteral(".args")));
      if (args.open(QIODevice::ReadOnly)) state.Name = QFile::decodeName(args.readAll().split('\0').value(1));
      QFile file(f.filePath());
      file.open(QIODevice::ReadOnly);
      for (const QByteArray& line : file.readAll().split('\n')) {
        const qsizetype cut = line.indexOf(line.startsWith("Sig") ? ':' : '=');
        if (cut > 0) state.Values[QString::fromUtf8(line.left(cut))] = QString::fromUtf8(line.mid(cut + 1)).trimmed();
      }
      states.push_back(state);
    }
    return states;
  }

  // What a lingering fake program recorded at its end ("failed=N"), or
  // nothing when it did not reach its end.
  QByteArray Lived(pid_t APid) const {
    QFile file(Path(QStringLiteral("log/%1.lived").arg(APid)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

 private:
  size_t Count() const {
    return static_cast<size_t>(QDir(Path(QStringLiteral("log"))).entryList({QStringLiteral("*.args")}, QDir::Files).size());
  }

  QTemporaryDir FDir;
};

// Sets the sandbox's variables in this process for the scope's life.
class SandboxScope {
 public:
  explicit SandboxScope(const Sandbox& ASandbox) {
    for (const auto& [name, value] : ASandbox.Variables()) {
      FSaved.emplace_back(name, qEnvironmentVariableIsSet(name.constData()) ? std::optional(qgetenv(name.constData()))
                                                                             : std::nullopt);
      if (value.isEmpty()) {
        qunsetenv(name.constData());
      } else {
        qputenv(name.constData(), QFile::encodeName(value));
      }
    }
  }
  ~SandboxScope() {
    for (const auto& [name, value] : FSaved) {
      if (value) {
        qputenv(name.constData(), *value);
      } else {
        qunsetenv(name.constData());
      }
    }
  }
  SandboxScope(const SandboxScope&) = delete;
  SandboxScope& operator=(const SandboxScope&) = delete;

 private:
  std::vector<std::pair<QByteArray, std::optional<QByteArray>>> FSaved;
};

}  // namespace qor::vk::testing
