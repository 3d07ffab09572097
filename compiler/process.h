// The process component: starts a child with its options, optionally with
// pipes on its standard handles, polls it, reads its output; and the five
// routines the rest of the system starts programs with.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

#include "compiler/pipes.h"
#include "platform/exception.h"
#include "platform/output_bounds.h"
#include "platform/process.h"

namespace qor::web {

QOR_DECLARE_EXCEPTION(EQorProcess, platform::Exception);
// A wait for a child process that was cancelled: the child was killed.
QOR_DECLARE_EXCEPTION(EQorProcessCancelled, EQorProcess);

// Lets another thread end the waits of one thread for its child processes,
// so that a program can end while a child it waits on hangs. The waiting
// routines of a thread watch the cancellation installed there (TScope);
// once Cancel is called, from any thread, the child waited on is killed with
// the processes it started, and that wait and every later one on the thread
// raise EQorProcessCancelled. Children started without waiting are not
// touched.
class TQorProcessCancellation {
 public:
  TQorProcessCancellation();
  ~TQorProcessCancellation();
  TQorProcessCancellation(const TQorProcessCancellation&) = delete;
  TQorProcessCancellation& operator=(const TQorProcessCancellation&) = delete;

  void Cancel();
  bool Cancelled() const;
  // Readable once cancelled, for a wait's poll.
  int Handle() const { return FEvent; }

  // The cancellation the calling thread's waits watch, or null.
  static TQorProcessCancellation* Current();
  // Installs a cancellation for the calling thread while it lives.
  class TScope {
   public:
    explicit TScope(TQorProcessCancellation& ACancellation);
    ~TScope();
    TScope(const TScope&) = delete;
    TScope& operator=(const TScope&) = delete;

   private:
    TQorProcessCancellation* FPrevious;
  };

 private:
  std::atomic<bool> FCancelled{false};
  int FEvent = -1;
};

// A set of enumeration values (Pascal's "set of").
template <typename E>
class TEnumSet {
 public:
  constexpr TEnumSet() = default;
  constexpr TEnumSet(std::initializer_list<E> AValues) {
    for (E v : AValues) Include(v);
  }
  constexpr bool Contains(E AValue) const { return (FBits & Bit(AValue)) != 0; }
  constexpr void Include(E AValue) { FBits |= Bit(AValue); }
  constexpr void Exclude(E AValue) { FBits &= ~Bit(AValue); }
  constexpr bool IsEmpty() const { return FBits == 0; }
  friend constexpr bool operator==(TEnumSet, TEnumSet) = default;

 private:
  static constexpr std::uint32_t Bit(E v) { return std::uint32_t{1} << static_cast<unsigned>(v); }
  std::uint32_t FBits = 0;
};

enum class TProcessOption : std::uint8_t {
  poRunSuspended,
  poWaitOnExit,
  poUsePipes,
  poStdErrToOutPut,
  poNoConsole,
  poNewConsole,
  poDefaultErrorMode,
  poNewProcessGroup,
  poDebugProcess,
  poDebugOnlyThisProcess,
};
using TProcessOptions = TEnumSet<TProcessOption>;

enum class TShowWindowOptions : std::uint8_t {
  swoNone,
  swoHide,
  swoMaximize,
  swoMinimize,
  swoRestore,
  swoShow,
  swoShowDefault,
  swoShowMaximized,
  swoShowMinimized,
  swoshowMinNOActive,
  swoShowNA,
  swoShowNoActivate,
  swoShowNormal,
};

enum class TStartupOption : std::uint8_t {
  suoUseShowWindow,
  suoUseSize,
  suoUsePosition,
  suoUseCountChars,
  suoUseFillAttribute,
};
using TStartupOptions = TEnumSet<TStartupOption>;

enum class TProcessPriority : std::uint8_t { ppHigh, ppIdle, ppNormal, ppRealTime };

struct TRect {
  std::int64_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// Exit code of a child that is still running.
inline constexpr std::uint32_t STILL_ACTIVE = 259;

// What a wait for a child tells the user. SayLongWait is called once when
// the wait has lasted AfterMs (never when it is empty); Log is given a line
// of what else the user should know of the wait: that what the child left
// running has no drain for its output.
struct TQorWaitNotice {
  int AfterMs = 0;
  std::function<void()> SayLongWait;
  std::function<void(const QString&)> Log;
};

// Window, console, desktop, priority and startup settings have no meaning
// for a child here: they are kept and not used. Debugging a child cannot be
// honoured and fails the start.
class TQorProcess {
 public:
  TQorProcess();
  virtual ~TQorProcess();
  TQorProcess(const TQorProcess&) = delete;
  TQorProcess& operator=(const TQorProcess&) = delete;

  // True from a successful start until the child is seen to have ended;
  // reading looks at the child.
  bool Active();
  // true starts the child, false ends it (Terminate(0)), when it differs.
  void SetActive(bool AValue);
  bool ActiveDirect() const { return FActive; }
  void SetActiveDirect(bool AValue) { FActive = AValue; }

  const QString& ApplicationName() const { return FApplicationName; }
  void SetApplicationName(const QString& AValue) { FApplicationName = AValue; }
  const QString& CommandLine() const { return FCommandLine; }
  // Also splits the text into Executable and Parameters.
  void SetCommandLine(const QString& AValue);
  const QString& ConsoleTitle() const { return FConsoleTitle; }
  void SetConsoleTitle(const QString& AValue) { FConsoleTitle = AValue; }
  const QString& CurrentDirectory() const { return FCurrentDirectory; }
  void SetCurrentDirectory(const QString& AValue) { FCurrentDirectory = AValue; }
  const QString& Desktop() const { return FDesktop; }
  void SetDesktop(const QString& AValue) { FDesktop = AValue; }
  // "NAME=value" lines; empty: the caller's environment.
  const QStringList& Environment() const { return FEnvironment; }
  void SetEnvironment(const QStringList& AValue) { FEnvironment = AValue; }
  const QString& Executable() const { return FExecutable; }
  void SetExecutable(const QString& AValue) { FExecutable = AValue; }
  // 0 while the child runs, else its exit status.
  std::uint32_t ExitCode();
  std::uint32_t ExitCodeDirect() const { return FExitCode; }
  // Looks at the child and gives the last exit code read (259 while it runs).
  std::int32_t ExitStatus();
  std::uint32_t FillAttribute() const { return FFillAttribute; }
  void SetFillAttribute(std::uint32_t AValue) { FFillAttribute = AValue; }
  pid_t Handle() const { return FHandle; }
  bool InheritHandles() const { return FInheritHandles; }
  void SetInheritHandles(bool AValue) { FInheritHandles = AValue; }
  TQorOutputPipeStream* Input() const { return FInput.get(); }
  const TProcessOptions& Options() const { return FOptions; }
  void SetOptions(TProcessOptions AValue);
  TQorInputPipeStream* Output() const { return FOutput.get(); }
  const QStringList& Parameters() const { return FParameters; }
  QStringList& Parameters() { return FParameters; }
  void SetParameters(const QStringList& AValue) { FParameters = AValue; }
  std::uint32_t PipeBufferSize() const { return FPipeBufferSize; }
  void SetPipeBufferSize(std::uint32_t AValue) { FPipeBufferSize = AValue; }
  TProcessPriority Priority() const { return FPriority; }
  void SetPriority(TProcessPriority AValue) { FPriority = AValue; }
  std::int32_t ProcessID() const { return FProcessID; }
  TShowWindowOptions ShowWindow() const { return FShowWindow; }
  void SetShowWindow(TShowWindowOptions AValue) { FShowWindow = AValue; }
  const TStartupOptions& StartupOptions() const { return FStartupOptions; }
  void SetStartupOptions(TStartupOptions AValue) { FStartupOptions = AValue; }
  // None when poStdErrToOutPut is set.
  TQorInputPipeStream* StdErr() const { return FStdErr.get(); }
  pid_t ThreadHandle() const { return FThreadHandle; }
  std::int32_t ThreadID() const { return FThreadID; }
  std::uint32_t WindowColumns() const { return FWindowColumns; }
  void SetWindowColumns(std::uint32_t AValue) { FWindowColumns = AValue; }
  std::uint32_t WindowHeight() const { return FWindowHeight; }
  void SetWindowHeight(std::uint32_t AValue) { FWindowHeight = AValue; }
  std::uint32_t WindowLeft() const { return FWindowLeft; }
  void SetWindowLeft(std::uint32_t AValue) { FWindowLeft = AValue; }
  std::uint32_t WindowRows() const { return FWindowRows; }
  void SetWindowRows(std::uint32_t AValue) { FWindowRows = AValue; }
  std::uint32_t WindowTop() const { return FWindowTop; }
  void SetWindowTop(std::uint32_t AValue) { FWindowTop = AValue; }
  std::uint32_t WindowWidth() const { return FWindowWidth; }
  void SetWindowWidth(std::uint32_t AValue) { FWindowWidth = AValue; }
  TRect WindowRect() const;
  void SetWindowRect(const TRect& AValue);
  void SetWaitNotice(const TQorWaitNotice& AValue) { FWaitNotice = AValue; }
  const QString& XTermProgram() const { return FXTermProgram; }
  void SetXTermProgram(const QString& AValue) { FXTermProgram = AValue; }

  virtual void CloseHandles();
  virtual void CloseInput();
  virtual void CloseOutput();
  virtual void CloseStdErr();
  // Replaces all streams; a handle below 0 makes no stream.
  virtual void CreateStreams(int AInHandle, int AOutHandle, int AErrHandle);
  virtual void Execute();
  // The previous suspend count of the child.
  virtual int Resume();
  virtual int Suspend();
  // True when the child was still running and has been ended.
  virtual bool Terminate(std::uint32_t AExitCode);

  // Splits a command text into words (quotes group, outer quotes drop).
  static void CommandToList(const QString& ACommand, QStringList& AList);
  // Starts the child with pipes and collects its output and error output
  // until it ends; the texts are decoded from the locale's encoding. Of a
  // stream longer than KeptTailBytes, the text is its last KeptTailBytes bytes
  // (less a character cut at their start) after a line that says how many
  // bytes were left out (platform::LeftOutBytesNote); of more lines than
  // platform::kKeptTailLines, the first and last ones, with how many lay
  // between them; control characters are marks (platform::BoundText). So
  // the texts show every byte kept, and a NUL ends none. The child runs in a
  // session of its own, which a cancel kills whole; what it leaves running
  // keeps the pipes and may write on (platform::HandOffPipe).
  int ExecuteAndRead(QString& AOutput, QString& AErrors, std::uint32_t& AExitCode);
  // The same with the bytes as the child wrote them: the last KeptTailBytes
  // of each stream, the bytes before them counted in OutputLeftOut and
  // ErrorsLeftOut.
  int ExecuteAndReadBytes(QByteArray& AOutput, QByteArray& AErrors, std::uint32_t& AExitCode);
  // How many of the last bytes of each stream the reads keep (below 0: all).
  qsizetype KeptTailBytes() const { return FKeptTailBytes; }
  void SetKeptTailBytes(qsizetype AValue) { FKeptTailBytes = AValue; }
  // The bytes of the output and of the error output the last read left out.
  qint64 OutputLeftOut() const { return FOutputLeftOut; }
  qint64 ErrorsLeftOut() const { return FErrorsLeftOut; }
  // The signal that ended the child last waited for; 0 when it exited.
  int ExitSignal() const { return FExitSignal; }

 private:
  void Refresh();
  // After a cancel: kills the child waited on and its group, collects it
  // and raises EQorProcessCancelled.
  [[noreturn]] void EndCancelled();
  // Waits for the child's end, watching the thread's cancellation.
  void WaitForEnd();
  // The same, reading the pipes AWatch names meanwhile; says the wait
  // notice once when the wait lasts.
  void WaitWatching(platform::ChildWatch AWatch);

  bool FActive = false;
  QString FApplicationName;
  QString FCommandLine;
  QString FConsoleTitle;
  QString FCurrentDirectory;
  QString FDesktop;
  QStringList FEnvironment;
  QString FExecutable;
  std::uint32_t FExitCode = 0;
  std::uint32_t FFillAttribute = 0;
  pid_t FHandle = 0;
  bool FInheritHandles = true;
  std::unique_ptr<TQorOutputPipeStream> FInput;
  TProcessOptions FOptions;
  std::unique_ptr<TQorInputPipeStream> FOutput;
  QStringList FParameters;
  std::uint32_t FPipeBufferSize = 1024;
  TProcessPriority FPriority = TProcessPriority::ppNormal;
  std::int32_t FProcessID = 0;
  TShowWindowOptions FShowWindow = TShowWindowOptions::swoNone;
  TStartupOptions FStartupOptions;
  std::unique_ptr<TQorInputPipeStream> FStdErr;
  pid_t FThreadHandle = 0;
  std::int32_t FThreadID = 0;
  std::uint32_t FWindowColumns = 0, FWindowHeight = 0, FWindowLeft = 0, FWindowRows = 0, FWindowTop = 0,
                FWindowWidth = 0;
  QString FXTermProgram;
  int FSuspendCount = 0;
  bool FReaped = true;  // no child of ours is left to wait for
  bool FOwnSession = false;
  TQorWaitNotice FWaitNotice;
  qsizetype FKeptTailBytes = platform::kKeptTailBytes;
  qint64 FOutputLeftOut = 0;
  qint64 FErrorsLeftOut = 0;
  int FExitSignal = 0;
};

// Starts the command and returns as soon as the child has started.
void StartCommand(const QString& ACommandLine, TShowWindowOptions AShowWindow);
// Run the command to its end, collecting its output (and error output);
// true when it ended with exit code 0.
bool ExecuteCommand(const QString& ACommandLine, QString& AOutput, QString& AErrors,
                    TShowWindowOptions AShowWindow, const TQorWaitNotice& ANotice = {});
bool ExecuteCommand(const QString& ACommandLine, QString& AOutput, TShowWindowOptions AShowWindow);
bool ExecuteCommandInFolder(const QString& ADirectory, const QString& ACommandLine, QString& AOutput,
                            QString& AErrors, TShowWindowOptions AShowWindow, const TQorWaitNotice& ANotice = {});
bool ExecuteCommandInFolder(const QString& ADirectory, const QString& ACommandLine, QString& AOutput,
                            TShowWindowOptions AShowWindow);
// The desktop opener's answer, given once, on a thread of its own: empty
// when it opened what it was given, else why not.
using TQorOpenerAnswer = std::function<void(const QString& AFailure)>;

// An address (a URL or a path) as an argument of a program that takes
// switches, without the blanks in front of it: one that begins with "-" is
// the relative path "./" followed by it, so that the program never reads it
// as a switch; any other stays.
QString AddressArgument(const QString& AAddress);

// Opens a file or URL with the desktop's handler for it (xdg-open, the name
// as one argument); a program file given with parameters is run with them.
// Returns at once: false (and AError, when given, says why in the user's
// words) only when nothing could be started. The opener's answer comes later
// to AOnAnswer: an opener that ends with an error within ShellOpenAnswerMs
// failed (its last error line and exit code); one that ended well, or still
// runs then, has handed the file on or runs its handler itself (a program
// run with its parameters answers at once, on the caller's thread). The
// opener and the program it runs are the user's (platform::StartDetached);
// the opener's output and error output pass through a drain of the user's
// own (platform::StartDrain) to a pipe read for its answer (the last
// platform::kKeptTailBytes kept), so whatever it starts may write there
// for its whole life, outlives this program and grows nothing.
bool ShellExecuteOpen(const QString& AFile, const QString& AParameters, QString* AError = nullptr,
                      TQorOpenerAnswer AOnAnswer = {});
inline constexpr int ShellOpenAnswerMs = 5000;

}  // namespace qor::web
