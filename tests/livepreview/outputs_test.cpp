// What preview builds leave in the output folder, built as the program
// builds (keeping what earlier builds converted and compiled): output that
// is gone before a build is back after it, and a build that fails on a
// full disk leaves the last good output as it was.
#include <sys/resource.h>

#include <csignal>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <functional>
#include <map>

#include "livepreview/pk_work.h"
#include "sandbox.h"

namespace qor::pk {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ReadAll;
using testing::Sandbox;
using testing::WriteAll;
using web::TQorBrowserEnum;

// Every file below the folder, by its path relative to it.
std::map<QString, QByteArray> Files(const QString& AFolder) {
  std::map<QString, QByteArray> files;
  QDirIterator it(AFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString file = it.next();
    files[file.mid(AFolder.size() + 1)] = ReadAll(file);
  }
  return files;
}

// The names of the files, one a line, for messages.
std::string Names(const std::map<QString, QByteArray>& AFiles) {
  std::string names;
  for (const auto& [name, bytes] : AFiles) names += name.toStdString() + '\n';
  return names;
}

// Writes of this process beyond a size fail with EFBIG while it lives, as
// on a full disk, without any privilege.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t ABytes) {
    getrlimit(RLIMIT_FSIZE, &FSaved);
    FSignal = signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{ABytes, FSaved.rlim_max};
    FSet = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &FSaved);
    signal(SIGXFSZ, FSignal);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool Set() const { return FSet; }

 private:
  rlimit FSaved{};
  sighandler_t FSignal = SIG_DFL;
  bool FSet = false;
};

// Picture data as the designer stores it: the class name, then a PNG of
// ABytes bytes.
QByteArray PictureData(int ASeed, int ABytes) {
  QByteArray png("\x89PNG\r\n\x1A\n", 8);
  QRandomGenerator random(static_cast<quint32>(ASeed));
  while (png.size() < ABytes) png.append(static_cast<char>(random.bounded(256)));
  return QByteArray("\x09TPngImage") + png;
}

// The example project with a second form, Form3, that holds two pictures;
// the preview shows Form1.
class OutputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.WriteRegistry();
    const QString dpr = box_.Dpr();
    QByteArray program = ReadAll(dpr);
    ASSERT_TRUE(program.contains("Unit2 in 'Sub\\Unit2.pas';"));
    WriteAll(dpr, program.replace("Unit2 in 'Sub\\Unit2.pas';", "Unit2 in 'Sub\\Unit2.pas',\r\n  Unit3 in 'Unit3.pas' {Form3},"
                                                               "\r\n  Caller in 'Caller.pas';"));
    WriteCaller("Greeting", 10);
    WriteAll(box_.Project() + QStringLiteral("/Unit3.pas"),
             "unit Unit3;\r\n\r\ninterface\r\n\r\nuses\r\n  System.SysUtils, System.Classes, Vcl.Controls, Vcl.Forms, "
             "Vcl.ExtCtrls;\r\n\r\ntype\r\n  TForm3 = class(TWebForm)\r\n  end;\r\n\r\nvar\r\n  Form3: TForm3;\r\n\r\n"
             "implementation\r\n\r\n{$R *.dfm}\r\n\r\nend.\r\n");
    WritePictureForm(2000);
    // The image control of the test framework's form-data units.
    ASSERT_TRUE(QFile::copy(QStringLiteral(QOR_FIXTURES_DIR "/forms/lib/vantlelib.extctrls.pas"),
                            box_.Project() + QStringLiteral("/vantlelib.extctrls.pas")));
  }

  // A unit without a form that calls Unit2's function by the name given,
  // and holds a text of ALength characters.
  void WriteCaller(const char* AFunction, int ALength) {
    WriteAll(box_.Project() + QStringLiteral("/Caller.pas"),
             "unit Caller;\r\n\r\ninterface\r\n\r\nuses\r\n  Unit2;\r\n\r\nfunction Greet: string;\r\n\r\n"
             "implementation\r\n\r\nfunction Greet: string;\r\nbegin\r\n  Result := " + QByteArray(AFunction) +
                 "(1) + '" + QByteArray(ALength, 'c') + "';\r\nend;\r\n\r\nend.\r\n");
  }

  // Form3 with its two pictures: the first one made from AFirstSeed, the
  // second one of ASecondBytes bytes.
  void WritePictureForm(int ASecondBytes, int AFirstSeed = 1) {
    QByteArray dfm = "object Form3: TForm3\r\n  Left = 0\r\n  Top = 0\r\n  Width = 320\r\n  Height = 240\r\n"
                     "  Caption = 'Pictures'\r\n";
    for (int i = 1; i <= 2; ++i) {
      const QByteArray hex = (i == 1 ? PictureData(AFirstSeed, 1500) : PictureData(2, ASecondBytes)).toHex().toUpper();
      dfm += "  object WebImageControl" + QByteArray::number(i) + ": TWebImageControl\r\n    Left = " +
             QByteArray::number(i * 40) + "\r\n    Top = 0\r\n    Width = 32\r\n    Height = 32\r\n    Picture.Data = {";
      for (qsizetype at = 0; at < hex.size(); at += 64) dfm += "\r\n      " + hex.mid(at, 64);
      dfm += "}\r\n  end\r\n";
    }
    WriteAll(box_.Project() + QStringLiteral("/Unit3.dfm"), dfm + "end\r\n");
  }

  // Form1's caption.
  void SetCaption(const QByteArray& ACaption) {
    const QString dfm = box_.Project() + QStringLiteral("/Unit1.dfm");
    const QByteArray form = ReadAll(QStringLiteral(QOR_FIXTURES_DIR "/livepreview/Project1/Unit1.dfm"));
    WriteAll(dfm, QByteArray(form).replace("Caption = 'Form1'", "Caption = '" + ACaption + "'"));
  }

  // A preview build as the program runs it.
  bool Build() {
    log_.clear();
    TQorBrowserEnum browser = TQorBrowserEnum::tbnChrome;
    return TQorPkWork::Class.Execute(box_.Dpr(), QStringLiteral("Unit1"), false, files_, contents_, browser,
                                     [this](const QString& line) { log_ << line; }, {}, &cache_);
  }
  QString Log() const { return log_.join(u'\n'); }
  QString Out(const char* AName) const { return box_.Out() + u'/' + QString::fromLatin1(AName); }

  Sandbox box_;
  TQorPkFileDict files_;
  TQorPkContentDict contents_;
  TQorPkBuildCache cache_;
  QStringList log_;
};

// A file of the output that is gone or changed before a build is there
// again, as the build makes it, after the build, though the build converts
// and compiles again only what changed (Form1's caption): the pictures and
// scripts of what did not change come back too.
TEST_F(OutputsTest, OutputGoneBeforeABuildIsBackAfterIt) {
  const char* pictures[] = {"Unit3.WebImageControl1.Picture.png", "Unit3.WebImageControl2.Picture.png"};
  struct Case {
    const char* name;
    std::function<void()> damage;
  };
  const Case cases[] = {
      {"the output folder", [&] { QDir(box_.Out()).removeRecursively(); }},
      {"a picture of the unchanged form", [&] { QFile::remove(Out(pictures[0])); }},
      {"both pictures", [&] { for (const char* p : pictures) QFile::remove(Out(p)); }},
      {"a picture changed on disk", [&] { WriteAll(Out(pictures[1]), "not the picture"); }},
      {"the unchanged form's script", [&] { QFile::remove(Out("Unit3.js")); }},
      {"a unit's script", [&] { QFile::remove(Out("Unit2.js")); }},
      {"the framework's script", [&] { QFile::remove(Out("rtl.js")); }},
      {"the page", [&] { QFile::remove(Out("Project1.html")); }},
      {"the unit's page", [&] { QFile::remove(Out("Unit1.html")); }},
  };
  SetCaption("Good");
  ASSERT_TRUE(Build()) << Log().toStdString();
  const std::map<QString, QByteArray> good = Files(box_.Out());
  for (const char* picture : pictures) ASSERT_TRUE(good.contains(QString::fromLatin1(picture))) << Names(good);
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray caption = "Round " + QByteArray::number(++round);
    SetCaption(caption);
    c.damage();
    ASSERT_TRUE(Build()) << Log().toStdString();
    const std::map<QString, QByteArray> after = Files(box_.Out());
    EXPECT_THAT(after.count(QStringLiteral("Unit1.js")) ? after.at(QStringLiteral("Unit1.js")).toStdString() : "",
                HasSubstr(caption.toStdString()));
    // The same files as the good build, the same bytes but where the caption
    // and the counter differ.
    EXPECT_EQ(Names(after), Names(good));
    for (const auto& [name, bytes] : good) {
      if (name == u"Unit1.js" || name == u"QorHotreloadVersion.json" || !after.contains(name)) continue;
      EXPECT_EQ(after.at(name), bytes) << name.toStdString();
    }
    SetCaption("Good");
    ASSERT_TRUE(Build()) << Log().toStdString();
  }
}

// A build that cannot write its output (the disk is full) fails with a
// message that names the file and the reason, and leaves the output of the
// last good build as it was, byte for byte: no file of the failed build,
// no new file beside them, the counter that reloads the page untouched.
// The next build with room writes the change. Each case stops the build at
// one of its files: with a limit above every other file the build writes,
// and that file grown beyond it (a script by the caption, a picture by its
// bytes, any other file by a project file padded).
TEST_F(OutputsTest, FullDiskLeavesTheLastGoodOutputAsItWas) {
  const QString dproj = box_.Project() + QStringLiteral("/Project1.dproj");
  const QString unit2 = box_.Project() + QStringLiteral("/Sub/Unit2.pas");
  const QByteArray options = ReadAll(dproj);
  const QByteArray unit2Text = ReadAll(unit2);
  struct Padding {
    const char* file;    // in the project folder
    QByteArray text;     // as the good build has it
    const char* before;  // where the padding goes
    QByteArray open, close;
  };
  const QByteArray page = ReadAll(box_.Project() + QStringLiteral("/Project1.html"));
  const Padding pagePad{"Project1.html", page, "</head>", "<!-- ", " -->\r\n"};
  const Padding manifestPad{"Manifest.json", "{\"name\":\"$(Name)\"}", "}", ",\"pad\":\"", "\""};
  const Padding workerPad{"ServiceWorker.js", "var files = [\r\n  $(FileList)\r\n];\r\n", "var", "// ", "\r\n"};
  enum class Grows { Caption, Picture, Padding, Caller };
  struct Case {
    const char* name;
    bool singleJS;
    bool debug;           // with source maps
    bool webApp;          // with a manifest and a service worker
    const char* stopped;  // the file the limit stops
    const char* above;    // a file written before it, which the limit lies just above
    Grows grows;
    const Padding* padding;
    // Unit2 renames the function that Caller calls: the callee's script is
    // written before the caller's, which does not fit.
    bool renamed;
  };
  const Case cases[] = {
      {"multi-file, the unit's script", false, false, false, "Unit1.js", nullptr, Grows::Caption, nullptr, false},
      {"multi-file, the caller's script after the renamed function's", false, false, false, "Caller.js", nullptr,
       Grows::Caller, nullptr, true},
      {"multi-file, a picture", false, false, false, "Unit3.WebImageControl2.Picture.png", nullptr, Grows::Picture,
       nullptr, false},
      {"multi-file, the page", false, false, false, "Project1.html", nullptr, Grows::Padding, &pagePad, false},
      {"single file, the script", true, false, false, "Project1.js", nullptr, Grows::Caption, nullptr, false},
      {"single file, a picture", true, false, false, "Unit3.WebImageControl2.Picture.png", nullptr, Grows::Picture,
       nullptr, false},
      {"single file, the page", true, false, false, "Project1.html", nullptr, Grows::Padding, &pagePad, false},
      {"source maps, multi-file, the unit's script", false, true, false, "Unit1.js", nullptr, Grows::Caption, nullptr,
       false},
      {"source maps, single file, the script", true, true, false, "Project1.js", nullptr, Grows::Caption, nullptr,
       false},
      {"source maps, single file, the map", true, true, false, "Project1.js.map", "Project1.js", Grows::Caption,
       nullptr, false},
      {"source maps, multi-file, the page", false, true, false, "Project1.html", nullptr, Grows::Padding, &pagePad,
       false},
      {"web app, the manifest", false, false, true, "Manifest.json", nullptr, Grows::Padding, &manifestPad, false},
      {"web app, the service worker", false, false, true, "ServiceWorker.js", nullptr, Grows::Padding, &workerPad,
       false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    // The good build.
    QDir(box_.Out()).removeRecursively();
    // The options' values: 1 false, 2 true.
    const auto flag = [](bool AOn) { return QByteArray(AOn ? "2" : "1"); };
    QByteArray extra = "<QorWebDebugInfo>" + flag(c.debug) + "</QorWebDebugInfo>\r\n<QorWebPWA>" + flag(c.webApp) +
                       "</QorWebPWA>\r\n";
    if (c.webApp) {
      extra += "<QorPWAManifestFile>Manifest.json</QorPWAManifestFile>\r\n"
               "<QorWebPWAServiceWorkerFile>ServiceWorker.js</QorWebPWAServiceWorkerFile>\r\n";
    }
    WriteAll(dproj, QByteArray(options)
                        .replace("<QorWebSingleJS>1</QorWebSingleJS>",
                                 "<QorWebSingleJS>" + flag(c.singleJS) + "</QorWebSingleJS>")
                        .replace("<QorWebOutputPath>", extra + "<QorWebOutputPath>"));
    SetCaption("Form1");
    WritePictureForm(2000);
    WriteAll(unit2, unit2Text);
    WriteCaller("Greeting", 10);
    WriteAll(box_.Project() + u'/' + pagePad.file, pagePad.text);
    for (const Padding* pad : {&manifestPad, &workerPad}) {
      const QString file = box_.Project() + u'/' + pad->file;
      if (c.webApp) {
        WriteAll(file, pad->text);
      } else {
        QFile::remove(file);
      }
    }
    ASSERT_TRUE(Build()) << Log().toStdString();
    const std::map<QString, QByteArray> good = Files(box_.Out());
    ASSERT_TRUE(good.contains(QString::fromLatin1(c.stopped))) << Names(good);
    ASSERT_TRUE(good.contains(QStringLiteral("Project1.html")));
    ASSERT_TRUE(good.contains(QStringLiteral("QorHotreloadVersion.json")));
    ASSERT_EQ(good.contains(QStringLiteral("Unit1.js.map")), c.debug && !c.singleJS);
    ASSERT_EQ(good.contains(QStringLiteral("Project1.js.map")), c.debug);

    // The change: the caption grows the scripts and the maps, the picture
    // or a padded file grows beyond a limit above every other file. The
    // first picture changes too: it is written before any other file.
    const QByteArray caption = "Full disk " + QByteArray::number(round) + ' ' + QByteArray(3000, 'x');
    SetCaption(caption);
    WritePictureForm(2000, 100 + round);
    if (c.renamed) WriteAll(unit2, QByteArray(unit2Text).replace("Greeting", "Welcome"));
    const qint64 stoppedSize = good.at(QString::fromLatin1(c.stopped)).size();
    qint64 limit = stoppedSize + 1000;
    if (c.above != nullptr) {
      limit = good.at(QString::fromLatin1(c.above)).size() + 3000 + 1000;
      ASSERT_GT(stoppedSize, limit);
    }
    if (c.grows != Grows::Caption) {
      for (const auto& [name, bytes] : good) limit = std::max(limit, qint64(bytes.size()) + 3000 + 1000);
    }
    if (c.grows == Grows::Picture) WritePictureForm(int(limit) + 1000, 100 + round);
    if (c.grows == Grows::Caller) WriteCaller(c.renamed ? "Welcome" : "Greeting", int(limit) + 1000);
    if (c.grows == Grows::Padding) {
      const Padding& pad = *c.padding;
      const QByteArray padding = pad.open + QByteArray(int(limit), 'p') + pad.close;
      WriteAll(box_.Project() + u'/' + pad.file, QByteArray(pad.text).replace(pad.before, padding + pad.before));
    }
    bool built = true;
    {
      FileSizeLimit full(static_cast<rlim_t>(limit));
      ASSERT_TRUE(full.Set());
      try {
        built = Build();
      } catch (const std::exception& e) {
        log_ << QString::fromUtf8(e.what());
        built = false;
      }
    }
    EXPECT_FALSE(built);
    EXPECT_THAT(Log().toStdString(), HasSubstr("Cannot create file \"" + box_.Out().toStdString() + '/' + c.stopped +
                                               "\". File too large"));
    // The output of the good build, byte for byte, and nothing else.
    const std::map<QString, QByteArray> after = Files(box_.Out());
    EXPECT_EQ(Names(after), Names(good));
    for (const auto& [name, bytes] : good) {
      EXPECT_TRUE(after.contains(name) && after.at(name) == bytes) << name.toStdString() << " is not the last good one";
    }

    // With room again, the change arrives.
    ASSERT_TRUE(Build()) << Log().toStdString();
    const QString script = c.singleJS ? QStringLiteral("Project1.js") : QStringLiteral("Unit1.js");
    const std::string written = ReadAll(box_.Out() + u'/' + script).toStdString();
    EXPECT_THAT(written, HasSubstr(caption.toStdString()));
    if (c.renamed) {
      EXPECT_THAT(ReadAll(Out("Caller.js")).toStdString(), HasSubstr("pas.Unit2.Welcome(1)"));
      const std::string callee = ReadAll(Out("Unit2.js")).toStdString();
      EXPECT_THAT(callee, HasSubstr("Welcome"));
      EXPECT_THAT(callee, Not(HasSubstr("Greeting")));
    }
    if (c.grows == Grows::Picture) {
      EXPECT_EQ(ReadAll(Out(c.stopped)), PictureData(2, int(limit) + 1000).mid(10));
    }
    EXPECT_NE(ReadAll(Out("QorHotreloadVersion.json")), good.at(QStringLiteral("QorHotreloadVersion.json")));
  }
}

}  // namespace
}  // namespace qor::pk
