// The live-preview program's memory over a long editing session: the real
// QorPravikVcl previews the main form of a generated project shaped like a
// big real one (34 form units; the main form's file about 1.6 MB of nested
// panels, lists and pictures) while the session alternates the two ways a
// user's edits reach it, the form file saved on disk and the unsaved form
// text sent as an editor-content message; each edit is one rebuild, awaited
// through the page's hot-reload counter. Then every rebuild also swaps the
// compiler library between two copies of it (the tool options' install
// folder changes, so the program lets one go and loads the other).
// The peer is the program itself after its first 100 rebuilds: its resident
// memory then and after every further 100 is printed, and the goal is that
// it stays flat, at most 5 MB more after all the rebuilds; the swaps are
// measured the same way against the program after their first 10.
//   bench_preview_memory [rebuilds] [swaps] [example]
// `example` previews the bundled example instead of the generated project.
// QOR_BENCH_PROGRAMS names another build's folder to measure.
// Exits with 1 when a goal is missed, 2 when the session fails.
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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "bench/common/preview_world.h"
#include "bench/common/web_servers.h"
#include "livepreview/pk_main.h"
#include "platform/process.h"
#include "platform/window_messages.h"

namespace {

using namespace qor;
using bench::Read;
using bench::Write;

constexpr int kWarmUp = 100;
constexpr int kSwapWarmUp = 10;
constexpr double kGoalMB = 5.0;

// The program measured, ended on every way out.
pid_t gProgram = 0;

void StopProgram() {
  if (gProgram <= 0) return;
  kill(gProgram, SIGKILL);
  int code = 0;
  platform::PollChild(gProgram, true, code);
  gProgram = 0;
}

[[noreturn]] void Fail(const char* AWhat, const QString& ADetail = QString()) {
  std::fprintf(stderr, "%s %s\n", AWhat, qPrintable(ADetail));
  StopProgram();
  std::exit(2);
}

// --- The generated project ---------------------------------------------------

// How big a form is: panels in panels, each with a label, an edit and a
// button; the innermost ones also hold a list and a picture.
struct FormShape {
  int Panels;     // on the form
  int Branches;   // panels in each panel above the innermost
  int Depth;      // panels in panels, the outermost counted
  int Items;      // in each list
  int PictureBytes;
};

constexpr int kForms = 34;
constexpr FormShape kMainForm{8, 3, 3, 100, 6400};
constexpr FormShape kOtherForm{2, 3, 2, 20, 1500};

// A form file written component by component, and the fields its unit
// declares for them.
class FormText {
 public:
  FormText(const QByteArray& AForm, const QByteArray& ACaption) {
    Line("object " + AForm + ": T" + AForm);
    ++FDepth;
    for (const char* p : {"Left = 0", "Top = 0", "Width = 1024", "Height = 768"}) Line(p);
    Line("Caption = '" + ACaption + "'");
  }
  void Open(const QByteArray& AClass, int ALeft, int ATop, int AWidth, int AHeight) {
    const QByteArray name = AClass.mid(1) + QByteArray::number(++FCount);
    FFields += "    " + name + ": " + AClass + ";\r\n";
    Line("object " + name + ": " + AClass);
    ++FDepth;
    Line("Left = " + QByteArray::number(ALeft));
    Line("Top = " + QByteArray::number(ATop));
    Line("Width = " + QByteArray::number(AWidth));
    Line("Height = " + QByteArray::number(AHeight));
  }
  void Line(const QByteArray& AText) { FDfm += Indent() + AText + "\r\n"; }
  void Lines(const QByteArray& AIndentedLines) { FDfm += AIndentedLines; }
  void Close() {
    --FDepth;
    Line("end");
  }
  QByteArray Indent() const { return QByteArray(2 * FDepth, ' '); }
  int Count() const { return FCount; }
  QByteArray Dfm() const { return FDfm + "end\r\n"; }
  const QByteArray& Fields() const { return FFields; }

 private:
  QByteArray FDfm;
  QByteArray FFields;
  int FDepth = 0;
  int FCount = 0;
};

void Panel(FormText& AText, const FormShape& AShape, int ALevel, int AIndex) {
  AText.Open("TWebPanel", 8 + AIndex * 16, 8 + AIndex * 16, 400 >> ALevel, 300 >> ALevel);
  const QByteArray k = QByteArray::number(AText.Count());
  AText.Line("Caption = 'Panel " + k + "'");
  AText.Open("TWebLabel", 8, 8, 120, 13);
  AText.Line("Caption = 'Name of the field " + k + "'");
  AText.Close();
  AText.Open("TWebEdit", 136, 8, 120, 21);
  AText.Line("Text = 'Value " + k + "'");
  AText.Line("TabOrder = 0");
  AText.Close();
  AText.Open("TWebButton", 264, 8, 75, 25);
  AText.Line("Caption = 'Apply " + k + "'");
  AText.Line("TabOrder = 1");
  AText.Line("OnClick = WebButtonClick");
  AText.Close();
  if (ALevel < AShape.Depth) {
    for (int b = 0; b < AShape.Branches; ++b) Panel(AText, AShape, ALevel + 1, b);
  } else {
    AText.Open("TWebListBox", 8, 40, 200, 120);
    AText.Line("Items.Strings = (");
    for (int i = 0; i < AShape.Items; ++i) {
      AText.Line("  'Item " + QByteArray::number(i) + " of list " + k + ", as long as the texts of a list are'" +
                 (i + 1 < AShape.Items ? "" : ")"));
    }
    AText.Line("TabOrder = 2");
    AText.Close();
    AText.Open("TWebImageControl", 216, 40, 64, 64);
    AText.Lines(bench::PictureProperty(static_cast<quint32>(AText.Count()), AShape.PictureBytes, AText.Indent()));
    AText.Close();
  }
  AText.Close();
}

// A form unit with its form file.
void WriteFormUnit(const QString& ADir, const QByteArray& AUnit, const QByteArray& AForm, const FormShape& AShape) {
  FormText text(AForm, AForm);
  for (int p = 0; p < AShape.Panels; ++p) Panel(text, AShape, 1, p);
  Write(ADir + "/" + AUnit + ".dfm", text.Dfm());
  Write(ADir + "/" + AUnit + ".pas",
        "unit " + AUnit + ";\r\n\r\ninterface\r\n\r\nuses\r\n  System.SysUtils, System.Classes, Vcl.Controls, "
        "Vcl.Forms, Vcl.StdCtrls, Vcl.ExtCtrls;\r\n\r\ntype\r\n  T" + AForm + " = class(TWebForm)\r\n" +
            text.Fields() +
            "    procedure WebButtonClick(Sender: TObject);\r\n  private\r\n    FClicks: Integer;\r\n  end;\r\n\r\n"
            "var\r\n  " + AForm + ": T" + AForm + ";\r\n\r\nimplementation\r\n\r\n{$R *.dfm}\r\n\r\n"
            "procedure T" + AForm + ".WebButtonClick(Sender: TObject);\r\nbegin\r\n  Inc(FClicks);\r\nend;\r\n\r\n"
            "end.\r\n");
}

void WriteBigProject(const QString& ADir) {
  QList<bench::ProjectUnit> units;
  for (int i = 1; i <= kForms; ++i) {
    const QByteArray n = QByteArray::number(i);
    units.append({"Unit" + n, "Form" + n});
    WriteFormUnit(ADir, "Unit" + n, "Form" + n, i == 1 ? kMainForm : kOtherForm);
  }
  bench::WriteProjectFiles(ADir, units);
  bench::WriteExtCtrlsUnit(ADir);
}

void CopyExample(const QString& ADir) {
  const QString from = QStringLiteral(QOR_FIXTURES_DIR "/livepreview/Project1");
  QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString file = it.next();
    Write(ADir + file.mid(from.size()), Read(file));
  }
}

// --- The session -------------------------------------------------------------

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
  const int swaps = argc > 2 ? std::atoi(argv[2]) : 200;
  const bool example = argc > 3 && std::strcmp(argv[3], "example") == 0;
  const QString bin = benchweb::ProgramsFolder();
  const QString program = bin + QStringLiteral("/QorPravikVcl");
  if (rebuilds < kWarmUp) Fail("rebuilds: at least", QString::number(kWarmUp));
  if (swaps != 0 && swaps <= kSwapWarmUp) Fail("swaps: none or more than", QString::number(kSwapWarmUp));

  // A private world: the project, a registry file of our own, no
  // configuration of the machine's user; the browser the first build opens
  // is a program that does nothing. Two install folders hold a copy of the
  // compiler library each, for the swaps.
  QTemporaryDir dir;
  const QString root = dir.path();
  for (const char* d : {"home", "config", "data", "run"}) QDir(root).mkpath(QString::fromLatin1(d));
  QFile::setPermissions(root + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QString project = root + QStringLiteral("/proj");
  if (example) {
    CopyExample(project);
  } else {
    WriteBigProject(project);
  }
  const QStringList installs = {root + QStringLiteral("/install-a"), root + QStringLiteral("/install-b")};
  const QString library = QStringLiteral("/Bin/Win32/libpas2js.dll");
  for (const QString& install : installs) Write(install + library, Read(bin + QStringLiteral("/libpas2js.so")));
  const auto writeRegistry = [&](const QString& AInstallDir) {
    QByteArray options = "\"LibraryPaths\"=\"" QOR_FIXTURES_DIR "/rtl\"\r\n\"Browser\"=dword:00000003\r\n";
    if (!AInstallDir.isEmpty()) options += "\"InstallDir\"=\"" + AInstallDir.toUtf8() + "\"\r\n";
    Write(root + QStringLiteral("/registry.reg"),
          bench::RegistryFile(options, "[HKEY_CLASSES_ROOT\\ChromeHTML\\shell\\open\\command]\r\n"
                                       "@=\"\\\"/bin/true\\\" %1\"\r\n"));
  };
  writeRegistry(QString());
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
  if (!form.contains("Caption = 'Form1'")) Fail("the main form has no caption", dfm);
  qint64 bytes = 0;
  for (const QFileInfo& f : QDir(project).entryInfoList(QDir::Files)) bytes += f.size();
  std::printf("project: %lld files, %.2f MB; the main form's file %.2f MB\n",
              static_cast<long long>(QDir(project).entryList(QDir::Files).size()), bytes / 1048576.0,
              form.size() / 1048576.0);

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
  gProgram = pid;
  struct Stop {
    ~Stop() { StopProgram(); }
  } stop;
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
  int builds = 0;
  const auto awaitBuild = [&] {
    ++builds;
    QElapsedTimer waited;
    waited.start();
    while (Builds(out) < builds) {
      if (waited.elapsed() > 120000) Fail("no build", QString::number(builds));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  QByteArray caption;
  // One edit, one rebuild: odd edits saved on disk (the editor then holds
  // nothing unsaved), even ones sent as editor content.
  const auto edit = [&](int AEdit) {
    caption = "Edit " + QByteArray::number(AEdit);
    const QByteArray text = QByteArray(form).replace("Caption = 'Form1'", "Caption = '" + caption + "'");
    const QDateTime date = start.addSecs(AEdit);
    if (AEdit % 2 == 1) {
      Save(dfm, text, date);
      send("{}");
    } else {
      send(editorContent(dfm, text, date));
    }
    awaitBuild();
  };

  // The first build, from an editor-content message naming no file.
  QElapsedTimer timer;
  timer.start();
  send("{}");
  awaitBuild();
  std::printf("after the first build (%.1f s): %.1f MB\n", timer.elapsed() / 1000.0, ResidentMB(pid));

  timer.restart();
  double warm = 0;
  for (int round = 1; round <= rebuilds; ++round) {
    edit(round);
    if (round % 100 == 0) {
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
              rebuilds, end, growth, kWarmUp, end / warm, growth * 1024 / std::max(1, rebuilds - kWarmUp), kGoalMB);

  // The swaps: each rebuild with the other library. The program's mappings
  // show which library it holds, and that the other one is gone.
  double swapGrowth = 0;
  if (swaps > 0) {
    const auto holds = [&](const QString& AInstall) {
      return Read(QStringLiteral("/proc/%1/maps").arg(pid)).contains(QFile::encodeName(AInstall + library));
    };
    double swapWarm = 0;
    for (int swap = 1; swap <= swaps; ++swap) {
      const QString& install = installs[swap % 2];
      writeRegistry(install);
      edit(rebuilds + swap);
      if (!holds(install) || holds(installs[(swap + 1) % 2])) Fail("the library was not swapped", install);
      if (swap == kSwapWarmUp) swapWarm = ResidentMB(pid);
      if (swap % 50 == 0 && swap < swaps) std::printf("after %d swaps: %.1f MB\n", swap, ResidentMB(pid));
    }
    const double swapEnd = ResidentMB(pid);
    swapGrowth = swapEnd - swapWarm;
    std::printf("after %d swaps: %.1f MB, %.1f MB more than after %d (%.1f KB a swap); goal at most %.0f MB more\n",
                swaps, swapEnd, swapGrowth, kSwapWarmUp, swapGrowth * 1024 / (swaps - kSwapWarmUp), kGoalMB);
  }
  platform::SendMessage(*window, {platform::WM_QUIT, 0, QByteArray()}, 10000);
  return growth <= kGoalMB && swapGrowth <= kGoalMB ? 0 : 1;
}
