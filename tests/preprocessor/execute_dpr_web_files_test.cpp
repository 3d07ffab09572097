// The web application's files: the built-in templates, the project page,
// unit pages, manifest, service worker, package.json, main.js and icons,
// from the editor, the project folder or a template, with their byte-order
// marks, placeholders and escaping.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>
#include <optional>

#include "platform/ansi_codepage.h"
#include "preprocessor/execute_dpr.h"
#include "tests/common/files.h"
#include "tests/preprocessor/token_fixture.h"

namespace qor::webpp {
namespace {

// The three-byte UTF-8 byte-order mark; outputs that carry it are compared after mid(3) skips
// these bytes.
const QByteArray BOM("\xEF\xBB\xBF");
// Folder of the template files in the resource tree, reached from the fixtures folder; the
// built-in resources must equal these files byte for byte.
const QString Templates = QStringLiteral(QOR_FIXTURES_DIR "/../../resources/templates");

using testutil::ReadAll;

// Reads four bytes from at onward, most significant first, so 00 00 01 00 gives 256; the caller
// must keep at + 4 within the array, as PngWidth and the icon loop check first.
std::uint32_t BigEndian32(const QByteArray& bytes, int at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Reads size bytes least significant first by walking from the last byte down; for 07 00 with size
// 2 the loop takes 0x00, then 0x07, giving 7.
std::uint32_t LittleEndian(const QByteArray& bytes, int at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Width of a PNG image, or 0 for bytes that are no PNG.
int PngWidth(const QByteArray& png) {
  // The eight-byte PNG signature must lead, and 24 bytes are needed because the IHDR width and
  // height sit at offsets 16 and 20.
  if (!png.startsWith("\x89PNG\r\n\x1a\n") || png.size() < 24) return 0;
  // Returns the width only for a square image; a non-square PNG gives -1, so every icon check
  // below also demands a square picture.
  return BigEndian32(png, 16) == BigEndian32(png, 20) ? static_cast<int>(BigEndian32(png, 16)) : -1;
}

// Each built-in text resource must equal its template file, end without a line break and use CR LF
// alone.
TEST(WebFileTemplates, TextTemplatesKeepTheirExactBytes) {
  struct Case {
    const char* name;
    const char* file;
    const char* firstLine;
    int lines;
  };
  const Case cases[] = {
      {"CODEGENHTMLPRJ", "codegenhtmlprj.html", "<!DOCTYPE html>", 21},
      {"CODEGENHTMLWEB", "codegenhtmlweb.html", "<html>", 10},
      {"CODEGENSERVICEWORKERCALL", "codegenserviceworkercall.html", "    <script type=\"text/javascript\">", 12},
      {"CODEGENMANIFEST", "codegenmanifest.json", "{", 27},
      {"CODEGENSERVICEWORKER", "codegenserviceworker.js", "var CACHE_NAME = \"$(ProjectName)\";", 28},
      {"CODEGENPACKAGEJSON", "codegenpackagejson.json", "{", 16},
  };
  for (const Case& c : cases) {
    const QByteArray bytes = TQorWebPPExecuteDpr::GetResource(QString::fromLatin1(c.name));
    EXPECT_EQ(bytes, ReadAll(Templates + u'/' + QString::fromLatin1(c.file))) << c.name;
    EXPECT_FALSE(bytes.endsWith("\n")) << c.name << ": no line break after the last line";
    // With no break after the last line, a template of n lines holds n - 1 CR LF pairs: the
    // 21-line project page has 20.
    EXPECT_EQ(bytes.count("\r\n"), c.lines - 1) << c.name;
    // Every line feed must belong to a CR LF pair; a bare LF would make the first count exceed the
    // second.
    EXPECT_EQ(bytes.count("\n"), bytes.count("\r\n")) << c.name << ": only CR LF";
    EXPECT_TRUE(bytes.startsWith(QByteArray(c.firstLine) + "\r\n")) << c.name;
  }
  // The Electron script ends every line, the last one too.
  const QByteArray mainJS = TQorWebPPExecuteDpr::GetResource(QStringLiteral("CODEGENMAINJS"));
  // Unlike the other templates, this script ends in CR LF.
  EXPECT_TRUE(mainJS.endsWith("\r\n"));
  EXPECT_EQ(mainJS.count("\n"), mainJS.count("\r\n"));
  // These placeholders stay in the resource; ForceMainJS fills them, as the ElectronFiles test
  // checks.
  for (const char* placeholder : {"$(IconFileLinux)", "$(Mode)", "$(ProjectHTML)"})
    EXPECT_TRUE(mainJS.contains(placeholder)) << placeholder;
  // Package scripts that the Electron build and the runner call.
  const auto package = nlohmann::json::parse(TQorWebPPExecuteDpr::GetPackageJSONSource().toStdString());
  // The package source parses as JSON even with its placeholders, because they sit inside strings.
  EXPECT_EQ(package["scripts"]["start"], "electron .");
  EXPECT_EQ(package["scripts"]["run-win64"], "cd \"$(ProjectName)-win32-x64\" && \"$(ProjectName).exe\"");
  // Exactly eight scripts, so one added or dropped shows here.
  EXPECT_EQ(package["scripts"].size(), 8u);
  // Index 1 is the second line, the one after the doctype.
  EXPECT_EQ(TQorWebPPExecuteDpr::GetProjectHtmlSource(false).split(QStringLiteral("\r\n"))[1],
            QStringLiteral("<html lang=\"en\">"));
  // An unknown resource name throws rather than giving empty bytes.
  EXPECT_THROW(TQorWebPPExecuteDpr::GetResource(QStringLiteral("CODEGENNOSUCH")), EResNotFound);
}

TEST(WebFileTemplates, IconsHaveTheirFormatsAndSizes) {
  // Each PWA icon and the Linux icon must be a square PNG of the given size.
  EXPECT_EQ(PngWidth(TQorWebPPExecuteDpr::GetIconResPWALow()), 64);
  EXPECT_EQ(PngWidth(TQorWebPPExecuteDpr::GetIconResPWAMid()), 256);
  EXPECT_EQ(PngWidth(TQorWebPPExecuteDpr::GetIconResPWAHigh()), 512);
  EXPECT_EQ(PngWidth(TQorWebPPExecuteDpr::GetIconResElectronLinux()), 1024);
  // Windows icon: seven 32-bit images of 16 to 256 pixels (0 stands for 256).
  const QByteArray ico = TQorWebPPExecuteDpr::GetIconResElectronWindows();
  // The header is six bytes and each of the seven directory entries sixteen, so at least 6 + 7 *
  // 16 = 118 bytes.
  ASSERT_GE(ico.size(), 6 + 7 * 16);
  // The word at offset 2 is the image type, 1 for icons; the word at offset 4 is the entry count.
  EXPECT_EQ(LittleEndian(ico, 2, 2), 1u);
  ASSERT_EQ(LittleEndian(ico, 4, 2), 7u);
  const int sizes[] = {16, 24, 32, 48, 64, 128, 256};
  for (int i = 0; i < 7; ++i) {
    // Entries follow the header; entry 3, for instance, starts at 6 + 16 * 3 = 54.
    const int entry = 6 + 16 * i;
    // The width byte holds the size modulo 256, so 256 is stored as 0 while 16 to 128 are stored
    // as they are.
    EXPECT_EQ(static_cast<int>(static_cast<unsigned char>(ico[entry])), sizes[i] % 256);
    // Offset 6 of an entry holds the bits per pixel.
    EXPECT_EQ(LittleEndian(ico, entry + 6, 2), 32u);
    // Offset 12 holds where the image starts and offset 8 its byte length; each embedded image
    // must itself be a PNG of its entry's size.
    const QByteArray image = ico.mid(LittleEndian(ico, entry + 12, 4), LittleEndian(ico, entry + 8, 4));
    EXPECT_EQ(PngWidth(image), sizes[i]);
  }
  // Apple icon: the seven types, each holding an image.
  const QByteArray icns = TQorWebPPExecuteDpr::GetIconResElectronMac();
  ASSERT_TRUE(icns.startsWith("icns"));
  // The four bytes after the magic give the length of the whole file.
  EXPECT_EQ(BigEndian32(icns, 4), static_cast<std::uint32_t>(icns.size()));
  QStringList types;
  // Each element is a four-byte type plus a four-byte length that counts those eight header bytes,
  // so adding the length reaches the next element; the loop stops when fewer than eight bytes
  // remain.
  for (int at = 8; at + 8 <= icns.size(); at += static_cast<int>(BigEndian32(icns, at + 4))) {
    types << QString::fromLatin1(icns.mid(at, 4));
    // The element's data, without its eight-byte header, must be a square PNG.
    EXPECT_GT(PngWidth(icns.mid(at + 8, BigEndian32(icns, at + 4) - 8)), 0);
  }
  EXPECT_EQ(types, QStringList({"ic04", "ic05", "ic07", "ic08", "ic09", "ic11", "ic12"}));
}

// Each test gets a fresh temporary folder with proj and html subfolders and parameters pointing
// into them.
class WebFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    QDir().mkpath(Project());
    QDir().mkpath(Html());
    // The project file's base name, Project1, is what the generated names and placeholders show.
    params_.ADprName = Project() + QStringLiteral("/Project1.dpr");
    params_.AHtmlDestPath = Html();
    params_.APWAManifestName = QStringLiteral("Manifest.json");
    params_.APWAServiceWorkerName = QStringLiteral("ServiceWorker.js");
    params_.AElectronPackageJSONName = QStringLiteral("package.json");
    params_.AElectronMainJSName = QStringLiteral("main.js");
    // Stands in for the editor: a path present in editor_ counts as unsaved content, any other
    // path gives nullopt so the code falls back to the disk or a template.
    params_.AGetEditorContent = [this](const QString& AFile) -> std::optional<QByteArray> {
      const auto it = editor_.find(AFile);
      if (it == editor_.end()) return std::nullopt;
      return it.value();
    };
  }

  QString Project() const { return dir_.filePath(QStringLiteral("proj")); }
  QString Html() const { return dir_.filePath(QStringLiteral("html")); }
  // Creates missing parent folders first so nested sources such as web/App.json can be written; an
  // ASSERT here ends only this helper, not the test.
  void Write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
  }
  // Builds the project page into page_ with the service worker name fixed as sw.js and the theme
  // colour taken from params_ at call time.
  QString Page(bool APWA, const QString& AHTMLName = {}, const QString& AUnderlineVersion = {}) {
    return TQorWebPPExecuteDpr::ForceProjectHtml(page_, Project(), Html(), params_.ADprName, AHTMLName,
                                                 params_.APWAManifestName, QStringLiteral("sw.js"), params_.APWAThemeColor,
                                                 AUnderlineVersion, APWA, params_.AGetEditorContent);
  }

  QTemporaryDir dir_;
  TQorExecuteDprParams params_;
  // Receives the target path and bytes of the project page; the tests show the file itself stays
  // untouched.
  TQorFileNameStream page_;
  // Unsaved editor contents keyed by absolute path, read through the callback set up in SetUp.
  QHash<QString, QByteArray> editor_;
};

TEST_F(WebFilesTest, ProjectPageFromTheTemplate) {
  Write(Html() + QStringLiteral("/Project1.html"), "stale page");
  EXPECT_EQ(Page(false), QStringLiteral("Project1.html"));
  EXPECT_EQ(page_.FileName, Html() + QStringLiteral("/Project1.html"));
  EXPECT_EQ(ReadAll(page_.FileName), "stale page") << "the old page stays until the driver writes the new one";
  ASSERT_TRUE(page_.Data.startsWith(BOM));
  // The mark is skipped before decoding, and lines split on CR LF so indexes match the template's
  // lines.
  const QStringList lines = QString::fromUtf8(page_.Data.mid(3)).split(QStringLiteral("\r\n"));
  ASSERT_EQ(lines.size(), 21);
  EXPECT_EQ(lines[1], QStringLiteral("<html lang=\"en\">"));
  EXPECT_EQ(lines[5], QStringLiteral("    <meta >")) << "the theme line keeps an empty meta tag";
  EXPECT_EQ(lines[7], QStringLiteral("    <link rel=\"icon\" href=\"data:;base64,=\">"));
  EXPECT_EQ(lines[8], QStringLiteral("    ")) << "the manifest line keeps its indentation only";
  EXPECT_EQ(lines[10], QStringLiteral("    <script type=\"text/javascript\" src=\"Project1.js\"></script>"));
  EXPECT_EQ(lines[15], QString()) << "the body placeholder is gone";
  // No placeholder opening "$(" may survive in the page.
  EXPECT_FALSE(page_.Data.contains("$("));

  // With a version suffix the page loads the versioned script.
  Page(false, {}, QStringLiteral("_1_0_0"));
  // The suffix joins the script's base name: Project1 with _1_0_0 gives Project1_1_0_0.js.
  EXPECT_TRUE(page_.Data.contains("src=\"Project1_1_0_0.js\""));
}

TEST_F(WebFilesTest, ProjectPageOfAProgressiveWebApp) {
  Page(true);
  const QString page = QString::fromUtf8(page_.Data.mid(3));
  EXPECT_TRUE(page.contains(QStringLiteral("    <meta name=\"theme-color\" content=\"#FFFFFF\">\r\n")));
  EXPECT_TRUE(page.contains(QStringLiteral("    <link rel=manifest href=\"Manifest.json\"/>\r\n")));
  EXPECT_TRUE(page.contains(QStringLiteral("    <link rel=\"icon\" sizes=\"192x192\" href=\"IconResMid.png\">\r\n"
                                           "    <link rel=\"apple-touch-icon\" href=\"IconResMid.png\">\r\n")));
  EXPECT_FALSE(page.contains(QStringLiteral("data:;base64")));
  EXPECT_TRUE(page.contains(QStringLiteral("navigator.serviceWorker.register(\"sw.js\")")));
  EXPECT_TRUE(page.contains(QStringLiteral("  <body>\r\n    <script type=\"text/javascript\">\r\n")));
  // Counting script tags shows the registration script is added once beside the page's own
  // scripts.
  EXPECT_EQ(page.count(QStringLiteral("<script")), 3);
  // A theme colour from outside is escaped for the attribute.
  params_.APWAThemeColor = QStringLiteral("red\" onload=\"x");
  Page(true);
  EXPECT_TRUE(page_.Data.contains("content=\"red&quot; onload=&quot;x\""));
}

// Gives the raw UTF-16 code units in the host's byte order with no mark; the cases put FF FE in
// front themselves.
QByteArray Utf16(const QByteArray& utf8) {
  const QString text = QString::fromUtf8(utf8);
  return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

TEST_F(WebFilesTest, ProjectPageSourcesAndTheirMarks) {
  struct Case {
    const char* name;
    QByteArray disk;    // in the project folder (empty: none)
    QByteArray editor;  // unsaved content (empty: none)
    QByteArray expected;
  };
  // The placeholder is in lower case yet still replaced, and the non-ASCII letter makes a lost or
  // doubled encoding show in the bytes.
  const QByteArray utf8 = "<title>Caf\xC3\xA9 $(projectname)</title><!--$(ThemeColor)-->";
  // The same text in the platform's ANSI code page, where that letter takes a single byte.
  const QByteArray ansi = platform::StringToAnsi(QString::fromUtf8(utf8));
  const Case cases[] = {
      {"disk with mark", BOM + utf8, {}, BOM + "<title>Caf\xC3\xA9 Project1</title>"},
      {"disk in UTF-16 keeps its mark", "\xFF\xFE" + Utf16(utf8), {}, "\xFF\xFE" + Utf16("<title>Caf\xC3\xA9 Project1</title>")},
      {"disk in ANSI", ansi, {}, platform::StringToAnsi(QStringLiteral("<title>Caf\u00e9 Project1</title>"))},
      {"editor", BOM + "<p>old</p>", utf8, BOM + "<title>Caf\xC3\xA9 Project1</title>"},
  };
  for (const Case& c : cases) {
    // Each case starts with no source on disk and nothing in the editor, so an earlier case's
    // files cannot leak in.
    QFile::remove(Project() + QStringLiteral("/index.html"));
    editor_.clear();
    if (!c.disk.isEmpty()) Write(Project() + QStringLiteral("/index.html"), c.disk);
    if (!c.editor.isEmpty()) editor_[Project() + QStringLiteral("/index.html")] = c.editor;
    // The page's name comes from the file-name part of the option.
    EXPECT_EQ(Page(false, QStringLiteral("www\\index.html")), QStringLiteral("index.html")) << c.name;
    EXPECT_EQ(page_.FileName, Html() + QStringLiteral("/index.html")) << c.name;
    // Hex strings make a failure show the exact bytes, marks included; in the editor case the
    // editor text wins over the disk file and gains a UTF-8 mark.
    EXPECT_EQ(page_.Data.toHex().toStdString(), c.expected.toHex().toStdString()) << c.name;
  }
}

TEST_F(WebFilesTest, ManifestFromTemplateWithDefaultsAndEscaping) {
  // The quotes must be escaped for JSON, or the parse below fails.
  params_.APWAName = QStringLiteral("My \"best\" app");
  // Only low.png, the file-name part of this option, appears as the icon source.
  params_.APWAIconResLow = QStringLiteral("img\\low.png");
  const QString name = TQorWebPPExecuteDpr::ForceProjectManifest(params_, Project(), QStringLiteral("Project1.html"));
  EXPECT_EQ(name, QStringLiteral("Manifest.json"));
  const QByteArray bytes = ReadAll(Html() + QStringLiteral("/Manifest.json"));
  ASSERT_TRUE(bytes.startsWith(BOM));
  const auto manifest = nlohmann::json::parse(bytes.mid(3).toStdString());
  EXPECT_EQ(manifest["name"], "My \"best\" app");
  // The short name falls back to the project name taken from Project1.dpr.
  EXPECT_EQ(manifest["short_name"], "Project1");
  EXPECT_EQ(manifest["description"], "");
  EXPECT_EQ(manifest["start_url"], "Project1.html");
  EXPECT_EQ(manifest["theme_color"], "#FFFFFF");
  EXPECT_EQ(manifest["background_color"], "#FFFFFF");
  // The icons as they are written into the HTML folder.
  EXPECT_EQ(manifest["icons"][0]["src"], "low.png");
  EXPECT_EQ(manifest["icons"][1]["src"], "IconResMid.png");
  EXPECT_EQ(manifest["icons"][2]["src"], "IconResHigh.png");
}

TEST_F(WebFilesTest, TemplateFileFromTheProjectFolderKeepsItsEncoding) {
  // Every occurrence of a placeholder, in any letter case; no mark added.
  Write(Project() + QStringLiteral("/web/App.json"),
        platform::StringToAnsi(QStringLiteral("{\"a\":\"$(Name)\",\"b\":\"$(NAME) $(name)\",\"c\":\"\u00e9\"}")));
  // The option names a template in a project subfolder; the target is App.json directly in the
  // HTML folder.
  params_.APWAManifestName = QStringLiteral("web/App.json");
  params_.APWAName = QStringLiteral("N");
  TQorWebPPExecuteDpr::ForceProjectManifest(params_, Project(), QStringLiteral("Project1.html"));
  // The ANSI file stays ANSI with no mark, and $(Name), $(NAME) and $(name) are all replaced.
  EXPECT_EQ(ReadAll(Html() + QStringLiteral("/App.json")),
            platform::StringToAnsi(QStringLiteral("{\"a\":\"N\",\"b\":\"N N\",\"c\":\"\u00e9\"}")));
  // The same file as editor content gets the mark and UTF-8.
  editor_[Project() + QStringLiteral("/web/App.json")] = "{\"a\":\"$(Name)\",\"c\":\"\xC3\xA9\"}";
  TQorWebPPExecuteDprDelphi::ForceProjectManifest(params_, Project(), QStringLiteral("Project1.html"));
  // Editor content is read as UTF-8 and written with the mark.
  EXPECT_EQ(ReadAll(Html() + QStringLiteral("/App.json")), BOM + "{\"a\":\"N\",\"c\":\"\xC3\xA9\"}");
}

TEST_F(WebFilesTest, ServiceWorkerIsHandedBackNotWritten) {
  Write(Html() + QStringLiteral("/ServiceWorker.js"), "stale");
  TQorContent content;
  const QString name =
      TQorWebPPExecuteDpr::ForceProjectServiceWorker(params_, Project(), QStringLiteral("Project1.html"), content);
  EXPECT_EQ(name, QStringLiteral("ServiceWorker.js"));
  // The target path comes back in content.FileName while the file on disk keeps its old bytes.
  EXPECT_EQ(content.FileName, Html() + QStringLiteral("/ServiceWorker.js"));
  EXPECT_EQ(ReadAll(content.FileName), "stale") << "the old worker stays until the copy step writes the new one";
  EXPECT_TRUE(content.Content.startsWith(QStringLiteral("var CACHE_NAME = \"Project1\";\r\n")));
  // The start page name appears twice in the worker text.
  EXPECT_EQ(content.Content.count(QStringLiteral("\"Project1.html\"")), 2);
  EXPECT_TRUE(content.Content.contains(QStringLiteral("  $(FileList)\r\n"))) << "left for the copy step";
  // The returned text has no U+FEFF in front.
  EXPECT_FALSE(content.Content.startsWith(QChar(0xFEFF)));
}

TEST_F(WebFilesTest, ElectronFiles) {
  // The folder part of this option is where the source is looked up; the two calls below show the
  // target stays package.json.
  params_.AElectronPackageJSONName = QStringLiteral("electron\\pkg.json");
  params_.AElectronAppVersion = QStringLiteral("1.2.3");
  params_.AElectronVersion = QStringLiteral("22.0.0");
  params_.AElectronIconFileMac = QStringLiteral("icons/My App.icns");
  params_.AElectronIconFileLinux = QStringLiteral("app.png");
  // With ADebug set the mode placeholder in main.js becomes Debug.
  params_.ADebug = true;
  // package.json: always that name, never a mark, its source looked up
  // under the option's name.
  EXPECT_EQ(TQorWebPPExecuteDpr::ForcePackageJSON(params_, Project()), QStringLiteral("package.json"));
  const QByteArray bytes = ReadAll(Html() + QStringLiteral("/package.json"));
  ASSERT_FALSE(bytes.startsWith(BOM));
  const auto package = nlohmann::json::parse(bytes.toStdString());
  EXPECT_EQ(package["name"], "Project1");
  EXPECT_EQ(package["version"], "1.2.3");
  EXPECT_EQ(package["main"], "main.js");
  // A name with a blank stays one word of npm's shell command.
  EXPECT_EQ(package["scripts"]["build-mac64"],
            "electron-packager . --platform=darwin --arch=x64 --asar --overwrite=true --electron-version=22.0.0 "
            "--icon='icons/My App.icns'");
  // Without a blank, the icon path is written unquoted.
  EXPECT_TRUE(package["scripts"]["build-linux64"].get<std::string>().ends_with(" --icon=app.png"));
  // Once a source exists under the option's path it replaces the template, and its own
  // placeholders are filled.
  Write(Project() + QStringLiteral("/electron/pkg.json"), "{\"own\":\"$(Version)\"}");
  TQorWebPPExecuteDpr::ForcePackageJSON(params_, Project());
  EXPECT_EQ(ReadAll(Html() + QStringLiteral("/package.json")), "{\"own\":\"1.2.3\"}");

  // main.js from the template: a mark, the page, the mode and the icon.
  EXPECT_EQ(TQorWebPPExecuteDpr::ForceMainJS(params_, Project(), QStringLiteral("Project1.html"), 480, 640),
            QStringLiteral("main.js"));
  // main.js from the template carries the UTF-8 mark, unlike package.json.
  const QByteArray mainJS = ReadAll(Html() + QStringLiteral("/main.js"));
  ASSERT_TRUE(mainJS.startsWith(BOM));
  EXPECT_TRUE(mainJS.contains("const mode = \"Debug\";\r\n"));
  EXPECT_TRUE(mainJS.contains("const pageFile = \"Project1.html\";\r\n"));
  EXPECT_TRUE(mainJS.contains("const linuxIcon = \"app.png\";\r\n"));
  EXPECT_FALSE(mainJS.contains("$("));
}

TEST_F(WebFilesTest, IconsFromEditorProjectFolderOrDefault) {
  const QByteArray defaultBytes = TQorWebPPExecuteDpr::GetIconResPWAMid();
  // A callable producing the fallback bytes, in the form ForceIconFile takes.
  const auto defaults = [] { return TQorWebPPExecuteDpr::GetIconResPWAMid(); };
  struct Case {
    const char* option;
    QByteArray disk;
    QByteArray editor;
    const char* target;
    QByteArray expected;
  };
  // In order: a disk file alone, nothing anywhere, editor over disk, and an empty option, which
  // falls back to the default name.
  const Case cases[] = {
      {"img\\app.png", "disk png", {}, "app.png", "disk png"},
      {"img\\app.png", {}, {}, "app.png", defaultBytes},
      {"img\\app.png", "disk png", "editor png", "app.png", "editor png"},
      {"", {}, {}, "IconResMid.png", defaultBytes},
  };
  for (const Case& c : cases) {
    // Removes the previous case's icon so only this case's sources exist.
    QDir(Project() + QStringLiteral("/img")).removeRecursively();
    editor_.clear();
    if (!c.disk.isEmpty()) Write(Project() + QStringLiteral("/img/app.png"), c.disk);
    if (!c.editor.isEmpty()) editor_[Project() + QStringLiteral("/img/app.png")] = c.editor;
    // The return value is the target name: the option's file-name part, or IconResMid.png for an
    // empty option.
    EXPECT_EQ(TQorWebPPExecuteDpr::ForceIconFile(QString::fromLatin1(c.option), Project(), Html(),
                                                 QStringLiteral("IconResMid.png"), defaults, params_.AGetEditorContent),
              QString::fromLatin1(c.target))
        << c.option;
    EXPECT_EQ(ReadAll(Html() + u'/' + QString::fromLatin1(c.target)), c.expected) << c.option;
  }
}

TEST_F(WebFilesTest, UnitPages) {
  // FormA exists only on disk, FormB only in the editor with its own mark, FormC nowhere.
  Write(Project() + QStringLiteral("/FormA.html"), "<p>form A</p>");
  editor_[Project() + QStringLiteral("/FormB.html")] = BOM + "<p>unsaved B</p>";
  // A stale page per unit shows which targets are rewritten, deleted or left alone.
  for (const char* stale : {"FormA.html", "FormB.html", "FormC.html", "Plain.html", "Other.html"})
    Write(Html() + u'/' + QString::fromLatin1(stale), "stale");
  TQorUsedFileList files;
  // Adds a used unit with its form name and its .pas path in the project folder; its page source
  // is the .html file of the same name there.
  const auto add = [&](const char* name, const char* form, bool converted) {
    TQorUsedFile* file = files.Add();
    file->FileName = QString::fromLatin1(name);
    file->DFMName = QString::fromLatin1(form);
    file->AbsoluteFileName = Project() + u'/' + file->FileName + QStringLiteral(".pas");
    file->IsConverted = converted;
  };
  add("FormA", "FormA", true);
  add("FormB", "FormB", true);
  add("FormC", "FormC", true);
  add("Plain", "", true);
  add("Other", "Other", false);
  TQorWebPPExecuteDpr::ForceUnitHtmlFiles(files, Project(), Html(), params_.AGetEditorContent);
  EXPECT_EQ(ReadAll(Html() + QStringLiteral("/FormA.html")), "<p>form A</p>") << "copied byte for byte";
  // The editor text already starts with a mark, and the output keeps exactly one.
  EXPECT_EQ(ReadAll(Html() + QStringLiteral("/FormB.html")), BOM + "<p>unsaved B</p>") << "one mark";
  // With no source at all, the unit gets the web template behind a mark.
  EXPECT_EQ(ReadAll(Html() + QStringLiteral("/FormC.html")),
            BOM + TQorWebPPExecuteDpr::GetResource(QStringLiteral("CODEGENHTMLWEB")));
  EXPECT_FALSE(QFile::exists(Html() + QStringLiteral("/Plain.html"))) << "a unit without form loses its page";
  EXPECT_EQ(ReadAll(Html() + QStringLiteral("/Other.html")), "stale") << "not converted: left alone";
}

TEST_F(WebFilesTest, NamesFromOutsideStayInTheirFolder) {
  // Only the file-name part of an option names the target.
  params_.APWAManifestName = QStringLiteral("..\\..\\evil.json");
  TQorWebPPExecuteDpr::ForceProjectManifest(params_, Project(), QStringLiteral("Project1.html"));
  EXPECT_TRUE(QFile::exists(Html() + QStringLiteral("/evil.json")));
  EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("evil.json"))));
  // Names that are no file name at all are refused.
  EXPECT_THROW(Page(false, QStringLiteral("www/..")), EQorWebPPExecuteDpr);
  EXPECT_THROW(TQorWebPPExecuteDpr::ForceIconFile(QStringLiteral("img/.."), Project(), Html(),
                                                  QStringLiteral("x.png"), [] { return QByteArray("x"); }, {}),
               EQorWebPPExecuteDpr);
  TQorUsedFileList files;
  TQorUsedFile* file = files.Add();
  // A unit name with a parent folder part makes the whole list fail.
  file->FileName = QStringLiteral("../Unit1");
  file->DFMName = QStringLiteral("Form1");
  file->IsConverted = true;
  EXPECT_THROW(TQorWebPPExecuteDpr::ForceUnitHtmlFiles(files, Project(), Html(), {}), EQorWebPPExecuteDpr);
}

TEST_F(WebFilesTest, ProjectFolderAsOutputFolderLosesNothing) {
  // The files are their own sources: they are filled, not lost.
  Write(Project() + QStringLiteral("/Manifest.json"), "{\"name\":\"$(Name)\"}");
  Write(Project() + QStringLiteral("/Project1.html"), "<p>$(ProjectName)</p>");
  // The output folder equals the project folder, so each source file is also its own target.
  params_.AHtmlDestPath = Project();
  params_.APWAName = QStringLiteral("N");
  TQorWebPPExecuteDpr::ForceProjectManifest(params_, Project(), QStringLiteral("Project1.html"));
  // The manifest is read before it is replaced, so its placeholder is filled instead of the file
  // being lost to the template.
  EXPECT_EQ(ReadAll(Project() + QStringLiteral("/Manifest.json")), "{\"name\":\"N\"}");
  TQorWebPPExecuteDpr::ForceProjectHtml(page_, Project(), Project(), params_.ADprName, {}, {}, {}, {}, {}, false, {});
  // The page source on disk has no mark, and the generated bytes keep it so.
  EXPECT_EQ(page_.Data, "<p>Project1</p>");
}

TEST(WebFileEscaping, ValuesGetTheirContextsEscaping) {
  struct Case {
    QString value;
    QString json;
    QString js;
    QString html;
  };
  const Case cases[] = {
      {QStringLiteral("plain"), QStringLiteral("plain"), QStringLiteral("plain"), QStringLiteral("plain")},
      {QStringLiteral("a\"b\\c"), QStringLiteral("a\\\"b\\\\c"), QStringLiteral("a\\\"b\\\\c"),
       QStringLiteral("a&quot;b\\c")},
      {QStringLiteral("</script>'"), QStringLiteral("</script>'"), QStringLiteral("\\u003c/script\\u003e\\u0027"),
       QStringLiteral("&lt;/script&gt;&#39;")},
      {QStringLiteral("x\r\ny\x01"), QStringLiteral("x\\r\\ny\\u0001"), QStringLiteral("x\\r\\ny\\u0001"),
       QStringLiteral("x\r\ny\x01")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeJSONString(c.value), c.json);
    EXPECT_EQ(EscapeJSString(c.value), c.js);
    EXPECT_EQ(EscapeHTML(c.value), c.html);
  }
}

}  // namespace
}  // namespace qor::webpp
