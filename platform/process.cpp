#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/format.h"
#include "platform/reaper.h"

extern char** environ;

namespace platform {

namespace {

bool IsBlank(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

bool IsShellChar(QChar c) {
  return c == u'&' || c == u'|' || c == u'<' || c == u'>' || c == u'^';
}

// "X.cmd" runs X: the batch wrappers of Windows are plain programs here.
QString ProgramName(const QString& name) {
  if (name.size() > 4 && name.endsWith(u".cmd", Qt::CaseInsensitive)) return name.left(name.size() - 4);
  return name;
}

CommandPlan Refuse(const QString& reason) {
  CommandPlan plan;
  plan.What = CommandPlan::Kind::Refused;
  plan.Reason = reason;
  return plan;
}

bool AnyShellSyntax(const std::vector<CommandWord>& words, size_t from) {
  for (size_t i = from; i < words.size(); ++i) {
    if (words[i].ShellSyntax) return true;
  }
  return false;
}

// The part of a command after "cmd.exe /c".
CommandPlan PlanInterpreted(const std::vector<CommandWord>& words, size_t from, const QString& workingDirectory,
                            bool allowCd) {
  if (from >= words.size()) return Refuse(QStringLiteral("no command after /c"));
  const QString& verb = words[from].Text;
  if (allowCd && verb.compare(u"cd", Qt::CaseInsensitive) == 0 && !words[from].ShellSyntax) {
    // cd DIR & CMD
    if (words.size() < from + 4 || words[from + 1].ShellSyntax || words[from + 2].Text != u"&" ||
        !words[from + 2].ShellSyntax) {
      return Refuse(QStringLiteral("only \"cd DIR & command\" is supported"));
    }
    QString dir = words[from + 1].Text;
    if (QDir::isRelativePath(dir)) {
      dir = QDir(workingDirectory.isEmpty() ? QDir::currentPath() : workingDirectory).filePath(dir);
    }
    return PlanInterpreted(words, from + 3, dir, false);
  }
  if (AnyShellSyntax(words, from)) return Refuse(QStringLiteral("shell syntax is not supported"));
  if (verb.compare(u"where", Qt::CaseInsensitive) == 0) {
    if (words.size() == from + 1) return Refuse(QStringLiteral("where needs a name"));
    CommandPlan plan;
    plan.What = CommandPlan::Kind::Builtin;
    for (size_t i = from + 1; i < words.size(); ++i) {
      const QStringList found = FindInPath(words[i].Text);
      for (const QString& path : found) plan.Output += QFile::encodeName(path) + '\n';
      if (found.isEmpty()) {
        plan.Errors += "where: " + words[i].Text.toUtf8() + " was not found on PATH\n";
        plan.ExitCode = 1;
      }
    }
    return plan;
  }
  CommandPlan plan;
  for (size_t i = from; i < words.size(); ++i) plan.Arguments.append(words[i].Text);
  plan.Arguments[0] = ProgramName(plan.Arguments[0]);
  plan.WorkingDirectory = workingDirectory;
  return plan;
}

}  // namespace

std::vector<CommandWord> SplitCommandWords(const QString& ACommand) {
  std::vector<CommandWord> words;
  const qsizetype n = ACommand.size();
  qsizetype i = 0;
  while (i < n) {
    while (i < n && IsBlank(ACommand[i])) ++i;
    if (i >= n) break;
    const qsizetype start = i;
    CommandWord word;
    QChar quote;
    for (; i < n; ++i) {
      const QChar c = ACommand[i];
      if (!quote.isNull()) {
        if (c == quote) quote = QChar();
      } else if (c == u'"' || c == u'\'') {
        quote = c;
      } else if (IsBlank(c)) {
        break;
      } else if (IsShellChar(c)) {
        word.ShellSyntax = true;
      }
    }
    if (!quote.isNull()) word.ShellSyntax = true;
    word.Text = ACommand.mid(start, i - start);
    const qsizetype len = word.Text.size();
    if (len >= 2 && (word.Text[0] == u'"' || word.Text[0] == u'\'') && word.Text[len - 1] == word.Text[0]) {
      word.Text = word.Text.mid(1, len - 2);
    }
    if (!word.Text.isEmpty()) words.push_back(std::move(word));
  }
  return words;
}

QStringList SplitCommandLine(const QString& ACommand) {
  QStringList list;
  for (CommandWord& w : SplitCommandWords(ACommand)) list.append(std::move(w.Text));
  return list;
}

QString QuoteCommandArgument(const QString& APart) {
  bool plain = !APart.isEmpty();
  for (QChar c : APart) {
    if (IsBlank(c) || c == u'"' || c == u'\'') plain = false;
  }
  if (plain) return APart;
  if (!APart.contains(u'"')) return u'"' + APart + u'"';
  if (!APart.contains(u'\'')) return u'\'' + APart + u'\'';
  throw ECommandArgument("A command-line part that holds both kinds of quote cannot be passed as text: " +
                         APart.toStdString());
}

CommandPlan PlanCommand(const std::vector<CommandWord>& AWords, const QString& AWorkingDirectory) {
  if (AWords.empty()) return Refuse(QStringLiteral("empty command"));
  if (IsCommandInterpreter(AWords[0].Text)) {
    if (AWords.size() < 2 || AWords[1].Text.compare(u"/c", Qt::CaseInsensitive) != 0) {
      return Refuse(QStringLiteral("the command interpreter is supported only with /c"));
    }
    return PlanInterpreted(AWords, 2, AWorkingDirectory, true);
  }
  // No interpreter: every word is one argument, whatever it holds.
  CommandPlan plan;
  for (const CommandWord& w : AWords) plan.Arguments.append(w.Text);
  plan.Arguments[0] = ProgramName(plan.Arguments[0]);
  plan.WorkingDirectory = AWorkingDirectory;
  return plan;
}

bool IsCommandInterpreter(const QString& AProgram) {
  const QString name = AProgram.section(u'/', -1).section(u'\\', -1);
  return name.compare(u"cmd.exe", Qt::CaseInsensitive) == 0 || name.compare(u"cmd", Qt::CaseInsensitive) == 0;
}

QStringList FindInPath(const QString& AName) {
  const QString name = ProgramName(AName);
  QStringList found;
  if (name.isEmpty() || name.contains(u'/')) return found;
  const QStringList dirs = QFile::decodeName(qgetenv("PATH")).split(u':');
  for (const QString& dir : dirs) {
    const QString path = QFileInfo(QDir(dir.isEmpty() ? QStringLiteral(".") : dir), name).absoluteFilePath();
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (stat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) && access(native.constData(), X_OK) == 0 &&
        !found.contains(path)) {
      found.append(path);
    }
  }
  return found;
}

namespace {

// The signals this program was started to ignore, read when it is loaded,
// before anything of ours sets a disposition: a child gets them ignored
// too, every other signal at its default (what we ignore for ourselves,
// such as SIGPIPE, is not the child's business).
sigset_t ReadIgnoredAtStart() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction action {};
    if (sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) sigaddset(&set, sig);
  }
  return set;
}

const sigset_t& IgnoredAtStart() {
  static const sigset_t set = ReadIgnoredAtStart();
  return set;
}

// A caller that ignores SIGCHLD (some service managers do) would have the
// system collect our children for us, and every wait of ours fail with no
// exit status: we take it back to its default, once its disposition is
// read for the children, who keep it.
void TakeChildSignalBack() {
  struct sigaction action {};
  if (sigaction(SIGCHLD, nullptr, &action) != 0 || action.sa_handler != SIG_IGN) return;
  action.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &action, nullptr);
}

[[maybe_unused]] const bool kIgnoredReadAtLoad = (IgnoredAtStart(), TakeChildSignalBack(), true);

// The standard handle AFd of the child: AHandle, /dev/null, or ours.
int AddStandardHandle(posix_spawn_file_actions_t& AActions, int AHandle, int AFd) {
  if (AHandle >= 0) return posix_spawn_file_actions_adddup2(&AActions, AHandle, AFd);
  if (AHandle == NullHandle) return posix_spawn_file_actions_addopen(&AActions, AFd, "/dev/null", O_WRONLY, 0);
  return 0;
}

}  // namespace

void IgnoreFileSizeSignal() {
  // What the children get is read before the change.
  (void)IgnoredAtStart();
  ::signal(SIGXFSZ, SIG_IGN);
}

SpawnRequest UserProgramRequest(const QStringList& AArguments, const QString& AFolder) {
  SpawnRequest request;
  request.Arguments = AArguments;
  request.WorkingDirectory = AFolder;
  request.NewSession = true;
  request.StdOut = NullHandle;
  request.StdErr = NullHandle;
  return request;
}

namespace {

// Spawns the request as it is: its program gets the dispositions this
// process has now for the signals it was not started to ignore.
int SpawnExactly(const SpawnRequest& ARequest, const QStringList& AArguments, pid_t& APid) {
  std::vector<QByteArray> args, env;
  for (const QString& s : AArguments) args.push_back(QFile::encodeName(s));
  for (const QString& s : ARequest.Environment) env.push_back(QFile::encodeName(s));
  std::vector<char*> argv, envp;
  for (QByteArray& a : args) {
    if (a.contains('\0')) return EINVAL;  // would cut the argument short
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  for (QByteArray& e : env) {
    if (e.contains('\0')) return EINVAL;
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int rc = posix_spawn_file_actions_init(&actions)) return rc;
  if (int rc = posix_spawnattr_init(&attr)) {
    posix_spawn_file_actions_destroy(&actions);
    return rc;
  }
  int rc = 0;
  if (ARequest.StdIn >= 0) {
    rc = posix_spawn_file_actions_adddup2(&actions, ARequest.StdIn, 0);
  } else {
    rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (!rc) rc = AddStandardHandle(actions, ARequest.StdOut, 1);
  if (!rc) rc = AddStandardHandle(actions, ARequest.StdErr, 2);
  const QByteArray dir = QFile::encodeName(ARequest.WorkingDirectory);
  if (!rc && !dir.isEmpty()) rc = posix_spawn_file_actions_addchdir_np(&actions, dir.constData());
  // Only the three standard handles reach the child.
  if (!rc) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // No signal blocked; the dispositions this program was started with.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&IgnoredAtStart(), sig) == 1) sigdelset(&defaults, sig);
  }
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (ARequest.NewSession) {
    flags |= POSIX_SPAWN_SETSID;
  } else if (ARequest.NewProcessGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  if (!rc) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (!rc) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (!rc) rc = posix_spawnattr_setpgroup(&attr, 0);
  if (!rc) rc = posix_spawnattr_setflags(&attr, flags);

  if (!rc) {
    pid_t pid = -1;
    rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(),
                      ARequest.Environment.isEmpty() ? environ : envp.data());
    if (!rc) APid = pid;
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

// Whether AArguments run to exit code 0 on empty input within a few
// seconds: a program that takes those options. The answer is kept for
// the process's life.
bool TakesOptions(const QStringList& AArguments) {
  static std::mutex mutex;
  static QHash<QString, bool> known;
  const QString key = AArguments.join(QChar(0));
  {
    const std::lock_guard lock(mutex);
    if (const auto it = known.constFind(key); it != known.constEnd()) return *it;
  }
  SpawnRequest request;
  request.StdOut = request.StdErr = NullHandle;
  request.NewSession = true;
  pid_t pid = 0;
  int code = -1;
  bool takes = false;
  if (SpawnExactly(request, AArguments, pid) == 0) {
    const bool ended = WaitChild(pid, 5000, code) == ChildState::Ended;
    takes = ended && code == 0;
    // One that ended is collected: its number may be another's by now.
    if (!ended) KillChild(pid);
  }
  const std::lock_guard lock(mutex);
  known.insert(key, takes);
  return takes;
}

// The interpreter a script's "#!" line names, read as the kernel reads it
// (Linux, binfmt_script): the first 256 bytes of the file, its first line
// up to a line feed; blanks and tabs around the name are dropped and one
// ends it, nothing else is trimmed (a carriage return is part of the name).
// Empty: not a script, or a line that names none the kernel would run.
constexpr qsizetype kScriptLineBytes = 256;
// How many scripts in a row the kernel runs (a script whose interpreter is
// a script, and so on); one more fails with ELOOP.
constexpr int kScriptsInARow = 5;

bool SpaceOrTab(char c) { return c == ' ' || c == '\t'; }

QByteArray ScriptInterpreter(const QByteArray& AHead) {
  if (!AHead.startsWith("#!")) return QByteArray();
  // What the kernel reads, with the zeros it pads a short file with.
  QByteArray buffer = AHead.left(kScriptLineBytes);
  buffer.append(kScriptLineBytes - buffer.size(), '\0');
  const char* const begin = buffer.constData();
  const char* const last = begin + kScriptLineBytes - 1;
  const auto nonBlank = [](const char* from, const char* to) -> const char* {
    for (; from <= to; ++from) {
      if (!SpaceOrTab(*from)) return from;
    }
    return nullptr;
  };
  const auto terminator = [](const char* from, const char* to) -> const char* {
    for (; from <= to; ++from) {
      if (SpaceOrTab(*from) || *from == '\0') return from;
    }
    return nullptr;
  };
  const char* end = static_cast<const char*>(std::memchr(begin, '\n', kScriptLineBytes));
  if (end == nullptr) {
    // Without a line feed the name must end within the bytes read: the
    // kernel runs no interpreter whose name may be cut short.
    const char* name = nonBlank(begin + 2, last);
    if (name == nullptr || terminator(name, last) == nullptr) return QByteArray();
    end = last;
  }
  while (end > begin + 2 && SpaceOrTab(end[-1])) --end;
  const char* name = nonBlank(begin + 2, end - 1);
  if (name == nullptr) return QByteArray();
  const char* nameEnd = terminator(name, end - 1);
  return QByteArray(name, (nameEnd == nullptr ? end : nameEnd) - name);
}

// A name as the message shows it: as it is when every byte is visible,
// else in quotes with the others written as escapes ("/bin/sh\r").
QString VisibleName(const QByteArray& AName) {
  const bool plain = std::all_of(AName.begin(), AName.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u != 0x7f;
  });
  if (plain) return QFile::decodeName(AName);
  QByteArray shown = "\"";
  for (const char c : AName) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\r': shown += "\\r"; break;
      case '\n': shown += "\\n"; break;
      case '\t': shown += "\\t"; break;
      case '\v': shown += "\\v"; break;
      case '\f': shown += "\\f"; break;
      case '"': shown += "\\\""; break;
      case '\\': shown += "\\\\"; break;
      default:
        if (u < 0x20 || u == 0x7f) {
          shown += "\\x" + QByteArray::number(u, 16).rightJustified(2, '0');
        } else {
          shown += c;
        }
    }
  }
  return QFile::decodeName(shown + '"');
}

// Why a program cannot be started, worked out from the files before the
// start, where the system's refusal alone would be less clear or where a
// start through another program (env) would hide it: that one would end
// with an exit code of its own, as a program that ran and failed, or run
// words with no "#!" line by /bin/sh.
struct StartCheck {
  int Error = 0;   // the error the start would give; 0: none found
  QString Reason;  // why, in the user's words
  QString Path;    // the file that would be run
};

StartCheck Refused(int AError, const QString& AReason) { return StartCheck{AError, AReason, QString()}; }

StartCheck CheckStart(const QString& AProgram, const QString& AFolder) {
  if (AProgram.isEmpty()) return Refused(ENOENT, QStringLiteral("no program is named"));
  if (!AFolder.isEmpty() && !QFileInfo(AFolder).isDir()) {
    return Refused(ENOENT, FormatText(QStringLiteral("the folder %s does not exist"), {AFolder}));
  }
  const QDir folder(AFolder.isEmpty() ? QDir::currentPath() : AFolder);
  const QString notExecutable =
      FormatText(QStringLiteral("%s may not be run (permission denied: it is not executable)"), {AProgram});
  StartCheck check;
  if (!AProgram.contains(u'/')) {
    check.Path = FindInPath(AProgram).value(0);
    if (check.Path.isEmpty()) {
      // A file of that name on PATH that may not be run.
      for (const QString& dir : QFile::decodeName(qgetenv("PATH")).split(u':')) {
        if (QFileInfo(QDir(dir.isEmpty() ? QStringLiteral(".") : dir), ProgramName(AProgram)).isFile()) {
          return Refused(EACCES, notExecutable);
        }
      }
      return Refused(ENOENT, FormatText(QStringLiteral("%s was not found on PATH"), {AProgram}));
    }
  } else {
    // A relative path names a file of the child's working folder.
    check.Path = folder.filePath(AProgram);
    const QFileInfo info(check.Path);
    if (!info.exists()) return Refused(ENOENT, FormatText(QStringLiteral("%s does not exist"), {AProgram}));
    if (info.isDir()) return Refused(EACCES, FormatText(QStringLiteral("%s is a folder, not a program"), {AProgram}));
    if (access(QFile::encodeName(check.Path).constData(), X_OK) != 0) return Refused(EACCES, notExecutable);
  }
  // A script's interpreter may be a script itself: the system follows a
  // few of them, each read as the first.
  const QString cannot = FormatText(QStringLiteral("%s cannot be run: "), {AProgram});
  QString named;
  QString current = check.Path;
  for (int depth = 0;; ++depth) {
    QFile file(current);
    // A program that may be run but not read is the system's to judge.
    if (!file.open(QIODevice::ReadOnly)) return check;
    const QByteArray head = file.read(kScriptLineBytes);
    if (head.startsWith("\x7f" "ELF")) return check;
    const QByteArray interpreterName = ScriptInterpreter(head);
    if (interpreterName.isEmpty()) {
      if (depth == 0) return Refused(ENOEXEC, cannot + QString::fromLocal8Bit(std::strerror(ENOEXEC)));
      return Refused(ENOEXEC, cannot + named + QStringLiteral(", which is no program the system runs (no \"#!\" line)"));
    }
    if (depth == kScriptsInARow) {
      return Refused(ELOOP, cannot + named + QStringLiteral(", one script more than the system runs in a row"));
    }
    // A relative interpreter is looked for in the child's working folder.
    const QFileInfo interpreter(folder.filePath(QFile::decodeName(interpreterName)));
    named += FormatText(depth == 0 ? QStringLiteral("its first line names the interpreter %s")
                                   : QStringLiteral(", whose first line names the interpreter %s"),
                        {VisibleName(interpreterName)});
    if (!interpreter.exists()) {
      QString reason = cannot + named + QStringLiteral(", which does not exist");
      if (interpreterName.endsWith('\r')) {
        reason += QStringLiteral(" (the line ends in a carriage return: Windows line ends)");
      }
      return Refused(ENOENT, reason);
    }
    if (interpreter.isDir() || !interpreter.isExecutable()) {
      return Refused(EACCES, cannot + named + QStringLiteral(", which may not be run"));
    }
    current = interpreter.filePath();
  }
}

// Where the caller ignored SIGCHLD, which we take back for ourselves, a
// child gets it ignored again through env, which sets it and runs the
// program in its place (the same process). Without an env that can, the
// child gets the default.
constexpr const char* kEnv = "/usr/bin/env";
constexpr const char* kIgnoreChildSignal = "--ignore-signal=CHLD";

bool ChildSignalToIgnore() {
  static const bool ignore =
      sigismember(&IgnoredAtStart(), SIGCHLD) == 1 &&
      TakesOptions({QString::fromLatin1(kEnv), QString::fromLatin1(kIgnoreChildSignal), QStringLiteral("--"),
                    QString::fromLatin1(kEnv)});
  return ignore;
}

}  // namespace

int SpawnProcess(const SpawnRequest& ARequest, pid_t& APid) {
  if (ARequest.Arguments.isEmpty() || ARequest.Arguments[0].isEmpty()) return ENOENT;
  if (!ChildSignalToIgnore()) return SpawnExactly(ARequest, ARequest.Arguments, APid);
  const StartCheck check = CheckStart(ARequest.Arguments[0], ARequest.WorkingDirectory);
  if (check.Error != 0) return check.Error;
  QStringList arguments{QString::fromLatin1(kEnv), QString::fromLatin1(kIgnoreChildSignal), QStringLiteral("--"),
                        check.Path};
  arguments += ARequest.Arguments.mid(1);
  return SpawnExactly(ARequest, arguments, APid);
}

ChildState PollChild(pid_t APid, bool AWait, int& AExitCode, int* ASignal) {
  int status = 0;
  pid_t r;
  do {
    r = waitpid(APid, &status, AWait ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return ChildState::Running;
  if (r < 0) return ChildState::Ended;
  if (WIFEXITED(status)) {
    AExitCode = WEXITSTATUS(status);
    if (ASignal != nullptr) *ASignal = 0;
  } else if (WIFSIGNALED(status)) {
    AExitCode = 128 + WTERMSIG(status);
    if (ASignal != nullptr) *ASignal = WTERMSIG(status);
  }
  return ChildState::Ended;
}

namespace {

// A descriptor that becomes readable when the child ends; -1 where the
// system has none (the wait then looks every 20 ms).
class ChildDescriptor {
 public:
  explicit ChildDescriptor(pid_t APid) {
#ifdef SYS_pidfd_open
    if (APid > 0) FFd = static_cast<int>(syscall(SYS_pidfd_open, APid, 0));
#endif
  }
  ~ChildDescriptor() {
    if (FFd >= 0) close(FFd);
  }
  ChildDescriptor(const ChildDescriptor&) = delete;
  ChildDescriptor& operator=(const ChildDescriptor&) = delete;
  int Fd() const { return FFd; }

 private:
  int FFd = -1;
};

int BytesWaiting(int AFd) {
  int n = 0;
  return ioctl(AFd, FIONREAD, &n) == 0 ? n : 0;
}

// One pipe a wait reads.
struct WatchedPipe {
  int Fd;
  QByteArray* Bytes;
  bool Open;
  qint64* LeftOut = nullptr;

  // Reads up to AMost bytes of what the pipe holds, without blocking; 0
  // once it holds nothing (no writer left, or nothing can be told).
  int Read(qsizetype AKeptTailBytes, int AMost = 65536) {
    const int waiting = std::min(BytesWaiting(Fd), AMost);
    if (waiting <= 0) return 0;
    char buffer[65536];
    const ssize_t n = read(Fd, buffer, std::min<size_t>(sizeof buffer, static_cast<size_t>(waiting)));
    if (n <= 0) return 0;
    if (Bytes == nullptr) return static_cast<int>(n);
    qsizetype dropped = n;
    if (AKeptTailBytes != 0) {
      // Dropping from the front moves no byte: the array only starts later.
      Bytes->append(buffer, n);
      dropped = AKeptTailBytes > 0 ? std::max<qsizetype>(Bytes->size() - AKeptTailBytes, 0) : 0;
      Bytes->remove(0, dropped);
    }
    if (LeftOut != nullptr) *LeftOut += dropped;
    return static_cast<int>(n);
  }
};

bool Readable(int AFd) {
  if (AFd < 0) return false;
  pollfd fd{AFd, POLLIN, 0};
  return poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN);
}

}  // namespace

WaitOutcome WaitChildWatching(pid_t APid, int ATimeoutMs, int& AExitCode, const ChildWatch& AWatch) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(ATimeoutMs, 0));
  const ChildDescriptor child(APid);
  WatchedPipe pipes[2] = {{AWatch.Output, AWatch.OutputBytes, AWatch.Output >= 0, AWatch.OutputLeftOut},
                          {AWatch.Errors, AWatch.ErrorBytes, AWatch.Errors >= 0, AWatch.ErrorsLeftOut}};
  for (;;) {
    if (PollChild(APid, false, AExitCode, AWatch.Signal) == ChildState::Ended) {
      // What the pipes hold now, once: a writer the child left running may
      // go on writing for ever.
      for (WatchedPipe& p : pipes) {
        int left = p.Open ? BytesWaiting(p.Fd) : 0;
        while (left > 0) {
          const int got = p.Read(AWatch.KeptTailBytes, left);
          if (got <= 0) break;
          left -= got;
        }
      }
      return WaitOutcome::Ended;
    }
    if (Readable(AWatch.Cancel)) return WaitOutcome::Cancelled;
    long long left = 100;
    if (ATimeoutMs >= 0) {
      left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return WaitOutcome::TimedOut;
    }
    pollfd fds[4];
    nfds_t n = 0;
    int pipeIndex[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
      if (!pipes[i].Open) continue;
      pipeIndex[i] = static_cast<int>(n);
      fds[n++] = pollfd{pipes[i].Fd, POLLIN, 0};
    }
    if (child.Fd() >= 0) fds[n++] = pollfd{child.Fd(), POLLIN, 0};
    if (AWatch.Cancel >= 0) fds[n++] = pollfd{AWatch.Cancel, POLLIN, 0};
    // Without a descriptor for the child, its end is looked for every 20 ms.
    const int wait = static_cast<int>(std::min<long long>(left, child.Fd() >= 0 ? 1000 : 20));
    if (poll(fds, n, wait) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (pipeIndex[i] < 0 || fds[pipeIndex[i]].revents == 0) continue;
      // A pipe that holds nothing and has no writer left is not watched
      // again, so that it does not wake this loop over and over.
      if (pipes[i].Read(AWatch.KeptTailBytes) == 0) pipes[i].Open = false;
    }
  }
}

ChildState WaitChild(pid_t APid, int ATimeoutMs, int& AExitCode) {
  return WaitChildWatching(APid, std::max(ATimeoutMs, 0), AExitCode, ChildWatch{}) == WaitOutcome::Ended
             ? ChildState::Ended
             : ChildState::Running;
}

void KillChild(pid_t APid) {
  if (APid <= 0) return;
  // What it started in its group goes with it.
  if (getpgid(APid) == APid) kill(-APid, SIGKILL);
  kill(APid, SIGKILL);
  int code = 0;
  PollChild(APid, true, code);
}

namespace {

// The drain: a tee that goes on when its output breaks (-p), into
// /dev/null too, which keeps it reading when that output is gone. The one
// on PATH, else where Debian keeps it whatever PATH says. A tee that
// refuses -p (BusyBox's) or cannot run would end at once and leave the
// writers a broken pipe: each is tried once on empty input first, and only
// one that takes the options is used.
QString DrainProgram() {
  QStringList candidates = FindInPath(QStringLiteral("tee"));
  for (const char* path : {"/usr/bin/tee", "/bin/tee"}) candidates.append(QString::fromLatin1(path));
  for (const QString& path : candidates) {
    if (access(QFile::encodeName(path).constData(), X_OK) != 0) continue;
    if (TakesOptions({path, QStringLiteral("-p"), QStringLiteral("/dev/null")})) return path;
  }
  return QString();
}

}  // namespace

bool StartDrain(int AReadHandle, int APassTo) {
  if (AReadHandle < 0) return false;
  const QString drain = DrainProgram();
  if (drain.isEmpty()) return false;
  SpawnRequest request = UserProgramRequest({drain, QStringLiteral("-p"), QStringLiteral("/dev/null")}, QStringLiteral("/"));
  request.StdIn = AReadHandle;
  request.StdOut = APassTo;
  pid_t pid = 0;
  // The spawn fails when the program could not be run (the system tells
  // an exec that failed); one that runs has taken these options before.
  if (SpawnProcess(request, pid) != 0) return false;
  ReleaseChild(pid);
  return true;
}

bool HandOffPipe(int AReadHandle) {
  if (AReadHandle < 0) return true;
  pollfd fd{AReadHandle, POLLIN, 0};
  const bool writersLeft = poll(&fd, 1, 0) >= 0 && !(fd.revents & (POLLHUP | POLLERR));
  // Without a drain the writers meet a broken pipe, as they would after
  // this program's end without one.
  const bool drained = !writersLeft || StartDrain(AReadHandle, NullHandle);
  close(AReadHandle);
  return drained;
}

void ReadUntilEnd(int AReadHandle, int ATimeoutMs, QByteArray& ABytes, qsizetype AKeptTailBytes,
                  qint64* ALeftOut) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  WatchedPipe pipe{AReadHandle, &ABytes, AReadHandle >= 0, ALeftOut};
  while (pipe.Open) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd fd{AReadHandle, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left)) > 0 && pipe.Read(AKeptTailBytes) == 0) pipe.Open = false;
  }
}

QString DescribeStartFailure(const QStringList& AArguments, const QString& AFolder, int AError) {
  const QString program = AArguments.value(0);
  const StartCheck check = CheckStart(program, AFolder);
  if (check.Error != 0) return check.Reason;
  return FormatText(QStringLiteral("%s cannot be run: %s"), {program, QString::fromLocal8Bit(std::strerror(AError))});
}

QString StartChild(const SpawnRequest& ARequest, pid_t& APid) {
  const QString program = ARequest.Arguments.value(0);
  if (program.isEmpty() || program.startsWith(u'-')) return QStringLiteral("the command names no program");
  if (const int rc = SpawnProcess(ARequest, APid); rc != 0) {
    return DescribeStartFailure(ARequest.Arguments, ARequest.WorkingDirectory, rc);
  }
  return QString();
}

QString StartDetached(const QStringList& AArguments, const QString& AFolder) {
  const SpawnRequest request = UserProgramRequest(AArguments, AFolder);
  pid_t pid = 0;
  const QString why = StartChild(request, pid);
  if (why.isEmpty()) ReleaseChild(pid);
  return why;
}

QString StartCommandDetached(const QString& ACommand, const QStringList& AArguments, const QString& AFolder) {
  CommandPlan plan = PlanCommand(SplitCommandWords(ACommand), AFolder);
  plan.Arguments += AArguments;
  return StartDetached(plan);
}

QString StartDetached(const CommandPlan& APlan) {
  if (APlan.What == CommandPlan::Kind::Refused) return APlan.Reason;
  if (APlan.What != CommandPlan::Kind::Run) return QStringLiteral("the command starts no program");
  return StartDetached(APlan.Arguments, APlan.WorkingDirectory);
}

}  // namespace platform
