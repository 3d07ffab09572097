// Our tokenizer and Pascal analysis, and the unit parser with all its
// passes, against Free Pascal's own scanner on the same generated unit of
// about 1 MB, measured in the same run in processor time: MB/s of each and
// the ratios; then our time per MB at four sizes, to show it linear.
#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "preprocessor/parse_custom.h"
#include "preprocessor/parse_pas.h"
#include "bench/common/cpu_clock.h"
#include "bench/common/one_core.h"
#include "bench/common/warm_heap.h"

namespace {

using namespace qor::webpp;
using Clock = bench::CpuClock;

constexpr int Runs = 10;
constexpr int Rounds = 5;

// A form-like unit: class declarations, then their methods, with comments,
// strings, character codes and conditional blocks.
QByteArray MakeUnit(qsizetype ABytes) {
  const QByteArray declaration =
      "  TItem%1 = class(TObject)\r\n"
      "  private\r\n"
      "    FValue: Integer; // the value\r\n"
      "    FName: string;\r\n"
      "  public\r\n"
      "    procedure Run(const AText: string);\r\n"
      "  end;\r\n\r\n";
  const QByteArray method =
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
      "      FName := FName + 'it''s ' + IntToStr(i) + #13#10\r\n"
      "    else\r\n"
      "      FValue := FValue * 3 + $FF;\r\n"
      "end;\r\n\r\n";
  const qsizetype count = std::max<qsizetype>(1, ABytes / (declaration.size() + method.size()));
  QByteArray text = "unit BenchUnit;\r\n\r\ninterface\r\n\r\nuses\r\n  System.SysUtils, System.Classes;\r\n\r\ntype\r\n";
  for (qsizetype i = 0; i < count; ++i) text += QByteArray(declaration).replace("%1", QByteArray::number(i));
  text += "implementation\r\n\r\n";
  for (qsizetype i = 0; i < count; ++i) text += QByteArray(method).replace("%1", QByteArray::number(i));
  text += "end.\r\n";
  return text;
}

// Best of Runs: decoding the bytes, then Parse with the given class.
double BestSeconds(const QByteArray& ABytes, const TQorWebPPParseCustom& AParser, int& ATokens) {
  double best = 1e9;
  for (int run = 0; run < Runs; ++run) {
    const auto start = Clock::now();
    const TextEncoding* encoding = nullptr;
    const QString text = AParser.GetData(ABytes, encoding);
    const auto list = AParser.Parse(text, encoding);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ATokens = list->Count();
    best = std::min(best, seconds);
  }
  return best;
}

double MBps(qsizetype ABytes, double ASeconds) { return static_cast<double>(ABytes) / (1024.0 * 1024.0) / ASeconds; }

}  // namespace

int main() {
  bench::KeepHeapWarm(512u * 1024 * 1024);
  bench::StayOnThisCore();
  const QByteArray unit = MakeUnit(1024 * 1024);
  QTemporaryDir folder;
  const QString file = folder.filePath("bench.pas");
  {
    QFile out(file);
    if (!folder.isValid() || !out.open(QIODevice::WriteOnly) || out.write(unit) != unit.size()) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
      return 1;
    }
  }

  // Rounds of both, alternating, so that a busy moment of the machine
  // does not decide the ratio; the best time of each side counts.
  int tokens = 0;
  double ours = 1e9;
  double theirs = 1e9;
  QByteArray theirTokens;
  int unitTokens = 0;
  double oursUnit = 1e9;
  for (int round = 0; round < Rounds; ++round) {
    ours = std::min(ours, BestSeconds(unit, TQorWebPPParseCustomPas::Class, tokens));
    oursUnit = std::min(oursUnit, BestSeconds(unit, TQorWebPPParsePasDelphi::Class, unitTokens));
    QProcess peer;
    peer.start(QStringLiteral(QOR_FPSCANNER), {file, QString::number(Runs)});
    if (!peer.waitForFinished(120000) || peer.exitStatus() != QProcess::NormalExit || peer.exitCode() != 0) {
      std::fprintf(stderr, "fpscanner_bench failed: %s\n", peer.readAllStandardError().constData());
      return 1;
    }
    const QList<QByteArray> answer = peer.readAllStandardOutput().trimmed().split(' ');
    const double seconds = answer.value(0).toDouble();
    if (answer.size() != 2 || seconds <= 0) {
      std::fprintf(stderr, "fpscanner_bench answered %s\n", answer.join(' ').constData());
      return 1;
    }
    theirs = std::min(theirs, seconds);
    theirTokens = answer.value(1);
  }

  std::printf("generated unit: %lld bytes\n", static_cast<long long>(unit.size()));
  std::printf("ours (tokenizer + analysis): %8.1f MB/s  %d tokens\n", MBps(unit.size(), ours), tokens);
  std::printf("ours (unit parser, all passes): %5.1f MB/s  %d tokens\n", MBps(unit.size(), oursUnit), unitTokens);
  std::printf("TPascalScanner (fcl-passrc):  %8.1f MB/s  %s tokens\n", MBps(unit.size(), theirs),
              theirTokens.constData());
  std::printf("ratio ours / TPascalScanner: %.2f (goal at least 2)\n", theirs / ours);
  std::printf("ratio unit parser / TPascalScanner: %.2f (goal at least 1)\n", theirs / oursUnit);

  std::printf("linearity (tokenizer + analysis):\n");
  for (const qsizetype size : {256 * 1024, 512 * 1024, 1024 * 1024, 2048 * 1024}) {
    const QByteArray text = MakeUnit(size);
    const double seconds = BestSeconds(text, TQorWebPPParseCustomPas::Class, tokens);
    std::printf("  %5lld KB: %7.2f ms, %6.2f ms per MB\n", static_cast<long long>(text.size() / 1024),
                seconds * 1000, seconds * 1000 / (static_cast<double>(text.size()) / (1024.0 * 1024.0)));
  }
  return 0;
}
