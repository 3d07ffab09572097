// Compiles one Pascal program with the compiler library and prints where the
// JavaScript was written: compile_example <program.pas> <output folder>.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <string>

#include "compiler/libpas2jsintf.h"

namespace {

// Log callback for the compiler: it writes exactly len bytes, so msg need not end in a NUL, then
// adds a line feed of its own. The user data pointer is ignored.
void PrintLine(void*, const char* msg, int32_t len) noexcept {
  std::fwrite(msg, 1, static_cast<size_t>(len), stdout);
  std::fputc('\n', stdout);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qor::web;
  // A wrong argument count exits with 2, which keeps it apart from the exit code 1 used for failed
  // compiles.
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <program.pas> <output folder>\n", argv[0]);
    return 2;
  }
  // Both paths are made absolute, so they do not depend on the folder the program was started
  // from.
  const QString source = QFileInfo(QFile::decodeName(argv[1])).absoluteFilePath();
  const QString outDir = QFileInfo(QFile::decodeName(argv[2])).absoluteFilePath();
  if (!QDir().mkpath(outDir)) {
    std::fprintf(stderr, "cannot create %s\n", argv[2]);
    return 1;
  }
  try {
    LoadPas2JSLibrary(QString());
    Pas2JSHandle compiler = GetPas2JSCompiler();
    SetPas2JSCompilerLogCallBack(compiler, &PrintLine, nullptr);
    // -Fu adds the fixture RTL to the unit search path, and -FU sends compiled units to the output
    // folder. The array ends with nullptr.
    const QByteArray rtl = QFile::encodeName(QStringLiteral("-Fu" QOR_FIXTURES_DIR "/rtl"));
    const QByteArray fu = QFile::encodeName("-FU" + outDir);
    const QByteArray src = QFile::encodeName(source);
    const char* args[] = {"-Tbrowser", rtl.constData(), fu.constData(), src.constData(), nullptr};
    const bool ok = RunPas2JSCompiler(compiler, "pas2js", QFile::encodeName(outDir).constData(), args, true);
    if (!ok) {
      char err[2048], cls[256];
      // The lengths go in as the buffer sizes and are read back as the lengths the library filled,
      // so %.*s prints them without needing a NUL.
      int32_t errLen = sizeof err, clsLen = sizeof cls;
      GetPas2JSCompilerLastError(compiler, err, &errLen, cls, &clsLen);
      std::fprintf(stderr, "compile failed: %.*s (%.*s)\n", errLen, err, clsLen, cls);
    }
    // The compiler and the library are freed whatever the outcome, before the result is checked.
    FreePas2JSCompiler(compiler);
    FreePas2JSLibrary();
    if (!ok) return 1;
    // The script is expected to be named after the source file: hello.pas gives <outDir>/hello.js.
    // A compile that reports success but leaves no such file still exits with 1.
    const QString js = QDir(outDir).filePath(QFileInfo(source).completeBaseName() + ".js");
    std::printf("JavaScript written to %s\n", QFile::encodeName(js).constData());
    return QFile::exists(js) ? 0 : 1;
  } catch (const ELibPas2Js& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
