// The unit generator (as the live preview runs it, position maps included)
// over generated projects with the shapes real code has: long comments,
// long inactive blocks reached through an include file, a very long line,
// a big form with many components and string lists, and many units.
//
// For each shape: the time against Free Pascal's own scanner tokenizing
// the same units and form files (the peer of the scanner benchmark),
// measured in the same run; then the time per MB at sizes from 256 KB to
// 8 MB. Exits with 1 when, for any shape, the time per MB at the largest
// size is more than 1.5 times that at the smallest.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <time.h>

#include <algorithm>
#include <memory>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "preprocessor/execute_unit.h"
#include "preprocessor/row_col_data.h"
#include "bench/common/cpu_clock.h"
#include "bench/common/one_core.h"
#include "bench/common/warm_heap.h"

namespace {

using namespace qor::webpp;
using Clock = bench::CpuClock;

constexpr double MaxGrowth = 1.5;
constexpr qsizetype KB = 1024;
constexpr qsizetype MB = 1024 * KB;

struct TUnit {
  QString Name;       // without extension
  QByteArray Pas;     // as the generator reads it
  QByteArray PeerPas; // as the peer reads it: include files written in place
  QByteArray Dfm;     // empty without a form
};

struct TProject {
  std::vector<TUnit> Units;
  QMap<QString, QByteArray> Includes;
  qsizetype Bytes() const {
    qsizetype result = 0;
    for (const TUnit& unit : Units) result += unit.PeerPas.size() + unit.Dfm.size();
    return result;
  }
};

QByteArray Numbered(const char* APattern, qsizetype ANumber) {
  return QByteArray(APattern).replace("%1", QByteArray::number(ANumber));
}

// Declarations and methods of ordinary code, ACount of each.
QByteArray Declarations(qsizetype AFirst, qsizetype ACount) {
  QByteArray text;
  for (qsizetype i = AFirst; i < AFirst + ACount; ++i) {
    text += Numbered(
        "  TItem%1 = class(TObject)\r\n"
        "  private\r\n"
        "    FValue: Integer; // the value\r\n"
        "    FName: string;\r\n"
        "  public\r\n"
        "    procedure Run(const AText: string);\r\n"
        "  end;\r\n\r\n",
        i);
  }
  return text;
}

QByteArray Methods(qsizetype AFirst, qsizetype ACount) {
  QByteArray text;
  for (qsizetype i = AFirst; i < AFirst + ACount; ++i) {
    text += Numbered(
        "{ TItem%1 }\r\n\r\n"
        "procedure TItem%1.Run(const AText: string);\r\n"
        "var\r\n"
        "  i: Integer;\r\n"
        "begin\r\n"
        "  {$IFDEF DEBUG}\r\n"
        "  WriteLn('Debug: ', AText);\r\n"
        "  {$ELSE}\r\n"
        "  (* release build: nothing to say *)\r\n"
        "  {$ENDIF}\r\n"
        "  for i := 0 to 10 do\r\n"
        "    if (i mod 2) = 0 then\r\n"
        "      FName := FName + 'it''s ' + System.SysUtils.IntToStr(i) + #13#10\r\n"
        "    else\r\n"
        "      FValue := FValue * 3 + $FF;\r\n"
        "end;\r\n\r\n",
        i);
  }
  return text;
}

// About ABytes of declarations and methods together.
qsizetype ItemsFor(qsizetype ABytes) { return std::max<qsizetype>(1, ABytes / (Declarations(0, 1).size() + Methods(0, 1).size() + 10)); }

QByteArray UnitText(const QString& AName, const QByteArray& AInterface, const QByteArray& AImplementation) {
  return "unit " + AName.toUtf8() +
         ";\r\n\r\ninterface\r\n\r\nuses\r\n  Winapi.Windows, System.SysUtils, System.Classes, Vcl.Forms, "
         "Vcl.StdCtrls;\r\n\r\n" +
         AInterface + "implementation\r\n\r\n" + AImplementation + "end.\r\n";
}

TUnit PlainUnit(const QString& AName, const QByteArray& AInterface, const QByteArray& AImplementation) {
  const QByteArray text = UnitText(AName, AInterface, AImplementation);
  return TUnit{AName, text, text, {}};
}

// Words of prose for comments.
QByteArray Prose(qsizetype ABytes) {
  static const char* const words[] = {"the", "value", "of", "each", "item", "is", "kept", "until", "a",
                                      "new", "one", "arrives", "from", "the", "server,", "then", "shown."};
  QByteArray text;
  text.reserve(ABytes + 16);
  for (qsizetype i = 0; text.size() < ABytes; ++i) {
    text += words[i % 17];
    text += (i % 12 == 11) ? "\r\n  " : " ";
  }
  return text;
}

// Half the text in one long brace comment in the interface, the rest
// code with line and block comments between the methods.
TProject LongComments(qsizetype ABytes) {
  const qsizetype items = ItemsFor(ABytes / 4);
  QByteArray implementation;
  for (qsizetype i = 0; i < items; ++i) {
    implementation += "// " + Prose(60) + "\r\n(* " + Prose(200) + " *)\r\n" + Methods(i, 1);
  }
  const QByteArray interface = "{ " + Prose(ABytes / 2) + " }\r\n\r\ntype\r\n" + Declarations(0, items);
  return TProject{{PlainUnit(QStringLiteral("Comments"), interface, implementation)}, {}};
}

// A unit that includes, in its interface and its implementation, files
// whose code is almost all inside inactive blocks.
TProject InactiveIncludes(qsizetype ABytes) {
  const qsizetype items = ItemsFor(ABytes * 2 / 3);
  const QByteArray inactiveTypes = "{$IFDEF NEVER_DEFINED}\r\ntype\r\n" + Declarations(items, items) + "{$ENDIF}\r\n";
  const QByteArray inactiveCode = "{$IFDEF NEVER_DEFINED}\r\n" + Methods(items, items) + "{$ENDIF}\r\n";
  const QByteArray interface = "{$I Types.inc}\r\n\r\ntype\r\n" + Declarations(0, items / 2);
  const QByteArray implementation = "{$I Code.inc}\r\n\r\n" + Methods(0, items / 2);
  TUnit unit{QStringLiteral("Inactive"), UnitText(QStringLiteral("Inactive"), interface, implementation), {}, {}};
  unit.PeerPas = UnitText(QStringLiteral("Inactive"), inactiveTypes + "\r\ntype\r\n" + Declarations(0, items / 2),
                          inactiveCode + "\r\n" + Methods(0, items / 2));
  return TProject{{unit}, {{QStringLiteral("Types.inc"), inactiveTypes}, {QStringLiteral("Code.inc"), inactiveCode}}};
}

// Half the text on one line: a constant table.
TProject LongLine(qsizetype ABytes) {
  const qsizetype items = ItemsFor(ABytes / 2);
  QByteArray line = "const\r\n  Table: array of Integer = (";
  for (qsizetype i = 0; line.size() < ABytes / 2; ++i) line += QByteArray::number(i * 7919 % 100000) + ", ";
  line += "0);\r\n\r\n";
  return TProject{{PlainUnit(QStringLiteral("LongLine"), "type\r\n" + Declarations(0, items),
                             line + Methods(0, items))},
                  {}};
}

// A form unit whose form file holds panels of memos with string lists,
// labels and buttons: nearly all of the text is the form file.
TProject BigForm(qsizetype ABytes) {
  QByteArray dfm =
      "object Form1: TForm1\r\n  Left = 0\r\n  Top = 0\r\n  Width = 1024\r\n  Height = 768\r\n"
      "  Caption = 'Big form'\r\n  Font.Name = 'Tahoma'\r\n  OnCreate = WebFormCreate\r\n";
  QByteArray fields;
  for (qsizetype panel = 0; dfm.size() < ABytes; ++panel) {
    dfm += Numbered("  object WebPanel%1: TWebPanel\r\n    Left = 8\r\n    Top = 8\r\n    Width = 400\r\n"
                    "    Height = 300\r\n",
                    panel);
    fields += Numbered("    WebPanel%1: TWebPanel;\r\n", panel);
    for (qsizetype k = panel * 4; k < panel * 4 + 4; ++k) {
      dfm += Numbered("    object WebMemo%1: TWebMemo\r\n      Left = 16\r\n      Top = 24\r\n      Width = 200\r\n"
                      "      Height = 89\r\n      Lines.Strings = (\r\n",
                      k);
      for (int line = 0; line < 12; ++line)
        dfm += Numbered("        'Line %1 of the memo, with it''s text'\r\n", line);
      dfm += "        'last')\r\n      TabOrder = 0\r\n    end\r\n";
      dfm += Numbered("    object WebLabel%1: TWebLabel\r\n      Left = 16\r\n      Top = 8\r\n"
                      "      Caption = 'Label %1'\r\n    end\r\n",
                      k);
      dfm += Numbered("    object WebButton%1: TWebButton\r\n      Left = 240\r\n      Top = 24\r\n"
                      "      Caption = 'Button %1'\r\n      ElementId = 'btn%1'\r\n      OnClick = ButtonClick\r\n"
                      "    end\r\n",
                      k);
      fields += Numbered("    WebMemo%1: TWebMemo;\r\n    WebLabel%1: TWebLabel;\r\n    WebButton%1: TWebButton;\r\n", k);
    }
    dfm += "  end\r\n";
  }
  dfm += "end\r\n";
  const QByteArray interface = "type\r\n  TForm1 = class(TWebForm)\r\n" + fields +
                               "    procedure WebFormCreate(Sender: TObject);\r\n"
                               "    procedure ButtonClick(Sender: TObject);\r\n  end;\r\n\r\n"
                               "var\r\n  Form1: TForm1;\r\n\r\n";
  const QByteArray implementation =
      "{$R *.dfm}\r\n\r\nprocedure TForm1.WebFormCreate(Sender: TObject);\r\nbegin\r\nend;\r\n\r\n"
      "procedure TForm1.ButtonClick(Sender: TObject);\r\nbegin\r\nend;\r\n\r\n";
  TUnit unit = PlainUnit(QStringLiteral("Form1Unit"), interface, implementation);
  unit.Dfm = dfm;
  // The peer reads no resources: the same text without the directive.
  unit.PeerPas.replace("{$R *.dfm}", "{ R *.dfm}");
  return TProject{{unit}, {}};
}

// Units of about 24 KB each.
TProject ManyUnits(qsizetype ABytes) {
  TProject project;
  const qsizetype perUnit = ItemsFor(24 * KB);
  for (qsizetype n = 0; project.Bytes() < ABytes; ++n) {
    const QString name = QStringLiteral("Unit%1").arg(n);
    project.Units.push_back(PlainUnit(name, "type\r\n" + Declarations(0, perUnit), Methods(0, perUnit)));
  }
  return project;
}

struct TShape {
  const char* Name;
  std::function<TProject(qsizetype)> Make;
};

// The project written to a folder: what the generator and the peer read.
struct TWritten {
  QTemporaryDir Folder;
  QStringList PeerFiles;
};

bool WriteFile(const QString& AFileName, const QByteArray& AData) {
  QFile file(AFileName);
  return file.open(QIODevice::WriteOnly) && file.write(AData) == AData.size();
}

bool Write(const TProject& AProject, TWritten& AWritten) {
  if (!AWritten.Folder.isValid()) return false;
  const QDir dir(AWritten.Folder.path());
  for (const TUnit& unit : AProject.Units) {
    if (!WriteFile(dir.filePath(unit.Name + QStringLiteral(".pas")), unit.Pas)) return false;
    const QString peer = dir.filePath(unit.Name + QStringLiteral(".peer.pas"));
    if (!WriteFile(peer, unit.PeerPas)) return false;
    AWritten.PeerFiles.append(peer);
    if (!unit.Dfm.isEmpty()) {
      const QString form = dir.filePath(unit.Name + QStringLiteral(".dfm"));
      if (!WriteFile(form, unit.Dfm)) return false;
      AWritten.PeerFiles.append(form);
    }
  }
  return true;
}

// One conversion of every unit, as a preview rebuild does it.
double Convert(const TProject& AProject, const QString& AFolder) {
  const auto start = Clock::now();
  TQorRowColDataMetaList maps(AFolder);
  TQorExecuteUnitOptions options;
  options.ARowColMetaList = &maps;
  options.ADefines = {QStringLiteral("DEBUG")};
  options.AHtmlDestPath = AFolder;
  options.AGetIncludeContent = [&AProject](const QString& AName) -> std::optional<QByteArray> {
    const auto it = AProject.Includes.find(AName);
    if (it == AProject.Includes.end()) return std::nullopt;
    return *it;
  };
  for (const TUnit& unit : AProject.Units) {
    int height = 0;
    int width = 0;
    TQorWebPPExecuteUnitDelphiPreview::Class.Execute(unit.Pas, AFolder, QDir(AFolder).filePath(unit.Name + QStringLiteral(".pas")),
                                                     options, height, width);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double BestConvert(const TProject& AProject, const QString& AFolder, int ARuns) {
  double best = 1e9;
  for (int run = 0; run < ARuns; ++run) best = std::min(best, Convert(AProject, AFolder));
  return best;
}

// The best of at least ARuns runs that take at least ASeconds together: the
// machine's other work comes in spells, which a few short runs may lie in
// entirely.
double BestConvertOver(const TProject& AProject, const QString& AFolder, int ARuns, double ASeconds) {
  double best = 1e9;
  double total = 0;
  for (int run = 0; run < 1000 && (run < ARuns || total < ASeconds); ++run) {
    const double seconds = Convert(AProject, AFolder);
    best = std::min(best, seconds);
    total += seconds;
  }
  return best;
}

// The peer's best time over the same units; negative when it failed.
double PeerSeconds(const QStringList& AFiles, int ARuns) {
  QStringList arguments{AFiles.front(), QString::number(ARuns)};
  arguments += AFiles.mid(1);
  QProcess peer;
  peer.start(QStringLiteral(QOR_FPSCANNER), arguments);
  if (!peer.waitForFinished(300000) || peer.exitStatus() != QProcess::NormalExit || peer.exitCode() != 0) {
    std::fprintf(stderr, "fpscanner_bench failed: %s\n", peer.readAllStandardError().constData());
    return -1;
  }
  const QList<QByteArray> answer = peer.readAllStandardOutput().trimmed().split(' ');
  const double seconds = answer.value(0).toDouble();
  return answer.size() == 2 && seconds > 0 ? seconds : -1;
}

double MegaBytes(qsizetype ABytes) { return static_cast<double>(ABytes) / static_cast<double>(MB); }

}  // namespace

int main(int argc, char** argv) {
  // An argument picks the shapes whose name contains it.
  const QByteArray only = argc > 1 ? QByteArray(argv[1]) : QByteArray();
  // A warm heap for both sides, as in the scanner benchmark; the largest
  // big form peaks near 900 MB, so the heap keeps up to 2 GB (a smaller
  // bound hands that back after each run and the next one pays the page
  // faults again, at that size only).
  bench::KeepHeapWarm(2047u * 1024 * 1024);
  bench::StayOnThisCore();
  const std::vector<TShape> shapes = {
      {"long comments", LongComments}, {"inactive blocks through includes", InactiveIncludes},
      {"a very long line", LongLine},  {"a big form", BigForm},
      {"many units", ManyUnits},
  };
  // With a size in KB as well: one conversion of that shape and size only
  // (for profilers); with a count after it, that many, and the best time.
  if (argc > 2) {
    const int runs = argc > 3 ? std::max(1, QByteArray(argv[3]).toInt()) : 1;
    for (const TShape& shape : shapes) {
      if (!QByteArray(shape.Name).contains(only)) continue;
      const TProject project = shape.Make(QByteArray(argv[2]).toLongLong() * KB);
      TWritten written;
      if (!Write(project, written)) return 2;
      std::printf("%s, %lld KB: %.1f ms\n", shape.Name, static_cast<long long>(project.Bytes() / KB),
                  BestConvert(project, written.Folder.path(), runs) * 1000);
    }
    return 0;
  }
  bool flat = true;
  for (const TShape& shape : shapes) {
    if (!QByteArray(shape.Name).contains(only)) continue;
    std::printf("%s:\n", shape.Name);
    // Against the peer, in alternating rounds at 2 MB.
    {
      const TProject project = shape.Make(2 * MB);
      TWritten written;
      if (!Write(project, written)) {
        std::fprintf(stderr, "cannot write the generated project\n");
        return 2;
      }
      // As many timed runs on each side.
      constexpr int RunsPerRound = 4;
      double ours = 1e9;
      double theirs = 1e9;
      // Noise from the machine's other work comes in spells: the best of
      // several alternating rounds.
      for (int round = 0; round < 5; ++round) {
        ours = std::min(ours, BestConvert(project, written.Folder.path(), RunsPerRound));
        const double peer = PeerSeconds(written.PeerFiles, RunsPerRound);
        if (peer < 0) return 2;
        theirs = std::min(theirs, peer);
      }
      std::printf("  %6.2f MB in %zu units: unit generator %7.1f ms, TPascalScanner %7.1f ms, "
                  "ratio %.2f (goal at most 2)\n",
                  MegaBytes(project.Bytes()), project.Units.size(), ours * 1000, theirs * 1000, ours / theirs);
    }
    // Time per MB from 256 KB to 8 MB, the sizes taken in turn in several
    // passes, each keeping its best: the machine's other work only ever
    // adds, and comes in spells that one size's runs alone may lie in.
    std::vector<TProject> projects;
    std::vector<std::unique_ptr<TWritten>> written;
    for (qsizetype size = 256 * KB; size <= 8 * MB; size *= 2) {
      projects.push_back(shape.Make(size));
      written.push_back(std::make_unique<TWritten>());
      if (!Write(projects.back(), *written.back())) {
        std::fprintf(stderr, "cannot write the generated project\n");
        return 2;
      }
    }
    std::vector<double> best(projects.size(), 1e9);
    for (int pass = 0; pass < 3; ++pass) {
      for (std::size_t k = 0; k < projects.size(); ++k)
        best[k] = std::min(best[k], BestConvertOver(projects[k], written[k]->Folder.path(), 2, 0.2));
    }
    double first = 0;
    double last = 0;
    for (std::size_t k = 0; k < projects.size(); ++k) {
      const double perMB = best[k] * 1000 / MegaBytes(projects[k].Bytes());
      std::printf("  %6lld KB: %8.1f ms, %7.2f ms per MB\n", static_cast<long long>(projects[k].Bytes() / KB),
                  best[k] * 1000, perMB);
      if (first == 0) first = perMB;
      last = perMB;
    }
    const double growth = last / first;
    std::printf("  time per MB, 8 MB against 256 KB: %.2fx (at most %.1fx)\n", growth, MaxGrowth);
    if (growth > MaxGrowth) flat = false;
  }
  if (!flat) {
    std::printf("time per MB grows with the size\n");
    return 1;
  }
  return 0;
}
