// The live-preview program over a long editing session: the real
// QorPravikVcl previews a copy of the bundled example while the session
// alternates the two ways a user's edits reach it, a form file saved on disk
// and the unsaved form text sent as an editor-content message; each edit is
// one rebuild, awaited through the page's hot-reload counter.
// The peer is the program itself after its first 100 rebuilds: its resident
// memory then and after every further 100 rebuilds is printed, and the goal
// is that it stays flat, at most 5 MB more after 1,000 rebuilds.
//   bench_preview_memory [rebuilds] [program]
// Exits with 1 when the goal is missed, 2 when the session fails.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "livepreview/pk_controller.h"
#include "livepreview/pk_main.h"
#include "platform/process.h"
#include "platform/window_messages.h"

namespace {

using namespace qor;

constexpr int kWarmUp = 100;
constexpr double kGoalMB = 5.0;

[[noreturn]] void Fail(const char* AWhat, const QString& ADetail = QString()) {
  std::fprintf(stderr, "%s %s\n", AWhat, qPrintable(ADetail));
  std::exit(2);
}

QByteArray Read(const QString& AFileName) {
  QFile file(AFileName);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Write(const QString& AFileName, const QByteArray& ABytes) {
  QDir().mkpath(QFileInfo(AFileName).path());
  QFile file(AFileName);
  if (!file.open(QIODevice::WriteOnly) || file.write(ABytes) != ABytes.size()) Fail("cannot write", AFileName);
}

// Saves the file as an editor does, whole and with its date: written aside,
// dated, then moved over the old one, so that the program never sees a
// half-written file or a date that changes twice.
void Save(const QString& AFileName, const QByteArray& ABytes, const QDateTime& ADate) {
  const QString aside = AFileName + QStringLiteral(".saving");
  Write(aside, ABytes);
  QFile file(aside);
  if (!file.open(QIODevice::ReadWrite) || !file.setFileTime(ADate, QFileDevice::FileModificationTime)) {
    Fail("cannot date", aside);
  }
  file.close();
  if (::rename(QFile::encodeName(aside).constData(), QFile::encodeName(AFileName).constData()) != 0) {
    Fail("cannot save", AFileName);
  }
}

// Resident memory of the process in MB.
double ResidentMB(pid_t APid) {
  const QByteArray status = Read(QStringLiteral("/proc/%1/status").arg(APid));
  const qsizetype at = status.indexOf("VmRSS:");
  if (at < 0) Fail("no resident size of the program");
  return status.mid(at + 6, status.indexOf('\n', at) - at - 6).trimmed().split(' ').first().toDouble() / 1024.0;
}

// The number of builds the page's counter holds.
int Builds(const QString& AOutputDir) {
  const QByteArray text = Read(AOutputDir + QStringLiteral("/QorHotreloadVersion.json"));
  const nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (!value.is_object() || !value.contains("version") || !value["version"].is_string()) return 0;
  return std::atoi(value["version"].get<std::string>().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int rebuilds = argc > 1 ? std::atoi(argv[1]) : 1000;
  const QString program = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(QOR_BIN_DIR "/QorPravikVcl");
  if (rebuilds < kWarmUp) Fail("at least", QString::number(kWarmUp));

  // A private world: the example project, a registry file of our own, no
  // configuration of the machine's user; the browser the first build opens
  // is a program that does nothing.
  QTemporaryDir dir;
  const QString root = dir.path();
  for (const char* d : {"home", "config", "data", "run"}) QDir(root).mkpath(QString::fromLatin1(d));
  QFile::setPermissions(root + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QString from = QStringLiteral(QOR_FIXTURES_DIR "/livepreview/Project1");
  const QString project = root + QStringLiteral("/proj");
  QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString file = it.next();
    Write(project + file.mid(from.size()), Read(file));
  }
  Write(root + QStringLiteral("/registry.reg"),
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\QorSoftware\\Qor Vantle]\r\n"
        "\"LibraryPaths\"=\"" QOR_FIXTURES_DIR "/rtl\"\r\n"
        "\"Browser\"=dword:00000003\r\n\r\n"
        "[HKEY_CLASSES_ROOT\\ChromeHTML\\shell\\open\\command]\r\n"
        "@=\"\\\"/bin/true\\\" %1\"\r\n");
  qputenv("HOME", QFile::encodeName(root + QStringLiteral("/home")));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/config")));
  qputenv("XDG_CONFIG_DIRS", QFile::encodeName(root + QStringLiteral("/config")));
  qputenv("XDG_DATA_HOME", QFile::encodeName(root + QStringLiteral("/data")));
  qputenv("XDG_DATA_DIRS", QFile::encodeName(root + QStringLiteral("/data")));
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root + QStringLiteral("/run")));
  qputenv("TMPDIR", QFile::encodeName(root));
  qputenv("QOR_REGISTRY_FILE", QFile::encodeName(root + QStringLiteral("/registry.reg")));
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qunsetenv("PAS2JS_OPTS");

  const QString dpr = project + QStringLiteral("/Project1.dpr");
  const QString dfm = project + QStringLiteral("/Unit1.dfm");
  const QString out = project + QStringLiteral("/out-Unit1");
  const QByteArray form = Read(dfm);
  if (!form.contains("Caption = 'Form1'")) Fail("the example's form has no caption", dfm);

  platform::SpawnRequest request;
  request.Arguments = {program, QStringLiteral("-projectfile"), dpr, QStringLiteral("-unit"), QStringLiteral("Unit1"),
                       QStringLiteral("-noexecute")};
  // The program's own complaints about the offscreen platform are no result.
  const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  request.StdOut = quiet;
  request.StdErr = quiet;
  pid_t pid = 0;
  if (platform::SpawnProcess(request, pid) != 0) Fail("cannot start", program);
  ::close(quiet);
  struct Stop {
    pid_t Pid;
    ~Stop() {
      kill(Pid, SIGKILL);
      int code = 0;
      platform::PollChild(Pid, true, code);
    }
  } stop{pid};
  std::optional<platform::WindowHandle> window;
  for (int i = 0; i < 1000 && !window; ++i) {
    window = platform::FindWindow(pk::QorPkMainWindowClass);
    if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!window) Fail("the program's window did not appear");

  // The session's clock: every edit one second later than the one before,
  // ahead of the real clock, so that each is newer than the saved file.
  const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(60);
  const auto editorContent = [&](const QString& AFileName, const QByteArray& AText, const QDateTime& ADate) {
    nlohmann::json object = nlohmann::json::object();
    object[AFileName.toStdString()] = {ADate.toString(QStringLiteral("M/d/yyyy H:mm:ss")).toStdString(),
                                       AText.toStdString()};
    return QByteArray::fromStdString(object.dump());
  };
  const auto send = [&](const QByteArray& AJSON) {
    platform::SendMessage(*window, {platform::WM_COPYDATA, pk::CopyDataEditorContent, AJSON}, 10000);
  };
  const auto awaitBuild = [&](int ABuild) {
    QElapsedTimer waited;
    waited.start();
    while (Builds(out) < ABuild) {
      if (waited.elapsed() > 60000) Fail("no build", QString::number(ABuild));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };

  // The first build, from an editor-content message naming no file.
  send("{}");
  awaitBuild(1);
  std::printf("after the first build: %.1f MB\n", ResidentMB(pid));

  QElapsedTimer timer;
  timer.start();
  double warm = 0;
  QByteArray caption;
  for (int round = 1; round <= rebuilds; ++round) {
    caption = "Edit " + QByteArray::number(round);
    const QByteArray text = QByteArray(form).replace("Caption = 'Form1'", "Caption = '" + caption + "'");
    const QDateTime date = start.addSecs(round);
    if (round % 2 == 1) {
      // Saved on disk; the editor holds nothing unsaved any more.
      Save(dfm, text, date);
      send("{}");
    } else {
      send(editorContent(dfm, text, date));
    }
    awaitBuild(round + 1);
    if (round % 100 == 0 && round < rebuilds) {
      const double mb = ResidentMB(pid);
      if (round == kWarmUp) warm = mb;
      std::printf("after %d rebuilds: %.1f MB (%.0f ms a rebuild)\n", round, mb,
                  static_cast<double>(timer.elapsed()) / round);
    }
  }
  // The last edit reached the page's script.
  if (!Read(out + QStringLiteral("/Unit1.js")).contains(caption)) Fail("the last edit is not in the script");
  const double end = ResidentMB(pid);
  const double growth = end - warm;
  std::printf("after %d rebuilds: %.1f MB, %.1f MB more than after %d (%.2fx; %.1f KB a rebuild); goal at most "
              "%.0f MB more\n",
              rebuilds, end, growth, kWarmUp, end / warm, growth * 1024 / (rebuilds - kWarmUp), kGoalMB);
  platform::SendMessage(*window, {platform::WM_QUIT, 0, QByteArray()}, 10000);
  return growth <= kGoalMB ? 0 : 1;
}
