// The live preview's rebuild after a one-caption change to a form that holds
// a few hundred pictures, measured in one run against its peer: the same
// rebuild of the same form with the pictures left out. Pictures that did not
// change are not written again and nothing is forced to disk, so the
// pictures should add little more than reading their data (goal: at most
// 1.5 times the peer). Also checks that no picture file was written again.
// Prints the figures of each round and the medians; exits with 1 when the
// goal is missed.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "bench/common/median.h"
#include "bench/common/preview_world.h"
#include "livepreview/pk_work.h"
#include "livepreview/pk_work_cache.h"

namespace {

using bench::Median;

using namespace qor;

constexpr int kPictures = 400;
constexpr int kPictureBytes = 2000;
constexpr int kRounds = 7;

using bench::Read;
using bench::Write;

// The form file: image controls with their pictures (or without), and the
// form's caption.
QByteArray FormFile(const QByteArray& ACaption, bool APictures) {
  QByteArray dfm = "object Form1: TForm1\r\n  Left = 0\r\n  Top = 0\r\n  Width = 640\r\n  Height = 480\r\n"
                   "  Caption = '" + ACaption + "'\r\n";
  for (int i = 0; i < kPictures; ++i) {
    const QByteArray k = QByteArray::number(i);
    dfm += "  object WebImageControl" + k + ": TWebImageControl\r\n    Left = " + QByteArray::number(i % 20 * 32) +
           "\r\n    Top = " + QByteArray::number(i / 20 * 32) + "\r\n    Width = 32\r\n    Height = 32\r\n";
    if (APictures) dfm += bench::PictureProperty(static_cast<quint32>(i), kPictureBytes, "    ");
    dfm += "  end\r\n";
  }
  return dfm + "end\r\n";
}

void WriteProject(const QString& ADir, bool APictures) {
  bench::WriteProjectFiles(ADir, {{"Unit1", "Form1"}});
  Write(ADir + "/Unit1.pas", "unit Unit1;\r\n\r\ninterface\r\n\r\nuses\r\n  System.SysUtils, System.Classes, "
                             "Vcl.Controls, Vcl.Forms, Vcl.ExtCtrls;\r\n\r\ntype\r\n  TForm1 = class(TWebForm)\r\n"
                             "  end;\r\n\r\nvar\r\n  Form1: TForm1;\r\n\r\nimplementation\r\n\r\n{$R *.dfm}\r\n\r\nend.\r\n");
  Write(ADir + "/Unit1.dfm", FormFile("Round 0", APictures));
  bench::WriteExtCtrlsUnit(ADir);
}

// The picture files of an output folder with their modification times and
// inodes: what shows a file written again.
std::map<QString, std::pair<qint64, qint64>> PictureFiles(const QString& ADir) {
  std::map<QString, std::pair<qint64, qint64>> files;
  for (const QFileInfo& f : QDir(ADir).entryInfoList({QStringLiteral("*.png")}, QDir::Files)) {
    struct stat st {};
    ::stat(QFile::encodeName(f.filePath()).constData(), &st);
    files[f.fileName()] = {static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                           static_cast<qint64>(st.st_ino)};
  }
  return files;
}

// One preview project and its rebuilds.
class TPreview {
 public:
  TPreview(const QString& ADir, bool APictures) : FDir(ADir), FPictures(APictures) { WriteProject(ADir, APictures); }

  double Rebuild(const QByteArray& ACaption) {
    if (!ACaption.isEmpty()) Write(FDir + "/Unit1.dfm", FormFile(ACaption, FPictures));
    web::TQorBrowserEnum browser = web::TQorBrowserEnum::tbnNull;
    QStringList log;
    QElapsedTimer timer;
    timer.start();
    const bool built = pk::TQorPkWork::Class.Execute(FDir + "/Project1.dpr", QStringLiteral("Unit1"), false, FFiles,
                                                     FContents, browser, [&log](const QString& ALine) { log << ALine; },
                                                     {}, &FCache);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!built || (!ACaption.isEmpty() && !Read(Out() + "/Unit1.js").contains(ACaption))) {
      std::fprintf(stderr, "preview build failed or the change did not reach the script:\n%s\n",
                   qPrintable(log.join(u'\n')));
      std::exit(2);
    }
    return seconds;
  }
  QString Out() const { return FDir + "/out-Unit1"; }

 private:
  QString FDir;
  bool FPictures;
  pk::TQorPkFileDict FFiles;
  const pk::TQorPkContentDict FContents;
  pk::TQorPkBuildCache FCache;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  QTemporaryDir dir;
  const QString root = dir.path();
  bench::UsePrivateWorld(root, QStringLiteral(QOR_FIXTURES_DIR "/rtl"));
  TPreview pictures(root + "/pictures", true);
  TPreview peer(root + "/plain", false);
  std::printf("form: %d image controls, %.2f MB with their pictures, %.2f MB without\n", kPictures,
              QFileInfo(root + "/pictures/Unit1.dfm").size() / 1048576.0,
              QFileInfo(root + "/plain/Unit1.dfm").size() / 1048576.0);
  std::printf("first build: %.3f s with pictures, %.3f s without\n", pictures.Rebuild({}), peer.Rebuild({}));
  const auto written = PictureFiles(pictures.Out());
  if (written.size() != kPictures) {
    std::fprintf(stderr, "%zu picture files written, %d expected\n", written.size(), kPictures);
    return 2;
  }

  std::vector<double> withPictures, without;
  for (int round = 1; round <= kRounds; ++round) {
    // The two alternate, so that the machine's state weighs on both alike.
    const QByteArray caption = "Round " + QByteArray::number(round);
    const double a = pictures.Rebuild(caption);
    const double b = peer.Rebuild(caption);
    std::printf("round %d: rebuild %.3f s with pictures, %.3f s without\n", round, a, b);
    withPictures.push_back(a);
    without.push_back(b);
  }
  int rewritten = 0;
  const auto after = PictureFiles(pictures.Out());
  for (const auto& [name, stamp] : written) {
    const auto it = after.find(name);
    if (it == after.end() || it->second != stamp) ++rewritten;
  }
  const double ratio = Median(withPictures) / Median(without);
  std::printf("median: rebuild %.3f s with pictures, %.3f s without\n", Median(withPictures), Median(without));
  std::printf("picture files written again after the caption changes: %d of %d\n", rewritten, kPictures);
  std::printf("with pictures / without: %.2fx (goal at most 1.5x)\n", ratio);
  return ratio <= 1.5 && rewritten == 0 ? 0 : 1;
}
