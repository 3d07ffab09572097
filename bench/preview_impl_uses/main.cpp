// What the preview's keeping of the implementation's uses clause costs. A
// project of 30 form units (40 components each, handlers with real code)
// and a data module, whose form units use the main form, the data module
// and a large code unit found only on the library path in their
// implementation parts, and whose main form uses every form there. Either
// every form names an action of the data module and (but the main form) one
// of the main form, so that every form keeps its clause (the worst case),
// or one form in five does, as real projects. Its peer is the same project without those values and clauses,
// which is what the preview compiled before it kept them. Measured in one run,
// in both script layouts (one script per unit, and all in one): the first
// preview build and the median rebuild after one form file changed, in
// processor time of the process (the compiler library runs in it), which
// other work on the machine does not change. Prints the figures and the
// ratios; a measurement, with no goal to miss.
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/common/median.h"
#include "bench/common/cpu_clock.h"
#include "bench/common/preview_world.h"
#include "livepreview/pk_work.h"
#include "livepreview/pk_work_cache.h"

namespace {

using bench::Median;

using namespace qor;

constexpr int kForms = 30;
constexpr int kRounds = 3;
// Every how many forms one names objects through others: all of them (the
// worst case), or one in five, as in real projects.
int gEvery = 1;

using bench::Read;
using bench::Write;

QByteArray Name(int AIndex) { return QByteArray::number(AIndex).rightJustified(2, '0'); }

// A form unit with an event handler of real code; with AImplUses, its
// implementation uses the main form (or, for the main form, every form),
// the data module and the library unit, and its buttons name the actions.
void WriteFormUnit(const QString& ADir, int AIndex, bool AImplUses, const QByteArray& ACaption) {
  const QByteArray n = Name(AIndex);
  constexpr int kComponents = 40;
  QByteArray pas = "unit Unit" + n + ";\r\n\r\ninterface\r\n\r\nuses\r\n  System.SysUtils, System.Classes, "
                   "Vcl.Controls, Vcl.Forms, Vcl.StdCtrls;\r\n\r\ntype\r\n  TForm" + n + " = class(TWebForm)\r\n";
  for (int c = 0; c < kComponents; ++c) {
    const QByteArray k = QByteArray::number(c);
    pas += "    WebLabel" + k + ": TWebLabel;\r\n    WebButton" + k + ": TWebButton;\r\n";
  }
  if (AIndex == 1) pas += "    actSave: TBasicAction;\r\n";
  pas += "    procedure WebButtonClick(Sender: TObject);\r\n  end;\r\n\r\nvar\r\n  Form" + n + ": TForm" + n +
         ";\r\n\r\nimplementation\r\n\r\n";
  if (AImplUses) {
    pas += "uses\r\n  UData, LibCode";
    if (AIndex == 1) {
      for (int i = 2; i <= kForms; ++i) pas += ", Unit" + Name(i);
    } else {
      pas += ", Unit01";
    }
    pas += ";\r\n\r\n";
  }
  pas += "{$R *.dfm}\r\n\r\nprocedure TForm" + n + ".WebButtonClick(Sender: TObject);\r\nbegin\r\n";
  for (int c = 0; c < kComponents; ++c)
    pas += "  WebLabel" + QByteArray::number(c) + ".Caption := 'Clicked " + QByteArray::number(c) + "';\r\n";
  pas += "end;\r\n\r\nend.\r\n";
  QByteArray dfm = "object Form" + n + ": TForm" + n + "\r\n  Caption = '" + ACaption + "'\r\n";
  for (int c = 0; c < kComponents; ++c) {
    const QByteArray k = QByteArray::number(c);
    dfm += "  object WebLabel" + k + ": TWebLabel\r\n    Left = 16\r\n    Top = " + QByteArray::number(16 + c) +
           "\r\n    Caption = 'Label " + k + "'\r\n  end\r\n";
    dfm += "  object WebButton" + k + ": TWebButton\r\n    Left = 160\r\n    Caption = 'Button " + k +
           "'\r\n    OnClick = WebButtonClick\r\n";
    const bool names = AImplUses && AIndex % gEvery == 0;
    if (names && c == 0) dfm += "    Action = DataModule1.actData\r\n";
    if (names && c == 1 && AIndex != 1) dfm += "    Action = Form01.actSave\r\n";
    dfm += "  end\r\n";
  }
  if (AIndex == 1) dfm += "  object actSave: TBasicAction\r\n    Caption = 'Save'\r\n  end\r\n";
  dfm += "end\r\n";
  Write(ADir + "/Unit" + n + ".pas", pas);
  Write(ADir + "/Unit" + n + ".dfm", dfm);
}

// A large unit of plain code, on the library path only.
void WriteLibraryUnit(const QString& ADir) {
  constexpr int kFunctions = 2000;
  QByteArray pas = "unit LibCode;\r\n\r\ninterface\r\n\r\nuses\r\n  SysUtils;\r\n\r\n";
  for (int f = 0; f < kFunctions; ++f) pas += "function Calc" + QByteArray::number(f) + "(A: Integer): string;\r\n";
  pas += "\r\nimplementation\r\n\r\n";
  for (int f = 0; f < kFunctions; ++f) {
    const QByteArray k = QByteArray::number(f);
    pas += "function Calc" + k + "(A: Integer): string;\r\nbegin\r\n  if A > " + k +
           " then\r\n    Result := IntToStr(A)\r\n  else\r\n    Result := 'small';\r\nend;\r\n\r\n";
  }
  pas += "end.\r\n";
  Write(ADir + "/libcode.pas", pas);
}

void WriteProject(const QString& ADir, bool AImplUses, bool ASingleScript) {
  QList<bench::ProjectUnit> units;
  for (int i = 1; i <= kForms; ++i) {
    units.append(bench::ProjectUnit{"Unit" + Name(i), "Form" + Name(i)});
    WriteFormUnit(ADir, i, AImplUses, "Form " + Name(i));
  }
  units.append(bench::ProjectUnit{"UData", "DataModule1"});
  Write(ADir + "/UData.pas",
        "unit UData;\r\n\r\ninterface\r\n\r\nuses\r\n  System.Classes, Vcl.Forms;\r\n\r\ntype\r\n"
        "  TDataModule1 = class(TWebDataModule)\r\n    actData: TBasicAction;\r\n  end;\r\n\r\nvar\r\n"
        "  DataModule1: TDataModule1;\r\n\r\nimplementation\r\n\r\n{$R *.dfm}\r\n\r\nend.\r\n");
  Write(ADir + "/UData.dfm",
        "object DataModule1: TDataModule1\r\n  object actData: TBasicAction\r\n    Caption = 'Data'\r\n"
        "  end\r\nend\r\n");
  bench::WriteProjectFiles(ADir, units);
  if (ASingleScript) {
    QByteArray dproj = Read(ADir + "/Project1.dproj");
    dproj.replace("<QorWebSingleJS>1</QorWebSingleJS>", "<QorWebSingleJS>2</QorWebSingleJS>");
    Write(ADir + "/Project1.dproj", dproj);
  }
}

struct Figures {
  double First = 0;
  double Rebuild = 0;
};

// The first preview build of the main form and the median rebuild after a
// change of another form's file.
Figures Measure(const QString& AProject, bool AImplUses) {
  const QString dpr = AProject + "/Project1.dpr";
  pk::TQorPkFileDict files;
  const pk::TQorPkContentDict contents;
  pk::TQorPkBuildCache cache;
  QStringList log;
  const auto build = [&] {
    web::TQorBrowserEnum browser = web::TQorBrowserEnum::tbnNull;
    log.clear();
    if (!pk::TQorPkWork::Class.Execute(dpr, QStringLiteral("Unit01"), false, files, contents, browser,
                                       [&log](const QString& ALine) { log << ALine; }, {}, &cache)) {
      std::fprintf(stderr, "preview build failed:\n%s\n", qPrintable(log.join(u'\n')));
      std::exit(2);
    }
  };
  const auto seconds = [](bench::CpuClock::time_point AStart) {
    return std::chrono::duration<double>(bench::CpuClock::now() - AStart).count();
  };
  auto start = bench::CpuClock::now();
  build();
  Figures figures;
  figures.First = seconds(start);
  std::vector<double> rebuilds;
  for (int round = 1; round <= kRounds; ++round) {
    WriteFormUnit(AProject, kForms, AImplUses, "Round " + QByteArray::number(round));
    start = bench::CpuClock::now();
    build();
    rebuilds.push_back(seconds(start));
  }
  figures.Rebuild = Median(rebuilds);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  QTemporaryDir dir;
  const QString root = dir.path();
  WriteLibraryUnit(root + "/lib");
  bench::UsePrivateWorld(root, QStringLiteral(QOR_FIXTURES_DIR "/rtl;") + root + "/lib");
  for (const int every : {1, 5}) {
    gEvery = every;
    const char* share = every == 1 ? "every form names objects of others" : "one form in five does";
    for (const bool single : {false, true}) {
      const char* layout = single ? "one script" : "a script per unit";
      Figures with, without;
      for (const bool implUses : {true, false}) {
        const QString project = root + (single ? "/single" : "/units") + (implUses ? "-with" : "-without") +
                                QString::number(every);
        WriteProject(project, implUses, single);
        (implUses ? with : without) = Measure(project, implUses);
      }
      std::printf("%s, %s: first build %.3f s with the clauses, %.3f s without (%.2fx); rebuild %.3f s with, "
                  "%.3f s without (%.2fx)\n",
                  share, layout, with.First, without.First, with.First / without.First, with.Rebuild,
                  without.Rebuild, with.Rebuild / without.Rebuild);
    }
  }
  return 0;
}
