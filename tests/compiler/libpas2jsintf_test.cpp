// The compiler-library binding against the real libpas2js.so.
#include "compiler/libpas2jsintf.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdint>
#include <string>
#include <vector>

namespace qor::web {
namespace {

const QString RealLib = QStringLiteral(QOR_BIN_DIR "/libpas2js.so");
const QString PartialLib = QStringLiteral(QOR_TEST_LIBS_DIR "/libpas2js-partial.so");
const QString HeapStatusLib = QStringLiteral(QOR_TEST_LIBS_DIR "/libpas2js-heapstatus.so");

bool IsLoaded(const QString& path) {
  void* h = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return false;
  dlclose(h);
  return true;
}

std::string LoadError(const QString& path) {
  try {
    LoadPas2JSLibrary(path);
  } catch (const ELibPas2Js& e) {
    return e.what();
  }
  return "(loaded)";
}

// The library reads ~/.pas2js.cfg and $PAS2JS_OPTS: keep both out of tests.
class Pas2JSLibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    qputenv("HOME", QFile::encodeName(home_.path()));
    qunsetenv("PAS2JS_OPTS");
  }
  void TearDown() override {
    while (FreePas2JSLibrary() > 0) {
    }
  }
  QTemporaryDir home_;
};

struct CompileResult {
  bool ok = false;
  std::vector<std::string> log;
  std::string error;
  std::string errorClass;
};

void OnLog(void* data, const char* msg, int32_t len) {
  static_cast<CompileResult*>(data)->log.emplace_back(msg, static_cast<size_t>(len));
}

// One load/compile/free cycle as the driver runs it, with `held` references
// to the library kept outside.
CompileResult Compile(const QString& source, const QString& outDir, const QString& library = RealLib,
                      int held = 0) {
  CompileResult r;
  EXPECT_EQ(LoadPas2JSLibrary(library), held + 1);
  Pas2JSHandle compiler = GetPas2JSCompiler();
  SetPas2JSCompilerLogCallBack(compiler, &OnLog, &r);
  const QByteArray rtl = QFile::encodeName(QStringLiteral("-Fu" QOR_FIXTURES_DIR "/rtl"));
  const QByteArray fu = QFile::encodeName("-FU" + outDir);
  const QByteArray src = QFile::encodeName(source);
  const char* args[] = {"-Tbrowser", "-vewnh", rtl.constData(), fu.constData(), src.constData(), nullptr};
  const QByteArray cwd = QFile::encodeName(outDir);
  r.ok = RunPas2JSCompiler(compiler, "pas2js", cwd.constData(), args, true);
  if (!r.ok) {
    // Pre-filled with a marker: the library does not zero-terminate.
    char err[1024], cls[256];
    std::fill(std::begin(err), std::end(err), 'X');
    std::fill(std::begin(cls), std::end(cls), 'X');
    int32_t errLen = sizeof err, clsLen = sizeof cls;
    GetPas2JSCompilerLastError(compiler, err, &errLen, cls, &clsLen);
    r.error.assign(err, static_cast<size_t>(errLen));
    r.errorClass.assign(cls, static_cast<size_t>(clsLen));
  }
  FreePas2JSCompiler(compiler);
  EXPECT_EQ(FreePas2JSLibrary(), held);
  return r;
}

TEST_F(Pas2JSLibTest, CountsReferencesAndUnloadsOnLastFree) {
  ASSERT_FALSE(IsLoaded(RealLib));
  // An empty path finds the library beside the program.
  EXPECT_EQ(LoadPas2JSLibrary(QString()), 1);
  EXPECT_TRUE(IsLoaded(RealLib));
  // A second load only counts; its path is not looked at.
  EXPECT_EQ(LoadPas2JSLibrary(QStringLiteral("/nonexistent/libpas2js.so")), 2);
  EXPECT_EQ(FreePas2JSLibrary(), 1);
  EXPECT_TRUE(IsLoaded(RealLib));
  EXPECT_EQ(FreePas2JSLibrary(), 0);
  EXPECT_FALSE(IsLoaded(RealLib));
  EXPECT_EQ(FreePas2JSLibrary(), 0);
}

TEST_F(Pas2JSLibTest, LoadFailuresNameTheFileOrTheEntryPoint) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString notALibrary = dir.filePath(QStringLiteral("libpas2js.so"));
  {
    QFile file(notALibrary);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
  }
  struct Case {
    QString path;
    std::string expected;  // the message, then the loader's reason when one is named
    const char* reason;
  } cases[] = {
      {QStringLiteral("/nonexistent/dir/libpas2js.so"),
       "Could not load Pas2JS library \"/nonexistent/dir/libpas2js.so\"", "No such file or directory"},
      {notALibrary, "Could not load Pas2JS library \"" + notALibrary.toStdString() + "\"", "ELF"},
      {PartialLib,
       "Could not load Pas2JS library function \"SetStubCreatorOuputCallBack\" from \"" + PartialLib.toStdString() +
           "\"",
       nullptr},
  };
  for (const Case& c : cases) {
    const std::string error = LoadError(c.path);
    if (c.reason == nullptr) {
      EXPECT_EQ(error, c.expected) << c.path.toStdString();
    } else {
      EXPECT_EQ(error.substr(0, c.expected.size() + 2), c.expected + ": ") << error;
      EXPECT_NE(error.find(c.reason, c.expected.size()), std::string::npos) << error;
    }
    EXPECT_EQ(FreePas2JSLibrary(), 0) << "a failed load leaves the count at 0";
  }
  // The failed bind does not keep the partial library in place of the real one.
  EXPECT_FALSE(IsLoaded(PartialLib));
  EXPECT_EQ(LoadPas2JSLibrary(RealLib), 1);
  EXPECT_NE(SetStubCreatorOuputCallBack, nullptr);
}

// A reference follows the path it is given: another path lets the library
// it holds go and loads the other one; one that does not load leaves none
// held, and the next good path loads again.
TEST_F(Pas2JSLibTest, ReferenceLoadsTheLibraryOfAChangedPath) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString first = dir.filePath(QStringLiteral("a/libpas2js.so"));
  const QString second = dir.filePath(QStringLiteral("b/libpas2js.so"));
  const QString broken = dir.filePath(QStringLiteral("c/libpas2js.so"));
  for (const QString& copy : {first, second}) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(copy).path()));
    ASSERT_TRUE(QFile::copy(RealLib, copy));
  }
  ASSERT_TRUE(QDir().mkpath(QFileInfo(broken).path()));
  {
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a library");
  }
  {
    TPas2JSLibraryReference reference;
    reference.Acquire(first);
    EXPECT_TRUE(IsLoaded(first));
    EXPECT_EQ(LoadedPas2JSLibraryPath(), first);
    reference.Acquire(first);
    EXPECT_EQ(LoadPas2JSLibrary(first), 2) << "the same path keeps the one reference";
    EXPECT_EQ(FreePas2JSLibrary(), 1);

    reference.Acquire(second);
    EXPECT_FALSE(IsLoaded(first));
    EXPECT_TRUE(IsLoaded(second));
    EXPECT_EQ(LoadedPas2JSLibraryPath(), second);

    EXPECT_THROW(reference.Acquire(broken), ELibPas2Js);
    EXPECT_FALSE(reference.Held());
    EXPECT_FALSE(IsLoaded(second));
    EXPECT_EQ(FreePas2JSLibrary(), 0) << "nothing is loaded after the failed load";

    reference.Acquire(first);
    EXPECT_TRUE(IsLoaded(first));
    // What was loaded works.
    Pas2JSHandle compiler = GetPas2JSCompiler();
    ASSERT_NE(compiler, nullptr);
    FreePas2JSCompiler(compiler);
  }
  EXPECT_FALSE(IsLoaded(first)) << "the reference's end releases the library";
}

// A compile frees all it made: a library that stays loaded (as the preview
// keeps it) has as much of its heap in use after the sixth compile as after
// the second. A few blocks kept from every compile would also keep whole
// chunks of that heap from going back.
TEST_F(Pas2JSLibTest, CompileLeavesNothingInTheLibrarysHeap) {
  ASSERT_EQ(LoadPas2JSLibrary(HeapStatusLib), 1);
  const auto inUse = reinterpret_cast<std::uintptr_t (*)()>(GetPas2JSProc("QorHeapInUse", HeapStatusLib));
  std::vector<std::uintptr_t> used;
  for (int cycle = 0; cycle < 6; ++cycle) {
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const CompileResult r = Compile(QStringLiteral(QOR_FIXTURES_DIR "/hello/hello.pas"), out.path(), HeapStatusLib, 1);
    ASSERT_TRUE(r.ok) << "cycle " << cycle << ": " << r.error;
    used.push_back(inUse());
  }
  EXPECT_EQ(used[5], used[1]) << "bytes in use after the second compile: " << used[1] << ", after the sixth: "
                              << used[5];
}

TEST_F(Pas2JSLibTest, CompilesInRepeatedCycles) {
  for (int cycle = 0; cycle < 3; ++cycle) {
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    CompileResult r = Compile(QStringLiteral(QOR_FIXTURES_DIR "/hello/hello.pas"), out.path());
    std::string log;
    for (const auto& line : r.log) log += line + "\n";
    ASSERT_TRUE(r.ok) << "cycle " << cycle << ": " << r.error << "\n" << log;
    EXPECT_FALSE(r.log.empty());
    QFile js(out.filePath(QStringLiteral("hello.js")));
    ASSERT_TRUE(js.open(QIODevice::ReadOnly)) << "cycle " << cycle << "\n" << log;
    const QByteArray text = js.readAll();
    EXPECT_TRUE(text.contains("rtl.module(\"program\"")) << text.constData();
    EXPECT_TRUE(text.contains("Hello, ")) << text.constData();
  }
}

TEST_F(Pas2JSLibTest, BrokenSourceReportsErrorThroughLastError) {
  QTemporaryDir out;
  ASSERT_TRUE(out.isValid());
  const QString src = out.filePath(QStringLiteral("broken.pas"));
  QFile f(src);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("program broken;\nbegin\n  Undeclared := 1;\nend.\n");
  f.close();
  CompileResult r = Compile(src, out.path());
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(r.error.find('X'), std::string::npos) << "decoded by the returned length: " << r.error;
  EXPECT_EQ(r.errorClass, "ECompilerTerminate") << r.error;
  bool named = false;
  for (const auto& line : r.log) named |= line.find("Undeclared") != std::string::npos;
  EXPECT_TRUE(named) << "the log names the undeclared identifier";
  EXPECT_FALSE(QFile::exists(out.filePath(QStringLiteral("broken.js"))));
}

}  // namespace
}  // namespace qor::web
