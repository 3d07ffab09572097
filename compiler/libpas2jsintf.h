// Loads the pas2js compiler library with a reference count and binds its
// entry points by name; nothing else touches the library file.
#pragma once

#include <QString>
#include <cstdint>

#include "platform/exception.h"

namespace qor::web {

// The library's file name on this platform; an empty path loads this name,
// which the loader finds beside the program (RUNPATH $ORIGIN).
extern const QString Pas2JSLibraryFileName;

QOR_DECLARE_EXCEPTION(ELibPas2Js, platform::Exception);

using Pas2JSHandle = void*;
using Pas2JSDirectoryHandle = void*;

// Callbacks handed to the library; they must not let an exception escape.
using TLibLogCallBack = void (*)(void* data, const char* msg, int32_t msgLen);
using TReadPasCallBack = void (*)(void* data, const char* fileName, int32_t fileNameLen,
                                  char* fileData, int32_t* fileDataLen);
using TReadDirCallBack = bool (*)(void* data, Pas2JSDirectoryHandle dir, const char* dirPath);
using TWriteJSCallBack = void (*)(void* data, const char* fileName, int32_t fileNameLen,
                                  const char* fileData, int32_t fileDataLen);

using TSetPas2JSWriteJSCallBack = void (*)(Pas2JSHandle, TWriteJSCallBack, void*);
using TSetPas2JSCompilerLogCallBack = void (*)(Pas2JSHandle, TLibLogCallBack, void*);
using TSetPas2JSReadPasCallBack = void (*)(Pas2JSHandle, TReadPasCallBack, void*, uint32_t bufferSize);
using TSetPas2JSReadDirCallBack = void (*)(Pas2JSHandle, TReadDirCallBack, void*);
using TAddPas2JSDirectoryEntry = void (*)(Pas2JSDirectoryHandle, const char* name, int32_t age,
                                          int32_t attr, int64_t size);
using TRunPas2JSCompiler = bool (*)(Pas2JSHandle, const char* compilerExe, const char* workingDir,
                                    const char* const* commandLine, bool doReset);
using TFreePas2JSCompiler = void (*)(Pas2JSHandle);
using TGetPas2JSCompiler = Pas2JSHandle (*)();
using TGetPas2JSCompilerLastError = void (*)(Pas2JSHandle, char* error, int32_t* errorLength,
                                             char* errorClass, int32_t* errorClassLength);
// The stub-creator entries are bound but never called.
using TStubCreatorEntry = void (*)();

// Valid only while the reference count is above 0.
extern TSetPas2JSWriteJSCallBack SetPas2JSWriteJSCallBack;
extern TSetPas2JSCompilerLogCallBack SetPas2JSCompilerLogCallBack;
extern TSetPas2JSReadPasCallBack SetPas2JSReadPasCallBack;
extern TSetPas2JSReadDirCallBack SetPas2JSReadDirCallBack;
extern TAddPas2JSDirectoryEntry AddPas2JSDirectoryEntry;
extern TRunPas2JSCompiler RunPas2JSCompiler;
extern TFreePas2JSCompiler FreePas2JSCompiler;
extern TGetPas2JSCompiler GetPas2JSCompiler;
extern TGetPas2JSCompilerLastError GetPas2JSCompilerLastError;
extern TStubCreatorEntry GetStubCreator;
extern TStubCreatorEntry FreeStubCreator;
extern TStubCreatorEntry SetStubCreatorInputFileName;
extern TStubCreatorEntry SetStubCreatorConfigFileName;
extern TStubCreatorEntry SetStubCreatorOutputFileName;
extern TStubCreatorEntry SetStubCreatorHeaderFileName;
extern TStubCreatorEntry SetStubCreatorHeaderContent;
extern TStubCreatorEntry SetStubCreatorOuputCallBack;
extern TStubCreatorEntry AddStubCreatorDefine;
extern TStubCreatorEntry AddStubCreatorForwardClass;
extern TStubCreatorEntry ExecuteStubCreator;
extern TStubCreatorEntry GetStubCreatorLastError;

// Loads the library unless it is loaded already; returns the new count.
int LoadPas2JSLibrary(const QString& path);
// Address of an entry point of the loaded library; path only for the message.
void* GetPas2JSProc(const char* name, const QString& path);
// Releases one reference; unloads at 0; returns the new count.
int FreePas2JSLibrary();

// The path the loaded library was loaded with (empty: the one beside the
// program), or empty while none is loaded.
QString LoadedPas2JSLibraryPath();

// One reference of the library, held from the first Acquire that succeeds
// until the object goes. A program that compiles again and again keeps one,
// so that the library stays loaded between compiles: every unload leaves
// the library's own heap behind, a few hundred KB each time.
class TPas2JSLibraryReference {
 public:
  TPas2JSLibraryReference() = default;
  TPas2JSLibraryReference(const TPas2JSLibraryReference&) = delete;
  TPas2JSLibraryReference& operator=(const TPas2JSLibraryReference&) = delete;
  ~TPas2JSLibraryReference();

  // LoadPas2JSLibrary with the path unless a reference of that path is held
  // already. A reference of another path is released first, so that the
  // library of a changed setting is loaded: call it only while no compiler
  // instance of the library exists. When the load raises, none is held.
  void Acquire(const QString& APath);
  // Releases the reference, if one is held.
  void Release();
  bool Held() const { return FHeld; }

 private:
  bool FHeld = false;
  QString FPath;
};

}  // namespace qor::web
