// The live preview's rebuild after one form-file change, in a generated
// project of 50 units (half form units with big forms, half plain code;
// about 6 MB), measured in one run against two peers:
// - the bare library compile of the same generated sources, which the
//   library reads from disk, after the same one-unit change (goal: the
//   rebuild takes at most 1.15 times as long);
// - the conversion of units within that rebuild, checks of what changed
//   included (goal: at most 10% of the rebuild).
// Prints the figures of each round and the medians; exits with 1 when a goal
// is missed.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "compiler/pas2js_nonide.h"
#include "compiler/work.h"
#include "bench/common/median.h"
#include "bench/common/preview_world.h"
#include "livepreview/pk_work.h"
#include "livepreview/pk_work_cache.h"
#include "preprocessor/execute_dpr.h"

namespace {

using bench::Median;

using namespace qor;

// Name pads the index to two digits, so 7 gives "07" and 50 gives "50"; file, unit and form names
// are all built from it.
constexpr int kUnits = 50;
constexpr int kRounds = 3;

using bench::Read;
using bench::Write;

QByteArray Name(int AIndex) { return QByteArray::number(AIndex).rightJustified(2, '0'); }
// Odd indices are form units, so indices 1 to 50 give 25 form units and 25 code units; the rounds
// change unit 49 (kUnits - 1), which is odd and so has a form file.
bool IsForm(int AIndex) { return AIndex % 2 == 1; }

// A form unit: the class with its components, handlers with real code, and
// a form file of many components with string lists.
void WriteFormUnit(const QString& ADir, int AIndex, const QByteArray& ACaption) {
  // Each form unit declares 40 components of each of three kinds, and the form file below gives
  // each field an object of the same name.
  const QByteArray n = Name(AIndex);
  constexpr int kComponents = 40;
  QByteArray pas = "unit Unit" + n + ";\r\n\r\ninterface\r\n\r\nuses\r\n  System.SysUtils, System.Classes, "
                   "Vcl.Controls, Vcl.Forms, Vcl.StdCtrls;\r\n\r\ntype\r\n  TForm" + n + " = class(TWebForm)\r\n";
  for (int c = 0; c < kComponents; ++c) {
    const QByteArray k = QByteArray::number(c);
    pas += "    WebLabel" + k + ": TWebLabel;\r\n    WebButton" + k + ": TWebButton;\r\n    WebListBox" + k +
           ": TWebListBox;\r\n";
  }
  pas += "    procedure WebButtonClick(Sender: TObject);\r\n  private\r\n    FClicks: Integer;\r\n  end;\r\n\r\n"
         "var\r\n  Form" + n + ": TForm" + n + ";\r\n\r\nimplementation\r\n\r\n{$R *.dfm}\r\n\r\n";
  pas += "procedure TForm" + n + ".WebButtonClick(Sender: TObject);\r\nbegin\r\n  Inc(FClicks);\r\n";
  // 160 statements that cycle over the 40 labels (c % kComponents), so label 0 is set at
  // thresholds 0, 40, 80 and 120; this gives the unit code to translate, not only declarations.
  for (int c = 0; c < kComponents * 4; ++c) {
    const QByteArray k = QByteArray::number(c % kComponents);
    pas += "  { keep the label in step with the clicks }\r\n  if FClicks > " + QByteArray::number(c) +
           " then\r\n    WebLabel" + k + ".Caption := 'Clicked ' + IntToStr(FClicks);\r\n";
  }
  pas += "end;\r\n\r\nend.\r\n";
  // ACaption is the only input that differs between calls for the same index, so a round's rewrite
  // changes one property of an otherwise identical form file.
  QByteArray dfm = "object Form" + n + ": TForm" + n + "\r\n  Left = 0\r\n  Top = 0\r\n  Width = 640\r\n"
                   "  Height = 480\r\n  Caption = '" + ACaption + "'\r\n";
  for (int c = 0; c < kComponents; ++c) {
    const QByteArray k = QByteArray::number(c);
    dfm += "  object WebLabel" + k + ": TWebLabel\r\n    Left = 16\r\n    Top = " + QByteArray::number(16 + c) +
           "\r\n    Width = 120\r\n    Height = 13\r\n    Caption = 'Label " + k + "'\r\n  end\r\n";
    dfm += "  object WebButton" + k + ": TWebButton\r\n    Left = 160\r\n    Top = " + QByteArray::number(16 + c) +
           "\r\n    Width = 96\r\n    Height = 25\r\n    Caption = 'Button " + k +
           "'\r\n    TabOrder = 0\r\n    OnClick = WebButtonClick\r\n  end\r\n";
    dfm += "  object WebListBox" + k + ": TWebListBox\r\n    Left = 300\r\n    Top = " +
           QByteArray::number(16 + c) + "\r\n    Width = 121\r\n    Height = 97\r\n    Items.Strings = (\r\n";
    // Twelve items plus 'last' make 13 strings per list box, 520 per form file over the 40 list
    // boxes.
    for (int i = 0; i < 12; ++i) dfm += "      'Item " + QByteArray::number(i) + " of list " + k + "'\r\n";
    dfm += "      'last')\r\n    TabOrder = 1\r\n  end\r\n";
  }
  dfm += "end\r\n";
  Write(ADir + "/Unit" + n + ".pas", pas);
  Write(ADir + "/Unit" + n + ".dfm", dfm);
}

// A unit of plain code that the preview compiles whole.
void WriteCodeUnit(const QString& ADir, int AIndex) {
  const QByteArray n = Name(AIndex);
  // 900 functions, each declared in the interface and defined in the implementation; the rounds
  // never rewrite these units.
  constexpr int kFunctions = 900;
  QByteArray pas = "unit Unit" + n + ";\r\n\r\ninterface\r\n\r\nuses\r\n  System.SysUtils;\r\n\r\n";
  for (int f = 0; f < kFunctions; ++f) pas += "function Calc" + n + "_" + QByteArray::number(f) + "(A: Integer): string;\r\n";
  pas += "\r\nimplementation\r\n\r\n";
  for (int f = 0; f < kFunctions; ++f) {
    const QByteArray k = QByteArray::number(f);
    pas += "// Adds the unit's share to the value.\r\nfunction Calc" + n + "_" + k +
           "(A: Integer): string;\r\nvar\r\n  B: Integer;\r\nbegin\r\n  B := A * " + k + " + " + n +
           ";\r\n  if B > 100 then\r\n    Result := IntToStr(B)\r\n  else\r\n    Result := 'small';\r\nend;\r\n\r\n";
  }
  pas += "end.\r\n";
  Write(ADir + "/Unit" + n + ".pas", pas);
}

void WriteProject(const QString& ADir) {
  QList<bench::ProjectUnit> units;
  for (int i = 1; i <= kUnits; ++i) {
    const QByteArray n = Name(i);
    // Code units are listed with an empty form name; form units start with the caption "Form NN",
    // which the rounds replace with "Round N".
    units.append({"Unit" + n, IsForm(i) ? "Form" + n : QByteArray()});
    if (IsForm(i)) {
      WriteFormUnit(ADir, i, "Form " + n);
    } else {
      WriteCodeUnit(ADir, i);
    }
  }
  bench::WriteProjectFiles(ADir, units);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  QTemporaryDir dir;
  const QString root = dir.path();
  bench::UsePrivateWorld(root, QStringLiteral(QOR_FIXTURES_DIR "/rtl"));
  const QString project = root + "/proj";
  WriteProject(project);
  qint64 bytes = 0;
  // Sums only the files directly in the project folder, for the printed size.
  for (const QFileInfo& f : QDir(project).entryInfoList(QDir::Files)) bytes += f.size();
  std::printf("project: %d units, %.2f MB\n", kUnits, bytes / 1048576.0);

  const QString dpr = project + "/Project1.dpr";
  // The same file dictionary and build cache go to every preview build, so each rebuild starts
  // from what the previous build left; the rounds read the conversion time from the cache's
  // running total.
  pk::TQorPkFileDict files;
  const pk::TQorPkContentDict contents;
  pk::TQorPkBuildCache cache;
  QStringList log;
  const auto logProc = [&log](const QString& ALine) { log << ALine; };
  // A failed build exits with 2, apart from the 1 that means a missed goal; the log is cleared
  // first so only the failing build's lines are printed.
  const auto build = [&] {
    web::TQorBrowserEnum browser = web::TQorBrowserEnum::tbnNull;
    log.clear();
    if (!pk::TQorPkWork::Class.Execute(dpr, QStringLiteral("Unit01"), false, files, contents, browser, logProc, {},
                                       &cache)) {
      std::fprintf(stderr, "preview build failed:\n%s\n", qPrintable(log.join(u'\n')));
      std::exit(2);
    }
  };
  // A full conversion of the project, for the bare compile's sources.
  const auto convert = [&](pk::TQorPkUnitCache* AUnits, webpp::TQorRowColDataMetaList& AList) {
    QStringList webUnits;
    webpp::TQorExecuteDprParams g;
    g.ADprName = dpr;
    g.AHtmlDestPath = project + "/bench-convert";
    g.AUnit = QStringLiteral("Unit01");
    g.ADefines = QStringList{QStringLiteral("HOTRELOAD"), QStringLiteral("PAS2JS"), QStringLiteral("VANTLELIB")};
    g.AWebUnits = &webUnits;
    g.ARowColMetaList = &AList;
    // Every call here passes nullptr for AUnits, so this full conversion runs without the unit
    // cache's convert function.
    g.AGetIncludeContent = web::TQorWebCustomWork::GetIncludeContent(QString(), project, {});
    if (AUnits != nullptr) g.AConvertUnit = AUnits->ConvertFunction();
    webpp::TQorFileNameStream page;
    webpp::TQorContent serviceWorker;
    webpp::TQorWebPPExecuteDprDelphiPreview::Class.Execute(page, g, serviceWorker);
  };

  // The bare compile: the generated sources written out, read by the library.
  const QString bare = root + "/bare";
  const QString bareOut = bare + "/out";
  const auto writeGenerated = [&](const webpp::TQorRowColDataMetaList& AList) {
    for (const auto& [name, entry] : AList.Items()) {
      // Entries are written by file name only, so the bare folder is flat whatever folders the
      // generated names carry.
      Write(bare + u'/' + QFileInfo(name).fileName(), entry->Stream());
    }
    Write(bare + "/Project1.res", "");
  };
  // The bare compile reads the RTL from the fixtures and gets only the HOTRELOAD define, while the
  // conversion above uses three.
  web::TQorPas2JSParams params;
  params.AHTMLOutputDir = bareOut;
  params.AUnitSearchPaths = QStringLiteral(QOR_FIXTURES_DIR "/rtl");
  params.ARootDir = bare;
  params.ADefines = QStringLiteral("HOTRELOAD");
  params.AShowLineNumbers = true;
  params.ADprName = bare + "/Project1.dpr";
  const auto bareCompile = [&] {
    web::TQorWebCustomPas2JSNonIDE driver;
    QStringList arguments, display;
    driver.BuildCommandLine(params, arguments, display);
    // Overwrites the first argument that BuildCommandLine produced with the project file's path.
    arguments[0] = params.ADprName;
    driver.RunCompiler(QString(), bare, arguments, display, true, nullptr, {});
  };

  QElapsedTimer timer;
  timer.start();
  // The first preview build is timed and printed but kept out of the medians.
  build();
  std::printf("first preview build: %.3f s\n", timer.nsecsElapsed() / 1e9);
  {
    // Scoped so that the full conversion's data is dropped once it is written into the bare
    // folder.
    webpp::TQorRowColDataMetaList list(project);
    timer.restart();
    convert(nullptr, list);
    std::printf("full conversion: %.3f s\n", timer.nsecsElapsed() / 1e9);
    writeGenerated(list);
  }
  timer.restart();
  bareCompile();
  std::printf("first bare compile: %.3f s\n", timer.nsecsElapsed() / 1e9);

  std::vector<double> rebuilds, bares, conversions;
  for (int round = 1; round <= kRounds; ++round) {
    // One form file changes.
    const QByteArray caption = "Round " + QByteArray::number(round);
    // The caption is new each round, so each rebuild sees a real change; WriteFormUnit also
    // rewrites the .pas with the same text.
    WriteFormUnit(project, kUnits - 1, caption);
    const QString unit = project + "/Unit" + Name(kUnits - 1) + ".pas";

    // Conversion time is the growth of the cache's running total across this build: 1.20 s before
    // and 1.26 s after gives 0.06 s.
    const double convertedBefore = cache.Units().Seconds();
    timer.restart();
    build();
    const double rebuild = timer.nsecsElapsed() / 1e9;
    const double conversion = cache.Units().Seconds() - convertedBefore;
    // Without the new caption in Unit49.js the timing would be of a build that missed the change,
    // so the run stops with 2.
    if (!Read(project + "/out-Unit01/Unit" + Name(kUnits - 1) + ".js").contains(caption)) {
      std::fprintf(stderr, "the change did not reach the script\n");
      return 2;
    }

    // The same change for the bare compile: the unit's new text, newer
    // than its script.
    webpp::TQorRowColDataMetaList converted(project);
    // This second full conversion lies outside both timers; only unit 49's converted text is
    // copied into the bare folder.
    convert(nullptr, converted);
    const QString source = bare + "/Unit" + Name(kUnits - 1) + ".pas";
    Write(source, converted.Find(unit)->Stream());
    QFile touched(source);
    touched.open(QIODevice::ReadWrite);
    // Sets the time 2 * round seconds ahead of now, so each round's source is later than the
    // previous round's and than the script the last compile wrote, even when both fall within the
    // same second.
    touched.setFileTime(QDateTime::currentDateTimeUtc().addSecs(2 * round), QFileDevice::FileModificationTime);
    touched.close();
    timer.restart();
    bareCompile();
    const double bareTime = timer.nsecsElapsed() / 1e9;

    std::printf("round %d: rebuild %.3f s, bare compile %.3f s, conversion in the rebuild %.3f s\n", round, rebuild,
                bareTime, conversion);
    rebuilds.push_back(rebuild);
    bares.push_back(bareTime);
    conversions.push_back(conversion);
  }
  // Both figures are ratios of medians, so a slow round weighs on them less than on a mean.
  const double ratio = Median(rebuilds) / Median(bares);
  const double share = Median(conversions) / Median(rebuilds);
  std::printf("median: rebuild %.3f s, bare compile %.3f s, conversion in the rebuild %.3f s\n", Median(rebuilds),
              Median(bares), Median(conversions));
  std::printf("rebuild / bare compile: %.2fx (goal at most 1.15x)\n", ratio);
  std::printf("conversion / rebuild: %.1f%% (goal at most 10%%)\n", share * 100);
  // Exits 0 only when both goals hold: a ratio of 1.10 with a share of 0.08 passes, a ratio of
  // 1.20 gives 1.
  return ratio <= 1.15 && share <= 0.10 ? 0 : 1;
}
