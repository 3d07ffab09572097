// The driver's tool steps with fake npm, electron, electron-packager and
// terser programs on a test PATH: the commands run, the folder each runs in,
// the log, and the errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>
#include <optional>

#include "compiler/pas2js_nonide.h"
#include "tests/compiler/scoped_env.h"

namespace qor::web {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::ScopedEnv;

QByteArray ReadAll(const QString& AFileName) {
  QFile f(AFileName);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

void WriteAll(const QString& AFileName, const QByteArray& AData) {
  QFile f(AFileName);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(AData), AData.size());
}

// A driver whose tool output goes to a plain log, as after a compile.
class ToolDriver : public TQorWebCustomPas2JSNonIDE {
 public:
  explicit ToolDriver(QStringList* log) { FLog = MakeMessageProc([log](const QString& line) { *log << line; }); }
  TQorCompilerMessageProc Log() const { return FLog; }
  void SetLog(TQorCompilerMessageProc ALog) { FLog = std::move(ALog); }
};

class ToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    QDir().mkpath(Bin());
    QDir().mkpath(Out());
    // Only the fakes: a real npm or terser on the machine is never run.
    path_.emplace("PATH", QFile::encodeName(Bin()));
  }
  QString Bin() const { return dir_.filePath(QStringLiteral("bin")); }
  QString Out() const { return dir_.filePath(QStringLiteral("out dir")); }
  QString CallsFile() const { return dir_.filePath(QStringLiteral("calls.txt")); }

  // A program that records its name, folder and arguments, prints its
  // output and error text and ends with the exit code. Given "-o FILE", as
  // the minifier is, it writes AWritten there first (with none, nothing).
  QString Fake(const QString& path, const QByteArray& output = {}, int exitCode = 0, const QByteArray& errors = {},
               const std::optional<QByteArray>& AWritten = QByteArray("minified")) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    // Shell built-ins only: the test PATH holds the fakes alone.
    f.write("#!/bin/sh\n{ printf '%s cwd=%s' \"${0##*/}\" \"$PWD\"; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; "
            "printf '\\n'; } >> " + Quoted(QFile::encodeName(CallsFile())) + "\n");
    if (AWritten) {
      f.write("prev=; for a in \"$@\"; do if [ \"$prev\" = -o ]; then printf '%s' " + Quoted(*AWritten) +
              " > \"$a\"; fi; prev=$a; done\n");
    }
    f.write("printf '%s' " + Quoted(output) + "\n");
    f.write("printf '%s' " + Quoted(errors) + " >&2\n");
    f.write("exit " + QByteArray::number(exitCode) + "\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  }
  QString FakeOnPath(const QString& name, const QByteArray& output = {}, int exitCode = 0,
                     const QByteArray& errors = {}) {
    return Fake(Bin() + u'/' + name, output, exitCode, errors);
  }
  static QByteArray Quoted(QByteArray text) { return "'" + text.replace("'", "'\\''") + "'"; }
  QStringList Calls() const {
    QFile f(CallsFile());
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
  }
  static std::string Failure(const std::function<void()>& step) {
    try {
      step();
    } catch (const EQorWebIDEPas2JSCompiler&) {
      return "(compiler failure)";
    } catch (const EQorWebIDEPas2JS& e) {
      return e.Message();
    }
    return "(none)";
  }

  QTemporaryDir dir_;
  std::optional<ScopedEnv> path_;
  QStringList log_;
};

TEST_F(ToolsTest, ElectronIsInstalledWhenMissingOrOfAnotherVersion) {
  struct Case {
    const char* name;
    std::optional<QByteArray> installed;  // electron --version, or no electron
    QString wanted;
    bool installs;
  } cases[] = {
      {"older version installed", "v7.1.2", "8.0.0", true},
      {"same version", "v8.0.0", "8.0.0", false},
      {"8.0 and 8.0.0 are the same", "8.0.0", "8.0", false},
      {"not installed", std::nullopt, "8.0.0", true},
  };
  for (const Case& c : cases) {
    QFile::remove(CallsFile());
    QFile::remove(Bin() + "/electron");
    if (c.installed) FakeOnPath("electron", *c.installed);
    FakeOnPath("npm", "added 1 package\nnpm done");
    log_.clear();
    ToolDriver driver(&log_);
    driver.BuildElectron(Out(), c.wanted, driver.Log(), TQorBuildEnum::tbdDebug);
    const QStringList npm = Calls().filter(QRegularExpression("^npm "));
    if (c.installs) {
      EXPECT_THAT(npm, ElementsAre("npm cwd=" + QDir::currentPath() + " [install] [-g] [electron@" + c.wanted + "]"))
          << c.name;
      // The tool's output, line by line and unprefixed, after the Electron label.
      EXPECT_THAT(log_, ElementsAre("Electron: checking electron@" + c.wanted,
                                    "Installing electron@" + c.wanted + " with npm, which can take minutes: " + Bin() +
                                        "/npm install -g electron@" + c.wanted,
                                    "added 1 package", "npm done"))
          << c.name;
    } else {
      EXPECT_THAT(npm, IsEmpty()) << c.name;
      EXPECT_THAT(log_, ElementsAre("Electron: checking electron@" + c.wanted)) << c.name;
    }
  }
}

TEST_F(ToolsTest, PackagingRunsTheTargetsScriptInTheOutputFolder) {
  struct Case {
    TQorBuildEnum target;
    bool packagerInstalled;
    QStringList expected;
  } cases[] = {
      {TQorBuildEnum::tbdBuildLinux64, false,
       {"npm cwd=" + QDir::currentPath() + " [install] [electron-packager] [-g]",
        "npm cwd=" + Out() + " [run-script] [build-linux64]"}},
      {TQorBuildEnum::tbdBuildWin32, true, {"npm cwd=" + Out() + " [run-script] [build-win32]"}},
      {TQorBuildEnum::tbdBuildWin64, true, {"npm cwd=" + Out() + " [run-script] [build-win64]"}},
      {TQorBuildEnum::tbdBuildLinux32, true, {"npm cwd=" + Out() + " [run-script] [build-linux32]"}},
  };
  FakeOnPath("npm");
  for (const Case& c : cases) {
    QFile::remove(CallsFile());
    QFile::remove(Bin() + "/electron-packager");
    if (c.packagerInstalled) FakeOnPath("electron-packager");
    ToolDriver driver(&log_);
    log_.clear();
    driver.BuildElectron(Out(), "8.0.0", driver.Log(), c.target);
    EXPECT_EQ(Calls(), c.expected) << static_cast<int>(c.target);
    // The Electron label names the packaging step, never standing empty.
    EXPECT_EQ(log_.value(0), "Electron: packaging " + TQorBuildEnumHelper::ToString(c.target));
  }
}

TEST_F(ToolsTest, RefusedTargetsAndMissingNpmRunNothing) {
  FakeOnPath("electron-packager");
  ToolDriver driver(&log_);
  const auto build = [&](TQorBuildEnum target) {
    return Failure([&] { driver.BuildElectron(Out(), "8.0.0", driver.Log(), target); });
  };
  FakeOnPath("npm");
  EXPECT_EQ(build(TQorBuildEnum::tbdBuildMacOS32),
            "The build configuration [Build-MacOS32] is deprecated and can no longer be generated.");
  EXPECT_EQ(build(TQorBuildEnum::tbdBuildMacOS64),
            "Electron-Building for MacOS under Windows is currently not supported!");
  QFile::remove(Bin() + "/npm");
  EXPECT_EQ(build(TQorBuildEnum::tbdBuildLinux64), "NPM is not installed!");
  EXPECT_EQ(build(TQorBuildEnum::tbdDebug), "NPM is not installed!");
  EXPECT_EQ(Failure([&] {
              driver.Obfuscate(Out(), "/p/Project1.dpr", driver.Log(), true, true, {}, QString());
            }),
            "NPM is not installed!");
  EXPECT_THAT(Calls(), IsEmpty());
}

TEST_F(ToolsTest, FailingToolRaisesItsErrorText) {
  struct Case {
    QByteArray output, errors;
    std::string expected;
  } cases[] = {
      {"progress", "npm ERR! missing script: build-linux64\n", "npm ERR! missing script: build-linux64\n"},
      // Without error output the tool's output explains the failure.
      {"npm ERR! on stdout", "", "npm ERR! on stdout"},
  };
  FakeOnPath("electron-packager");
  for (const Case& c : cases) {
    FakeOnPath("npm", c.output, 1, c.errors);
    ToolDriver driver(&log_);
    EXPECT_EQ(Failure([&] { driver.BuildElectron(Out(), "8.0.0", driver.Log(), TQorBuildEnum::tbdBuildLinux64); }),
              c.expected);
  }
}

TEST_F(ToolsTest, MinifiesWithTheGivenProgramOncePerFile) {
  const QString terser = Fake(dir_.filePath("my tools/terser"));
  struct Case {
    bool singleJS;
    QStringList files;
  } cases[] = {
      // Every name of the list, also those without a file.
      {false, {Out() + "/rtl.js", Out() + "/Project1.js", Out() + "/missing.js"}},
      {true, {Out() + "/Project1.js"}},
  };
  for (const Case& c : cases) {
    QFile::remove(CallsFile());
    log_.clear();
    ToolDriver driver(&log_);
    driver.Obfuscate(Out(), "/src/Project1.dpr", driver.Log(), false, c.singleJS,
                     {"rtl.js", "Project1.js", "sub/missing.js"}, terser);
    QStringList expectedLog;
    const QStringList calls = Calls();
    ASSERT_EQ(calls.size(), c.files.size()) << calls.join(u'\n').toStdString();
    for (qsizetype i = 0; i < c.files.size(); ++i) {
      // The output goes to a new file beside the script, which then replaces it.
      const QString& f = c.files[i];
      const QString call = "terser cwd=" + QDir::currentPath() + " [" + f + "] [-c] [-m] [-o] [" + Out() + "/.qor-";
      EXPECT_TRUE(calls[i].startsWith(call) && calls[i].endsWith(".tmp]")) << calls[i].toStdString();
      EXPECT_EQ(ReadAll(f), "minified") << f.toStdString();
      expectedLog << "Obfuscate: " + f;
    }
    EXPECT_EQ(log_, expectedLog) << c.singleJS;
    EXPECT_EQ(QDir(Out()).entryList({".qor-*"}, QDir::Files | QDir::Hidden), QStringList()) << "left behind";
  }
}

// A minifier that fails part way (a full disk) or writes nothing leaves the
// script as the compiler wrote it, and no file beside it; the failure names
// the minifier's reason or the script.
TEST_F(ToolsTest, FailedMinificationLeavesTheScriptWhole) {
  struct Case {
    const char* name;
    int exitCode;
    QByteArray errors;
    std::optional<QByteArray> written;  // what it writes to its output, if anything
    std::string expected;
  } cases[] = {
      {"disk full part way", 1, "Error: ENOSPC: no space left on device, write", "var wh",
       "Error: ENOSPC: no space left on device, write"},
      {"success without output", 0, "", std::nullopt,
       "The minifier wrote nothing for \"" + (Out() + "/Project1.js").toStdString() +
           "\"; the script stays as it was."},
  };
  const QString js = Out() + "/Project1.js";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(js, "var whole = \"the compiler's script\";\n");
    const QString terser = Fake(dir_.filePath("my tools/terser"), {}, c.exitCode, c.errors, c.written);
    ToolDriver driver(&log_);
    EXPECT_EQ(Failure([&] { driver.Obfuscate(Out(), "/src/Project1.dpr", driver.Log(), false, true, {}, terser); }),
              c.expected);
    EXPECT_EQ(ReadAll(js), "var whole = \"the compiler's script\";\n");
    EXPECT_EQ(QDir(Out()).entryList({".qor-*"}, QDir::Files | QDir::Hidden), QStringList()) << "left behind";
  }
}

TEST_F(ToolsTest, MinificationFallsBackToTerserThroughNpm) {
  ToolDriver driver(&log_);
  const auto minify = [&](bool shallObfuscateCmd) {
    driver.Obfuscate(Out(), "/src/Project1.dpr", driver.Log(), shallObfuscateCmd, true, {}, dir_.filePath("none"));
  };
  // Without a program and without the fallback nothing is minified.
  FakeOnPath("npm");
  minify(false);
  EXPECT_THAT(Calls(), IsEmpty());
  // terser installed: used as it is.
  FakeOnPath("terser", "terser 5.16.0");
  minify(true);
  const QString js = Out() + "/Project1.js";
  const QStringList calls = Calls();
  ASSERT_EQ(calls.size(), 2) << calls.join(u'\n').toStdString();
  EXPECT_EQ(calls[0], "terser cwd=" + QDir::currentPath() + " [--version]");
  EXPECT_TRUE(calls[1].startsWith("terser cwd=" + QDir::currentPath() + " [" + js + "] [-c] [-m] [-o] [" + Out() +
                                  "/.qor-"))
      << calls[1].toStdString();
  EXPECT_EQ(ReadAll(js), "minified");
  // A program of that name that is not terser: installed through npm first.
  QFile::remove(CallsFile());
  FakeOnPath("terser", "something else");
  minify(true);
  EXPECT_EQ(Calls().filter(QRegularExpression("^npm ")),
            QStringList({"npm cwd=" + QDir::currentPath() + " [install] [terser] [-g]"}));
  // A minifier that fails ends the step with its error text.
  FakeOnPath("terser", "terser 5", 2, "Parse error at Project1.js:1,5");
  EXPECT_EQ(Failure([&] { minify(true); }), "Parse error at Project1.js:1,5");
}

// Every global npm install of a build is said in the build's log before npm
// starts (it can take minutes), and one that cannot run or fails is named.
TEST_F(ToolsTest, NpmInstallsAreSaidBeforeTheyRunAndNamedWhenTheyFail) {
  struct Case {
    const char* name;
    std::function<void(ToolDriver&)> step;
    const char* package;
    QString arguments;
  };
  const Case cases[] = {
      {"Electron", [&](ToolDriver& d) { d.BuildElectron(Out(), "9.1.0", d.Log(), TQorBuildEnum::tbdDebug); },
       "electron@9.1.0", "install -g electron@9.1.0"},
      {"electron-packager",
       [&](ToolDriver& d) { d.BuildElectron(Out(), "8.0.0", d.Log(), TQorBuildEnum::tbdBuildLinux64); },
       "electron-packager", "install electron-packager -g"},
      {"terser for the minification",
       [&](ToolDriver& d) { d.Obfuscate(Out(), "/src/Project1.dpr", d.Log(), true, true, {}, QString()); }, "terser",
       "install terser -g"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString command = Bin() + "/npm " + c.arguments;
    const std::string said =
        "Installing " + std::string(c.package) + " with npm, which can take minutes: " + command.toStdString();
    // A terser that does not say it is terser is no installed terser.
    FakeOnPath("terser");
    // npm succeeds: the line comes before npm is called.
    {
      FakeOnPath("npm", "added 1 package");
      QFile::remove(CallsFile());
      QStringList lines;
      int npmCallsWhenSaid = -1;
      ToolDriver driver(&lines);
      const TQorCompilerMessageProc inner = driver.Log();
      driver.SetLog([&](const QString& AText, const QString& AFile, int ALine, int ACol, int AKind) {
        if (AText.startsWith(u"Installing")) npmCallsWhenSaid = static_cast<int>(Calls().filter(QRegularExpression("^npm ")).size());
        inner(AText, AFile, ALine, ACol, AKind);
      });
      c.step(driver);
      EXPECT_THAT(lines, ::testing::Contains(QString::fromStdString(said)));
      EXPECT_EQ(npmCallsWhenSaid, 0) << "said after npm had started";
      const qsizetype at = lines.indexOf(QString::fromStdString(said));
      EXPECT_EQ(lines.value(at + 1), QStringLiteral("added 1 package")) << "npm's own output follows";
    }
    // npm fails: the install is named with npm's words.
    {
      FakeOnPath("npm", "progress", 1, "npm ERR! 404 Not Found - GET https://registry.npmjs.org/x\n");
      QStringList lines;
      ToolDriver driver(&lines);
      EXPECT_EQ(Failure([&] { c.step(driver); }),
                "npm could not install " + std::string(c.package) + " (" + command.toStdString() +
                    "): npm ERR! 404 Not Found - GET https://registry.npmjs.org/x\n");
      EXPECT_THAT(lines, ::testing::Contains(QString::fromStdString(said)));
    }
    // No npm: the log says what it was needed for; the error is npm's absence.
    {
      QFile::remove(Bin() + "/npm");
      QFile::remove(CallsFile());
      QStringList lines;
      ToolDriver driver(&lines);
      EXPECT_EQ(Failure([&] { c.step(driver); }), "NPM is not installed!");
      ASSERT_FALSE(lines.isEmpty());
      EXPECT_THAT(lines.last().toStdString(), ::testing::MatchesRegex("npm, needed to .*" +
                                                                        std::string(c.package) + ".*, was not found on PATH\\."));
      EXPECT_THAT(Calls(), IsEmpty());
    }
  }
}

TEST_F(ToolsTest, ElectronVersionOfTheInstalledProgram) {
  EXPECT_EQ(TQorWebCustomPas2JS::GetElectronVersion(), QString());
  FakeOnPath("electron", "\n  v12.0.1  \nmore");
  EXPECT_EQ(TQorWebCustomPas2JS::GetElectronVersion(), QStringLiteral("12.0.1"));
  FakeOnPath("electron", "v1", 1);
  EXPECT_EQ(TQorWebCustomPas2JS::GetElectronVersion(), QString());
}

// The program a lookup finds is run by its name as the system gave it, in
// whatever folder: no character of its path shown as a mark, none left out.
TEST_F(ToolsTest, NpmIsFoundInAFolderOfAnyName) {
  struct Case {
    const char* name;
    QString folder;
  };
  const Case cases[] = {
      {"an escape character", QStringLiteral("bin\x1B[1m")},
      {"a zero width space", QStringLiteral("bin\u200Bx")},
      {"a right-to-left override", QStringLiteral("bin\u202Ex")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString npm = Fake(dir_.filePath(c.folder) + QStringLiteral("/npm"));
    const ScopedEnv path("PATH", QFile::encodeName(QFileInfo(npm).path()));
    QString found;
    EXPECT_TRUE(TQorWebCustomPas2JS::FindNpm(found));
    EXPECT_EQ(found.toStdString(), npm.toStdString());
  }
}

TEST(ElectronVersion, ParseCompareAndFormat) {
  struct Case {
    QString text;
    int major, minor, release;
    QString suffix;
  } cases[] = {
      {"8.0.0", 8, 0, 0, "_8_0_0"}, {"2.1", 2, 1, 0, "_2_1_0"},      {"7.1.2.9", 7, 1, 2, "_7_1_2"},
      {"x.3.y", 0, 3, 0, "_0_3_0"}, {"", 0, 0, 0, "_0_0_0"},         {"10 2 3", 10, 2, 3, "_10_2_3"},
  };
  for (const Case& c : cases) {
    const TQorElectronVersion v = ParseElectronVersion(c.text);
    EXPECT_EQ(v.Major, c.major) << c.text.toStdString();
    EXPECT_EQ(v.Minor, c.minor) << c.text.toStdString();
    EXPECT_EQ(v.Release, c.release) << c.text.toStdString();
    EXPECT_EQ(FormatVersionSuffix(v), c.suffix) << c.text.toStdString();
  }
  const auto greater = [](const char* a, const char* b) {
    return IsVersionGreater(ParseElectronVersion(a), ParseElectronVersion(b));
  };
  EXPECT_TRUE(greater("8.0.0", "7.9.9"));
  EXPECT_TRUE(greater("8.1", "8.0.5"));
  EXPECT_TRUE(greater("8.0.1", "8.0"));
  EXPECT_FALSE(greater("8.0", "8.0.0"));
  EXPECT_FALSE(greater("7.10.0", "8.0.0"));
  EXPECT_FALSE(IsVersionDifferent(ParseElectronVersion("8.0"), ParseElectronVersion("8.0.0")));
  EXPECT_TRUE(IsVersionDifferent(ParseElectronVersion("8.0.1"), ParseElectronVersion("8.0.0")));
}

}  // namespace
}  // namespace qor::web
