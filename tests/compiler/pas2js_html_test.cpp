// The project page: the project's script element replaced by one element per
// JavaScript file of the build, every other byte of the page kept.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <optional>

#include "compiler/log.h"
#include "compiler/pas2js.h"
#include "preprocessor/execute_dpr.h"

namespace qor::web {
namespace {

using ::testing::ElementsAre;

// The build's scripts where the project's stood, named as it was (from
// the same folder).
QByteArray Scripts(const QByteArray& folder = {}) {
  QByteArray scripts;
  for (const char* name : {"rtl.js", "qor.js", "Project1.js", "system.js", "Unit1.js"}) {
    // The folder is prefixed as given, so Scripts("sub/../") yields src="sub/../rtl.js". The case
    // whose source reads "sub\..\Project1.js" expects exactly this, with forward slashes.
    scripts += "<script type=\"text/javascript\" charset=\"utf-8\" src=\"" + folder + name + "\"></script>\r\n    ";
  }
  return scripts;
}
// Without a folder every src is a bare file name. This is the expected text wherever the project
// script stood in the page's own folder.
const QByteArray kScripts = Scripts();
const QByteArray kProjectScript = "<script type=\"text/javascript\" src=\"Project1.js\"></script>";

// The body's "é" is UTF-8 bytes, so a written page re-encoded in any other way differs byte for
// byte from the expected one.
QByteArray Page(const QByteArray& head) { return "<!DOCTYPE html>\n<html>\n<head>\n  " + head + "\n</head>\n<body>é</body>\n</html>\n"; }

// QString::utf16 gives UTF-16 in host byte order, copied as size() * 2 bytes. The cases pair it
// with the FF FE mark.
QByteArray Utf16(const QByteArray& utf8) {
  const QString text = QString::fromUtf8(utf8);
  return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

// Swapping each byte pair turns Utf16's output into the reverse byte order, paired with the FE FF
// mark. Utf16 always yields an even count, so the i + 1 bound never leaves a byte unswapped.
QByteArray Utf16BE(const QByteArray& utf8) {
  QByteArray bytes = Utf16(utf8);
  for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
  return bytes;
}

class HtmlTest : public ::testing::Test {
 protected:
  // Every name of jsUnits_ but inc.js gets an empty file in the temp folder. A failed assertion
  // here ends SetUp, and gtest then skips the test body.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    for (const char* name : {"Project1.js", "rtl.js", "qor.js", "system.js", "Unit1.js"}) {
      QFile f(dir_.filePath(QString::fromUtf8(name)));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
  }
  // The page written, or nullopt when none was.
  std::optional<QByteArray> Write(const QByteArray& page, bool electron = false, bool singleJS = false) {
    const QString file = dir_.filePath(QStringLiteral("index.html"));
    QFile::remove(file);
    webpp::TQorFileNameStream stream{page, file};
    // As the compiler filled it: in the order it read the files, with an
    // include file that has no JavaScript file.
    jsUnits_ = QStringList{"Unit1.js", "system.js", "inc.js", "Project1.js", "qor.js", "rtl.js"};
    log_.clear();
    TQorWebCustomPas2JS::WriteProjectHtml(stream, jsUnits_, QStringLiteral("/src/Project1.dpr"), electron, singleJS,
                                          [this](const QString& AText, const QString&, int, int, int AKind) {
                                            log_ << QString::number(AKind) + u' ' + AText;
                                          });
    // A page that cannot be opened was never written; the loop prints this case as "(none)".
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return f.readAll();
  }
  QTemporaryDir dir_;
  QStringList jsUnits_;
  QStringList log_;
};

TEST_F(HtmlTest, ProjectScriptIsReplacedWhereverItStandsAndEverythingElseKept) {
  struct Case {
    const char* name;
    QByteArray page;
    QByteArray expected;  // the page itself: no project script, logged
  } cases[] = {
      {"one project script", Page(kProjectScript), Page(kScripts)},
      {"type in other case with more text, upper-case tag",
       Page("<SCRIPT src='project1.JS' type=\"Text/JavaScript; charset=utf-8\" defer></SCRIPT>"), Page(kScripts)},
      {"no type attribute runs as JavaScript", Page("<script src=\"Project1.js\"></script>"), Page(kScripts)},
      {"empty type attribute runs as JavaScript", Page("<script type=\"\" src=\"Project1.js\"></script>"),
       Page(kScripts)},
      {"a module is not the project's script", Page("<script type=\"module\" src=\"Project1.js\"></script>"),
       Page("<script type=\"module\" src=\"Project1.js\"></script>")},
      {"another file", Page("<script type=\"text/javascript\" src=\"Other.js\"></script>"),
       Page("<script type=\"text/javascript\" src=\"Other.js\"></script>")},
      {"only the first of two is replaced", Page(kProjectScript + "\n  " + kProjectScript),
       Page(kScripts + "\n  " + kProjectScript)},
      // As a browser resolves the source: against the page and its base,
      // query and fragment ignored; the scripts come from the same folder.
      {"a source in the page's folder", Page("<script src=\"./Project1.js\"></script>"), Page(Scripts("./"))},
      {"a source with query and fragment", Page("<script src=\" Project1.js?v=1#x \"></script>"), Page(kScripts)},
      {"a source through a folder and back", Page("<script src=\"sub\\..\\Project1.js\"></script>"),
       Page(Scripts("sub/../"))},
      {"a source escaped", Page("<script src=\"Project%31.js\"></script>"), Page(kScripts)},
      {"a source below a base", Page("<base href=\"sub/\"><script src=\"../Project1.js\"></script>"),
       Page("<base href=\"sub/\">" + Scripts("../"))},
      {"a base that moves the source away", Page("<base href=\"sub/\">" + kProjectScript),
       Page("<base href=\"sub/\">" + kProjectScript)},
      {"a source that leaves the page's folder", Page("<script src=\"../out/Project1.js\"></script>"),
       Page("<script src=\"../out/Project1.js\"></script>")},
      {"a source at the server's root", Page("<script src=\"/Project1.js\"></script>"),
       Page("<script src=\"/Project1.js\"></script>")},
      {"a source on another host", Page("<script src=\"//cdn.example/Project1.js\"></script>"),
       Page("<script src=\"//cdn.example/Project1.js\"></script>")},
      {"every JavaScript type", Page("<script type=\" application/javascript \" src=\"Project1.js\"></script>"),
       Page(kScripts)},
      {"a JavaScript language", Page("<script language=\"JavaScript1.5\" src=\"Project1.js\"></script>"),
       Page(kScripts)},
      {"another language", Page("<script language=\"vbscript\" src=\"Project1.js\"></script>"),
       Page("<script language=\"vbscript\" src=\"Project1.js\"></script>")},
      {"an element for old browsers only", Page("<script nomodule src=\"Project1.js\"></script>"),
       Page("<script nomodule src=\"Project1.js\"></script>")},
      // A browser that runs scripts reads a noscript element's content as
      // text, in the head as in the body.
      {"in a noscript element of the head it never runs",
       Page("<noscript>" + kProjectScript + "</noscript>\n  " + kProjectScript),
       Page("<noscript>" + kProjectScript + "</noscript>\n  " + kScripts)},
      {"what a noscript element's text seems to open is text",
       Page("<noscript><script></noscript>" + kProjectScript), Page("<noscript><script></noscript>" + kScripts)},
      // A <noscript> with text in the head ends the head for the parser:
      // what follows it stands in the body.
      {"after a noscript line in the head",
       Page("<noscript>Your browser does not support JavaScript!</noscript>\n  <title>t</title>\n  " + kProjectScript),
       Page("<noscript>Your browser does not support JavaScript!</noscript>\n  <title>t</title>\n  " + kScripts)},
      {"script in the body", "<html><head><title>x</title></head><body><p>a</p>" + kProjectScript + "</body></html>",
       "<html><head><title>x</title></head><body><p>a</p>" + kScripts + "</body></html>"},
      {"deep in the body", "<body><div><div><span>" + kProjectScript + "</span></div></div></body>",
       "<body><div><div><span>" + kScripts + "</span></div></div></body>"},
      {"no head element", "<html><body>" + kProjectScript + "</body></html>",
       "<html><body>" + kScripts + "</body></html>"},
      {"head only implied by the parser", "<html>" + kProjectScript + "<body></body></html>",
       "<html>" + kScripts + "<body></body></html>"},
      {"a commented-out element is passed over",
       Page("<!-- " + kProjectScript + " -->\n  " + kProjectScript),
       Page("<!-- " + kProjectScript + " -->\n  " + kScripts)},
      {"in a template it never runs", Page("<template>" + kProjectScript + "</template>"),
       Page("<template>" + kProjectScript + "</template>")},
      {"in a noscript element of the body it never runs",
       "<head></head><body><noscript>" + kProjectScript + "</noscript></body>",
       "<head></head><body><noscript>" + kProjectScript + "</noscript></body>"},
      {"an SVG script is another element",
       "<body><svg><script type=\"text/javascript\" src=\"Project1.js\"></script></svg></body>",
       "<body><svg><script type=\"text/javascript\" src=\"Project1.js\"></script></svg></body>"},
      {"no project script at all", Page("<title>t</title>"), Page("<title>t</title>")},
      {"UTF-8 byte-order mark kept", "\xEF\xBB\xBF" + Page(kProjectScript), "\xEF\xBB\xBF" + Page(kScripts)},
      {"ANSI page keeps its bytes", "<html><head><title>caf\xE9</title>" + kProjectScript + "</head><body>\x80</body></html>",
       "<html><head><title>caf\xE9</title>" + kScripts + "</head><body>\x80</body></html>"},
      {"UTF-16 page stays UTF-16", "\xFF\xFE" + Utf16("<head><title>é</title>" + kProjectScript + "</head>"),
       "\xFF\xFE" + Utf16("<head><title>é</title>" + kScripts + "</head>")},
      {"UTF-16 big-endian page", "\xFE\xFF" + Utf16BE("<head>" + kProjectScript + "</head><body>é</body>"),
       "\xFE\xFF" + Utf16BE("<head>" + kScripts + "</head><body>é</body>")},
      {"self-closing script element",
       Page("<script type=\"text/javascript\" src=\"Project1.js\"/>\n  <link rel=\"stylesheet\" href=\"a.css\">"),
       Page(kScripts + "\n  <link rel=\"stylesheet\" href=\"a.css\">")},
  };
  // Each case goes through Write, which resets the file, jsUnits_ and log_. Cases therefore never
  // see one another's output.
  for (const Case& c : cases) {
    const std::optional<QByteArray> written = Write(c.page);
    // value_or keeps the failure message readable when no file was written.
    EXPECT_EQ(written, c.expected) << c.name << "\n" << written.value_or("(none)").toStdString();
    // A page whose scripts were not inserted is reported; one whose were, is not.
    const bool unchanged = c.expected == c.page;
    EXPECT_EQ(log_.size(), unchanged ? 1 : 0) << c.name << ": " << log_.join(u'\n').toStdString();
    if (unchanged && !log_.isEmpty()) {
      // "1 " is the kind prefix added by Write's callback, not part of the logged text.
      EXPECT_THAT(log_[0].toStdString(), ::testing::StartsWith("1 The page ["));
      EXPECT_THAT(log_[0].toStdString(), ::testing::HasSubstr("Project1.js"));
    }
    // Whatever the page held, the list is reordered to rtl.js, qor.js, Project1.js, then the
    // units, with inc.js moved to the end. This holds even for cases where the page is left
    // unchanged.
    EXPECT_THAT(jsUnits_, ElementsAre("rtl.js", "qor.js", "Project1.js", "system.js", "Unit1.js", "inc.js")) << c.name;
  }
}

// The built-in page as the project generator fills it, with and without the
// web-app parts: the scripts take the project script's place and every other
// byte stays.
TEST_F(HtmlTest, TheBuiltInPageGetsEveryScript) {
  // The same check runs once for the plain page and once with the web-app (manifest and service
  // worker) parts.
  for (const bool pwa : {false, true}) {
    SCOPED_TRACE(pwa ? "web app" : "plain");
    webpp::TQorFileNameStream page;
    webpp::TQorWebPPExecuteDpr::ForceProjectHtml(page, dir_.filePath(QStringLiteral("src")), dir_.path(),
                                                 QStringLiteral("/src/Project1.dpr"), QString(),
                                                 QStringLiteral("Manifest.json"), QStringLiteral("ServiceWorker.js"),
                                                 QString(), QString(), pwa, {});
    ASSERT_EQ(page.FileName, dir_.filePath(QStringLiteral("Project1.html")));
    ASSERT_EQ(page.Data.count(kProjectScript), 1) << page.Data.toStdString();
    QByteArray expected = page.Data;
    expected.replace(kProjectScript, kScripts);
    const QString file = page.FileName;
    // Removed so that a failed write cannot pass by reading back an earlier file.
    QFile::remove(file);
    // Unlike Write, this list holds no include file, so every name has a script file from SetUp.
    jsUnits_ = QStringList{"Unit1.js", "system.js", "Project1.js", "qor.js", "rtl.js"};
    // No message callback is given here, so this call relies on the defaults for the remaining
    // arguments.
    TQorWebCustomPas2JS::WriteProjectHtml(page, jsUnits_, QStringLiteral("/src/Project1.dpr"), false, false);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), expected);
  }
}

// Kept pages are written as generated, but for the project script's
// encoding: the scripts are UTF-8 whatever the page's encoding is.
TEST_F(HtmlTest, SingleFileAndElectronPagesKeepTheirScriptReadAsUtf8) {
  struct Case {
    const char* name;
    QByteArray page;
    QByteArray expected;
  } cases[] = {
      {"no charset", "<html><body>in the body " + kProjectScript + "</body></html>",
       "<html><body>in the body <script charset=\"utf-8\" type=\"text/javascript\" src=\"Project1.js\"></script>"
       "</body></html>"},
      {"another charset", "<SCRIPT src=Project1.js CharSet = 'windows-1252' defer></SCRIPT>",
       "<SCRIPT src=Project1.js charset=\"utf-8\" defer></SCRIPT>"},
      {"UTF-8 already", "<script src=Project1.js charset=UTF-8></script>",
       "<script src=Project1.js charset=UTF-8></script>"},
      {"no project script", "<script src=Other.js></script>", "<script src=Other.js></script>"},
      {"UTF-16", "\xFF\xFE" + Utf16("<head><title>é</title>" + kProjectScript + "</head>"),
       "\xFF\xFE" + Utf16("<head><title>é</title><script charset=\"utf-8\" type=\"text/javascript\" "
                          "src=\"Project1.js\"></script></head>")},
  };
  // Electron and single-file writes must produce the same bytes. A missing charset is inserted
  // right after the tag name, and a different one ("CharSet = 'windows-1252'") is replaced in
  // place by charset="utf-8". An existing UTF-8 charset in any letter case stays as written.
  for (const Case& c : cases) {
    // Write(page, electron, singleJS): first the Electron path, then the single-file path.
    EXPECT_EQ(Write(c.page, true, false), c.expected) << c.name << ", Electron";
    EXPECT_EQ(Write(c.page, false, true), c.expected) << c.name << ", single file";
    // The list is left as the compiler filled it.
    EXPECT_EQ(jsUnits_.first(), QStringLiteral("Unit1.js"));
  }
}

// The unit's name holds & and ". In the inserted src, & becomes the entity &amp; and " becomes
// %22, as the expected text shows.
TEST_F(HtmlTest, FileNamesAreEncodedAndEscapedInTheInsertedElements) {
  // Created empty, like the SetUp files, so the named unit has a file in the page's folder.
  QFile f(dir_.filePath(QStringLiteral("a&\"b.js")));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  const QString file = dir_.filePath(QStringLiteral("index.html"));
  webpp::TQorFileNameStream stream{"<head>" + kProjectScript + "</head>", file};
  QStringList units{"a&\"b.js"};
  // InsertScripts is called directly with a one-name list. The single element takes the project
  // script's place and keeps the same CRLF-and-indent tail as Scripts.
  TQorWebCustomPas2JS::InsertScripts(stream, units, QStringLiteral("Project1.dpr"));
  QFile page(file);
  ASSERT_TRUE(page.open(QIODevice::ReadOnly));
  EXPECT_EQ(page.readAll(),
            "<head><script type=\"text/javascript\" charset=\"utf-8\" src=\"a&amp;%22b.js\"></script>\r\n    </head>");
}

TEST_F(HtmlTest, UnwritablePageRaisesAFileError) {
  // The "missing" folder is never created, so the page cannot be written there.
  webpp::TQorFileNameStream stream{Page(kProjectScript), dir_.filePath(QStringLiteral("missing/index.html"))};
  QStringList units{"Project1.js"};
  // Even on the single-file path, which otherwise keeps the page, a failed write raises
  // EInOutError. It does not return quietly or only log.
  EXPECT_THROW(TQorWebCustomPas2JS::WriteProjectHtml(stream, units, QStringLiteral("Project1.dpr"), false, true),
               EInOutError);
}

}  // namespace
}  // namespace qor::web
