// The live-preview build against the real compiler library, with a fake
// web-server program and browser; the change check; the hot-reload counter.
#include <dlfcn.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "compiler/libpas2jsintf.h"
#include "compiler/process.h"
#include "compiler/resources.h"
#include "livepreview/pk_work.h"
#include "sandbox.h"

namespace qor::pk {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ReadAll;
using testing::Sandbox;
using testing::WriteAll;
using web::TQorBrowserEnum;

QList<testing::Start> Named(const QList<testing::Start>& AStarts, const QString& AName) {
  QList<testing::Start> result;
  for (const auto& s : AStarts) {
    if (s.Name == AName) result << s;
  }
  return result;
}

class PkWorkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteRegistry();
    box_.AddFake(QStringLiteral("server/webserver"));
    box_.AddFake(QStringLiteral("bin/chrome"));
  }
  // The tool options of the tests, with further values.
  void WriteRegistry(const QString& AExtraValues = QString()) {
    box_.WriteRegistry(QStringLiteral("\"DefaultURL\"=\"http://localhost:2001/qor\"\r\n"
                                      "\"WebServer\"=\"%1\"\r\n"
                                      "\"WebServerParams\"=\"-url $(DefaultURL) -out $(OutputDir) -name "
                                      "$(ProjectName)\"\r\n")
                           .arg(box_.Path(QStringLiteral("server/webserver"))) +
                       AExtraValues);
  }

  bool Build(bool ALaunch, TQorBrowserEnum& ABrowser) {
    return TQorPkWork::Class.Execute(box_.Dpr(), QStringLiteral("Unit1"), ALaunch, files_, contents_, ABrowser,
                                     [this](const QString& line) { log_ << line; }, Editor());
  }
  webpp::TQorGetEditorContent Editor() {
    return [this](const QString& AFileName) -> std::optional<QByteArray> {
      const auto it = contents_.find(AFileName);
      if (it == contents_.end()) return std::nullopt;
      return it->second.Text.toUtf8();
    };
  }
  bool Changed() {
    return TQorPkWork::SourcesChanged(box_.Dpr(), files_, contents_, [this](const QString& l) { log_ << l; },
                                      Editor());
  }
  QString Log() const { return log_.join(u'\n'); }

  Sandbox box_;
  TQorPkFileDict files_;
  TQorPkContentDict contents_;
  QStringList log_;
};

TEST_F(PkWorkTest, PreviewBuildCompilesWritesPageCounterAndStartsServerAndBrowserOnce) {
  TQorBrowserEnum browser = TQorBrowserEnum::tbnChrome;
  ASSERT_TRUE(Build(true, browser)) << Log().toStdString();

  // The generated project, compiled through the library into the unit's folder.
  const QString out = box_.Out();
  EXPECT_THAT(ReadAll(out + QStringLiteral("/Project1.js")).toStdString(), HasSubstr("CreateForm"));
  EXPECT_THAT(ReadAll(out + QStringLiteral("/Unit1.js")).toStdString(), HasSubstr("LoadDFMValues"));
  const std::string page = ReadAll(out + QStringLiteral("/Project1.html")).toStdString();
  EXPECT_THAT(page, HasSubstr("src=\"Unit1.js\""));
  EXPECT_THAT(page, HasSubstr("src=\"Project1.js\""));
  EXPECT_EQ(QString::fromStdString(page).count(QStringLiteral("src=\"Project1.js\"")), 1)
      << "the project's module is loaded once: " << page;
  // A further file of the project is copied below the output folder.
  EXPECT_EQ(ReadAll(out + QStringLiteral("/img/logo.png")), ReadAll(box_.Project() + QStringLiteral("/img/logo.png")));
  EXPECT_EQ(ReadAll(out + QStringLiteral("/QorHotreloadVersion.json")), QByteArray(R"({"version":"1"})"));
  // The dates of the project's files are recorded.
  EXPECT_EQ(files_.count(box_.Dpr()), 1u);
  EXPECT_EQ(files_.count(box_.Project() + QStringLiteral("/Unit1.dfm")), 1u);
  EXPECT_EQ(files_[box_.Dpr()], QFileInfo(box_.Dpr()).lastModified().toUTC());

  // The web-server program with its variables replaced, then the browser.
  const QList<testing::Start> starts = box_.WaitForStarts(2);
  const QList<testing::Start> servers = Named(starts, QStringLiteral("webserver"));
  ASSERT_EQ(servers.size(), 1);
  EXPECT_THAT(servers[0].Args, ElementsAre("-url", "http://localhost:2001/qor-Unit1", "-out", out, "-name", "Project1"));
  const QList<testing::Start> browsers = Named(starts, QStringLiteral("chrome"));
  ASSERT_EQ(browsers.size(), 1);
  EXPECT_THAT(browsers[0].Args, ElementsAre("http://localhost:2001/qor-Unit1/Project1.html"));

  // A second build without launching: no new starts, the counter goes on.
  ASSERT_TRUE(Build(false, browser)) << Log().toStdString();
  EXPECT_EQ(ReadAll(out + QStringLiteral("/QorHotreloadVersion.json")), QByteArray(R"({"version":"2"})"));
  EXPECT_EQ(box_.Starts().size(), 2);
}

// Multi-file output: a form file changed on disk or sent as editor content,
// and an include the compiler reads itself, reach their unit's script at
// once (the same second as the last build); a unit whose text and includes
// did not change keeps the compiler's skip.
TEST_F(PkWorkTest, RebuildCompilesExactlyTheUnitsThatChanged) {
  // The second unit takes its text from an include beside it, which only
  // the compiler finds (the project names no include folder).
  const QString unit2Source = box_.Project() + QStringLiteral("/Sub/Unit2.pas");
  const QString include = box_.Project() + QStringLiteral("/Sub/Unit2.inc");
  WriteAll(unit2Source, ReadAll(unit2Source)
                            .replace("implementation", "implementation\r\n\r\n{$I Unit2.inc}")
                            .replace("'Clicked '", "Prefix"));
  WriteAll(include, "const\r\n  Prefix = 'Clicked ';\r\n");

  TQorPkBuildCache cache;
  TQorBrowserEnum browser = TQorBrowserEnum::tbnChrome;
  const auto build = [&](TQorPkBuildCache* ACache) {
    return TQorPkWork::Class.Execute(box_.Dpr(), QStringLiteral("Unit1"), false, files_, contents_, browser,
                                     [this](const QString& line) { log_ << line; }, Editor(), ACache);
  };
  const QString dfm = box_.Project() + QStringLiteral("/Unit1.dfm");
  const QString unit1 = box_.Out() + QStringLiteral("/Unit1.js");
  const QString unit2 = box_.Out() + QStringLiteral("/Unit2.js");
  const auto written = [](const QString& file) { return QFileInfo(file).lastModified().toMSecsSinceEpoch(); };
  const QString original = QString::fromUtf8(ReadAll(dfm));
  const auto caption = [&](const QString& text) {
    return QString(original).replace(QStringLiteral("Caption = 'Form1'"), QStringLiteral("Caption = '%1'").arg(text));
  };
  ASSERT_TRUE(build(&cache)) << Log().toStdString();

  struct Case {
    const char* name;
    std::function<void()> change;
    QString script;         // shows the change
    const char* expected;
    QString untouched;      // not written again (empty: no check)
    bool withCache;
  };
  const Case cases[] = {
      {"form file on disk", [&] { WriteAll(dfm, caption(QStringLiteral("On disk")).toUtf8()); }, unit1, "On disk",
       unit2, true},
      {"form file as editor content",
       [&] {
         contents_[dfm] = TQorPkEditorContent{caption(QStringLiteral("From the editor \U0001F600!")),
                                              QDateTime::currentDateTimeUtc().addSecs(60)};
       },
       unit1, "\"From the editor \xF0\x9F\x98\x80!\"", unit2, true},
      {"editor content gone", [&] { contents_.clear(); }, unit1, "On disk", unit2, true},
      // The first unit uses the second, so the compiler builds both.
      {"include read by the compiler", [&] { WriteAll(include, "const\r\n  Prefix = 'Pressed ';\r\n"); }, unit2,
       "Pressed ", QString(), true},
      {"no record of earlier builds", [&] { WriteAll(dfm, caption(QStringLiteral("Without record")).toUtf8()); },
       unit1, "Without record", QString(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qint64 before = c.untouched.isEmpty() ? 0 : written(c.untouched);
    c.change();
    ASSERT_TRUE(build(c.withCache ? &cache : nullptr)) << Log().toStdString();
    EXPECT_THAT(ReadAll(c.script).toStdString(), HasSubstr(c.expected));
    if (!c.untouched.isEmpty()) {
      EXPECT_EQ(written(c.untouched), before) << "an unchanged unit is compiled again";
    }
  }
}

// The text of a JavaScript string literal that starts at AAt (its quote).
QString JsStringAt(const QString& AScript, qsizetype AAt) {
  const QChar quote = AScript[AAt];
  QString text;
  for (qsizetype i = AAt + 1; i < AScript.size() && AScript[i] != quote; ++i) {
    if (AScript[i] != u'\\') {
      text += AScript[i];
      continue;
    }
    const QChar c = AScript[++i];
    if (c == u'u') {
      text += QChar(static_cast<char16_t>(AScript.mid(i + 1, 4).toUShort(nullptr, 16)));
      i += 4;
    } else if (c == u'x') {
      text += QChar(static_cast<char16_t>(AScript.mid(i + 1, 2).toUShort(nullptr, 16)));
      i += 2;
    } else {
      const int special = QStringView(u"nrt").indexOf(c);
      text += special >= 0 ? QChar(u"\n\r\t"[special]) : c;
    }
  }
  return text;
}

// Form texts as the IDE writes them, through the generated unit and the
// real compiler, reach the page's script as the form holds them.
TEST_F(PkWorkTest, FormTextsReachTheScriptAsTheFormHoldsThem) {
  struct Case {
    const char* Form;  // the value in the form file (UTF-8)
    QString Text;      // the text in the page
  };
  const Case cases[] = {
      {"#65' '#66", QStringLiteral("A B")},
      {"' '#65", QStringLiteral(" A")},
      {"' '", QStringLiteral(" ")},
      {"''", QString()},
      {"#1055#1088#1080' '#1074#1089#1077#1084", QStringLiteral("При всем")},
      {"#233'ck'#8364", QStringLiteral("éck€")},
      {"'Cl'#233'ck '#8364", QStringLiteral("Cléck €")},
      {"'Cl'#233'ck'", QStringLiteral("Cléck")},
      {"'ab'#8364", QStringLiteral("ab€")},
      {"#8364'ab'#233", QStringLiteral("€abé")},
      {"'Grü'#223'e'", QStringLiteral("Grüße")},
      {"#252'ber '#8364' und '#228", QStringLiteral("über € und ä")},
      {"'It''s'", QStringLiteral("It's")},
      {"'a'#13#10'b'", QStringLiteral("a\r\nb")},
      {"#55357#56832", QStringLiteral("\U0001F600")},
      {"'Hi '#55357#56832'!'", QStringLiteral("Hi \U0001F600!")},
      {"'raw \xF0\x9F\x98\x80 emoji'", QStringLiteral("raw \U0001F600 emoji")},
      {"'x'#56832'y'", QStringLiteral("x") + QChar(0xDE00) + QStringLiteral("y")},
      {"'abc ' +\r\n      'def'", QStringLiteral("abc def")},
      {"#233'x ' +\r\n      ' '#8364", QStringLiteral("éx  €")},
  };
  QString labels;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    labels += QStringLiteral("  object Text%1: TWebLabel\r\n    Caption = %2\r\n  end\r\n")
                  .arg(i)
                  .arg(QString::fromUtf8(cases[i].Form));
  }
  const QString dfm = box_.Project() + QStringLiteral("/Unit1.dfm");
  QString form = QString::fromUtf8(ReadAll(dfm));
  form.insert(form.lastIndexOf(QStringLiteral("end")), labels);
  WriteAll(dfm, form.toUtf8());
  TQorBrowserEnum browser = TQorBrowserEnum::tbnChrome;
  ASSERT_TRUE(Build(false, browser)) << Log().toStdString();
  const QString script = QString::fromUtf8(ReadAll(box_.Out() + QStringLiteral("/Unit1.js")));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const QString setter = QStringLiteral("this.Text%1.SetCaption(").arg(i);
    const qsizetype at = script.indexOf(setter);
    ASSERT_GE(at, 0) << cases[i].Form;
    EXPECT_EQ(JsStringAt(script, at + setter.size()).toStdString(), cases[i].Text.toStdString()) << cases[i].Form;
  }
}

// A form file that holds no form is reported against itself, at the line
// where a form was expected.
TEST_F(PkWorkTest, FormFileWithoutAFormIsNamedWithItsLine) {
  struct Case {
    const char* What;
    QByteArray Form;
    const char* Where;  // row and column in the message
  };
  const Case cases[] = {
      {"empty", "", "(1, 1)"},
      {"blank lines", "\r\n   \r\n", "(1, 1)"},
      {"garbage", "hello world\r\n", "(1, 1)"},
      {"garbage after blank lines", "\r\n\r\n  = 'x' (\r\n", "(3, 3)"},
      {"binary garbage", QByteArray("\x00\x01\x02\x03", 4), "(1, 1)"},
  };
  const QString dfm = box_.Project() + QStringLiteral("/Unit1.dfm");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    WriteAll(dfm, c.Form);
    log_.clear();
    TQorBrowserEnum browser = TQorBrowserEnum::tbnChrome;
    bool built = true;
    try {
      built = Build(false, browser);
    } catch (const std::exception& e) {
      log_ << QString::fromUtf8(e.what());
      built = false;
    }
    EXPECT_FALSE(built);
    EXPECT_THAT(Log().toStdString(), HasSubstr(dfm.toStdString() + " " + c.Where + " Error: "));
    EXPECT_THAT(Log().toStdString(), Not(HasSubstr("Unit1.pas")));
  }
}

// However the project names a unit's file, the compiler compiles the
// conversion of it, from the disk and from the editor, in a first build and
// in cached ones. The unit uses desktop units, which only its conversion
// compiles; each text carries a mark that must reach the unit's script.
TEST_F(PkWorkTest, EveryWayOfNamingAUnitCompilesItsConversion) {
  struct Case {
    const char* name;
    const char* file;    // on disk, relative to the project's folder
    const char* inPath;  // as the project names it; a leading / is the project's folder
  };
  const Case cases[] = {
      {"Pascal extension", "Sub/Unit3.pas", "Sub\\Unit3.pas"},
      {"Free Pascal extension", "Sub/Unit3.pp", "Sub\\Unit3.pp"},
      {"Free Pascal extension in capitals", "Sub/Unit3.PP", "Sub\\Unit3.PP"},
      {"Pascal extension in capitals", "Sub/Unit3.PAS", "Sub\\Unit3.PAS"},
      {"letter case other than on disk", "Sub/Unit3.pp", "sub\\UNIT3.pp"},
      {"beside the project", "Unit3.pp", "Unit3.pp"},
      {"dot segments", "Sub/Unit3.pp", "Sub\\..\\Sub\\Unit3.pp"},
      {"folder above the project", "../Shared/Unit3.pp", "..\\Shared\\Unit3.pp"},
      {"dotted unit name", "Sub/Qor.Unit3.pas", "Sub\\Qor.Unit3.pas"},
      {"dotted unit name, Free Pascal extension", "Sub/Qor.Unit3.pp", "Sub\\Qor.Unit3.pp"},
      {"absolute path", "Sub/Unit3.pp", "/Sub/Unit3.pp"},
  };
  const QByteArray dpr = ReadAll(box_.Dpr());
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++index;
    const QString file = QDir::cleanPath(box_.Project() + u'/' + QString::fromLatin1(c.file));
    const QByteArray unitName = QFileInfo(file).completeBaseName().toLatin1();
    const auto text = [&](const QByteArray& AMark) {
      return "unit " + unitName +
             ";\r\n\r\ninterface\r\n\r\nuses\r\n  Winapi.Windows, System.SysUtils, Vcl.Forms;\r\n\r\n"
             "const\r\n  Answer = '" + AMark + "';\r\n\r\nimplementation\r\n\r\nend.\r\n";
    };
    const auto mark = [&](const char* AWhere) { return QByteArray(AWhere) + '-' + QByteArray::number(index); };
    QByteArray inPath(c.inPath);
    if (inPath.startsWith('/')) inPath.prepend(QFile::encodeName(box_.Project()));
    WriteAll(box_.Dpr(), QByteArray(dpr).replace("Unit2 in 'Sub\\Unit2.pas';",
                                                  "Unit2 in 'Sub\\Unit2.pas',\r\n  " + unitName + " in '" + inPath + "';"));
    // The script the compiler wrote for the unit, whatever case it gave its name.
    const auto script = [&]() -> std::string {
      for (const QFileInfo& js : QDir(box_.Out()).entryInfoList({QStringLiteral("*.js")}, QDir::Files)) {
        if (js.completeBaseName().compare(QString::fromLatin1(unitName), Qt::CaseInsensitive) == 0) {
          return ReadAll(js.filePath()).toStdString();
        }
      }
      return "no script for the unit";
    };
    const auto build = [&](TQorPkBuildCache* ACache) {
      log_.clear();
      TQorBrowserEnum browser = TQorBrowserEnum::tbnChrome;
      return TQorPkWork::Class.Execute(box_.Dpr(), QStringLiteral("Unit1"), false, files_, contents_, browser,
                                       [this](const QString& line) { log_ << line; }, Editor(), ACache);
    };
    const auto editor = [&](const QByteArray& AMark) {
      contents_[file] = TQorPkEditorContent{QString::fromLatin1(text(AMark)), QDateTime::currentDateTimeUtc().addSecs(60)};
    };
    struct Step {
      const char* name;
      std::function<void()> change;
      bool freshCache;
      QByteArray expected;
    };
    const Step steps[] = {
        {"first build from the disk", [&] { WriteAll(file, text(mark("disk"))); }, true, mark("disk")},
        {"cached build after a change on disk", [&] { WriteAll(file, text(mark("saved"))); }, false, mark("saved")},
        {"cached build from the editor", [&] { editor(mark("editor")); }, false, mark("editor")},
        {"first build from the editor", [&] { editor(mark("unsaved")); }, true, mark("unsaved")},
        {"cached build with the editor closed", [&] { contents_.clear(); }, false, mark("saved")},
    };
    std::unique_ptr<TQorPkBuildCache> cache;
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      step.change();
      if (step.freshCache) cache = std::make_unique<TQorPkBuildCache>();
      ASSERT_TRUE(build(cache.get())) << Log().toStdString();
      EXPECT_THAT(script(), HasSubstr(QByteArray('"' + step.expected + '"').toStdString()));
    }
    ASSERT_TRUE(QFile::remove(file));
    contents_.clear();
  }
}

// Whether the library at the path is loaded in this process.
bool IsLoaded(const QString& APath) {
  void* handle = dlopen(QFile::encodeName(APath).constData(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// The compiler library that the tool options name (libpas2js.dll in the
// installation's Bin/Win32 folder) is the one a build uses, also while the
// program keeps a library loaded between builds: a changed setting takes
// effect at the next build; a file that is no library fails that build with
// its name and the reason, and the next build with a good one works.
TEST_F(PkWorkTest, ChangedCompilerLibraryIsLoadedAtTheNextBuild) {
  const auto installation = [&](const char* AName, const QByteArray& ALibrary) {
    const QString dir = box_.Path(QString::fromLatin1(AName));
    WriteAll(dir + QStringLiteral("/Bin/Win32/libpas2js.dll"), ALibrary);
    return dir;
  };
  const QString bundled = QStringLiteral(QOR_BIN_DIR "/libpas2js.so");
  const QByteArray library = ReadAll(bundled);
  ASSERT_FALSE(library.isEmpty());
  const QString first = installation("first", library);
  const QString second = installation("second", library);
  const QString broken = installation("broken", "not a library");
  const auto libraryOf = [](const QString& AInstallation) { return AInstallation + QStringLiteral("/Bin/Win32/libpas2js.dll"); };
  const auto use = [&](const QString& AInstallation) {
    WriteRegistry(QStringLiteral("\"InstallDir\"=\"%1\"\r\n").arg(AInstallation));
  };
  TQorPkBuildCache cache;
  TQorBrowserEnum browser = TQorBrowserEnum::tbnChrome;
  const auto build = [&] {
    log_.clear();
    return TQorPkWork::Class.Execute(box_.Dpr(), QStringLiteral("Unit1"), false, files_, contents_, browser,
                                     [this](const QString& line) { log_ << line; }, Editor(), &cache);
  };

  use(first);
  ASSERT_TRUE(build()) << Log().toStdString();
  EXPECT_TRUE(IsLoaded(libraryOf(first)));
  EXPECT_FALSE(IsLoaded(bundled)) << "the named library, not the one beside the program";

  use(second);
  ASSERT_TRUE(build()) << Log().toStdString();
  EXPECT_TRUE(IsLoaded(libraryOf(second)));
  EXPECT_FALSE(IsLoaded(libraryOf(first))) << "the library of the old setting is let go";

  use(broken);
  try {
    build();
    ADD_FAILURE() << "a file that is no library fails the build";
  } catch (const web::ELibPas2Js& e) {
    EXPECT_THAT(e.Message(), HasSubstr("Could not load Pas2JS library \"" + libraryOf(broken).toStdString() + "\": "));
  }
  EXPECT_FALSE(IsLoaded(libraryOf(second)));

  use(first);
  const QString script = box_.Out() + QStringLiteral("/Unit1.js");
  ASSERT_TRUE(QFile::remove(script));
  ASSERT_TRUE(build()) << Log().toStdString();
  EXPECT_TRUE(IsLoaded(libraryOf(first)));
  EXPECT_THAT(ReadAll(script).toStdString(), HasSubstr("LoadDFMValues"));
}

TEST_F(PkWorkTest, ProjectWithoutResourceFilePreviews) {
  ASSERT_TRUE(QFile::remove(box_.Project() + QStringLiteral("/Project1.res")));
  TQorBrowserEnum browser = TQorBrowserEnum::tbnChrome;
  ASSERT_TRUE(Build(false, browser)) << Log().toStdString();
  EXPECT_THAT(ReadAll(box_.Out() + QStringLiteral("/Project1.js")).toStdString(), HasSubstr("CreateForm"));
}

// A UTF-16 page keeps its encoding and byte-order mark through the page
// generator and the script insertion.
TEST_F(PkWorkTest, Utf16PageGetsItsScripts) {
  const QString page = box_.Project() + QStringLiteral("/Project1.html");
  const QString text = QString::fromUtf8(ReadAll(page));
  WriteAll(page, QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2));
  TQorBrowserEnum browser = TQorBrowserEnum::tbnChrome;
  ASSERT_TRUE(Build(false, browser)) << Log().toStdString();
  const QByteArray written = ReadAll(box_.Out() + QStringLiteral("/Project1.html"));
  ASSERT_TRUE(written.startsWith("\xFF\xFE")) << written.left(16).toHex().toStdString();
  const QString decoded =
      QString::fromUtf16(reinterpret_cast<const char16_t*>(written.constData() + 2), (written.size() - 2) / 2);
  EXPECT_THAT(decoded.toStdString(), HasSubstr("src=\"Unit1.js\""));
  EXPECT_THAT(decoded.toStdString(), HasSubstr("</html>"));
}

TEST_F(PkWorkTest, CompileFailureIsLoggedAndLeavesCounterAndBrowserAlone) {
  // A unit's unsaved editor content that does not compile.
  const QString unit2 = box_.Project() + QStringLiteral("/Sub/Unit2.pas");
  QString text = QString::fromUtf8(ReadAll(unit2));
  text.replace(QStringLiteral("'Clicked ' + IntToStr(ACount)"), QStringLiteral("NoSuchThing"));
  contents_[unit2] = TQorPkEditorContent{text, QDateTime::currentDateTimeUtc().addSecs(60)};
  TQorBrowserEnum browser = TQorBrowserEnum::tbnChrome;
  EXPECT_FALSE(Build(true, browser));
  EXPECT_THAT(Log().toStdString(), HasSubstr(unit2.toStdString() + " (14, 13) Error: identifier not found \"NoSuchThing\""));
  EXPECT_FALSE(QFile::exists(box_.Out() + QStringLiteral("/QorHotreloadVersion.json")));
  // The web server ran before the compile; no browser after it.
  const QList<testing::Start> starts = box_.WaitForStarts(1);
  EXPECT_EQ(Named(starts, QStringLiteral("webserver")).size(), 1);
  EXPECT_TRUE(Named(box_.Starts(), QStringLiteral("chrome")).isEmpty());
  // The editor text's later date was recorded for the unit.
  EXPECT_EQ(files_[unit2], contents_[unit2].Date);
}

TEST_F(PkWorkTest, BrowserFromOptionsElseDefaultAndMissingProject) {
  // No browser anywhere: the default, which stays tbnDefault for the form.
  TQorBrowserEnum browser = TQorBrowserEnum::tbnNull;
  ASSERT_TRUE(Build(false, browser)) << Log().toStdString();
  EXPECT_EQ(browser, TQorBrowserEnum::tbnDefault);
  // The tool option decides when the form names none (3: Chrome).
  box_.WriteRegistry(QStringLiteral("\"Browser\"=dword:00000003\r\n"));
  browser = TQorBrowserEnum::tbnNull;
  ASSERT_TRUE(Build(false, browser));
  EXPECT_EQ(browser, TQorBrowserEnum::tbnChrome);
  // A project that is neither on disk nor in the editor: nothing at all.
  log_.clear();
  EXPECT_FALSE(TQorPkWork::Class.Execute(box_.Project() + QStringLiteral("/Nothing.dpr"), QStringLiteral("Unit1"),
                                         true, files_, contents_, browser, {}, Editor()));
  EXPECT_TRUE(log_.isEmpty());
}

TEST_F(PkWorkTest, FailingWebServerIsLoggedAndTheBuildGoesOn) {
  box_.WriteRegistry(QStringLiteral("\"WebServer\"=\"%1\"\r\n\"WebServerWait\"=dword:00000002\r\n")
                         .arg(box_.Path(QStringLiteral("server/webserver"))));
  qputenv("QOR_FAKE_EXIT_CODE", "3");
  TQorBrowserEnum browser = TQorBrowserEnum::tbnIExplore;  // not installed: must not be reached
  EXPECT_THROW(Build(true, browser), std::exception) << "a browser that is not installed fails its start";
  qunsetenv("QOR_FAKE_EXIT_CODE");
  EXPECT_THAT(Log().toStdString(), HasSubstr("error of webserver\noutput of webserver"));
  EXPECT_EQ(ReadAll(box_.Out() + QStringLiteral("/QorHotreloadVersion.json")), QByteArray(R"({"version":"1"})"))
      << "the build went on";
}

// "All" starts every installed browser (here Chrome alone) and says nothing
// of those that are not installed; the compile is said.
TEST_F(PkWorkTest, AllStartsTheInstalledBrowsersAndPassesOverTheOthers) {
  TQorBrowserEnum browser = TQorBrowserEnum::tbnAll;
  EXPECT_TRUE(Build(true, browser)) << Log().toStdString();
  EXPECT_THAT(Log().toStdString(), Not(HasSubstr("Cannot")));
  const QList<testing::Start> starts = box_.WaitForStarts(2);
  const QList<testing::Start> browsers = Named(starts, QStringLiteral("chrome"));
  ASSERT_EQ(browsers.size(), 1);
  EXPECT_THAT(browsers[0].Args, ElementsAre("http://localhost:2001/qor-Unit1/Project1.html"));
}

TEST_F(PkWorkTest, ChangeCheck) {
  // No dates recorded: a build is due.
  EXPECT_TRUE(Changed());
  TQorBrowserEnum browser = TQorBrowserEnum::tbnChrome;
  ASSERT_TRUE(Build(false, browser)) << Log().toStdString();
  log_.clear();
  EXPECT_FALSE(Changed());
  EXPECT_TRUE(log_.isEmpty());

  const auto touch = [](const QString& file, int secs) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QFileInfo(file).lastModified().addSecs(secs), QFileDevice::FileModificationTime));
  };
  // A unit's source or the resource file alone: no build.
  touch(box_.Project() + QStringLiteral("/Unit1.pas"), 5);
  touch(box_.Project() + QStringLiteral("/Sub/Unit2.pas"), 5);
  EXPECT_FALSE(Changed());
  // The form file, the project file, the options: a build.
  for (const QString& name : {QStringLiteral("Unit1.dfm"), QStringLiteral("Project1.dpr"),
                              QStringLiteral("Project1.dproj")}) {
    SCOPED_TRACE(name.toStdString());
    TQorPkFileDict saved = files_;
    const QString file = box_.Project() + u'/' + name;
    touch(file, 7);
    log_.clear();
    EXPECT_TRUE(Changed());
    EXPECT_THAT(log_, ElementsAre(QStringLiteral("The file [%1] has been changed!").arg(file)));
    files_[file] = QFileInfo(file).lastModified().toUTC();
    EXPECT_FALSE(Changed());
  }
  // Editor text later than the file counts; an earlier one does not.
  const QString dfm = box_.Project() + QStringLiteral("/Unit1.dfm");
  contents_[dfm] = TQorPkEditorContent{QStringLiteral("x"), files_[dfm].addSecs(-30)};
  EXPECT_FALSE(Changed());
  contents_[dfm].Date = files_[dfm].addSecs(1);
  EXPECT_TRUE(Changed());
  contents_.clear();
  // A recorded file that disappears is a change; once its absence is
  // recorded it is none.
  ASSERT_TRUE(QFile::remove(dfm));
  log_.clear();
  EXPECT_TRUE(Changed());
  EXPECT_THAT(log_, ElementsAre(QStringLiteral("The file [%1] has been changed!").arg(dfm)));
  files_[dfm] = ZeroDateTime();
  EXPECT_FALSE(Changed());
  // A missing project file builds nothing, unless the editor has it.
  ASSERT_TRUE(QFile::remove(box_.Dpr()));
  log_.clear();
  EXPECT_FALSE(Changed());
  EXPECT_THAT(log_, ElementsAre(QStringLiteral("The file [%1] doesn't exist!").arg(box_.Dpr())));
  contents_[box_.Dpr()] = TQorPkEditorContent{QStringLiteral("program P; begin end."), QDateTime::currentDateTimeUtc()};
  EXPECT_TRUE(Changed());
}

struct CounterCase {
  const char* name;
  std::optional<QByteArray> before;
  QByteArray after;
};

TEST(PkHotreloadVersion, CounterFile) {
  const CounterCase cases[] = {
      {"no file", std::nullopt, R"({"version":"1"})"},
      {"other members stay, version last", R"({"version":"41","x":1})", R"({"x":1,"version":"42"})"},
      {"invalid json", "{not json", R"({"version":"1"})"},
      {"not an object", "[1,2]", R"({"version":"1"})"},
      {"version not a number text", R"({"version":"abc","y":"é"})", R"({"y":"\u00e9","version":"1"})"},
      {"version a number gives way", R"({"version":41})", R"({"version":"1"})"},
      {"empty file", "", R"({"version":"1"})"},
  };
  for (const CounterCase& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("a/b"));
    if (c.before) WriteAll(out + QStringLiteral("/QorHotreloadVersion.json"), *c.before);
    TQorPkWork::UpdateHotreloadVersion(out);
    EXPECT_EQ(ReadAll(out + QStringLiteral("/QorHotreloadVersion.json")), c.after);
  }
}

TEST(PkWorkHelpers, SlashesAndFolderDictionary) {
  EXPECT_EQ(TQorPkWork::IncludeTrailingSlash(QString()), QString());
  EXPECT_EQ(TQorPkWork::IncludeTrailingSlash(QStringLiteral("http://a")), QStringLiteral("http://a/"));
  EXPECT_EQ(TQorPkWork::IncludeTrailingSlash(QStringLiteral("http://a/")), QStringLiteral("http://a/"));
  EXPECT_FALSE(TQorPkWork::EndsWithSlash(QStringLiteral("a/"), 0));
  EXPECT_FALSE(TQorPkWork::EndsWithSlash(QStringLiteral("a/"), 3));
  EXPECT_TRUE(TQorPkWork::EndsWithSlash(QStringLiteral("a/"), 2));

  // The compiler sees the editor contents as files of their folders.
  TQorPkContentDict contents;
  const QDateTime date = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
  contents[QStringLiteral("/p/src/A.pas")] = TQorPkEditorContent{QStringLiteral("é"), date};
  contents[QStringLiteral("/p/B.pas")] = TQorPkEditorContent{QStringLiteral("abc"), date};
  class Probe : public TQorPkPas2JS {
   public:
    using TQorPkPas2JS::TQorPkPas2JS;
    using TQorPkPas2JS::CreateFolderDict;
  } driver(std::any(static_cast<const TQorPkContentDict*>(&contents)));
  const std::unique_ptr<web::TQorFolderDict> dict = driver.CreateFolderDict();
  ASSERT_NE(dict->Find(QStringLiteral("/p/src")), nullptr);
  const web::TQorUnitData& a = dict->Find(QStringLiteral("/p/src"))->Items().at(QStringLiteral("/p/src/a.pas"));
  EXPECT_EQ(a.FFileSize, 2);
  EXPECT_EQ(a.FFileAge, date);
  EXPECT_TRUE(dict->HasUnit(QStringLiteral("/p/B.pas")));
  EXPECT_FALSE(dict->HasUnit(QStringLiteral("/p/src/B.pas")));
}

}  // namespace
}  // namespace qor::pk
