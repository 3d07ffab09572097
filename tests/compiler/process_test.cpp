// The process component, its routines, pipes, and the launcher's fixed
// interpreter of command-interpreter forms, against a real child program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "compiler/process.h"
#include "platform/output_bounds.h"
#include "platform/process.h"
#include "platform/reaper.h"
#include "tests/common/proc_state.h"
#include "tests/common/pump_until.h"
#include "tests/compiler/scoped_env.h"
#include "tests/runner/sandbox.h"

namespace qor::web {
namespace {

using ::testing::HasSubstr;
using test::ScopedEnv;

QString Child() { return QStringLiteral(QOR_BIN_DIR "/qor_proc_child"); }

// A folder with links to the child program under other names; the child
// then prints its working folder and arguments.
class LinkedChildren {
 public:
  LinkedChildren() { EXPECT_TRUE(dir_.isValid()); }
  QString Add(const QString& relative) {
    const QString path = dir_.filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    EXPECT_TRUE(QFile::link(Child(), path)) << path.toStdString();
    return path;
  }
  QString Path(const QString& relative = {}) const { return relative.isEmpty() ? dir_.path() : dir_.filePath(relative); }

 private:
  QTemporaryDir dir_{QDir::tempPath() + QStringLiteral("/qor-proc-XXXXXX")};
};

QByteArray Flood(size_t n, char base) {
  QByteArray b(static_cast<qsizetype>(n), ' ');
  for (size_t i = 0; i < n; ++i) b[static_cast<qsizetype>(i)] = (i % 64 == 63) ? '\n' : static_cast<char>(base + i % 26);
  return b;
}

// A shell script at APath (made executable unless AExecutable is false);
// a body that begins with "#!" names its own interpreter.
void WriteScript(const QString& APath, const QByteArray& ABody, bool AExecutable = true) {
  QDir().mkpath(QFileInfo(APath).absolutePath());
  QFile f(APath);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write((ABody.startsWith("#!") ? QByteArray() : QByteArray("#!/bin/sh\n")) + ABody + "\n");
  f.close();
  f.setPermissions(AExecutable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                               : QFile::ReadOwner | QFile::WriteOwner);
}

TEST(CommandWordsTest, SplitsLikeTheComponent) {
  struct Case {
    QString line;
    QStringList words;
  };
  const Case cases[] = {
      {R"("/tmp/d i r/prog" -x "a b")", {"/tmp/d i r/prog", "-x", "a b"}},
      {"  a\t b\r\nc  ", {"a", "b", "c"}},
      {R"(x"a b"y 'c d' "" '')", {R"(x"a b"y)", "c d"}},
      {R"(it"s a b)", {R"(it"s a b)"}},
      {R"('$(touch /tmp/pwned)')", {"$(touch /tmp/pwned)"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    QStringList list{"kept"};
    TQorProcess::CommandToList(c.line, list);
    EXPECT_EQ(list, QStringList{"kept"} + c.words) << c.line.toStdString();
  }
  const auto words = platform::SplitCommandWords(R"(a&b "c&d" & 'x "y)");
  ASSERT_EQ(words.size(), 4u);
  EXPECT_TRUE(words[0].ShellSyntax);
  EXPECT_FALSE(words[1].ShellSyntax);
  EXPECT_TRUE(words[2].ShellSyntax);
  EXPECT_TRUE(words[3].ShellSyntax);  // a quote left open
}

TEST(CommandWordsTest, QuotedPartsComeBackExactly) {
  const QStringList parts{"plain", "a b", "it's a", R"(say "hi")", "tab\there", "-x", "$(x) `y` ;z"};
  QStringList quoted;
  for (const QString& p : parts) quoted.append(platform::QuoteCommandArgument(p));
  EXPECT_EQ(platform::SplitCommandLine(quoted.join(u' ')), parts);
  EXPECT_THROW(platform::QuoteCommandArgument(R"(it's "x")"), platform::ECommandArgument);
}

TEST(CommandPlanTest, InterpreterForms) {
  using Kind = platform::CommandPlan::Kind;
  struct Case {
    QString line;
    Kind kind;
    QStringList args;
    QString dir;
  };
  const Case cases[] = {
      {R"(cmd.exe /c cd "/w d" & npm.cmd start)", Kind::Run, {"npm", "start"}, "/w d"},
      {R"(CMD /C cd /w & npm run-script run-win64)", Kind::Run, {"npm", "run-script", "run-win64"}, "/w"},
      {"cmd.exe /c electron --version", Kind::Run, {"electron", "--version"}, "/base"},
      {R"(cmd.exe /c terser "/o/a b.js" -c -m -o "/o/a b.js")", Kind::Run,
       {"terser", "/o/a b.js", "-c", "-m", "-o", "/o/a b.js"}, "/base"},
      {"cmd.exe /c cd rel & npm start", Kind::Run, {"npm", "start"}, "/base/rel"},
      {R"(/bin/prog a&b "c|d" >x)", Kind::Run, {"/bin/prog", "a&b", "c|d", ">x"}, "/base"},
      {"cmd.exe /c a | b", Kind::Refused, {}, {}},
      {"cmd.exe /c a > out.txt", Kind::Refused, {}, {}},
      {R"(cmd.exe /c cd "x" & evil & "" & npm start)", Kind::Refused, {}, {}},
      {R"(cmd.exe /c cd "x"&evil&"" & npm start)", Kind::Refused, {}, {}},
      {R"(cmd.exe /c cd "x" & evil " & npm start)", Kind::Refused, {}, {}},
      {"cmd.exe /c cd x", Kind::Refused, {}, {}},
      {"cmd.exe /c cd x & cd y & npm start", Kind::Refused, {}, {}},
      {"cmd.exe /k dir", Kind::Refused, {}, {}},
      {"cmd.exe /c", Kind::Refused, {}, {}},
      {"cmd.exe /c where", Kind::Refused, {}, {}},
  };
  for (const Case& c : cases) {
    const auto plan = platform::PlanCommand(platform::SplitCommandWords(c.line), "/base");
    EXPECT_EQ(plan.What, c.kind) << c.line.toStdString();
    if (c.kind != Kind::Run) continue;
    EXPECT_EQ(plan.Arguments, c.args) << c.line.toStdString();
    EXPECT_EQ(plan.WorkingDirectory, c.dir) << c.line.toStdString();
  }
}

// AText as the texts of a program's streams keep it: of more lines than
// are kept, the first and the last half, and how many lay between them.
QString KeptLines(const QString& AText) {
  const QStringList lines = AText.split(u'\n');
  constexpr qsizetype kHalf = platform::kKeptTailLines / 2;
  if (lines.size() <= platform::kKeptTailLines) return AText;
  return lines.mid(0, kHalf).join(u'\n') +
         QStringLiteral("\n[... %1 lines left out ...]\n")
             .arg(QLocale(QLocale::English).toString(lines.size() - 2 * kHalf)) +
         lines.mid(lines.size() - kHalf).join(u'\n');
}

TEST(ProcessTest, LargeOutputOnBothPipesWithExitCode) {
  constexpr size_t kSize = 200000;  // both pipes overflow many times
  TQorProcess process;
  process.SetCommandLine(Child() + QStringLiteral(" flood %1 3").arg(kSize));
  QByteArray out, err;
  std::uint32_t code = 0;
  EXPECT_EQ(process.ExecuteAndReadBytes(out, err, code), 0);
  EXPECT_EQ(code, 3u);
  EXPECT_EQ(out, Flood(kSize, 'a'));
  EXPECT_EQ(err, Flood(kSize, 'A'));

  QString text;
  QString errors;
  EXPECT_FALSE(ExecuteCommand(Child() + QStringLiteral(" flood %1 3").arg(kSize), text, errors,
                              TShowWindowOptions::swoHide));
  EXPECT_EQ(text, KeptLines(QString::fromLatin1(Flood(kSize, 'a'))));
  EXPECT_EQ(errors, KeptLines(QString::fromLatin1(Flood(kSize, 'A'))));
}

// Bytes AFrom to ATo of what "pour" writes on one stream.
QByteArray Poured(qint64 AFrom, qint64 ATo, qint64 ALine, const QByteArray& APattern, bool AErrors) {
  QByteArray bytes;
  bytes.reserve(ATo - AFrom);
  for (qint64 i = AFrom; i < ATo; ++i) {
    const char c = APattern[i % APattern.size()];
    if (ALine > 0 && i % ALine == ALine - 1) {
      bytes += '\n';
    } else {
      bytes += AErrors && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
  }
  return bytes;
}

// Of a program that prints more than is kept, the last bytes of each
// stream are kept exactly and those before them counted; its texts say
// that count on a line before what was kept, a character cut at the
// start counted with them.
TEST(ProcessTest, OfAGreatDealOfOutputTheEndIsKeptAndWhatCameBeforeCounted) {
  constexpr qint64 kKept = platform::kKeptTailBytes;
  const QByteArray letters = "abcdefghijklmnopqrstuvwxyz";
  struct Case {
    const char* name;
    qint64 bytes, line;
    QByteArray pattern;
    qint64 cut;  // bytes of a character the cut split
  };
  const Case cases[] = {
      {"lines", 20'000'000, 80, letters, 0},
      {"one line", 20'000'000, 0, letters, 0},
      {"just what is kept", kKept, 0, letters, 0},
      {"a two-byte character cut at the start", kKept + 1, 0, "\xC3\xA9", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString command = Child() + QStringLiteral(" pour %1 %2 3 ").arg(c.bytes).arg(c.line) +
                            QString::fromUtf8(c.pattern);
    const qint64 leftOut = c.bytes - std::min(c.bytes, kKept);
    const QByteArray out = Poured(leftOut, c.bytes, c.line, c.pattern, false);
    const QByteArray err = Poured(leftOut, c.bytes, c.line, c.pattern, true);
    TQorProcess process;
    process.SetCommandLine(command);
    QByteArray outBytes, errBytes;
    std::uint32_t code = 0;
    process.ExecuteAndReadBytes(outBytes, errBytes, code);
    EXPECT_EQ(code, 3u);
    EXPECT_TRUE(outBytes == out) << outBytes.size() << " bytes kept";
    EXPECT_TRUE(errBytes == err) << errBytes.size() << " bytes kept";
    EXPECT_EQ(process.OutputLeftOut(), leftOut);
    EXPECT_EQ(process.ErrorsLeftOut(), leftOut);

    QString text, errors;
    EXPECT_FALSE(ExecuteCommand(command, text, errors, TShowWindowOptions::swoHide));
    const QString note = leftOut > 0 ? platform::LeftOutBytesNote(leftOut + c.cut) + u'\n' : QString();
    EXPECT_TRUE(text == KeptLines(note + QString::fromUtf8(out.mid(c.cut)))) << text.left(100).toStdString();
    EXPECT_TRUE(errors == KeptLines(note + QString::fromUtf8(err.mid(c.cut)))) << errors.left(100).toStdString();
  }
  QString text, errors;
  ExecuteCommand(Child() + QStringLiteral(" pour 20000000 80 0"), text, errors, TShowWindowOptions::swoHide);
  EXPECT_TRUE(text.startsWith(QStringLiteral("[... 19,737,856 bytes left out ...]\n"))) << text.left(100).toStdString();
}

TEST(ProcessTest, ErrorOutputMergedWhenAsked) {
  constexpr size_t kSize = 70000;
  TQorProcess process;
  process.SetCommandLine(Child() + QStringLiteral(" flood %1 0").arg(kSize));
  process.SetOptions({TProcessOption::poStdErrToOutPut});
  QByteArray out, err;
  std::uint32_t code = 9;
  process.ExecuteAndReadBytes(out, err, code);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(process.StdErr(), nullptr);
  EXPECT_TRUE(err.isEmpty());
  QByteArray expected;
  const QByteArray o = Flood(kSize, 'a'), e = Flood(kSize, 'A');
  for (qsizetype at = 0; at < o.size(); at += 4096) expected += o.mid(at, 4096) + e.mid(at, 4096);
  EXPECT_EQ(out, expected);
}

TEST(ProcessTest, OutcomeOfTheRoutines) {
  QString out, err;
  // Only error output, exit code 1.
  EXPECT_FALSE(ExecuteCommand(Child() + " stderr oops 1", out, err, TShowWindowOptions::swoHide));
  EXPECT_TRUE(out.isEmpty());
  EXPECT_EQ(err, "oops");
  // Standard input is empty: a child reading it sees its end at once.
  EXPECT_TRUE(ExecuteCommand(Child() + " stdin", out, TShowWindowOptions::swoHide));
  EXPECT_EQ(out, "stdin=0\n");
  // The folder form runs there; the out texts are cleared first.
  err = "stale";
  EXPECT_TRUE(ExecuteCommandInFolder("/", Child() + " args x", out, err, TShowWindowOptions::swoHide));
  EXPECT_EQ(out, "cwd=/\n[x]\n");
  EXPECT_TRUE(err.isEmpty());
}

// What a program prints comes back as text with every byte kept: control
// characters as marks, so that a NUL ends nothing and nothing draws a line
// that is not one; a Windows line end is a line end.
TEST(ProcessTest, TheTextsShowEveryByteKept) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  struct Case {
    const char* name;
    QByteArray output, errors;  // printf's formats
    int exitCode;
    QString text, errorText;
  };
  const Case cases[] = {
      {"a NUL on each stream, failing", "a\\000b\\n", "c\\000\\000d", 3, QStringLiteral("a\u2400b\n"),
       QStringLiteral("c\u2400\u2400d")},
      {"escape sequences, ending well", "\\033[1;31mred\\033[0m\\a\\b\\177", "", 0,
       QStringLiteral("\u241B[1;31mred\u241B[0m\u2407\u2408\u2421"), QString()},
      {"carriage returns alone and Windows line ends", "50%%\\r100%%\\r\\ndone\\r\\n", "x\\ry", 1,
       QStringLiteral("50%\u240D100%\ndone\n"), QStringLiteral("x\u240Dy")},
      {"form feeds, vertical tabs, Unicode separators", "\\f\\v\\342\\200\\250\\342\\200\\251\\302\\205", "", 0,
       QStringLiteral("\u240C\u240B<U+2028><U+2029><U+0085>"), QString()},
      {"tabs and UTF-8 stay", "\\tt\\303\\251\\n", "", 0, QStringLiteral("\tt\u00E9\n"), QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString script = dir.filePath(QStringLiteral("say"));
    WriteScript(script, "printf '" + c.output + "'\nprintf '" + c.errors + "' >&2\nexit " +
                            QByteArray::number(c.exitCode));
    QString text, errors;
    EXPECT_EQ(ExecuteCommand(script, text, errors, TShowWindowOptions::swoHide), c.exitCode == 0);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(errors, c.errorText);
  }
  // Many short lines: the first and last of them, and how many lay between.
  QString text, errors;
  EXPECT_FALSE(ExecuteCommand(Child() + QStringLiteral(" pour 100000 1 1"), text, errors, TShowWindowOptions::swoHide));
  const QString empty = QStringLiteral("\n").repeated(platform::kKeptTailLines / 2);
  EXPECT_EQ(text, empty + QStringLiteral("[... 99,901 lines left out ...]") + empty);
}

TEST(ProcessTest, ProgramThatDoesNotExist) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString orphan = dir.filePath(QStringLiteral("orphan"));
  WriteScript(orphan, "#!/nonexistent/sh\nexit 0");
  struct Case {
    QString line;
    std::string why;
  };
  const Case cases[] = {
      {QStringLiteral("/nonexistent/prog x"), "/nonexistent/prog does not exist"},
      {QStringLiteral("qor-no-such-program-here"), "qor-no-such-program-here was not found on PATH"},
      {orphan + QStringLiteral(" x"), orphan.toStdString() + " cannot be run: its first line names the interpreter /nonexistent/sh, which does not exist"},
  };
  for (const auto& [line, why] : cases) {
    QString out = "stale";
    try {
      ExecuteCommand(line, out, TShowWindowOptions::swoHide);
      ADD_FAILURE() << "no exception for " << line.toStdString();
    } catch (const EQorProcess& e) {
      EXPECT_EQ(e.Message(), "Failed to execute " + line.toStdString() + " : 2 (" + why + ")");
      EXPECT_STREQ(e.ClassName(), "EQorProcess");
    }
    EXPECT_TRUE(out.isEmpty());
  }
  TQorProcess empty;
  try {
    empty.Execute();
    ADD_FAILURE() << "no exception";
  } catch (const EQorProcess& e) {
    EXPECT_EQ(e.Message(), "Cannot execute empty command-line");
  }
  TQorProcess debug;
  debug.SetCommandLine(Child() + " exit 0");
  debug.SetOptions({TProcessOption::poDebugProcess});
  EXPECT_THROW(debug.Execute(), EQorProcess);
}

TEST(ProcessTest, GrandchildHoldingThePipeDoesNotHangTheWait) {
  QString out;
  EXPECT_TRUE(ExecuteCommand(Child() + " grandchild", out, TShowWindowOptions::swoHide));
  ASSERT_TRUE(out.startsWith("grandchild=")) << out.toStdString();
  const pid_t grandchild = out.mid(11).trimmed().toInt();
  ASSERT_GT(grandchild, 0);
  // The grandchild holds the pipe for 30 s: still there, it was not waited
  // for, however slowly the machine ran.
  const char state = testutil::ProcState(grandchild);
  EXPECT_TRUE(state != 0 && state != 'Z') << "the wait lasted until the grandchild ended";
  kill(grandchild, SIGKILL);
}

TEST(ProcessTest, ArgumentsReachTheChildExactly) {
  LinkedChildren fixture;
  const QString prog = fixture.Add("d i r/prog");
  const QString pwned = fixture.Path("pwned");
  // A text command line: three arguments, no shell.
  QString out;
  EXPECT_TRUE(ExecuteCommand(QStringLiteral(R"("%1" -x "a b" '$(touch %2)')").arg(prog, pwned), out,
                             TShowWindowOptions::swoHide));
  EXPECT_EQ(out.split('\n').mid(1), (QStringList{"[-x]", "[a b]", QStringLiteral("[$(touch %1)]").arg(pwned), ""}));
  EXPECT_FALSE(QFile::exists(pwned));
  // Parts: each reaches the child as one argument, whatever it holds.
  TQorProcess process;
  process.SetExecutable(prog);
  const QStringList parts{"it's", R"(say "hi")", "a\tb", "x y", R"(both ' and ")", "; touch " + pwned};
  process.SetParameters(parts);
  QString err;
  std::uint32_t code = 1;
  process.ExecuteAndRead(out, err, code);
  EXPECT_EQ(code, 0u);
  QStringList expected{"cwd=" + QDir::currentPath()};
  for (const QString& p : parts) expected.append("[" + p + "]");
  expected.append("");
  EXPECT_EQ(out.split('\n'), expected);
  EXPECT_FALSE(QFile::exists(pwned));
}

TEST(ProcessTest, CommandInterpreterForms) {
  LinkedChildren fixture;
  const QString npm = fixture.Add("bin/npm");
  fixture.Add("bin/notexec");
  QDir().mkpath(fixture.Path("app dir"));
  ScopedEnv path("PATH", QFile::encodeName(fixture.Path("bin")));
  QString out, err;
  // where: the full path of the program that npm.cmd stands for.
  EXPECT_TRUE(ExecuteCommand("cmd.exe /c where npm.cmd", out, TShowWindowOptions::swoHide));
  EXPECT_EQ(out, npm + "\n");
  EXPECT_FALSE(ExecuteCommand("cmd.exe /c where qor-missing.cmd", out, err, TShowWindowOptions::swoHide));
  EXPECT_TRUE(out.isEmpty());
  EXPECT_THAT(err.toStdString(), HasSubstr("qor-missing"));
  // cd "DIR" & CMD: npm runs in DIR with its arguments.
  EXPECT_TRUE(ExecuteCommand(QStringLiteral(R"(cmd.exe /c cd "%1" & npm start)").arg(fixture.Path("app dir")), out,
                             TShowWindowOptions::swoHide));
  EXPECT_EQ(out, "cwd=" + fixture.Path("app dir") + "\n[start]\n");
  EXPECT_TRUE(ExecuteCommand("cmd.exe /c npm.cmd run-script run-win32", out, TShowWindowOptions::swoHide));
  EXPECT_THAT(out.toStdString(), HasSubstr("[run-script]\n[run-win32]\n"));
  // A folder that does not exist fails the start; so does other shell syntax.
  EXPECT_THROW(ExecuteCommand(QStringLiteral(R"(cmd.exe /c cd "%1" & npm start)").arg(fixture.Path("missing")), out,
                              TShowWindowOptions::swoHide),
               EQorProcess);
  for (const QString& line : {QStringLiteral("cmd.exe /c a | b"),
                              QStringLiteral(R"(cmd.exe /c cd "x" & touch %1 & "" & npm start)").arg(fixture.Path("pwned"))}) {
    try {
      ExecuteCommand(line, out, TShowWindowOptions::swoHide);
      ADD_FAILURE() << "not refused: " << line.toStdString();
    } catch (const EQorProcess& e) {
      EXPECT_THAT(e.Message(), HasSubstr("Failed to execute " + line.toStdString()));
    }
  }
  EXPECT_FALSE(QFile::exists(fixture.Path("pwned")));
}

TEST(ProcessTest, LifecycleTerminateSuspendWait) {
  TQorProcess process;
  process.SetCommandLine(Child() + " sleep 30");
  EXPECT_EQ(process.Executable(), Child());
  EXPECT_EQ(process.Parameters(), (QStringList{"sleep", "30"}));
  process.Execute();
  const pid_t pid = process.ProcessID();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(process.Active());
  EXPECT_EQ(process.ExitCode(), 0u);
  EXPECT_EQ(process.ExitStatus(), 259);
  EXPECT_EQ(process.Suspend(), 0);
  EXPECT_EQ(process.Suspend(), 1);
  testutil::WaitUntil([&] { return testutil::ProcState(pid) == 'T'; });
  EXPECT_EQ(testutil::ProcState(pid), 'T');
  EXPECT_EQ(process.Resume(), 2);
  EXPECT_EQ(process.Resume(), 1);
  EXPECT_TRUE(process.Terminate(7));
  EXPECT_FALSE(process.Active());
  EXPECT_EQ(process.ExitStatus(), 7);
  EXPECT_EQ(process.ExitCode(), 7u);
  EXPECT_FALSE(process.Terminate(1));  // already ended: nothing to do

  TQorProcess waiting;
  waiting.SetCommandLine(Child() + " exit 5");
  waiting.SetOptions({TProcessOption::poWaitOnExit});
  waiting.Execute();
  EXPECT_FALSE(waiting.ActiveDirect());
  EXPECT_EQ(waiting.ExitStatus(), 5);

  // Options that exclude each other.
  TQorProcess options;
  options.SetOptions({TProcessOption::poNewConsole, TProcessOption::poNoConsole, TProcessOption::poRunSuspended,
                      TProcessOption::poWaitOnExit});
  EXPECT_FALSE(options.Options().Contains(TProcessOption::poNoConsole));
  EXPECT_FALSE(options.Options().Contains(TProcessOption::poWaitOnExit));
  EXPECT_TRUE(options.Options().Contains(TProcessOption::poRunSuspended));
}

TEST(ProcessTest, ChildNobodyWaitsForLeavesNoZombie) {
  pid_t pid = 0;
  {
    TQorProcess process;
    process.SetCommandLine(Child() + " exit 0");
    process.Execute();
    pid = process.ProcessID();
  }
  ASSERT_GT(pid, 0);
  testutil::WaitUntil([&] { return testutil::ProcState(pid) == 0; });
  EXPECT_EQ(testutil::ProcState(pid), 0) << "child " << pid << " still listed";
}

TEST(ProcessTest, ShellExecuteOpenHandsTheUrlOverAsOneArgument) {
  LinkedChildren fixture;
  fixture.Add("bin/xdg-open");
  const QString record = fixture.Path("args.txt");
  ScopedEnv path("PATH", QFile::encodeName(fixture.Path("bin")) + ":/usr/bin:/bin");
  ScopedEnv file("QOR_ARGS_FILE", QFile::encodeName(record));
  const QString url = QStringLiteral("http://localhost:2001/qor/Project1.html?a=1&b=\"2\" $(x)");
  EXPECT_TRUE(ShellExecuteOpen(url, QString()));
  testutil::WaitUntil([&] { return QFile::exists(record); });
  QFile f(record);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(f.readAll()).section('\n', 1), "[" + url + "]\n");
  f.close();
  QFile::remove(record);
  // A program file with parameters is run with them.
  const QString prog = fixture.Add("tool");
  EXPECT_TRUE(ShellExecuteOpen(prog, "-a 'b c'"));
  testutil::WaitUntil([&] { return QFile::exists(record); });
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(f.readAll()).section('\n', 1), "[-a]\n[b c]\n");
  EXPECT_FALSE(ShellExecuteOpen(QString(), QString()));
}


// The answers an opener gives, gathered from its watcher's thread.
class Answers {
 public:
  TQorOpenerAnswer Callback() {
    return [state = state_](const QString& AAnswer) {
      const std::lock_guard lock(state->mutex);
      state->texts.append(AAnswer);
      state->thread = std::this_thread::get_id();
    };
  }
  // The first answer, once it came (a long while at most).
  std::optional<QString> First() const {
    if (!testutil::WaitUntil([&] { return Count() > 0; })) return std::nullopt;
    const std::lock_guard lock(state_->mutex);
    return state_->texts.first();
  }
  qsizetype Count() const {
    const std::lock_guard lock(state_->mutex);
    return state_->texts.size();
  }
  std::thread::id Thread() const {
    const std::lock_guard lock(state_->mutex);
    return state_->thread;
  }

 private:
  struct State {
    std::mutex mutex;
    QStringList texts;
    std::thread::id thread;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// What the user is told when the desktop's opener cannot open a URL: why it
// could not run at all, at once; or later, from another thread, the opener's
// own last word and its exit code, or nothing when it handed the URL on.
TEST(ProcessTest, TheOpenersFailureIsSaid) {
  const QString url = QStringLiteral("http://localhost:2001/qor-Unit1/Project1.html");
  struct Case {
    const char* name;
    std::optional<QByteArray> script;  // none: no opener on PATH
    bool executable;
    QString atOnce;  // empty: started, the answer comes later
    QString answer;
  };
  const Case cases[] = {
      {"no handler for the URL",
       "echo 'www-browser: not found' >&2; echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3", true,
       QString(), "xdg-open: no method available for opening '" + url + "' (xdg-open exit code 3)"},
      {"a failure without a word", "exit 4", true, QString(),
       QStringLiteral("xdg-open ended with exit code 4")},
      {"a handler that took the URL", "echo 'Opening in existing browser session.' >&2; exit 0", true, QString(),
       QString()},
      {"no opener at all", std::nullopt, true, QStringLiteral("xdg-open was not found on PATH"), QString()},
      {"an opener that may not run", "exit 0", false,
       QStringLiteral("xdg-open may not be run (permission denied: it is not executable)"), QString()},
      {"an opener whose interpreter is missing", "#!/nonexistent/sh\nexit 0", true,
       QStringLiteral("xdg-open cannot be run: its first line names the interpreter /nonexistent/sh, which does not exist"), QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString opener = dir.filePath(QStringLiteral("xdg-open"));
    if (c.script) WriteScript(opener, *c.script, c.executable);
    ScopedEnv path("PATH", QFile::encodeName(dir.path()));
    QString error = QStringLiteral("(untouched)");
    Answers answers;
    EXPECT_EQ(ShellExecuteOpen(url, QString(), &error, answers.Callback()), c.atOnce.isEmpty());
    EXPECT_EQ(error, c.atOnce);
    if (!c.atOnce.isEmpty()) {
      EXPECT_EQ(answers.Count(), 0);
      continue;
    }
    EXPECT_EQ(answers.First(), std::optional(c.answer));
    EXPECT_NE(answers.Thread(), std::this_thread::get_id());
  }
}

// The process unit's start without waiting: the child gets its words
// exactly and is not waited for; what cannot start is said.
TEST(ProcessTest, StartCommandStartsWithoutWaitingOrSaysWhy) {
  LinkedChildren fixture;
  const QString prog = fixture.Add("d i r/prog");
  fixture.Add("bin/npm");
  const QString record = fixture.Path("args.txt");
  ScopedEnv file("QOR_ARGS_FILE", QFile::encodeName(record));
  ScopedEnv path("PATH", QFile::encodeName(fixture.Path("bin")));
  struct Case {
    QString line;
    QString record;  // what the child wrote; empty: it did not start
    std::string says;
  };
  const Case cases[] = {
      {QStringLiteral(R"("%1" -x "a b")").arg(prog), "cwd=" + QDir::currentPath() + "\n[-x]\n[a b]\n", {}},
      {QStringLiteral(R"(cmd.exe /c cd "%1" & npm.cmd start)").arg(fixture.Path("d i r")),
       "cwd=" + fixture.Path("d i r") + "\n[start]\n", {}},
      {QStringLiteral("qor-missing --flag"), QString(),
       "Failed to execute qor-missing --flag : qor-missing was not found on PATH"},
      {QStringLiteral("cmd.exe /c npm | tee x"), QString(),
       "Failed to execute cmd.exe /c npm | tee x : shell syntax is not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    QFile::remove(record);
    std::string says;
    try {
      StartCommand(c.line, TShowWindowOptions::swoShowNormal);
    } catch (const EQorProcess& e) {
      says = e.Message();
    }
    EXPECT_EQ(says, c.says);
    if (c.record.isEmpty()) continue;
    ASSERT_TRUE(testutil::WaitUntil([&] { return QFile::exists(record); }));
    QFile f(record);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), c.record);
  }
}

TEST(ProcessTest, AnOpenerThatRunsItsHandlerInTheForegroundCountsAsOpenedWhenItsAnswerIsDue) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString pidFile = dir.filePath(QStringLiteral("handler.pid"));
  WriteScript(dir.filePath(QStringLiteral("xdg-open")), "echo $$ > '" + QFile::encodeName(pidFile) + "'; exec /bin/sleep 30");
  ScopedEnv path("PATH", QFile::encodeName(dir.path()));
  QElapsedTimer clock;
  clock.start();
  QString error;
  Answers answers;
  EXPECT_TRUE(ShellExecuteOpen(QStringLiteral("http://h/"), QString(), &error, answers.Callback()));
  // The caller is not held while the opener runs.
  EXPECT_LT(clock.elapsed(), ShellOpenAnswerMs / 2);
  EXPECT_TRUE(error.isEmpty());
  EXPECT_EQ(answers.First(), std::optional(QString()));
  const qint64 answered = clock.elapsed();
  EXPECT_GE(answered, ShellOpenAnswerMs - 50);
  pid_t handler = 0;
  ASSERT_TRUE(testutil::WaitUntil([&] {
    QFile f(pidFile);
    const QByteArray line = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    handler = line.endsWith('\n') ? line.trimmed().toInt() : 0;
    return handler > 0;
  }));
  // The handler still runs: its end was not waited for, however slowly the
  // machine ran; the bound only says the answer was not held far past due.
  const char state = testutil::ProcState(handler);
  EXPECT_TRUE(state != 0 && state != 'Z') << "waited for the handler to end";
  EXPECT_LT(answered, ShellOpenAnswerMs + 20000);
  kill(handler, SIGKILL);
  // Once it ended it is reaped: no zombie is left.
  EXPECT_TRUE(testutil::WaitUntil([&] { return testutil::ProcState(handler) == 0; })) << "opener " << handler << " left";
}

qsizetype EntriesOf(const char* AFolder) {
  return QDir(QString::fromLatin1(AFolder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size();
}

// Openers that stay (each runs its browser in the foreground) are waited
// for in one place once their answers are given: eleven launches hold no
// thread each, and each is collected when it ends, its descriptor with it.
TEST(ProcessTest, OpenersThatStayHoldNoThreadEach) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString pids = dir.filePath(QStringLiteral("pids"));
  WriteScript(dir.filePath(QStringLiteral("xdg-open")),
              "echo $$ >> '" + QFile::encodeName(pids) + "'; exec /bin/sleep 60");
  ScopedEnv path("PATH", QFile::encodeName(dir.path()));
  // The reaper runs from an earlier child on: its one thread is not counted.
  {
    pid_t pid = 0;
    ASSERT_EQ(platform::SpawnProcess(platform::UserProgramRequest({QStringLiteral("/bin/true")}, {}), pid), 0);
    platform::ReleaseChild(pid);
  }
  const qsizetype threads = EntriesOf("/proc/self/task");
  const qsizetype descriptors = EntriesOf("/proc/self/fd");
  constexpr int kLaunches = 11;
  std::vector<Answers> answers(kLaunches);
  for (Answers& a : answers) ASSERT_TRUE(ShellExecuteOpen(QStringLiteral("http://h/"), QString(), nullptr, a.Callback()));
  for (Answers& a : answers) EXPECT_EQ(a.First(), std::optional(QString()));
  // The threads that waited for the answers end with them.
  EXPECT_TRUE(testutil::WaitUntil([&] { return EntriesOf("/proc/self/task") <= threads; }, 30000))
      << EntriesOf("/proc/self/task") - threads << " threads more than before the launches";
  std::vector<pid_t> openers;
  ASSERT_TRUE(testutil::WaitUntil([&] {
    QFile f(pids);
    openers.clear();
    if (f.open(QIODevice::ReadOnly)) {
      for (const QByteArray& line : f.readAll().split('\n')) {
        if (!line.isEmpty()) openers.push_back(line.toInt());
      }
    }
    return openers.size() == static_cast<size_t>(kLaunches);
  }));
  for (const pid_t opener : openers) {
    EXPECT_NE(testutil::ProcState(opener), 'Z');
    kill(opener, SIGKILL);
  }
  for (const pid_t opener : openers) {
    EXPECT_TRUE(testutil::WaitUntil([&] { return testutil::ProcState(opener) == 0; })) << "opener " << opener << " left";
  }
  EXPECT_TRUE(testutil::WaitUntil([&] { return EntriesOf("/proc/self/fd") <= descriptors; }))
      << EntriesOf("/proc/self/fd") - descriptors << " descriptors more than before the launches";
}

// The real opener of this machine, with no desktop, no browser it knows and
// no handler: it fails, and says so in its words.
TEST(ProcessTest, TheRealOpenerWithoutAHandlerFails) {
  const QString opener = QStringLiteral("/usr/bin/xdg-open");
  if (!QFileInfo(opener).isExecutable()) GTEST_SKIP() << "no xdg-open here (Debian package xdg-utils)";
  for (const char* browser : {"www-browser", "links2", "elinks", "links", "lynx", "w3m"}) {
    if (QFileInfo::exists(QStringLiteral("/usr/bin/") + browser)) GTEST_SKIP() << browser << " would take the URL";
  }
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QByteArray folder = QFile::encodeName(home.path());
  ScopedEnv path("PATH", "/usr/bin:/bin");
  ScopedEnv h("HOME", folder);
  ScopedEnv data("XDG_DATA_HOME", folder);
  ScopedEnv dataDirs("XDG_DATA_DIRS", folder);
  ScopedEnv config("XDG_CONFIG_HOME", folder);
  ScopedEnv configDirs("XDG_CONFIG_DIRS", folder);
  std::vector<std::unique_ptr<ScopedEnv>> cleared;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "BROWSER", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                           "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"}) {
    cleared.push_back(std::make_unique<ScopedEnv>(name, QByteArray()));
    qunsetenv(name);
  }
  QString error;
  Answers answers;
  EXPECT_TRUE(ShellExecuteOpen(QStringLiteral("http://localhost:1/x.html"), QString(), &error, answers.Callback()));
  const QString answer = answers.First().value_or(QStringLiteral("(no answer)"));
  EXPECT_THAT(answer.toStdString(), ::testing::HasSubstr("no method available for opening 'http://localhost:1/x.html'"));
  EXPECT_THAT(answer.toStdString(), ::testing::HasSubstr("(xdg-open exit code 3)"));
}

// Why a program could not be started, as the system's refusal tells it.
TEST(ProcessTest, AStartThatFailsIsExplained) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString bin = dir.filePath(QStringLiteral("bin"));
  WriteScript(bin + QStringLiteral("/not-executable"), "exit 0", false);
  WriteScript(bin + QStringLiteral("/npm"), "exit 0");
  WriteScript(bin + QStringLiteral("/orphan"), "#!/nonexistent/sh\nexit 0");
  WriteScript(bin + QStringLiteral("/stepchild"), "#! " + QFile::encodeName(bin) + "/not-executable -e\nexit 0");
  const QByteArray touch = "touch " + QFile::encodeName(dir.filePath(QStringLiteral("ran")));
  WriteScript(bin + QStringLiteral("/crlf"), "#!/bin/sh\r\n" + touch + "\r");
  WriteScript(bin + QStringLiteral("/crlf-spaced"), "#! \t/bin/sh\r \n" + touch);
  WriteScript(bin + QStringLiteral("/vertical-tab"), "#!/bin/true\v\n" + touch);
  // Scripts whose interpreter is a script: the system follows five in a row.
  WriteScript(bin + QStringLiteral("/grandchild"), "#!" + QFile::encodeName(bin) + "/orphan\n" + touch);
  WriteScript(bin + QStringLiteral("/wordy"), "#!" + QFile::encodeName(bin) + "/plain\n" + touch);
  WriteScript(bin + QStringLiteral("/chain0"), "#!/bin/sh\nexit 4");
  QString chain = QStringLiteral("chain5 cannot be run: its first line names the interpreter ");
  for (int i = 1; i <= 5; ++i) {
    const QByteArray previous = QFile::encodeName(bin) + "/chain" + QByteArray::number(i - 1);
    WriteScript(bin + QStringLiteral("/chain%1").arg(i), "#!" + previous + '\n');
  }
  for (int i = 4; i >= 0; --i) {
    chain += bin + QStringLiteral("/chain%1").arg(i) +
             (i > 0 ? QStringLiteral(", whose first line names the interpreter ") : QString());
  }
  chain += QStringLiteral(", one script more than the system runs in a row");
  // Words with no "#!" line: no program the system runs, and no script for /bin/sh either.
  {
    QFile plain(bin + QStringLiteral("/plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("touch " + QFile::encodeName(dir.filePath(QStringLiteral("ran"))) + "\n");
    plain.close();
    plain.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  QDir().mkpath(dir.filePath(QStringLiteral("a folder")));
  ScopedEnv path("PATH", QFile::encodeName(bin));
  struct Case {
    QStringList arguments;
    QString folder;
    QString says;
  };
  const Case cases[] = {
      {{QStringLiteral("electron")}, QString(), QStringLiteral("electron was not found on PATH")},
      {{QStringLiteral("npm"), QStringLiteral("start")}, dir.filePath(QStringLiteral("no such folder")),
       "the folder " + dir.filePath(QStringLiteral("no such folder")) + " does not exist"},
      {{dir.filePath(QStringLiteral("gone/dbg"))}, QString(), dir.filePath(QStringLiteral("gone/dbg")) + " does not exist"},
      {{dir.filePath(QStringLiteral("a folder"))}, QString(), dir.filePath(QStringLiteral("a folder")) + " is a folder, not a program"},
      {{bin + QStringLiteral("/not-executable")}, QString(),
       bin + "/not-executable may not be run (permission denied: it is not executable)"},
      {{QStringLiteral("not-executable")}, QString(),
       "not-executable may not be run (permission denied: it is not executable)"},
      // A script that exists but names an interpreter that does not, or one
      // that may not run: the interpreter is named, not the script.
      {{QStringLiteral("orphan")}, QString(),
       "orphan cannot be run: its first line names the interpreter /nonexistent/sh, which does not exist"},
      {{bin + QStringLiteral("/orphan")}, QString(),
       bin + "/orphan cannot be run: its first line names the interpreter /nonexistent/sh, which does not exist"},
      {{QStringLiteral("stepchild")}, QString(),
       "stepchild cannot be run: its first line names the interpreter " + bin + "/not-executable, which may not be run"},
      // Saved with Windows line ends: the system looks for an interpreter
      // whose name ends in a carriage return, as for any other byte of it.
      {{QStringLiteral("crlf")}, QString(),
       QStringLiteral("crlf cannot be run: its first line names the interpreter \"/bin/sh\\r\", which does not "
                      "exist (the line ends in a carriage return: Windows line ends)")},
      {{bin + QStringLiteral("/crlf-spaced")}, QString(),
       bin + QStringLiteral("/crlf-spaced cannot be run: its first line names the interpreter \"/bin/sh\\r\", which "
                            "does not exist (the line ends in a carriage return: Windows line ends)")},
      {{QStringLiteral("vertical-tab")}, QString(),
       QStringLiteral("vertical-tab cannot be run: its first line names the interpreter \"/bin/true\\v\", which does "
                      "not exist")},
      {{QStringLiteral("plain")}, QString(), "plain cannot be run: " + QString::fromLocal8Bit(std::strerror(ENOEXEC))},
      {{QStringLiteral("grandchild")}, QString(),
       "grandchild cannot be run: its first line names the interpreter " + bin +
           "/orphan, whose first line names the interpreter /nonexistent/sh, which does not exist"},
      {{QStringLiteral("wordy")}, QString(),
       "wordy cannot be run: its first line names the interpreter " + bin +
           "/plain, which is no program the system runs (no \"#!\" line)"},
      {{QStringLiteral("chain5")}, QString(), chain},
  };
  for (const Case& c : cases) {
    platform::SpawnRequest request;
    request.Arguments = c.arguments;
    request.WorkingDirectory = c.folder;
    pid_t pid = 0;
    const int rc = platform::SpawnProcess(request, pid);
    ASSERT_NE(rc, 0) << c.arguments.join(' ').toStdString();
    EXPECT_EQ(platform::DescribeStartFailure(c.arguments, c.folder, rc).toStdString(), c.says.toStdString());
  }
  EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("ran"))));
  // Five scripts in a row run.
  QString output, errors;
  std::uint32_t code = 0;
  TQorProcess chain4;
  chain4.SetCommandLine(QStringLiteral("chain4"));
  chain4.ExecuteAndRead(output, errors, code);
  EXPECT_EQ(code, 4u) << errors.toStdString();
}

TEST(PipeStreamTest, ReadSkipAndRefusedOperations) {
  int r = -1, w = -1;
  ASSERT_TRUE(CreatePipeHandles(r, w, 1024));
  EXPECT_GT(r, 2);
  EXPECT_GT(w, 2);
  TQorInputPipeStream input(r);
  TQorOutputPipeStream output(w);
  const QByteArray data = Flood(1000, 'a');
  EXPECT_EQ(output.Write(data.constData(), data.size()), data.size());
  EXPECT_EQ(input.NumBytesAvailable(), 1000u);
  EXPECT_EQ(input.Seek(300, TSeekOrigin::soCurrent), 300);  // thrown away
  EXPECT_EQ(input.Seek(400, TSeekOrigin::soBeginning), 400);
  char buf[16];
  EXPECT_EQ(input.Read(buf, 4), 4);
  EXPECT_EQ(QByteArray(buf, 4), data.mid(400, 4));
  struct Case {
    std::function<void()> call;
    const char* message;
  };
  const Case cases[] = {
      {[&] { input.Seek(0, TSeekOrigin::soEnd); }, "TQorInputPipeStream.InvalidSeek"},
      {[&] { input.Seek(-1, TSeekOrigin::soCurrent); }, "TQorInputPipeStream.InvalidSeek"},
      {[&] { input.Write("x", 1); }, "TQorInputPipeStream.WriteNotImplemented"},
      {[&] { output.Read(buf, 1); }, "TQorInputPipeStream.ReadNotImplemented"},
      {[&] { output.Seek(0, TSeekOrigin::soBeginning); }, "TQorInputPipeStream.InvalidSeek"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "no exception: " << c.message;
    } catch (const ENotImplemented& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(PipeStreamTest, WritingToAClosedPipeDoesNotEndTheProgram) {
  int r = -1, w = -1;
  ASSERT_TRUE(CreatePipeHandles(r, w, 1024));
  close(r);
  TQorOutputPipeStream output(w);
  EXPECT_EQ(output.Write("abc", 3), 0);
  // Nor does writing to the input of a child that has ended.
  TQorProcess process;
  process.SetCommandLine(Child() + " exit 0");
  process.SetOptions({TProcessOption::poUsePipes});
  process.Execute();
  while (process.Active()) QThread::msleep(5);
  const QByteArray big(1 << 20, 'x');
  EXPECT_LT(process.Input()->Write(big.constData(), big.size()), big.size());
}

}  // namespace
}  // namespace qor::web

// Readable QString values in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace qor::web {
namespace {

using vk::testing::Sandbox;
using vk::testing::SandboxScope;

// A web-server program as it should be, one that starts the server in the
// background and returns: the wait ends with the program, its output is
// captured, and the server it leaves behind (here one that logs a line
// every 100 ms on both outputs) keeps running in the program's session
// (not ours) and writes without a failure after the pipes we read have
// been let go. So it does where the tee found first cannot be the drain:
// one that refuses -p (BusyBox's) or cannot run is passed over.
TEST(ProcessTest, WhatAWaitedForProgramLeavesRunningKeepsWriting) {
  struct Case {
    const char* name;
    std::optional<QByteArray> tee;  // a tee on PATH before the system's
  };
  const Case cases[] = {
      {"no tee on PATH", std::nullopt},
      {"a tee that refuses -p", QByteArray("echo \"tee: unrecognized option: p\" >&2; exit 1")},
      {"a tee whose interpreter is missing", QByteArray("#!/nonexistent/sh\nexit 0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    const SandboxScope scope(box);
    box.AddFake(QStringLiteral("bin/server"));
    WriteScript(box.Path(QStringLiteral("bin/manager")),
                "QOR_FAKE_LINGER_MS=3000 \"${0%/*}/server\" &\necho started\necho said >&2\nexit 0");
    if (c.tee) WriteScript(box.Path(QStringLiteral("bin/tee")), *c.tee);
    QString output, errors;
    EXPECT_TRUE(ExecuteCommand(QStringLiteral("manager"), output, errors, TShowWindowOptions::swoHide));
    EXPECT_EQ(output, QStringLiteral("started\n"));
    EXPECT_EQ(errors, QStringLiteral("said\n"));
    ASSERT_TRUE(testutil::WaitUntil([&] { return box.States().size() == 1; }));
    const auto state = box.States()[0];
    EXPECT_NE(state.Values.at(QStringLiteral("sid")).toInt(), getsid(0));
    EXPECT_EQ(state.Values.at(QStringLiteral("fd1")), QStringLiteral("pipe"));
    EXPECT_TRUE(testutil::WaitUntil([&] { return !box.Lived(state.Pid).isEmpty(); }, 30000))
        << "the server died after the program's end";
    EXPECT_EQ(box.Lived(state.Pid), "failed=0\n");
  }
}

// Run only as the child of the test below, where no tee takes -p: the
// wait's notice is told once what the server left running will meet.
TEST(ProcessTest, NoDrainIsSaidOnce) {
  if (qgetenv("QOR_NO_DRAIN").isEmpty()) GTEST_SKIP() << "the child of WithoutADrainTheLogSaysWhatTheServerWillMeet";
  Sandbox box;
  const SandboxScope scope(box);
  box.AddFake(QStringLiteral("bin/server"));
  WriteScript(box.Path(QStringLiteral("bin/manager")), "QOR_FAKE_LINGER_MS=2000 \"${0%/*}/server\" &\nexit 0");
  QStringList told;
  const TQorWaitNotice notice{60000, [] {}, [&](const QString& AText) { told.append(AText); }};
  QString output, errors;
  for (int run = 0; run < 2; ++run) {
    EXPECT_TRUE(ExecuteCommand(QStringLiteral("manager"), output, errors, TShowWindowOptions::swoHide, notice));
  }
  ASSERT_EQ(told.size(), 1) << told.join(u'\n').toStdString();
  EXPECT_EQ(told[0], QStringLiteral("What manager left running still holds its output, and no drain could take it "
                                    "over (no tee that takes -p): its writes to its output will fail from now on "
                                    "(SIGPIPE ends it unless it ignores that signal)"));
}

// Where every tee refuses -p (the system's one replaced, in a mount
// namespace of the test's own, by one that does as BusyBox's does), the
// log says once what a server left running will meet.
TEST(ProcessTest, WithoutADrainTheLogSaysWhatTheServerWillMeet) {
  QString output, errors;
  if (!ExecuteCommand(QStringLiteral("unshare -rm /bin/true"), output, errors, TShowWindowOptions::swoHide)) {
    GTEST_SKIP() << "no mount namespace of our own here";
  }
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString tee = dir.filePath(QStringLiteral("tee"));
  WriteScript(tee, "echo \"tee: unrecognized option: p\" >&2; exit 1");
  ScopedEnv marker("QOR_NO_DRAIN", "1");
  TQorProcess process;
  process.SetExecutable(QStringLiteral("unshare"));
  process.SetParameters({QStringLiteral("-rm"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                         QStringLiteral("mount --bind \"$1\" /usr/bin/tee && exec \"$2\" --gtest_filter=ProcessTest.NoDrainIsSaidOnce"),
                         QStringLiteral("sh"), tee, QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))});
  QByteArray out, err;
  std::uint32_t code = 1;
  process.ExecuteAndReadBytes(out, err, code);
  EXPECT_EQ(code, 0u) << out.toStdString() << err.toStdString();
  EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString() << err.toStdString();
}

// Run only as the child of the test below, whose caller ignored SIGCHLD:
// our waits still see a program's exit code, and the programs we start
// get SIGCHLD ignored, as we got it.
TEST(ProcessTest, ExitCodesUnderACallerThatIgnoresChildSignals) {
  if (qgetenv("QOR_CHILD_SIGNAL_IGNORED").isEmpty()) GTEST_SKIP() << "the child of ACallerThatIgnoresChildSignals";
  QString output, errors;
  EXPECT_FALSE(ExecuteCommand(Child() + " stderr oops 3", output, errors, TShowWindowOptions::swoHide));
  TQorProcess process;
  process.SetCommandLine(Child() + " exit 5");
  process.SetOptions({TProcessOption::poWaitOnExit});
  process.Execute();
  EXPECT_EQ(process.ExitStatus(), 5);
  // A program found on PATH, and one that is not, as without that caller.
  EXPECT_THROW(ExecuteCommand(QStringLiteral("qor-no-such-program-here"), output, TShowWindowOptions::swoHide),
               EQorProcess);
  // What the started program's own status says it ignores.
  EXPECT_TRUE(ExecuteCommand(QStringLiteral("grep SigIgn /proc/self/status"), output, errors,
                             TShowWindowOptions::swoHide));
  bool ok = false;
  const qulonglong ignored = output.section(u'\t', 1).trimmed().toULongLong(&ok, 16);
  ASSERT_TRUE(ok) << output.toStdString();
  EXPECT_TRUE(ignored & (1ull << (SIGCHLD - 1))) << output.toStdString();
}

// A caller that ignores SIGCHLD (some service managers do) had the system
// collect our children: every wait failed and a program that failed was
// counted as ended well. The programs that cannot start are said there as
// without that caller, not taken for programs that ran and failed.
TEST(ProcessTest, ACallerThatIgnoresChildSignals) {
  QString output, errors;
  if (!ExecuteCommand(QStringLiteral("/usr/bin/env --ignore-signal=CHLD /bin/true"), output, errors,
                      TShowWindowOptions::swoHide)) {
    GTEST_SKIP() << "no env that can ignore a signal for its program";
  }
  ScopedEnv marker("QOR_CHILD_SIGNAL_IGNORED", "1");
  const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
  TQorProcess process;
  process.SetExecutable(QStringLiteral("/usr/bin/env"));
  process.SetParameters({QStringLiteral("--ignore-signal=CHLD"), self,
                         QStringLiteral("--gtest_filter=ProcessTest.ExitCodesUnderACallerThatIgnoresChildSignals:"
                                        "ProcessTest.ProgramThatDoesNotExist:ProcessTest.AStartThatFailsIsExplained")});
  QByteArray out, err;
  std::uint32_t code = 1;
  process.ExecuteAndReadBytes(out, err, code);
  EXPECT_EQ(code, 0u) << out.toStdString() << err.toStdString();
  EXPECT_TRUE(out.contains("[  PASSED  ] 3 tests")) << out.toStdString();
}

// A wait that lasts says so once, when the time is up; one that ends
// before says nothing.
TEST(ProcessTest, ALongWaitIsSaidOnce) {
  struct Case {
    const char* command;
    int afterMs;
    int said;
  };
  const Case cases[] = {
      {"/bin/sleep 1", 100, 1},
      {"/bin/true", 20000, 0},
  };
  for (const Case& c : cases) {
    int said = 0;
    QString output, errors;
    EXPECT_TRUE(ExecuteCommand(QString::fromLatin1(c.command), output, errors, TShowWindowOptions::swoHide,
                               TQorWaitNotice{c.afterMs, [&] { ++said; }, {}}));
    EXPECT_EQ(said, c.said) << c.command;
  }
}

}  // namespace
}  // namespace qor::web
