// Build utilities: output folders, variables, search paths, the web-server
// start and the copy of further files, on a project read from disk with the
// tool options from a registry file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include "compiler/resources.h"
#include "compiler/tools_api_impl.h"
#include "compiler/tools_options.h"
#include "compiler/tools_options_delphi.h"
#include "compiler/utility.h"
#include "platform/format.h"
#include "platform/output_bounds.h"
#include "tests/common/files.h"

namespace qor::web {
namespace {

using ::testing::ElementsAre;
using testutil::ReadAll;
using testutil::WriteAll;

// One row of the encoding table: a file name as given and the exact text EncodeFileName must
// return for it.
struct EncodeCase {
  QString in;
  QString out;
};

// The table pins exact encodings. The sweep then checks that a browser resolving the encoded text
// against a base URL gets back the same name with no query or fragment. The last checks cover the
// file-list text and the two delimited-list helpers.
TEST(CustomUtility, EncodeFileNameAndFileList) {
  const EncodeCase cases[] = {
      {QStringLiteral("img/my logo.png"), QStringLiteral("img/my%20logo.png")},
      // A name is a name: "%20" in it is three characters.
      {QStringLiteral("a%20b c"), QStringLiteral("a%2520b%20c")},
      {QStringLiteral("100%.css"), QStringLiteral("100%25.css")},
      {QStringLiteral("img/my logo#1.png"), QStringLiteral("img/my%20logo%231.png")},
      {QStringLiteral("what?.txt"), QStringLiteral("what%3F.txt")},
      {QStringLiteral("é\\#?"), QStringLiteral("%C3%A9%5C%23%3F")},
      {QStringLiteral("a:b.txt"), QStringLiteral("a%3Ab.txt")},
      {QStringLiteral("say \"hi\".txt"), QStringLiteral("say%20%22hi%22.txt")},
      {QStringLiteral("<{[`^|]}>"), QStringLiteral("%3C%7B%5B%60%5E%7C%5D%7D%3E")},
      {QStringLiteral("sub/a-b_c.d~e!$&'()*+,;=@.js"), QStringLiteral("sub/a-b_c.d~e!$&'()*+,;=@.js")},
      {QStringLiteral("tab\there"), QStringLiteral("tab%09here")},
      {QStringLiteral("😀"), QStringLiteral("%F0%9F%98%80")},
  };
  // The input name is streamed into the failure message, so a failing row names itself.
  for (const EncodeCase& c : cases) EXPECT_EQ(TQorCustomUtility::EncodeFileName(c.in), c.out) << c.in.toStdString();

  // Every character in every position: the URL that a browser resolves
  // from the encoded text names the file and nothing else.
  const QUrl base(QStringLiteral("http://127.0.0.1/app/"));
  // The step is one below 128 and code*2+1 from there. So the codes are 1 to 127 one by one, then
  // 128, 257, 515, 1031, 2063 and 4127, and the loop stops at 8255. Code 0 is never tried.
  for (char32_t code = 1; code < 0x2000; code = code < 128 ? code + 1 : code * 2 + 1) {
    // Every code here is below 0x2000, so the one code point makes a one-character QString.
    const QString c = QString::fromUcs4(&code, 1);
    // The encoder leaves '/' raw, so it would come back as a folder step and not as part of a
    // name.
    if (c == u'/') continue;  // the folder delimiter
    // The character sits between other characters inside a file name under a folder, for example
    // "img/a b.png" for a space.
    QStringList names{QStringLiteral("img/a") + c + QStringLiteral("b.png")};
    // "." alone is no file's name.
    if (c != u'.') names << c << QStringLiteral("x/") + c;
    for (const QString& name : std::as_const(names)) {
      const QString encoded = TQorCustomUtility::EncodeFileName(name);
      const QUrl url = base.resolved(QUrl(encoded, QUrl::StrictMode));
      // Fully decoding the path must give "/app/" plus the name. For example, "img/a%20b.png"
      // gives "/app/img/a b.png".
      EXPECT_EQ(url.path(QUrl::FullyDecoded), QStringLiteral("/app/") + name) << encoded.toStdString();
      // A raw '?' or '#' would start a query or fragment and cut the name short.
      EXPECT_FALSE(url.hasQuery() || url.hasFragment()) << encoded.toStdString();
      // The file-list text puts each encoded name between double quotes, so neither a quote nor a
      // backslash may appear raw.
      EXPECT_FALSE(encoded.contains(u'"') || encoded.contains(u'\\')) << encoded.toStdString();
    }
  }
  // The empty entry is dropped. The others are encoded, quoted, and joined by a comma, CRLF and
  // two spaces.
  EXPECT_EQ(TQorCustomUtility::GetFileListText({QStringLiteral("a b.js"), QString(), QStringLiteral("c.css")}),
            QStringLiteral("\"a%20b.js\",\r\n  \"c.css\""));
  // An empty list gives an empty string, with no quotes.
  EXPECT_EQ(TQorCustomUtility::GetFileListText({}), QString());
  // Items split on ';' and on spaces, but a quoted item keeps its space and loses its quotes.
  EXPECT_THAT(TQorCustomUtility::CreateDelimitedList(QStringLiteral("A;B C;\"D E\"")), ElementsAre("A", "B", "C", "D E"));
  QStringList list{QStringLiteral("/x")};
  // Only ';' splits here, so "/y z" stays one item. An item already present in any letter case is
  // skipped: "/X" matches "/x", and "/Y Z" matches the "/y z" added just before it.
  TQorCustomUtility::AddDelimited(list, QStringLiteral("/X;/y z;/x;/Y Z"));
  EXPECT_THAT(list, ElementsAre("/x", "/y z"));
}

// Each test gets a fresh copy of the project fixture in a temporary folder, a registry file and
// TMPDIR inside that folder, and the loaded project with its active configuration.
class UtilityProjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // The fixture is copied so that tests may change settings and files without touching the
    // shared fixture folder.
    testutil::CopyTree(QStringLiteral(QOR_FIXTURES_DIR "/livepreview/Project1"), Project());
    // An unset variable is kept as nullopt so that TearDown unsets it again instead of setting it
    // empty. QOR_ARGS_FILE is saved here because the web-server test sets it.
    for (const char* name : {"QOR_REGISTRY_FILE", "TMPDIR", "QOR_ARGS_FILE"}) {
      saved_.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    }
    qputenv("QOR_REGISTRY_FILE", QFile::encodeName(dir_.filePath(QStringLiteral("registry.reg"))));
    // TMPDIR points inside the temporary folder, so the output path used when nothing else is set
    // is predictable (see the last fallback in OutputFoldersAndVariables).
    qputenv("TMPDIR", QFile::encodeName(dir_.filePath(QStringLiteral("tmp"))));
    QDir().mkpath(dir_.filePath(QStringLiteral("tmp")));
    // The registry file starts with the key and no values, so no option from the machine running
    // the test leaks in.
    Registry(QString());
    project_ = LoadProject(Project() + QStringLiteral("/Project1.dproj"));
    config_ = project_->GetConfigurations()->GetActiveConfiguration();
    // ASSERT inside SetUp ends the test before any body runs against a missing configuration.
    ASSERT_TRUE(config_);
  }
  // Variables are restored in the order they were saved; those unset before are unset again.
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        qputenv(name, *value);
      } else {
        qunsetenv(name);
      }
    }
    // Options read from this test's registry file are dropped so that the next test reads its own.
    FreeOptionsData();
  }
  // The tool options' values, read anew.
  void Registry(const QString& AValues) {
    // The file is a .reg text: header, blank line, key line, then AValues as lines of the form
    // "name"="value" ending in CRLF.
    WriteAll(dir_.filePath(QStringLiteral("registry.reg")),
             (QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                             "[HKEY_CURRENT_USER\\Software\\QorSoftware\\Qor Vantle]\r\n") +
              AValues)
                 .toUtf8());
    // Freeing first and then registering the class makes the options come from the file just
    // written, not from values already read.
    FreeOptionsData();
    TQorOptionsDataDelphi::RegisterClass();
  }
  // The project folder is two levels deep (p/src), so a relative ".." in an output path still
  // stays inside the temporary folder.
  QString Project() const { return dir_.filePath(QStringLiteral("p/src")); }
  QString Path(const QString& rel) const { return dir_.filePath(rel); }
  // Copies the helper executable to a path under the temporary folder, creating its parent
  // folders, and returns the full target path.
  QString Program(const QString& rel) {
    const QString target = Path(rel);
    QDir().mkpath(QFileInfo(target).path());
    QFile::copy(QStringLiteral(QOR_BIN_DIR "/qor_proc_child"), target);
    // Only the owner may read, write and run the copy.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return target;
  }

  QTemporaryDir dir_;
  std::vector<std::pair<const char*, std::optional<QByteArray>>> saved_;
  IQorProjectPtr project_;
  IQorBuildConfigurationPtr config_;
};

// Output folders come from the project option first, with the documented fallbacks.
// ReplaceVariablesQor is then checked for case, quoting and a missing project.
TEST_F(UtilityProjectTest, OutputFoldersAndVariables) {
  // The project option, relative to the base folder.
  EXPECT_EQ(TQorCustomUtility::GetHtmlDestPath(Project(), project_, config_), Project() + QStringLiteral("/out"));
  // Worked example: "..\$(Platform)\$(Config)\$(ProjectName)" expands with QorWeb, Debug and
  // Project1, and backslashes act as folder delimiters. From p/src the ".." reaches p, giving
  // p/QorWeb/Debug/Project1.
  config_->SetValue(QStringLiteral("QorWebOutputPath"), QStringLiteral("..\\$(Platform)\\$(Config)\\$(ProjectName)"));
  EXPECT_EQ(TQorCustomUtility::GetHtmlDestPath(Project(), project_, config_),
            Path(QStringLiteral("p/QorWeb/Debug/Project1")));
  // $(PlatformQorWeb) expands to "QorWebIntermediate" in the intermediate path, which stays
  // relative to the project folder.
  config_->SetValue(QStringLiteral("QorWebPPOutputPath"), QStringLiteral("pp/$(PlatformQorWeb)"));
  EXPECT_EQ(TQorCustomUtility::GetPPDestPath(Project(), project_, config_),
            Project() + QStringLiteral("/pp/QorWebIntermediate"));
  // Nothing set anywhere: the temporary folder.
  config_->SetValue(QStringLiteral("QorWebOutputPath"), QString());
  // Both sides are cleaned because the fallback may carry a trailing or doubled delimiter. The
  // expected folder is tmp/QorVantle- followed by the user id.
  EXPECT_EQ(QDir::cleanPath(TQorCustomUtility::GetHtmlDestPath(Project(), project_, config_)),
            QDir::cleanPath(Path(QStringLiteral("tmp/QorVantle-%1")).arg(getuid())));
  // Then the tool option, then the IDE's output folder before the temporary one.
  config_->SetValue(QStringLiteral("DCC_ExeOutput"), QStringLiteral("dcc"));
  EXPECT_EQ(TQorCustomUtility::GetHtmlDestPath(Project(), project_, config_), Project() + QStringLiteral("/dcc"));
  // The tool option, being absolute, is taken as it stands and beats the DCC_ExeOutput folder set
  // above.
  Registry(QStringLiteral("\"OutputPath\"=\"/srv/web\"\r\n"));
  EXPECT_EQ(TQorCustomUtility::GetHtmlDestPath(Project(), project_, config_), QStringLiteral("/srv/web"));
  // Without a configuration the result is empty, not the temporary folder.
  EXPECT_EQ(TQorCustomUtility::GetHtmlDestPath(Project(), project_, nullptr), QString());

  // The default URL deliberately holds a space, to show quoting.
  Registry(QStringLiteral("\"DefaultURL\"=\"http://my host/qor\"\r\n\"InstallDir\"=\"/opt/qor\"\r\n"));
  EXPECT_EQ(TQorCustomUtility::ReplaceVariablesQor(project_, config_,
                                                   QStringLiteral("$(defaulturl) $(QorWebDir) $(OutputDir) $(ProjectName)"),
                                                   true, QStringLiteral("/o u t"), QStringLiteral("Unit1")),
            QStringLiteral("\"http://my host/qor-Unit1\" /opt/qor \"/o u t\" Project1"));
  // With no project and no configuration, nothing is replaced, not even a variable whose value was
  // passed in.
  EXPECT_EQ(TQorCustomUtility::ReplaceVariablesQor(nullptr, nullptr, QStringLiteral("plain $(OutputDir)"), true,
                                                   QString(), QString()),
            QStringLiteral("plain $(OutputDir)"));
}

// Defines, private extensions and search paths merge the project values with the tool options.
TEST_F(UtilityProjectTest, DefinesPrivateExtensionsAndSearchPaths) {
  config_->SetValue(QStringLiteral("QorWebDefines"), QStringLiteral("ONE;TWO"));
  // VANTLELIB and PAS2JS always come first, followed by the project's defines in their given
  // order.
  EXPECT_THAT(TQorCustomUtility::GetDefines(project_, config_), ElementsAre("VANTLELIB", "PAS2JS", "ONE", "TWO"));
  EXPECT_THAT(TQorCustomUtility::GetDefines(project_, nullptr), ElementsAre("VANTLELIB", "PAS2JS"));
  Registry(QStringLiteral("\"PrivExts\"=\".dat;.bin\"\r\n\"LibraryPaths\"=\"$(QorWebDir)/lib;/SRC/a\"\r\n"
                          "\"InstallDir\"=\"/opt/qor\"\r\n"));
  // With no project value, the tool option's list is used.
  EXPECT_THAT(TQorCustomUtility::GetPrivExts(project_, config_), ElementsAre(".dat", ".bin"));
  config_->SetValue(QStringLiteral("QorWebPrivExts"), QStringLiteral(".xyz"));
  // A project value replaces the tool option's list; it does not add to it.
  EXPECT_THAT(TQorCustomUtility::GetPrivExts(project_, config_), ElementsAre(".xyz"));
  config_->SetValue(QStringLiteral("QorWebSourcePaths"), QStringLiteral("/src/a;$(QorWebDir)/web;") + Project());
  // Order is the project folder, its Sub folder, the project's source paths, then the library
  // paths. Project() appears only once. "/SRC/a" from the library paths is dropped as a
  // case-insensitive duplicate of "/src/a", and $(QorWebDir) becomes /opt/qor.
  EXPECT_THAT(TQorCustomUtility::GetSearchPaths(project_, config_),
              ElementsAre(Project(), Project() + QStringLiteral("/Sub"), "/src/a", "/opt/qor/web", "/opt/qor/lib"));
  // Without a configuration there are no search paths at all.
  EXPECT_TRUE(TQorCustomUtility::GetSearchPaths(project_, nullptr).isEmpty());
}

TEST_F(UtilityProjectTest, LaunchWebServer) {
  const QString args = Path(QStringLiteral("args.txt"));
  // The started helper writes its arguments to this file, so the file's existence shows whether
  // anything ran.
  qputenv("QOR_ARGS_FILE", QFile::encodeName(args));
  // The tool option names a missing program: the installation's manager.
  Registry(QStringLiteral("\"WebServer\"=\"/nowhere/server\"\r\n\"InstallDir\"=\"%1\"\r\n"
                          "\"WebServerParams\"=\"-o $(OutputDir) -u $(DefaultURL)\"\r\n\"DefaultURL\"=\"http://h\"\r\n")
               .arg(Path(QStringLiteral("inst dir"))));
  QStringList said;
  const auto notice = [&said](const QString& AText) { said << AText; };
  // A missing program is reported through the notice callback, yet the call still returns true.
  EXPECT_TRUE(TQorCustomUtility::LaunchWebServer(project_, config_, false, QStringLiteral("/out"), QStringLiteral("U"),
                                                 notice));
  EXPECT_FALSE(QFile::exists(args)) << "no program, nothing started";
  EXPECT_THAT(said, ElementsAre("The web server program [/nowhere/server] set in WebServer does not exist."));
  // Once the manager exists under the installation folder (a path with a space), it is the one
  // started.
  Program(QStringLiteral("inst dir/Bin/Win32/QorWebServerManager.exe"));
  EXPECT_TRUE(TQorCustomUtility::LaunchWebServer(project_, config_, false, QStringLiteral("/out"), QStringLiteral("U")));
  const QStringList lines = QString::fromUtf8(ReadAll(args)).split(u'\n', Qt::SkipEmptyParts);
  EXPECT_THAT(lines.mid(1), ElementsAre("[-o]", "[/out]", "[-u]", "[http://h-U]"));
  // An Electron project starts none unless forced.
  QFile::remove(args);
  // With this Electron setting, an unforced launch starts nothing and a forced one does.
  config_->SetValue(QStringLiteral("QorWebElectron"), QStringLiteral("2"));
  TQorCustomUtility::LaunchWebServer(project_, config_, false, QStringLiteral("/out"), QStringLiteral("U"));
  EXPECT_FALSE(QFile::exists(args));
  TQorCustomUtility::LaunchWebServer(project_, config_, true, QStringLiteral("/out"), QStringLiteral("U"));
  EXPECT_TRUE(QFile::exists(args));
  // The project's setting, when it names no program, is said too.
  said.clear();
  config_->SetValue(QStringLiteral("QorWebServer"), Path(QStringLiteral("gone/server")));
  // The program named by the project setting is missing. The message names QorWebServer and the
  // path, and the call still returns true.
  EXPECT_TRUE(TQorCustomUtility::LaunchWebServer(project_, config_, true, QString(), QString(), notice));
  EXPECT_EQ(said, QStringList{QStringLiteral("The web server program [%1] set in QorWebServer does not exist.")
                                  .arg(Path(QStringLiteral("gone/server")))});
  // A folder in the program's place is said to be one.
  said.clear();
  QDir().mkpath(Path(QStringLiteral("a folder")));
  config_->SetValue(QStringLiteral("QorWebServer"), Path(QStringLiteral("a folder")));
  // A folder path gets its own message instead of the "does not exist" one.
  EXPECT_TRUE(TQorCustomUtility::LaunchWebServer(project_, config_, true, QString(), QString(), notice));
  EXPECT_EQ(said, QStringList{QStringLiteral("The web server program [%1] set in QorWebServer is a folder, not a program.")
                                  .arg(Path(QStringLiteral("a folder")))});
  // Waiting for a program that fails: which one ended how, its error text
  // and output.
  const QString program = Program(QStringLiteral("bin/qor_proc_child"));
  const QString ended = QStringLiteral("The web server program [%1] ended with exit code 1").arg(program);
  config_->SetValue(QStringLiteral("QorWebServer"), program);
  config_->SetValue(QStringLiteral("QorWebServerParams"), QStringLiteral("stderr boom 1"));
  config_->SetValue(QStringLiteral("QorWebServerWait"), QStringLiteral("2"));
  // With this wait setting, a failing program throws EQorCustomUtility instead of returning. The
  // message is the exit line, a colon, then the error text.
  try {
    TQorCustomUtility::LaunchWebServer(project_, config_, true, QString(), QString());
    FAIL() << "no exception";
  } catch (const EQorCustomUtility& e) {
    EXPECT_EQ(e.Message(), (ended + QStringLiteral(":\nboom")).toStdString());
  }
  // Both texts, the error text first; neither runs into the other, nor
  // into the note of what was left out of a flood.
  const qsizetype over = platform::kKeptTailBytes + 1000;
  QString poured;  // what "pour" writes on its output
  // "xyz" repeated up to the length over, matching what the helper writes for these parameters.
  for (qsizetype i = 0; i < over; ++i) poured += QLatin1StringView("xyz")[i % 3];
  const QString keptOutput = poured.right(platform::kKeptTailBytes);
  const QString note = platform::LeftOutBytesNote(1000);
  // In each expected message the error text (upper case here) comes first and the output second.
  // Each is on its own line, and a note of the bytes left out precedes the tail of each stream.
  const struct {
    QString params;
    QString message;
  } failing[] = {
      {QStringLiteral("pour 5 0 1 xyz"), ended + QStringLiteral(":\nXYZXY\nxyzxy")},
      {QStringLiteral("pour %1 0 1 xyz").arg(over),
       ended + QStringLiteral(":\n") + note + u'\n' + keptOutput.toUpper() + u'\n' + note + u'\n' + keptOutput},
      {QStringLiteral("pour 0 0 1 xyz"), ended + u'.'},
  };
  for (const auto& c : failing) {
    config_->SetValue(QStringLiteral("QorWebServerParams"), c.params);
    try {
      TQorCustomUtility::LaunchWebServer(project_, config_, true, QString(), QString());
      // ADD_FAILURE, unlike FAIL, does not return from the test, so the remaining cases still run.
      ADD_FAILURE() << "no exception";
    } catch (const EQorCustomUtility& e) {
      EXPECT_EQ(e.Message(), c.message.toStdString()) << c.params.toStdString();
    }
  }
  // Without waiting the outcome is not looked at.
  config_->SetValue(QStringLiteral("QorWebServerWait"), QStringLiteral("1"));
  // The same failing parameters return true when the launch does not wait.
  EXPECT_TRUE(TQorCustomUtility::LaunchWebServer(project_, config_, true, QString(), QString()));
}

// A web-server program that stays holds the build: the user is told once,
// by name, what the build waits for; one that returns at once says nothing.
TEST_F(UtilityProjectTest, AWebServerProgramThatStaysIsNamedOnce) {
  const QString program = Program(QStringLiteral("bin/qor_proc_child"));
  config_->SetValue(QStringLiteral("QorWebServer"), program);
  struct Case {
    const char* params;
    QStringList said;
  };
  // Example: a notice threshold of 1500 ms gives 1500/1000+1 = 2 seconds of sleep, which always
  // outlasts the threshold.
  const int seconds = TQorCustomUtility::WebServerNoticeMs / 1000 + 1;
  const Case cases[] = {
      {"exit 0", {}},
      {"sleep", {platform::FormatText(TextWaitingForWebServer(), {program})}},
  };
  for (const Case& c : cases) {
    QString params = QString::fromLatin1(c.params);
    // Only the "sleep" case gets the seconds appended. "exit 0" returns at once, so no notice is
    // expected.
    if (params == u"sleep") params += u' ' + QString::number(seconds);
    config_->SetValue(QStringLiteral("QorWebServerParams"), params);
    QStringList said;
    EXPECT_TRUE(TQorCustomUtility::LaunchWebServer(project_, config_, true, QString(), QString(),
                                                   [&](const QString& ANotice) { said.append(ANotice); }));
    EXPECT_EQ(said, c.said) << c.params;
  }
  // The template carries a %s slot, which FormatText fills with the program path in the expected
  // notice above.
  EXPECT_THAT(TextWaitingForWebServer().toStdString(), ::testing::HasSubstr("Waiting for the web server program [%s]"));
}

// Files are copied or listed into the output folder, and the ServiceWorker list is written through
// $(FILELIST).
TEST_F(UtilityProjectTest, CopyFurtherFiles) {
  const QString out = Path(QStringLiteral("out"));
  // A unit page beside its unit is listed but not copied.
  WriteAll(Project() + QStringLiteral("/Sub/Unit2.html"), "<p>2</p>");
  // Makes the project a web project of the kind whose unit pages are listed.
  config_->SetValue(QStringLiteral("QorWebProject"), QStringLiteral("2"));
  // Further files: the project's list plus one given, one newer copy that stays.
  WriteAll(Project() + QStringLiteral("/extra data.json"), "{}");
  WriteAll(out + QStringLiteral("/img/logo.png"), "newer");
  QFile dest(out + QStringLiteral("/img/logo.png"));
  ASSERT_TRUE(dest.open(QIODevice::ReadWrite));
  // The destination is an hour newer than its source, so it must be kept.
  ASSERT_TRUE(dest.setFileTime(QDateTime::currentDateTime().addSecs(3600), QFileDevice::FileModificationTime));
  dest.close();
  const QStringList copy{Project() + QStringLiteral("/extra data.json"), Project() + QStringLiteral("/Sub/Unit2.html")};
  // The template is written to ServiceWorker.js with $(FILELIST) replaced by the list text.
  webpp::TQorContent sw{QStringLiteral("files: [\r\n  $(FILELIST)\r\n]"), out + QStringLiteral("/ServiceWorker.js")};
  // The arguments give Project1.html as forbidden, two further files, and generated files (one
  // full path under out, one bare name). All of these end up in the list, relative to out.
  TQorCustomUtility::CopyFurtherFiles(project_, out, QString(), false, {Project() + QStringLiteral("/Project1.html")},
                                      nullptr, &copy, {out + QStringLiteral("/Project1.js"), QStringLiteral("rtl.js")},
                                      sw);
  EXPECT_EQ(ReadAll(out + QStringLiteral("/img/logo.png")), QByteArray("newer"));
  EXPECT_EQ(ReadAll(out + QStringLiteral("/extra data.json")), QByteArray("{}"));
  EXPECT_FALSE(QFile::exists(out + QStringLiteral("/Sub/Unit2.html")));
  EXPECT_FALSE(QFile::exists(out + QStringLiteral("/Project1.html"))) << "forbidden";
  EXPECT_FALSE(QFile::exists(out + QStringLiteral("/Unit1.pas")));
  // The names are sorted without regard to case: "extra data.json", "img/logo.png", "Project1.js",
  // "rtl.js", "Sub/Unit2.html". The space is encoded as %20.
  EXPECT_EQ(ReadAll(sw.FileName), QByteArray("files: [\r\n  \"extra%20data.json\",\r\n  \"img/logo.png\",\r\n  "
                                             "\"Project1.js\",\r\n  \"rtl.js\",\r\n  \"Sub/Unit2.html\"\r\n]"));
  // An older destination, read-only, is replaced.
  ASSERT_TRUE(dest.open(QIODevice::ReadWrite));
  ASSERT_TRUE(dest.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
  dest.close();
  // The read-only destination is an hour older, so it must be replaced despite its permissions.
  QFile::setPermissions(out + QStringLiteral("/img/logo.png"), QFile::ReadOwner);
  webpp::TQorContent none;
  // No service worker content is given, so no list is written.
  TQorCustomUtility::CopyFurtherFiles(project_, out, QString(), true, {}, nullptr, nullptr, {}, none);
  EXPECT_EQ(ReadAll(out + QStringLiteral("/img/logo.png")), ReadAll(Project() + QStringLiteral("/img/logo.png")));
}

}  // namespace
}  // namespace qor::web
