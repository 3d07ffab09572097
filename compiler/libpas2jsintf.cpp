#include "compiler/libpas2jsintf.h"

#include <dlfcn.h>
#include <fenv.h>

#include <QFile>
#include <QFileInfo>

#include "platform/format.h"

namespace qor::web {

const QString Pas2JSLibraryFileName = QStringLiteral("libpas2js.so");

TSetPas2JSWriteJSCallBack SetPas2JSWriteJSCallBack = nullptr;
TSetPas2JSCompilerLogCallBack SetPas2JSCompilerLogCallBack = nullptr;
TSetPas2JSReadPasCallBack SetPas2JSReadPasCallBack = nullptr;
TSetPas2JSReadDirCallBack SetPas2JSReadDirCallBack = nullptr;
TAddPas2JSDirectoryEntry AddPas2JSDirectoryEntry = nullptr;
TRunPas2JSCompiler RunPas2JSCompiler = nullptr;
TFreePas2JSCompiler FreePas2JSCompiler = nullptr;
TGetPas2JSCompiler GetPas2JSCompiler = nullptr;
TGetPas2JSCompilerLastError GetPas2JSCompilerLastError = nullptr;
TStubCreatorEntry GetStubCreator = nullptr;
TStubCreatorEntry FreeStubCreator = nullptr;
TStubCreatorEntry SetStubCreatorInputFileName = nullptr;
TStubCreatorEntry SetStubCreatorConfigFileName = nullptr;
TStubCreatorEntry SetStubCreatorOutputFileName = nullptr;
TStubCreatorEntry SetStubCreatorHeaderFileName = nullptr;
TStubCreatorEntry SetStubCreatorHeaderContent = nullptr;
TStubCreatorEntry SetStubCreatorOuputCallBack = nullptr;
TStubCreatorEntry AddStubCreatorDefine = nullptr;
TStubCreatorEntry AddStubCreatorForwardClass = nullptr;
TStubCreatorEntry ExecuteStubCreator = nullptr;
TStubCreatorEntry GetStubCreatorLastError = nullptr;

namespace {

// One library at a time, used from the user-interface thread only.
void* LibHandle = nullptr;
int LibRefCount = 0;
QString LibPath;

template <typename Fn>
void Bind(Fn& slot, const char* name, const QString& path) {
  slot = reinterpret_cast<Fn>(GetPas2JSProc(name, path));
}

void BindAll(const QString& path) {
  Bind(SetPas2JSWriteJSCallBack, "SetPas2JSWriteJSCallBack", path);
  Bind(SetPas2JSCompilerLogCallBack, "SetPas2JSCompilerLogCallBack", path);
  Bind(SetPas2JSReadPasCallBack, "SetPas2JSReadPasCallBack", path);
  Bind(SetPas2JSReadDirCallBack, "SetPas2JSReadDirCallBack", path);
  Bind(AddPas2JSDirectoryEntry, "AddPas2JSDirectoryEntry", path);
  Bind(RunPas2JSCompiler, "RunPas2JSCompiler", path);
  Bind(FreePas2JSCompiler, "FreePas2JSCompiler", path);
  Bind(GetPas2JSCompiler, "GetPas2JSCompiler", path);
  Bind(GetPas2JSCompilerLastError, "GetPas2JSCompilerLastError", path);
  Bind(GetStubCreator, "GetStubCreator", path);
  Bind(FreeStubCreator, "FreeStubCreator", path);
  Bind(SetStubCreatorInputFileName, "SetStubCreatorInputFileName", path);
  Bind(SetStubCreatorConfigFileName, "SetStubCreatorConfigFileName", path);
  Bind(SetStubCreatorOutputFileName, "SetStubCreatorOutputFileName", path);
  Bind(SetStubCreatorHeaderFileName, "SetStubCreatorHeaderFileName", path);
  Bind(SetStubCreatorHeaderContent, "SetStubCreatorHeaderContent", path);
  Bind(SetStubCreatorOuputCallBack, "SetStubCreatorOuputCallBack", path);
  Bind(AddStubCreatorDefine, "AddStubCreatorDefine", path);
  Bind(AddStubCreatorForwardClass, "AddStubCreatorForwardClass", path);
  Bind(ExecuteStubCreator, "ExecuteStubCreator", path);
  Bind(GetStubCreatorLastError, "GetStubCreatorLastError", path);
}

// The library beside the program, else the bare name for the loader's search.
// Looked up here rather than left to RUNPATH, which a dlopen interposer (as
// sanitizers install) would not carry.
QString DefaultLibraryPath() {
  const QFileInfo exe(QStringLiteral("/proc/self/exe"));
  const QString beside = QFileInfo(exe.symLinkTarget()).absolutePath() + u'/' + Pas2JSLibraryFileName;
  return QFileInfo::exists(beside) ? beside : Pas2JSLibraryFileName;
}

}  // namespace

int LoadPas2JSLibrary(const QString& path) {
  if (LibRefCount > 0) return ++LibRefCount;
  const QString libPath = path.isEmpty() ? DefaultLibraryPath() : path;
  // The Free Pascal run-time sets its own floating-point control words when
  // it starts; the host keeps the ones it had.
  fenv_t env;
  fegetenv(&env);
  LibHandle = dlopen(QFile::encodeName(libPath).constData(), RTLD_NOW | RTLD_LOCAL);
  fesetenv(&env);
  if (LibHandle == nullptr) {
    // The loader's reason (no such file, not a library, a missing
    // dependency) follows the message.
    const char* reason = dlerror();
    QString text = platform::FormatText(QStringLiteral("Could not load Pas2JS library \"%s\""), {libPath});
    if (reason != nullptr && *reason != '\0') text += QStringLiteral(": ") + QString::fromLocal8Bit(reason);
    throw ELibPas2Js(platform::Utf8(text));
  }
  try {
    BindAll(libPath);
  } catch (...) {
    // Not left loaded half-bound: the next load starts from the file again.
    dlclose(LibHandle);
    LibHandle = nullptr;
    throw;
  }
  LibRefCount = 1;
  LibPath = path;
  return LibRefCount;
}

QString LoadedPas2JSLibraryPath() { return LibRefCount > 0 ? LibPath : QString(); }

void* GetPas2JSProc(const char* name, const QString& path) {
  void* proc = LibHandle != nullptr ? dlsym(LibHandle, name) : nullptr;
  if (proc == nullptr)
    throw ELibPas2Js(platform::Utf8(platform::FormatText(
        QStringLiteral("Could not load Pas2JS library function \"%s\" from \"%s\""),
        {QString::fromUtf8(name), path})));
  return proc;
}

int FreePas2JSLibrary() {
  if (LibRefCount <= 0) return LibRefCount;
  if (--LibRefCount == 0) {
    dlclose(LibHandle);
    LibHandle = nullptr;
    LibPath.clear();
  }
  return LibRefCount;
}

TPas2JSLibraryReference::~TPas2JSLibraryReference() { Release(); }

void TPas2JSLibraryReference::Release() {
  if (!FHeld) return;
  FHeld = false;
  FPath.clear();
  FreePas2JSLibrary();
}

void TPas2JSLibraryReference::Acquire(const QString& APath) {
  if (FHeld && FPath == APath) return;
  // The library of the old path goes first: one library is loaded at a time.
  Release();
  LoadPas2JSLibrary(APath);
  FHeld = true;
  FPath = APath;
}

}  // namespace qor::web
