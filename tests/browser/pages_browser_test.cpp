// The project page as users get it: the built-in page and the example's own
// page, in single- and multi-file output, with and without the web-app files,
// each built by the live preview's pipeline with the real compiler library,
// served by QorWebServer on loopback and shown in headless Chromium. The
// form must show with no script error; a web app's service worker must
// install, hold every file of the project (names with "#", "?", "%" and
// blanks among them) and show the page offline.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "compiler/browser_enum.h"
#include "compiler/pas2js.h"
#include "compiler/utility.h"
#include "harness.h"
#include "livepreview/pk_work.h"
#include "tests/common/files.h"

namespace browsertest {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testutil::ReadAll;
using testutil::WriteAll;

// Files of the project whose names end or change a URL path unless encoded,
// or that the project file holds escaped; each holds its own name, so that a
// wrong file cannot pass for it.
const QStringList kOddFiles = {
    QStringLiteral("img/my logo#1.png"),    QStringLiteral("img/what?.png"),     QStringLiteral("img/100% sure.png"),
    QStringLiteral("img/a:b;c=d&e.png"),    QStringLiteral("img/café.png"),      QStringLiteral("img/back`tick {x}.png"),
    QStringLiteral("img/say \"hi\".png"),   QStringLiteral("img/e%25f.png"),     QStringLiteral("img/$(x) @y 'z'*.png"),
};

// A file name as the IDE writes it in an Include value: the characters
// special to the build engine as %XX.
QString IncludeText(const QString& AFileName) {
  QString text;
  for (const QChar c : AFileName) {
    if (QStringView(u"%*?@$();'").contains(c)) {
      text += QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
    } else {
      text += c == u'/' ? u'\\' : c;
    }
  }
  return text.toHtmlEscaped();
}

// What the example's form shows, by component name.
const std::map<std::string, std::string> kForm = {
    {"Form1", "Form1"}, {"WebLabel1", "Hello"}, {"WebButton1", "Click"}, {"WebListBox1", "Monday|Tuesday"}};

struct Variant {
  const char* Name;
  bool OwnPage;   // the example's Project1.html, else the built-in page
  bool SingleJS;  // one script for the whole program, else one per unit
  bool WebApp;    // manifest, service worker and icons
};
void PrintTo(const Variant& AVariant, std::ostream* AStream) { *AStream << AVariant.Name; }

// A parameterised case is named by its parameter's name.
template <class P>
std::string ParamName(const ::testing::TestParamInfo<P>& AInfo) {
  return AInfo.param.Name;
}

// A copy of the example with the given options and the odd files.
void MakeProject(const QString& AProject, bool AOwnPage, bool ASingleJS, bool AWebApp) {
  testutil::CopyTree(QStringLiteral(QOR_FIXTURES_DIR "/livepreview/Project1"), AProject);
  if (!AOwnPage) {
    ASSERT_TRUE(QFile::remove(AProject + QStringLiteral("/Project1.html")));
  }
  const QString dproj = AProject + QStringLiteral("/Project1.dproj");
  QString text = QString::fromUtf8(ReadAll(dproj));
  // The options hold the ordinal of false (1) or true (2).
  const QString single = QStringLiteral("<QorWebSingleJS>1</QorWebSingleJS>");
  ASSERT_TRUE(text.contains(single));
  text.replace(single, QStringLiteral("<QorWebSingleJS>%1</QorWebSingleJS><QorWebPWA>%2</QorWebPWA>")
                           .arg(ASingleJS ? 2 : 1)
                           .arg(AWebApp ? 2 : 1));
  const QString logo = QStringLiteral("<None Include=\"img\\logo.png\"/>");
  ASSERT_TRUE(text.contains(logo));
  QString items;
  for (const QString& file : kOddFiles) {
    WriteAll(AProject + u'/' + file, file.toUtf8());
    items += QStringLiteral("<None Include=\"") + IncludeText(file) + QStringLiteral("\"/>");
  }
  text.replace(logo, logo + items);
  WriteAll(dproj, text.toUtf8());
}

// The live preview's build of the project, as its timer starts it.
bool Build(const QString& AProject, QStringList& ALog) {
  qor::pk::TQorPkFileDict files;
  qor::pk::TQorPkContentDict contents;
  qor::web::TQorBrowserEnum browser = qor::web::TQorBrowserEnum::tbnNull;
  return qor::pk::TQorPkWork::Class.Execute(AProject + QStringLiteral("/Project1.dpr"), QStringLiteral("Unit1"), false,
                                            files, contents, browser, [&](const QString& ALine) { ALog << ALine; }, {});
}

// The browser is shared by a suite; every case gets a page of its own
// context.
template <class P>
class BrowserSuite : public ::testing::TestWithParam<P> {
 protected:
  static void SetUpTestSuite() {
    FEnvironment = std::make_unique<Environment>();
    FBrowser = StartBrowser(*FEnvironment, FBrowserError);
  }
  static void TearDownTestSuite() {
    FBrowser.reset();
    FEnvironment.reset();
  }
  QString Project() const { return FEnvironment->Root() + u'/' + QString::fromUtf8(this->GetParam().Name); }
  QString Out() const { return Project() + QStringLiteral("/out-Unit1"); }

  static inline std::unique_ptr<Environment> FEnvironment;
  static inline std::unique_ptr<Browser> FBrowser;
  static inline std::string FBrowserError;
};

using PagesInBrowser = BrowserSuite<Variant>;

// "activated" once the service worker has installed; otherwise what went
// wrong, with the URLs of its list that do not fetch.
// Pages that register none get it registered here, as a page that does
// would.
std::string WaitForServiceWorker(Browser& ABrowser, bool ARegister) {
  const std::string expression = std::string(ARegister ? "navigator.serviceWorker.register('ServiceWorker.js')"
                                                       : "navigator.serviceWorker.getRegistration()") +
                                 R"JS(.then(async function (reg) {
  // Polled, not awaited on one worker: between the page's own registration
  // and the install, a registration can hold no worker for a moment.
  for (let i = 0; i < 1200; ++i) {
    if (!reg) reg = await navigator.serviceWorker.getRegistration();
    const w = reg && (reg.active || reg.waiting || reg.installing);
    if (w && w.state === "activated") return "activated";
    if (w && w.state === "redundant") break;
    await new Promise(r => setTimeout(r, 100));
  }
  if (!reg) return "not registered";
  // Say which of the worker's URLs do not fetch, when it never activates.
  const failed = [];
  const worker = await (await fetch("ServiceWorker.js")).text();
  const urls = JSON.parse(worker.slice(worker.indexOf("["), worker.indexOf("]") + 1));
  for (const url of urls) {
    try { if (!(await fetch(url)).ok) failed.push(url); } catch (e) { failed.push(url + " (" + e + ")"); }
  }
  return "not activated; failing fetches: " + failed.join(", ");
}).catch(e => "error: " + e))JS";
  const json state = ABrowser.EvaluateAsync(expression, 2 * kProgress);
  return state.is_string() ? state.get<std::string>() : "no answer in time";
}

// The cached responses: decoded path and body.
std::map<std::string, std::string> CachedFiles(Browser& ABrowser) {
  const json value = ABrowser.EvaluateAsync(R"JS(caches.open("Project1").then(async function (cache) {
  const files = {};
  for (const request of await cache.keys()) {
    const response = await cache.match(request);
    files[decodeURIComponent(new URL(request.url).pathname)] = await response.text();
  }
  return JSON.stringify(files);
}))JS",
                                            kProgress);
  std::map<std::string, std::string> files;
  if (!value.is_string()) return files;
  const json parsed = json::parse(value.get<std::string>(), nullptr, false);
  if (!parsed.is_object()) return files;
  for (const auto& [path, body] : parsed.items()) files[path] = body.get<std::string>();
  return files;
}

TEST_P(PagesInBrowser, TheFormShowsWithoutScriptErrors) {
  const Variant& v = GetParam();
  ASSERT_TRUE(FBrowser) << FBrowserError;
  MakeProject(Project(), v.OwnPage, v.SingleJS, v.WebApp);
  if (HasFatalFailure()) return;
  QStringList log;
  ASSERT_TRUE(Build(Project(), log)) << log.join(u'\n').toStdString();
  ASSERT_EQ(QFile::exists(Out() + QStringLiteral("/Unit1.js")), !v.SingleJS) << "one script per unit only in multi-file output";
  ASSERT_EQ(QFile::exists(Out() + QStringLiteral("/ServiceWorker.js")), v.WebApp);
  // The project's further files are copied by the names the project file
  // escapes.
  for (const QString& file : kOddFiles) {
    EXPECT_EQ(ReadAll(Out() + u'/' + file), file.toUtf8()) << file.toStdString() << " is not copied";
  }
  const QByteArray page = ReadAll(Out() + QStringLiteral("/Project1.html"));

  WebServer server(FEnvironment->Root(), FEnvironment->Path("webserver.log"));
  ASSERT_TRUE(server.Serving()) << server.Tail();
  const std::string base = server.Url() + "/" + v.Name + "/out-Unit1/";
  FBrowser->NewIsolatedPage();
  FBrowser->Open(base + "Project1.html");
  std::map<std::string, std::string> seen;
  EXPECT_TRUE(FBrowser->WaitForTexts(kForm, kProgress, seen))
      << "the page shows:\n" << Show(seen) << "Project1.html:\n" << page.toStdString();
  // Late errors (a script that fails after the form shows) are errors too.
  FBrowser->Pump(500ms);
  EXPECT_EQ(FBrowser->TakeErrors(), std::vector<std::string>()) << "Project1.html:\n" << page.toStdString();
  if (!v.WebApp) return;

  // The worker installs only when every URL of its list fetches.
  const QByteArray worker = ReadAll(Out() + QStringLiteral("/ServiceWorker.js"));
  ASSERT_EQ(WaitForServiceWorker(*FBrowser, v.OwnPage), "activated") << "ServiceWorker.js:\n" << worker.toStdString();
  const std::map<std::string, std::string> cached = CachedFiles(*FBrowser);
  const std::string folder = "/pages/" + std::string(v.Name) + "/out-Unit1/";
  for (const QString& file : kOddFiles) {
    const auto it = cached.find(folder + file.toStdString());
    ASSERT_NE(it, cached.end()) << file.toStdString() << " is not cached; ServiceWorker.js:\n" << worker.toStdString();
    EXPECT_EQ(it->second, file.toStdString()) << "the cache holds another file's bytes under its name";
  }
  for (const char* file : {"Project1.html", "Project1.js", "img/logo.png"}) {
    EXPECT_TRUE(cached.contains(folder + file)) << file << " is not cached";
  }

  // Offline, the worker answers from its cache: the page shows again.
  server.Stop();
  FBrowser->Open(base + "Project1.html");
  EXPECT_TRUE(FBrowser->WaitForTexts(kForm, kProgress, seen)) << "offline the page shows:\n" << Show(seen);
  FBrowser->Pump(500ms);
  std::vector<std::string> errors;
  for (std::string& error : FBrowser->TakeErrors()) {
    // The preview's poll for new builds is no file of the project: offline
    // it fails, as it should. The worker's list holds the project's files
    // and scripts, not the icons the build makes for the web app, so the
    // page's icon is not there offline (a known gap of the list).
    if (error.find("QorHotreloadVersion.json") != std::string::npos) continue;
    if (error.find("/IconResMid.png") != std::string::npos) continue;
    errors.push_back(std::move(error));
  }
  EXPECT_EQ(errors, std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(
    Variants, PagesInBrowser,
    ::testing::Values(Variant{"BuiltInMultiFile", false, false, false}, Variant{"BuiltInSingleFile", false, true, false},
                      Variant{"BuiltInMultiFileWebApp", false, false, true},
                      Variant{"BuiltInSingleFileWebApp", false, true, true},
                      Variant{"OwnPageMultiFile", true, false, false}, Variant{"OwnPageSingleFile", true, true, false},
                      Variant{"OwnPageMultiFileWebApp", true, false, true},
                      Variant{"OwnPageSingleFileWebApp", true, true, true}),
    ParamName<Variant>);

// What the service worker lists, resolved by the browser's own URL parser
// as cache.addAll does: every name comes back as itself, with nothing cut
// off as a query or fragment.
TEST(ServiceWorkerList, EncodedFileNamesResolveToTheFilesInTheBrowser) {
  Environment environment;
  std::string error;
  const std::unique_ptr<Browser> browser = StartBrowser(environment, error);
  ASSERT_TRUE(browser) << error;
  // Every ASCII character and some beyond, alone, inside a name and after a
  // folder; "/" is the folder delimiter, and "." alone names no file.
  json names = json::array();
  for (char32_t code = 1; code < 0x20000; code = code < 0x7F ? code + 1 : code * 3 + 1) {
    const QString c = QString::fromUcs4(&code, 1);
    if (c == u'/') continue;
    names.push_back((QStringLiteral("img/a") + c + QStringLiteral("b.png")).toStdString());
    if (c == u'.') continue;
    names.push_back(c.toStdString());
    names.push_back((QStringLiteral("x/") + c).toStdString());
  }
  QStringList list;
  for (const auto& name : names) list << QString::fromStdString(name.get<std::string>());
  // The list as the service worker holds it: a JavaScript array literal.
  const std::string literal = "[" + qor::web::TQorCustomUtility::GetFileListText(list).toStdString() + "]";
  const json resolved = browser->EvaluateAsync("JSON.stringify(" + literal + R"JS(.map(function (item) {
  try {
    const url = new URL(item, "http://127.0.0.1/app/");
    return url.search || url.hash ? "cut: " + url.href : decodeURIComponent(url.pathname.slice(5));
  } catch (e) {
    return String(e) + ": " + item;
  }
})))JS",
                                                kProgress);
  ASSERT_TRUE(resolved.is_string()) << "the list is no JavaScript array: " << literal;
  const json paths = json::parse(resolved.get<std::string>());
  ASSERT_EQ(paths.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(paths[i], names[i]) << "listed as " << qor::web::TQorCustomUtility::EncodeFileName(list[i]).toStdString();
  }
}


// The page in every encoding the IDE writes, in single- and multi-file
// output: the scripts are UTF-8 whatever the page's encoding, so the form's
// texts show as the form file has them.
struct EncodedPage {
  const char* Name;
  const char* Encoding;  // how the page's text is written
  bool SingleJS;
  const char* CharacterSet;  // as the browser names the encoding the page declares
};
void PrintTo(const EncodedPage& APage, std::ostream* AStream) { *AStream << APage.Name; }

using PageEncodings = BrowserSuite<EncodedPage>;

// The example's page in an encoding, its charset declared as the IDE leaves
// it: a UTF-8 page without a mark declares none, a Windows-1252 one its own,
// a UTF-16 one has its mark.
QByteArray EncodePage(const QString& APage, const std::string& AEncoding) {
  const QString meta = QStringLiteral("<meta http-equiv=\"Content-type\" content=\"text/html; charset=utf-8\" />");
  QString page = APage;
  if (page.startsWith(QChar(0xFEFF))) page.remove(0, 1);
  if (AEncoding == "utf-8 with mark") return "\xEF\xBB\xBF" + page.toUtf8();
  if (AEncoding == "utf-8") return page.replace(meta, QString()).toUtf8();
  if (AEncoding == "windows-1252") {
    return page.replace(meta, QStringLiteral("<meta charset=\"windows-1252\">")).toLatin1();
  }
  const QString text = QChar(0xFEFF) + page.replace(meta, QString());
  return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

TEST_P(PageEncodings, TheFormsTextsShowAsWritten) {
  const EncodedPage& p = GetParam();
  ASSERT_TRUE(FBrowser) << FBrowserError;
  MakeProject(Project(), true, p.SingleJS, false);
  if (HasFatalFailure()) return;
  // Texts beyond ASCII, as the IDE writes them in a form file.
  const QString form = Project() + QStringLiteral("/Unit1.dfm");
  QByteArray dfm = ReadAll(form);
  ASSERT_TRUE(dfm.contains("Caption = 'Hello'"));
  dfm.replace("Caption = 'Hello'", "Caption = 'Caf'#233' '#937' '#8364");
  dfm.replace("'Tuesday'", "'Z'#252'rich '#26481#20140");
  WriteAll(form, dfm);
  const QString page = Project() + QStringLiteral("/Project1.html");
  ASSERT_TRUE(QString::fromUtf8(ReadAll(page)).contains(QStringLiteral("Café")));
  WriteAll(page, EncodePage(QString::fromUtf8(ReadAll(page)), p.Encoding));
  QStringList log;
  ASSERT_TRUE(Build(Project(), log)) << log.join(u'\n').toStdString();

  WebServer server(FEnvironment->Root(), FEnvironment->Path("webserver.log"));
  ASSERT_TRUE(server.Serving()) << server.Tail();
  FBrowser->NewIsolatedPage();
  FBrowser->Open(server.Url() + "/" + p.Name + "/out-Unit1/Project1.html");
  const std::map<std::string, std::string> expected = {{"WebLabel1", "Café Ω €"},
                                                       {"WebListBox1", "Monday|Zürich 東京"}};
  std::map<std::string, std::string> seen;
  EXPECT_TRUE(FBrowser->WaitForTexts(expected, kProgress, seen))
      << "the page shows:\n" << Show(seen) << "Project1.html:\n" << ReadAll(Out() + QStringLiteral("/Project1.html")).toStdString();
  FBrowser->Pump(500ms);
  EXPECT_EQ(FBrowser->TakeErrors(), std::vector<std::string>());
  // The page itself is read in the encoding it declares.
  if (p.CharacterSet != nullptr) {
    EXPECT_EQ(FBrowser->Evaluate("document.characterSet"), json(p.CharacterSet));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, PageEncodings,
    ::testing::Values(EncodedPage{"Utf8MarkMultiFile", "utf-8 with mark", false, "UTF-8"},
                      EncodedPage{"Utf8MarkSingleFile", "utf-8 with mark", true, "UTF-8"},
                      EncodedPage{"Utf8MultiFile", "utf-8", false, nullptr},
                      EncodedPage{"Utf8SingleFile", "utf-8", true, nullptr},
                      EncodedPage{"Windows1252MultiFile", "windows-1252", false, "windows-1252"},
                      EncodedPage{"Windows1252SingleFile", "windows-1252", true, "windows-1252"},
                      EncodedPage{"Utf16MultiFile", "utf-16", false, "UTF-16LE"},
                      EncodedPage{"Utf16SingleFile", "utf-16", true, "UTF-16LE"}),
    ParamName<EncodedPage>);

// The project's script element is the one a browser runs and that loads the
// project's script, however it is written: for every spelling the page is
// shown in Chromium as written and after the build's scripts were inserted.
// What the browser ran decides whether the element counts; once replaced,
// the browser must run the build's scripts from the project script's
// folder, in order, each once.
TEST(ProjectScriptElement, IsTheOneTheBrowserRunsAndTheInsertedScriptsRun) {
  Environment environment;
  std::string error;
  const std::unique_ptr<Browser> browser = StartBrowser(environment, error);
  ASSERT_TRUE(browser) << error;
  WebServer server(environment.Root(), environment.Path("webserver.log"));
  ASSERT_TRUE(server.Serving()) << server.Tail();
  struct Case {
    const char* Head;
    const char* Body = "";
    // The type names text/javascript: taken even where a browser would
    // not run the element.
    bool NamesTextJavaScript = false;
  } cases[] = {
      {R"(<script type="text/javascript" src="Project1.js"></script>)"},
      {R"(<script src="Project1.js"></script>)"},
      {R"(<script type="" src="Project1.js"></script>)"},
      {R"(<script type=" " src="Project1.js"></script>)"},
      {R"(<script type="application/javascript" src="Project1.js"></script>)"},
      {R"(<script type=" TEXT/ECMASCRIPT " src="Project1.js"></script>)"},
      {R"(<script type="text/x-javascript" src="Project1.js"></script>)"},
      {R"(<script type="text/javascript; charset=utf-8" src="Project1.js"></script>)", "", true},
      {R"(<script type="module" src="Project1.js"></script>)"},
      {R"(<script type="text/plain" src="Project1.js"></script>)"},
      {R"(<script language="JavaScript" src="Project1.js"></script>)"},
      {R"(<script language="vbscript" src="Project1.js"></script>)"},
      {R"(<script type="text/javascript" language="vbscript" src="Project1.js"></script>)"},
      {R"(<script nomodule src="Project1.js"></script>)"},
      {R"(<script for="window" event="onload" src="Project1.js"></script>)"},
      {R"(<script for="button" event="onclick" src="Project1.js"></script>)"},
      {R"(<script src="./Project1.js"></script>)"},
      {R"(<script src="Project1.js?v=1"></script>)"},
      {R"(<script src=" Project1.js#top "></script>)"},
      {R"(<script src="sub/../Project1.js"></script>)"},
      {R"(<script src="sub\..\Project1.js"></script>)"},
      {R"(<script src="Project%31.js"></script>)"},
      {R"(<script src="sub/Project1.js"></script>)"},
      {R"(<script src="/Project1.js"></script>)"},
      {R"(<base href="sub/"><script src="Project1.js"></script>)"},
      {R"(<base href="sub/"><script src="../Project1.js"></script>)"},
      {R"(<script src="Project1.js" defer></script><base href="sub/">)"},
      {R"(<noscript><script src="Project1.js"></script></noscript>)"},
      {R"(<noscript>No scripts here!</noscript><script src="Project1.js"></script>)"},
      {R"(<noscript><script></noscript><script src="Project1.js"></script>)"},
      {R"(<template><script src="Project1.js"></script></template>)"},
      {R"(<!-- <script src="Project1.js"></script> -->)"},
      {"", R"(<div><p><script src="Project1.js"></script></p></div>)"},
      {"", R"(<noscript><script src="Project1.js"></script></noscript>)"},
      {"", R"(<table><tr><td><script src="Project1.js"></script></td></tr></table>)"},
  };
  // Each script says who ran it; the project's also whether as a classic
  // script (a module has no this).
  const QString root = environment.Path("spellings");
  const auto script = [](const QString& AName) {
    return "(window.ran = window.ran || []).push(\"" + AName.toUtf8() + "\" + (this === window ? \"\" : \" as module\"));";
  };
  for (const char* name : {"rtl", "qor", "Project1", "system", "Unit1"}) {
    WriteAll(root + u'/' + QString::fromLatin1(name) + QStringLiteral(".js"), script(QString::fromLatin1(name)));
    WriteAll(root + QStringLiteral("/sub/") + QString::fromLatin1(name) + QStringLiteral(".js"),
             script(QStringLiteral("sub/") + QString::fromLatin1(name)));
  }
  // What the page ran, once it has loaded.
  int opened = 0;
  const auto run = [&](const QByteArray& APage) {
    WriteAll(root + QStringLiteral("/index.html"), APage);
    const std::string query = "?" + std::to_string(++opened);
    browser->Open(server.Url() + "/spellings/index.html" + query);
    json ran;
    WaitFor(
        [&] {
          ran = browser->Evaluate("location.search === '" + query +
                                  "' && document.readyState === 'complete' ? JSON.stringify(window.ran || []) : null");
          return ran.is_string();
        },
        kProgress);
    return ran.is_string() ? json::parse(ran.get<std::string>()) : json("the page did not load");
  };
  const json inOrder = {"rtl", "qor", "Project1", "system", "Unit1"};
  for (const Case& c : cases) {
    const QByteArray page = QByteArray("<!DOCTYPE html><html><head><title>t</title>") + c.Head + "</head><body>" +
                            c.Body + "</body></html>";
    SCOPED_TRACE(page.toStdString());
    const json ran = run(page);
    ASSERT_TRUE(ran.is_array()) << ran;
    const bool runsIt = std::find(ran.begin(), ran.end(), json("Project1")) != ran.end();
    qor::webpp::TQorFileNameStream stream{page, root + QStringLiteral("/index.html")};
    QStringList units{"Unit1.js", "system.js", "Project1.js", "qor.js", "rtl.js"};
    qor::web::TQorWebCustomPas2JS::InsertScripts(stream, units, QStringLiteral("Project1.dpr"));
    const QByteArray written = ReadAll(root + QStringLiteral("/index.html"));
    const bool taken = written != page;
    EXPECT_EQ(taken, runsIt || c.NamesTextJavaScript) << "the browser ran " << ran;
    if (!taken) continue;
    EXPECT_EQ(run(written), inOrder) << written.toStdString();
  }
}

}  // namespace
}  // namespace browsertest
