// The one process launcher: posix_spawn with an argument vector, never a
// shell. Command texts made for the Windows command interpreter go through a
// fixed interpreter of the few forms the programs build:
//   cmd.exe /c where NAME...        PATH lookup, full paths, exit 1 when missing
//   cmd.exe /c cd "DIR" & CMD       CMD with DIR as its working folder
//   cmd.exe /c CMD                  CMD itself
// where CMD is a program and its arguments; "X.cmd" runs X. Any other shell
// syntax (&, |, <, >, ^ outside quotes, an unclosed quote) is refused.
//
// Every child gets only the three standard handles, an empty signal mask
// and the signal dispositions this program was started with (a signal
// ignored then, as under nohup, stays ignored; every other one is default).
// SIGCHLD ignored by our caller is taken back to its default here, so that
// our waits see exit codes; the child gets it ignored through env.
// A program we do not wait for is the user's: a session of its own and
// /dev/null for any standard handle not given. A program we wait for runs
// in a session of its own that a cancel kills whole, and what it leaves
// running keeps the pipes it was given (HandOffPipe).
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

#include "platform/exception.h"

namespace platform {

QOR_DECLARE_EXCEPTION(ECommandArgument, Exception);

// One word of a command line.
struct CommandWord {
  QString Text;              // the outer quotes removed when they enclose the whole word
  bool ShellSyntax = false;  // holds & | < > ^ outside quotes, or a quote left open
};

// Splits a command line into words: white space (tab, line feed, carriage
// return, blank) separates words outside quotes; a double quote or an
// apostrophe opens a quoted part that the same character closes; a word whose
// first and last characters are the same quote loses both; empty words drop.
std::vector<CommandWord> SplitCommandWords(const QString& ACommand);
QStringList SplitCommandLine(const QString& ACommand);

// A form of APart that SplitCommandLine turns back into exactly APart, for
// callers that build command texts. Throws ECommandArgument for a part that
// holds both kinds of quote (no form exists).
QString QuoteCommandArgument(const QString& APart);

// What a command asks for here.
struct CommandPlan {
  enum class Kind { Run, Builtin, Refused };
  Kind What = Kind::Run;
  QStringList Arguments;     // Run: the argument vector, [0] the program
  QString WorkingDirectory;  // Run: the folder to run in (empty: the caller's)
  QByteArray Output;         // Builtin: what it writes to standard output
  QByteArray Errors;         // Builtin: what it writes to standard error
  int ExitCode = 0;          // Builtin
  QString Reason;            // Refused: why
};

// Interprets the words of a command line. Words that do not start with the
// command interpreter are run as they are (no shell syntax exists then).
CommandPlan PlanCommand(const std::vector<CommandWord>& AWords, const QString& AWorkingDirectory);

// True for the Windows command interpreter's name (cmd.exe, cmd), in any
// folder and case.
bool IsCommandInterpreter(const QString& AProgram);

// Full paths of the executable files named AName (".cmd" dropped) in the
// folders of $PATH, in PATH order, without duplicates.
QStringList FindInPath(const QString& AName);

struct SpawnRequest {
  QStringList Arguments;     // [0] is the program, looked up on PATH when it holds no "/"
  QString WorkingDirectory;  // empty: the caller's; a missing folder fails the spawn
  QStringList Environment;   // "NAME=value" lines; empty: the caller's environment
  bool NewProcessGroup = false;
  // A session of its own (and so a process group of its own): no signal
  // sent to our terminal or group reaches it.
  bool NewSession = false;
  int StdIn = -1;   // -1: /dev/null, so a child never waits on the caller's input
  int StdOut = -1;  // -1: the caller's; NullHandle: /dev/null
  int StdErr = -1;  // -1: the caller's; NullHandle: /dev/null
};

inline constexpr int NullHandle = -2;

// The request for a program we do not wait for, the user's from its start:
// a session of its own, and /dev/null for its output and error output, so
// that it neither dies when we end nor keeps a reader of ours waiting.
SpawnRequest UserProgramRequest(const QStringList& AArguments, const QString& AFolder);

// Starts the child. Returns 0 and sets APid, or the error code (errno).
int SpawnProcess(const SpawnRequest& ARequest, pid_t& APid);

// From now on a write beyond the file size limit (ulimit -f) fails with
// EFBIG, as on a full disk, instead of ending the program by SIGXFSZ; the
// programs started later still get that signal as our caller left it.
void IgnoreFileSizeSignal();

enum class ChildState { Running, Ended };

// Looks at the child once (or waits for its end when AWait): Ended sets
// AExitCode to the exit status, 128 + the signal for a child ended by a signal,
// and ASignal, when given, to that signal (0: the child exited).
// A child that is no longer ours counts as ended with both untouched.
ChildState PollChild(pid_t APid, bool AWait, int& AExitCode, int* ASignal = nullptr);

// What a wait for a child watches beside the child's end: a descriptor that
// ends the wait when readable (a cancel), and pipes from the child that are
// read into buffers while it runs, so that it never blocks on a full pipe.
struct ChildWatch {
  int Cancel = -1;
  int Output = -1;
  QByteArray* OutputBytes = nullptr;
  int Errors = -1;
  QByteArray* ErrorBytes = nullptr;
  // Only the last this many bytes of each buffer are kept; below 0: all.
  qsizetype KeptTailBytes = -1;
  // Where given, the bytes read and not kept are added up there.
  qint64* OutputLeftOut = nullptr;
  qint64* ErrorsLeftOut = nullptr;
  // Where given, set as PollChild sets ASignal.
  int* Signal = nullptr;
};

enum class WaitOutcome { Ended, TimedOut, Cancelled };

// Waits for the child's end (ATimeoutMs below 0: as long as it takes)
// reading the watched pipes until the child itself has ended, not until
// their end: something the child leaves running may hold them for ever.
// What they hold at the child's end is read too. Ended sets AExitCode as
// PollChild does.
WaitOutcome WaitChildWatching(pid_t APid, int ATimeoutMs, int& AExitCode, const ChildWatch& AWatch);

// Waits up to ATimeoutMs for the child's end: Ended (with AExitCode as
// PollChild sets it) or Running when the time is up.
ChildState WaitChild(pid_t APid, int ATimeoutMs, int& AExitCode);

// Ends the child at once (SIGKILL), with its process group when it leads
// one, and collects it.
void KillChild(pid_t APid);

// Starts a drain of the user's own (tee -p into /dev/null, in a session of
// its own, as UserProgramRequest) that reads AReadHandle for as long as
// anything writes to it and passes what it reads on to APassTo (NullHandle:
// nowhere) for as long as APassTo takes it: a reader there may stop reading
// and close it, or end, and the writers never notice. It ends when the last
// writer has. False when no drain could be started: no tee that takes -p
// (each one found is tried once on empty input), or none could run.
bool StartDrain(int AReadHandle, int APassTo);

// Lets go of the reading end of a pipe whose writer we have waited for.
// Whatever that writer left running may still hold the writing end: it
// keeps it, and may write for as long as it lives, never stopped by a full
// pipe or by a broken one (a drain takes the reading end over then); a pipe
// no writer holds is simply closed. False when writers are left and no
// drain could take over: their next write meets a broken pipe.
bool HandOffPipe(int AReadHandle);

// Reads AReadHandle into ABytes (keeping the last AKeptTailBytes bytes, all
// when below 0, and adding those not kept to ALeftOut when given) until its end
// or for ATimeoutMs at most.
void ReadUntilEnd(int AReadHandle, int ATimeoutMs, QByteArray& ABytes, qsizetype AKeptTailBytes,
                  qint64* ALeftOut = nullptr);

// Why the program of AArguments could not be started in AFolder (empty: this
// program's folder), given the system's error code: the folder is missing,
// the program is not on PATH, does not exist, may not be run, or the
// interpreter that a script's "#!" line names (read as the system reads it,
// a carriage return included) is missing or may not be run; else the
// system's text. The start itself refuses on the same grounds where it goes
// through another program.
QString DescribeStartFailure(const QStringList& AArguments, const QString& AFolder, int AError);

// The one way a program is started: spawns ARequest and sets APid; empty, or
// why it could not be started in the user's words. A program name that
// begins with "-" is a switch left where the program belongs (a command of a
// browser that is not installed) and starts nothing.
QString StartChild(const SpawnRequest& ARequest, pid_t& APid);
// Starts AArguments ([0] the program) in AFolder as the user's program
// (UserProgramRequest) without waiting for it; the child goes to the
// reaper. Empty, or why it could not be started.
QString StartDetached(const QStringList& AArguments, const QString& AFolder);
// The same for a command text (the interpreter forms above are understood)
// with each of AArguments as one further word after its own.
QString StartCommandDetached(const QString& ACommand, const QStringList& AArguments, const QString& AFolder);
// The same for a planned command.
QString StartDetached(const CommandPlan& APlan);

}  // namespace platform
