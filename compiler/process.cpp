#include "compiler/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "platform/format.h"
#include "platform/process.h"
#include "platform/reaper.h"

namespace qor::web {

namespace {

using platform::CommandPlan;
using platform::CommandWord;

void CloseHandle(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// A built-in command's output goes into the pipe without ever blocking: the
// reader is this very thread. More than the pipe holds is dropped.
void WriteOut(int fd, const QByteArray& bytes) {
  if (fd < 0 || bytes.isEmpty()) return;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
}

// Reads what the pipe holds now; false when it holds nothing.
bool ReadAvailable(TQorInputPipeStream* stream, QByteArray& buffer) {
  if (!stream) return false;
  const std::uint32_t available = stream->NumBytesAvailable();
  if (available == 0) return false;
  const qsizetype held = buffer.size();
  buffer.resize(held + available);
  const std::int64_t got = stream->Read(buffer.data() + held, available);
  buffer.resize(held + (got > 0 ? got : 0));
  return got > 0;
}

// The command line from Executable and Parameters, parts with a blank and no
// double quote enclosed in double quotes.
QString JoinParts(const QString& executable, const QStringList& parameters) {
  QStringList parts;
  parts.append(executable);
  parts.append(parameters);
  for (QString& p : parts) {
    if (p.contains(u' ') && !p.contains(u'"')) p = u'"' + p + u'"';
  }
  return parts.join(u' ');
}

// Said once in the process's life, to the wait's notice: what a program we
// waited for left running will meet from its next write on, where no drain
// can take our end of its pipes over.
void SayNoDrain(const QString& ACommand, const TQorWaitNotice& ANotice) {
  static std::atomic<bool> said{false};
  if (!ANotice.Log || said.exchange(true)) return;
  const QString text = platform::FormatText(
      QStringLiteral("What %s left running still holds its output, and no drain could take it over (no tee that "
                     "takes -p): its writes to its output will fail from now on (SIGPIPE ends it unless it ignores "
                     "that signal)"),
      {ACommand});
  ANotice.Log(text);
}

// The cancellation each thread's waits watch.
thread_local TQorProcessCancellation* tCancellation = nullptr;

}  // namespace

TQorProcessCancellation::TQorProcessCancellation() : FEvent(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TQorProcessCancellation::~TQorProcessCancellation() {
  if (FEvent >= 0) close(FEvent);
}

void TQorProcessCancellation::Cancel() {
  FCancelled.store(true);
  // Wakes a wait that sleeps in poll; the count stays, so every later poll wakes too.
  const std::uint64_t one = 1;
  if (FEvent >= 0) (void)!write(FEvent, &one, sizeof one);
}

bool TQorProcessCancellation::Cancelled() const { return FCancelled.load(); }

TQorProcessCancellation* TQorProcessCancellation::Current() { return tCancellation; }

TQorProcessCancellation::TScope::TScope(TQorProcessCancellation& ACancellation) : FPrevious(tCancellation) {
  tCancellation = &ACancellation;
}

TQorProcessCancellation::TScope::~TScope() { tCancellation = FPrevious; }

TQorProcess::TQorProcess() = default;

TQorProcess::~TQorProcess() {
  FStdErr.reset();
  FOutput.reset();
  FInput.reset();
  TQorProcess::CloseHandles();
}

void TQorProcess::Refresh() {
  if (!FActive) return;
  if (FReaped) {
    FActive = false;
    return;
  }
  int code = static_cast<int>(FExitCode == STILL_ACTIVE ? 0 : FExitCode);
  if (platform::PollChild(FHandle, false, code, &FExitSignal) == platform::ChildState::Running) {
    FExitCode = STILL_ACTIVE;
    return;
  }
  FExitCode = static_cast<std::uint32_t>(code);
  FReaped = true;
  FActive = false;
}

bool TQorProcess::Active() {
  Refresh();
  return FActive;
}

void TQorProcess::SetActive(bool AValue) {
  if (AValue == Active()) return;
  if (AValue) {
    Execute();
  } else {
    Terminate(0);
  }
}

void TQorProcess::SetCommandLine(const QString& AValue) {
  FCommandLine = AValue;
  FParameters.clear();
  CommandToList(AValue, FParameters);
  if (!FParameters.isEmpty()) FExecutable = FParameters.takeFirst();
}

std::uint32_t TQorProcess::ExitCode() {
  Refresh();
  return FActive ? 0 : FExitCode;
}

std::int32_t TQorProcess::ExitStatus() {
  Refresh();
  return static_cast<std::int32_t>(FExitCode);
}

void TQorProcess::SetOptions(TProcessOptions AValue) {
  FOptions = AValue;
  if (FOptions.Contains(TProcessOption::poNewConsole)) FOptions.Exclude(TProcessOption::poNoConsole);
  if (FOptions.Contains(TProcessOption::poRunSuspended)) FOptions.Exclude(TProcessOption::poWaitOnExit);
}

TRect TQorProcess::WindowRect() const {
  return TRect{FWindowLeft, FWindowTop, std::int64_t{FWindowLeft} + FWindowWidth,
               std::int64_t{FWindowTop} + FWindowHeight};
}

void TQorProcess::SetWindowRect(const TRect& AValue) {
  FWindowLeft = static_cast<std::uint32_t>(AValue.Left);
  FWindowTop = static_cast<std::uint32_t>(AValue.Top);
  FWindowWidth = static_cast<std::uint32_t>(AValue.Right - AValue.Left);
  FWindowHeight = static_cast<std::uint32_t>(AValue.Bottom - AValue.Top);
}

void TQorProcess::CloseHandles() {
  // The child keeps running; a reaper collects it so it leaves no zombie.
  if (!FReaped && FHandle > 0) platform::ReleaseChild(FHandle);
  FReaped = true;
  FHandle = 0;
  FThreadHandle = 0;
}

void TQorProcess::CloseInput() { FInput.reset(); }

void TQorProcess::CloseOutput() { FOutput.reset(); }

void TQorProcess::CloseStdErr() { FStdErr.reset(); }

void TQorProcess::CreateStreams(int AInHandle, int AOutHandle, int AErrHandle) {
  CloseStdErr();
  CloseInput();
  CloseOutput();
  if (AInHandle >= 0) FInput = std::make_unique<TQorOutputPipeStream>(AInHandle);
  if (AOutHandle >= 0) FOutput = std::make_unique<TQorInputPipeStream>(AOutHandle);
  if (AErrHandle >= 0) FStdErr = std::make_unique<TQorInputPipeStream>(AErrHandle);
}

void TQorProcess::Execute() {
  // Nothing to start.
  if (FApplicationName.isEmpty() && FCommandLine.isEmpty() && FExecutable.isEmpty()) {
    throw EQorProcess("Cannot execute empty command-line");
  }
  const auto fail = [this](int code) {
    throw EQorProcess(platform::Utf8(
        platform::FormatText(QStringLiteral("Failed to execute %s : %d"), {FCommandLine, QString::number(code)})));
  };
  if (FOptions.Contains(TProcessOption::poDebugProcess) || FOptions.Contains(TProcessOption::poDebugOnlyThisProcess)) {
    fail(EOPNOTSUPP);  // no debugger interface here
  }

  // The words of the command: the text, or the parts as they are.
  std::vector<CommandWord> words;
  if (!FApplicationName.isEmpty()) {
    words = platform::SplitCommandWords(FCommandLine);
    if (words.empty()) words.push_back(CommandWord{});
    words[0] = CommandWord{FApplicationName, false};
  } else if (!FCommandLine.isEmpty()) {
    words = platform::SplitCommandWords(FCommandLine);
  } else if (platform::IsCommandInterpreter(FExecutable)) {
    words = platform::SplitCommandWords(JoinParts(FExecutable, FParameters));
  } else {
    // Parts reach the child exactly, whatever blanks or quotes they hold.
    words.push_back(CommandWord{FExecutable, false});
    for (const QString& p : FParameters) words.push_back(CommandWord{p, false});
  }
  // Working folder; forms for the command interpreter are interpreted here.
  const CommandPlan plan = platform::PlanCommand(words, FCurrentDirectory);
  if (plan.What == CommandPlan::Kind::Refused) {
    throw EQorProcess(platform::Utf8(
        platform::FormatText(QStringLiteral("Failed to execute %s : %s"), {FCommandLine, plan.Reason})));
  }
  if (!FReaped && FHandle > 0) platform::ReleaseChild(FHandle);  // an earlier child of this component
  FReaped = true;

  // Pipes: the child's input, output and (unless merged) error output.
  const bool usePipes = FOptions.Contains(TProcessOption::poUsePipes);
  const bool merged = FOptions.Contains(TProcessOption::poStdErrToOutPut);
  int inRead = -1, inWrite = -1, outRead = -1, outWrite = -1, errRead = -1, errWrite = -1;
  int error = 0;
  if (usePipes) {
    if (!CreatePipeHandles(inRead, inWrite, FPipeBufferSize) || !CreatePipeHandles(outRead, outWrite, FPipeBufferSize) ||
        (!merged && !CreatePipeHandles(errRead, errWrite, FPipeBufferSize))) {
      error = errno;
    }
  }

  // Start the child, or carry out the built-in command.
  pid_t pid = 0;
  const bool builtin = plan.What == CommandPlan::Kind::Builtin;
  if (error == 0) {
    if (builtin) {
      WriteOut(usePipes ? outWrite : STDOUT_FILENO, plan.Output);
      WriteOut(usePipes ? (merged ? outWrite : errWrite) : STDERR_FILENO, plan.Errors);
    } else {
      platform::SpawnRequest request;
      request.Arguments = plan.Arguments;
      request.WorkingDirectory = plan.WorkingDirectory;
      request.Environment = FEnvironment;
      request.NewProcessGroup = FOptions.Contains(TProcessOption::poNewProcessGroup);
      request.NewSession = FOwnSession;
      request.StdIn = inRead;
      request.StdOut = outWrite;
      request.StdErr = merged ? outWrite : errWrite;
      error = platform::SpawnProcess(request, pid);
    }
  }

  // Whatever the outcome: the child's ends close here, ours become streams.
  CloseHandle(inRead);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (usePipes) CreateStreams(inWrite, outRead, errRead);

  if (error != 0 && !plan.Arguments.isEmpty() && !builtin) {
    // The system's code, and what it means for this program in the user's words.
    throw EQorProcess(platform::Utf8(platform::FormatText(
        QStringLiteral("Failed to execute %s : %d (%s)"),
        {FCommandLine, QString::number(error),
         platform::DescribeStartFailure(plan.Arguments, plan.WorkingDirectory, error)})));
  }
  if (error != 0) fail(error);

  FActive = true;
  if (builtin) {
    FHandle = FThreadHandle = 0;
    FProcessID = FThreadID = 0;
    FExitCode = static_cast<std::uint32_t>(plan.ExitCode);
    return;
  }
  FHandle = FThreadHandle = pid;
  FProcessID = FThreadID = pid;
  FExitCode = STILL_ACTIVE;
  FExitSignal = 0;
  FReaped = false;
  FSuspendCount = 0;
  if (FOptions.Contains(TProcessOption::poRunSuspended)) {
    // Stopped right after the start; it may have run a few instructions.
    kill(pid, SIGSTOP);
    FSuspendCount = 1;
  }

  if (FOptions.Contains(TProcessOption::poWaitOnExit) && !FOptions.Contains(TProcessOption::poRunSuspended)) {
    WaitForEnd();
  }
}

void TQorProcess::WaitForEnd() { WaitWatching(platform::ChildWatch{}); }

void TQorProcess::WaitWatching(platform::ChildWatch AWatch) {
  if (FReaped) return;
  TQorProcessCancellation* cancellation = TQorProcessCancellation::Current();
  if (cancellation != nullptr) AWatch.Cancel = cancellation->Handle();
  AWatch.Signal = &FExitSignal;
  int code = 0;
  platform::WaitOutcome outcome =
      platform::WaitChildWatching(FHandle, FWaitNotice.SayLongWait ? FWaitNotice.AfterMs : -1, code, AWatch);
  if (outcome == platform::WaitOutcome::TimedOut) {
    FWaitNotice.SayLongWait();
    outcome = platform::WaitChildWatching(FHandle, -1, code, AWatch);
  }
  if (outcome == platform::WaitOutcome::Cancelled) EndCancelled();
  FExitCode = static_cast<std::uint32_t>(code);
  FReaped = true;
  FActive = false;
}

void TQorProcess::EndCancelled() {
  if (!FReaped && FHandle > 0) {
    platform::KillChild(FHandle);
    FReaped = true;
    FActive = false;
  }
  const QString command = FCommandLine.isEmpty() ? JoinParts(FExecutable, FParameters) : FCommandLine;
  throw EQorProcessCancelled(platform::Utf8(platform::FormatText(QStringLiteral("%s was cancelled"), {command})));
}

int TQorProcess::Resume() {
  if (FReaped || FHandle <= 0) return -1;
  const int previous = FSuspendCount;
  if (FSuspendCount > 0 && --FSuspendCount == 0) kill(FHandle, SIGCONT);
  return previous;
}

int TQorProcess::Suspend() {
  if (FReaped || FHandle <= 0) return -1;
  const int previous = FSuspendCount;
  if (kill(FHandle, SIGSTOP) != 0) return -1;
  ++FSuspendCount;
  return previous;
}

bool TQorProcess::Terminate(std::uint32_t AExitCode) {
  if (ExitStatus() != static_cast<std::int32_t>(STILL_ACTIVE)) return false;
  platform::KillChild(FHandle);
  FExitCode = AExitCode;
  FReaped = true;
  FActive = false;
  return true;
}

void TQorProcess::CommandToList(const QString& ACommand, QStringList& AList) {
  AList.append(platform::SplitCommandLine(ACommand));
}

int TQorProcess::ExecuteAndReadBytes(QByteArray& AOutput, QByteArray& AErrors, std::uint32_t& AExitCode) {
  AOutput.clear();
  AErrors.clear();
  FOutputLeftOut = FErrorsLeftOut = 0;
  FOptions.Include(TProcessOption::poUsePipes);
  FOptions.Exclude(TProcessOption::poWaitOnExit);
  TQorProcessCancellation* cancellation = TQorProcessCancellation::Current();
  if (cancellation != nullptr && cancellation->Cancelled()) EndCancelled();
  // A session of its own: a cancel kills it with what it started, and what
  // it leaves running is cut from our terminal.
  FOwnSession = true;
  Execute();
  // Nobody writes to the child's input during the read: it reads end-of-file.
  CloseInput();
  if (!FReaped) {
    // Read until the child itself ends, not until the pipes' end.
    platform::ChildWatch watch;
    watch.Output = FOutput ? FOutput->Handle() : -1;
    watch.OutputBytes = &AOutput;
    watch.Errors = FStdErr ? FStdErr->Handle() : -1;
    watch.ErrorBytes = &AErrors;
    // However much it prints, only the ends are kept: they say how it ended.
    watch.KeptTailBytes = FKeptTailBytes;
    watch.OutputLeftOut = &FOutputLeftOut;
    watch.ErrorsLeftOut = &FErrorsLeftOut;
    WaitWatching(watch);
  } else {
    // A built-in command has written all it says into the pipes already.
    while (ReadAvailable(FOutput.get(), AOutput)) {
    }
    while (ReadAvailable(FStdErr.get(), AErrors)) {
    }
  }
  // What the child left running keeps the pipes and may write on.
  bool drained = true;
  if (FOutput) drained = platform::HandOffPipe(FOutput->Release()) && drained;
  if (FStdErr) drained = platform::HandOffPipe(FStdErr->Release()) && drained;
  if (!drained) SayNoDrain(FCommandLine.isEmpty() ? JoinParts(FExecutable, FParameters) : FCommandLine, FWaitNotice);
  FOutput.reset();
  FStdErr.reset();
  AExitCode = static_cast<std::uint32_t>(ExitStatus());
  return 0;
}

namespace {

// The kept end of a stream as text, after a line that says how much was
// left out before it; a character that the cut split is left out whole.
QString KeptText(const QByteArray& ABytes, qint64 ALeftOut) {
  if (ALeftOut == 0) return QString::fromLocal8Bit(ABytes);
  qsizetype from = 0;
  while (from < 3 && from < ABytes.size() && (static_cast<unsigned char>(ABytes[from]) & 0xC0) == 0x80) ++from;
  return platform::LeftOutBytesNote(ALeftOut + from) + u'\n' +
         QString::fromLocal8Bit(QByteArrayView(ABytes).sliced(from));
}

}  // namespace

int TQorProcess::ExecuteAndRead(QString& AOutput, QString& AErrors, std::uint32_t& AExitCode) {
  QByteArray output, errors;
  const int result = ExecuteAndReadBytes(output, errors, AExitCode);
  AOutput = platform::BoundText(KeptText(output, FOutputLeftOut), -1, platform::kKeptTailLines);
  AErrors = platform::BoundText(KeptText(errors, FErrorsLeftOut), -1, platform::kKeptTailLines);
  return result;
}

void StartCommand(const QString& ACommandLine, TShowWindowOptions AShowWindow) {
  (void)AShowWindow;  // children share this program's display
  const QString why = platform::StartCommandDetached(ACommandLine, {}, QString());
  if (!why.isEmpty()) {
    throw EQorProcess(
        platform::Utf8(platform::FormatText(QStringLiteral("Failed to execute %s : %s"), {ACommandLine, why})));
  }
}

bool ExecuteCommandInFolder(const QString& ADirectory, const QString& ACommandLine, QString& AOutput,
                            QString& AErrors, TShowWindowOptions AShowWindow, const TQorWaitNotice& ANotice) {
  AOutput.clear();
  AErrors.clear();
  TQorProcess process;
  process.SetCommandLine(ACommandLine);
  process.SetShowWindow(AShowWindow);
  process.SetWaitNotice(ANotice);
  if (!ADirectory.isEmpty()) process.SetCurrentDirectory(ADirectory);
  std::uint32_t exitCode = 0;
  const int result = process.ExecuteAndRead(AOutput, AErrors, exitCode);
  return result == 0 && exitCode == 0;
}

bool ExecuteCommandInFolder(const QString& ADirectory, const QString& ACommandLine, QString& AOutput,
                            TShowWindowOptions AShowWindow) {
  QString errors;
  return ExecuteCommandInFolder(ADirectory, ACommandLine, AOutput, errors, AShowWindow);
}

bool ExecuteCommand(const QString& ACommandLine, QString& AOutput, QString& AErrors, TShowWindowOptions AShowWindow,
                    const TQorWaitNotice& ANotice) {
  return ExecuteCommandInFolder(QString(), ACommandLine, AOutput, AErrors, AShowWindow, ANotice);
}

bool ExecuteCommand(const QString& ACommandLine, QString& AOutput, TShowWindowOptions AShowWindow) {
  QString errors;
  return ExecuteCommandInFolder(QString(), ACommandLine, AOutput, errors, AShowWindow);
}

namespace {

// The last line of a kept text that holds more than blanks, its control
// characters marks; one that the kept text cut says how much was left out.
// Whoever shows it bounds its length.
QString LastLine(const QByteArray& AText, qint64 ALeftOut) {
  const QStringList lines = platform::VisibleText(KeptText(AText, ALeftOut)).split(u'\n');
  const qsizetype note = ALeftOut > 0 ? 1 : 0;
  for (qsizetype i = lines.size() - 1; i >= note; --i) {
    if (lines[i].trimmed().isEmpty()) continue;
    // The line the cut began in goes with the note before it.
    return (i == note ? lines.mid(0, i + 1).join(u' ') : lines[i]).trimmed();
  }
  return QString();
}
// How long its last words may take through the drain after its end.
constexpr int kOpenerLastWordsMs = 500;

// Waits on a thread of its own for the opener's answer, reading what it
// says through AOutput meanwhile, gives the answer to AOnAnswer, lets the
// pipe go (what the opener started writes on into the drain), then hands
// an opener that still runs to the reaper: the thread lives no longer than
// the answer takes.
void WatchOpener(pid_t APid, int AOutput, const QString& AProgram, const TQorOpenerAnswer& AOnAnswer) {
  std::thread([APid, AOutput, AProgram, AOnAnswer] {
    // A long text says why at its end.
    QByteArray said;
    qint64 leftOut = 0;
    platform::ChildWatch watch;
    watch.Errors = AOutput;
    watch.ErrorBytes = &said;
    watch.KeptTailBytes = platform::kKeptTailBytes;
    watch.ErrorsLeftOut = &leftOut;
    int code = 0;
    const bool ended =
        platform::WaitChildWatching(APid, ShellOpenAnswerMs, code, watch) == platform::WaitOutcome::Ended;
    if (ended) platform::ReadUntilEnd(AOutput, kOpenerLastWordsMs, said, platform::kKeptTailBytes, &leftOut);
    if (AOutput >= 0) close(AOutput);
    QString failure;
    if (ended && code != 0) {
      const QString line = LastLine(said, leftOut);
      failure = line.isEmpty() ? platform::FormatText(QStringLiteral("%s ended with exit code %d"),
                                                      {AProgram, QString::number(code)})
                               : platform::FormatText(QStringLiteral("%s (%s exit code %d)"),
                                                      {line, AProgram, QString::number(code)});
    }
    if (AOnAnswer) {
      try {
        AOnAnswer(failure);
      } catch (...) {
        // The caller's report failed; the opener is still reaped.
      }
    }
    // An opener that stays (it runs the browser in the foreground) is the
    // reaper's from now on, with every other child nobody waits for.
    if (!ended) platform::ReleaseChild(APid);
  }).detach();
}

}  // namespace

QString AddressArgument(const QString& AAddress) {
  // Blanks in front are no part of an address; Chromium trims them off
  // before it looks for a switch.
  qsizetype from = 0;
  while (from < AAddress.size() && QByteArrayView(" \t\n\v\f\r").contains(AAddress[from].toLatin1())) ++from;
  const QString address = AAddress.mid(from);
  return address.startsWith(u'-') ? QStringLiteral("./") + address : address;
}

bool ShellExecuteOpen(const QString& AFile, const QString& AParameters, QString* AError, TQorOpenerAnswer AOnAnswer) {
  const auto fail = [AError](const QString& AWhy) {
    if (AError) *AError = AWhy;
    return false;
  };
  if (AError) AError->clear();
  if (AFile.isEmpty()) return fail(QStringLiteral("nothing to open was given"));
  const QFileInfo info(AFile);
  if (!AParameters.isEmpty() && info.isFile() && info.isExecutable()) {
    const QString why = platform::StartDetached(QStringList{AFile} + platform::SplitCommandLine(AParameters), QString());
    if (!why.isEmpty()) return fail(why);
    if (AOnAnswer) AOnAnswer(QString());  // started is all there is to know
    return true;
  }
  platform::SpawnRequest request =
      platform::UserProgramRequest(QStringList{QStringLiteral("xdg-open"), AddressArgument(AFile)}, QString());
  // Its output and error output pass through a drain of the user's own to
  // a pipe read for its answer: what the opener starts (a browser) writes
  // there for its whole life, into nothing once we stop reading or end, so
  // it neither fills a file nor meets a broken pipe. Without a drain the
  // opener writes to /dev/null and its failure is told by its exit code.
  int drainRead = -1, drainWrite = -1, readEnd = -1, writeEnd = -1;
  if (CreatePipeHandles(drainRead, drainWrite, 0) && CreatePipeHandles(readEnd, writeEnd, 0) &&
      platform::StartDrain(drainRead, writeEnd)) {
    request.StdOut = request.StdErr = drainWrite;
  } else {
    CloseHandle(readEnd);
  }
  CloseHandle(drainRead);
  CloseHandle(writeEnd);
  pid_t pid = 0;
  const QString why = platform::StartChild(request, pid);
  CloseHandle(drainWrite);
  if (!why.isEmpty()) {
    CloseHandle(readEnd);
    return fail(why);
  }
  WatchOpener(pid, readEnd, request.Arguments.first(), AOnAnswer);
  return true;
}

}  // namespace qor::web
