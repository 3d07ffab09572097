// The one process launcher: posix_spawn with an argument vector, never a
// shell. Command texts made for the Windows command interpreter go through a
// fixed interpreter of the few forms the programs build:
//   cmd.exe /c where NAME...        PATH lookup, full paths, exit 1 when missing
//   cmd.exe /c cd "DIR" & CMD       CMD with DIR as its working folder
//   cmd.exe /c CMD                  CMD itself
// where CMD is a program and its arguments; "X.cmd" runs X. Any other shell
// syntax (&, |, <, >, ^ outside quotes, an unclosed quote) is refused.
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

// Full paths of the executable files named AName (".cmd" dropped) in the
// folders of $PATH, in PATH order, without duplicates.
QStringList FindInPath(const QString& AName);

struct SpawnRequest {
  QStringList Arguments;     // [0] is the program, looked up on PATH when it holds no "/"
  QString WorkingDirectory;  // empty: the caller's; a missing folder fails the spawn
  QStringList Environment;   // "NAME=value" lines; empty: the caller's environment
  bool NewProcessGroup = false;
  int StdIn = -1;   // -1: /dev/null, so a child never waits on the caller's input
  int StdOut = -1;  // -1: the caller's
  int StdErr = -1;  // -1: the caller's
};

// Starts the child. Returns 0 and sets APid, or the error code (errno).
int SpawnProcess(const SpawnRequest& ARequest, pid_t& APid);

enum class ChildState { Running, Ended };

// Looks at the child once (or waits for its end when AWait): Ended sets
// AExitCode to the exit status, 128 + the signal for a child ended by a signal.
// A child that is no longer ours counts as ended with AExitCode untouched.
ChildState PollChild(pid_t APid, bool AWait, int& AExitCode);

// Waits up to ATimeoutMs for the child's end: Ended (with AExitCode as
// PollChild sets it) or Running when the time is up.
ChildState WaitChild(pid_t APid, int ATimeoutMs, int& AExitCode);

// Hands a child that nobody waits for to a reaper, so it leaves no zombie.
void ReleaseChild(pid_t APid);

// Why the program of AArguments could not be started in AFolder (empty: this
// program's folder), given the system's error code: the folder is missing,
// the program is not on PATH, does not exist, may not be run, or its
// interpreter (the "#!" line of a script) is missing; else the system's text.
QString DescribeStartFailure(const QStringList& AArguments, const QString& AFolder, int AError);

// The one way a program is started: spawns ARequest and sets APid; empty, or
// why it could not be started in the user's words. A program name that
// begins with "-" is a switch left where the program belongs (a command of a
// browser that is not installed) and starts nothing.
QString StartChild(const SpawnRequest& ARequest, pid_t& APid);
// Starts AArguments ([0] the program) in AFolder without waiting for it; the
// child goes to the reaper. Empty, or why it could not be started.
QString StartDetached(const QStringList& AArguments, const QString& AFolder);
// The same for a command text (the interpreter forms above are understood)
// with each of AArguments as one further word after its own.
QString StartCommandDetached(const QString& ACommand, const QStringList& AArguments, const QString& AFolder);

}  // namespace platform
