// The trace log and the private temporary folder it writes to.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <optional>

#include "compiler/log.h"
#include "platform/temp_dir.h"

namespace qor::web {
namespace {

// A log class of a program that keeps what Output receives.
class CaptureLog : public TQorWebCustomLog {
 public:
  // Instance is constant, so the const Output appends to the static lines; calling
  // Instance.RegisterClass() makes this class the log's output.
  static const CaptureLog Instance;
  // The line arrives already formatted: a test below expects it to end in " - text", so the date
  // and dash are added before Output is called.
  void Output(const QString& ALine) const override { lines.append(ALine); }
  static inline QStringList lines;
};
const CaptureLog CaptureLog::Instance;

// Every test gets its own TMPDIR and leaves no mode source behind.
class LogTest : public ::testing::Test {
 protected:
  // TMPDIR points into a fresh QTemporaryDir, so the private folder lives inside it and is removed
  // with it. The old value is kept so that TearDown can restore it, and nullopt records that it
  // was unset.
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    if (qEnvironmentVariableIsSet("TMPDIR")) oldTmp_ = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tmp_.path()));
    // The captured lines are static and outlive each test, so they start empty here.
    CaptureLog::lines.clear();
  }
  void TearDown() override {
    // This undoes what Mode and RegisterClass set in a test, so a later test neither writes in
    // file mode nor goes through CaptureLog.
    TQorWebCustomLog::SetLogModeSource(nullptr);
    TQorWebCustomLog::Instance.RegisterClass();
    if (oldTmp_) {
      qputenv("TMPDIR", *oldTmp_);
    } else {
      qunsetenv("TMPDIR");
    }
  }
  // The lambda captures the mode by value, so the source keeps returning it after Mode has
  // returned.
  static void Mode(TQorLogEnum mode) {
    TQorWebCustomLog::SetLogModeSource([mode] { return mode; });
  }
  // This is TMPDIR plus "QorVantle-" and the effective user id, with a trailing slash. For uid
  // 1000 it is <tmp>/QorVantle-1000/; chopped(1) names the folder itself.
  QString Private() const { return tmp_.path() + QStringLiteral("/QorVantle-%1/").arg(geteuid()); }
  // A file that cannot be opened reads as empty.
  static QByteArray Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  QTemporaryDir tmp_;
  std::optional<QByteArray> oldTmp_;
};

// The first call creates the folder. lstat, not stat, makes a link at that path fail S_ISDIR.
TEST_F(LogTest, PrivateTemporaryFolder) {
  EXPECT_EQ(platform::TempDirectory(), Private());
  struct stat st {};
  ASSERT_EQ(lstat(QFile::encodeName(Private()).constData(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A wider mode of our own folder is narrowed again.
  chmod(QFile::encodeName(Private()).constData(), 0755);
  // A second call after widening the mode to 0755 must narrow it back to 0700.
  EXPECT_EQ(platform::TempDirectory(), Private());
  ASSERT_EQ(lstat(QFile::encodeName(Private()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(LogTest, LinkAtThePrivateFolderIsRefused) {
  QDir().mkpath(tmp_.path() + "/elsewhere");
  QDir(Private()).removeRecursively();
  // The folder is replaced by a symbolic link to another directory, and TempDirectory must throw
  // rather than use it.
  ASSERT_TRUE(QFile::link(tmp_.path() + "/elsewhere", Private().chopped(1)));
  EXPECT_THROW(platform::TempDirectory(), platform::ETempDirectory);
}

TEST_F(LogTest, FileModeWritesDateTimeDashText) {
  Mode(TQorLogEnum::tleTempDir);
  TQorWebCustomLog::Log(QStringLiteral("first"));
  // The argument itself holds %s and must come out literal, so the text substituted in is not
  // formatted again.
  TQorWebCustomLog::Log(QStringLiteral("TQorWebCustomPas2JS.Init [%s]"), {QStringLiteral("/opt/%s/libpas2js.so")});
  const QString file = Private() + "QorVantleLog.txt";
  EXPECT_EQ(TQorWebCustomLog::LogFileName(), file);
  const QString text = QString::fromUtf8(Read(file));
  // Each entry is "<date> hh:mm:ss - text" ended by CR before the LF. The date part is left loose;
  // only the time format is fixed.
  const QRegularExpression line(QStringLiteral(R"(^(.+ \d\d:\d\d:\d\d) - (.*)\r$)"));
  const QStringList lines = text.split('\n');
  // Two entries split into three parts, and the last part is empty because the file ends with a
  // line break.
  ASSERT_EQ(lines.size(), 3) << text.toStdString();
  EXPECT_TRUE(lines[2].isEmpty());
  const auto m1 = line.match(lines[0]), m2 = line.match(lines[1]);
  ASSERT_TRUE(m1.hasMatch()) << lines[0].toStdString();
  ASSERT_TRUE(m2.hasMatch()) << lines[1].toStdString();
  EXPECT_EQ(m1.captured(2), "first");
  EXPECT_EQ(m2.captured(2), "TQorWebCustomPas2JS.Init [/opt/%s/libpas2js.so]");
  struct stat st {};
  ASSERT_EQ(stat(QFile::encodeName(file).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogTest, NonAsciiTextTurnsTheFileIntoUtf8WithMark) {
  Mode(TQorLogEnum::tleTempDir);
  const QString file = Private() + "QorVantleLog.txt";
  TQorWebCustomLog::Log(QStringLiteral("ascii"));
  // While the text is only ASCII, there is no UTF-8 byte order mark.
  EXPECT_FALSE(Read(file).startsWith("\xEF\xBB\xBF"));
  TQorWebCustomLog::Log(QString::fromUtf16(u"Défaut"));
  TQorWebCustomLog::Log(QString::fromUtf16(u"Tous é"));
  const QByteArray bytes = Read(file);
  ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
  // Three CRLF show that the earlier ASCII entry is kept when the file becomes UTF-8.
  EXPECT_EQ(bytes.count("\r\n"), 3);
  EXPECT_TRUE(bytes.contains(" - ascii\r\n"));
  EXPECT_TRUE(bytes.contains(QString::fromUtf16(u" - Défaut\r\n").toUtf8()));
  EXPECT_TRUE(bytes.endsWith(QString::fromUtf16(u" - Tous é\r\n").toUtf8()));
}

TEST_F(LogTest, LinkPlantedAtTheLogFileIsNotFollowed) {
  Mode(TQorLogEnum::tleTempDir);
  const QString target = tmp_.path() + "/target.txt";
  // The link points at a file that does not exist. Log must throw instead of following the link
  // and creating that file.
  ASSERT_TRUE(QFile::link(target, platform::TempDirectory() + "QorVantleLog.txt"));
  EXPECT_THROW(TQorWebCustomLog::Log(QStringLiteral("x")), EInOutError);
  EXPECT_FALSE(QFile::exists(target));
}

TEST_F(LogTest, ModeNoneWritesNothingAndModeOneUsesTheRegisteredOutput) {
  const QString file = Private() + "QorVantleLog.txt";
  // Both an empty source and one returning tleNull must write neither to the file nor to the
  // registered CaptureLog.
  for (const auto& source : {TQorWebCustomLog::TLogModeSource(), TQorWebCustomLog::TLogModeSource(
                                                                     [] { return TQorLogEnum::tleNull; })}) {
    TQorWebCustomLog::SetLogModeSource(source);
    CaptureLog::Instance.RegisterClass();
    TQorWebCustomLog::Log(QStringLiteral("nothing"));
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(CaptureLog::lines.isEmpty());
  }
  // tleIDE sends the line to the class registered in the loop, not to the file.
  Mode(TQorLogEnum::tleIDE);
  TQorWebCustomLog::Log(QStringLiteral("to %s"), {QStringLiteral("%s output")});
  ASSERT_EQ(CaptureLog::lines.size(), 1);
  EXPECT_TRUE(CaptureLog::lines[0].endsWith(" - to %s output")) << CaptureLog::lines[0].toStdString();
  EXPECT_FALSE(QFile::exists(file));
}

}  // namespace
}  // namespace qor::web
