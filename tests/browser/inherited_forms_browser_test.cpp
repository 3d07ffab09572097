// Inherited forms and frames as real projects hold them, in headless
// Chromium: a form that inherits a form that inherits a form, changing and
// moving what its ancestors hold (captions, a parent, list items,
// collection items, a picture, event handlers) and adding its own; an
// inline frame in a panel with changed components, components added inside
// it and a frame inside the frame changed too; a frame that the ancestor
// holds, changed by each generation and added to; and an ancestor whose
// unit writes its own inherited call. Built by the live preview and by the
// full build of the example project, served by QorWebServer; every
// component must show its text under its parent, and no script error may be
// logged.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <chrono>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "compiler/browser_enum.h"
#include "compiler/work.h"
#include "harness.h"
#include "livepreview/pk_work.h"
#include "tests/common/files.h"

namespace browsertest {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testutil::ReadAll;
using testutil::WriteAll;

// Every component of the page by name: its text (a caption, a list's items
// or a grid's column titles joined by "|", an image's picture, "" for a
// panel or a frame), " in " and the component it shows in.
const char* const kReadTree = R"JS((() => {
  const tree = {};
  for (const el of document.querySelectorAll("[data-name]")) {
    const parent = el.parentElement ? el.parentElement.closest("[data-name]") : null;
    let text;
    if (el.tagName === "SELECT") text = [...el.options].map(o => o.textContent).join("|");
    else if (el.tagName === "IMG") text = el.getAttribute("src") + (el.complete && el.naturalWidth > 0 ? "" : " (not loaded)");
    else if (el.tagName === "DIV") text = [...el.children].filter(c => !c.hasAttribute("data-name")).map(c => c.textContent).join("|");
    else text = el.textContent;
    tree[el.getAttribute("data-name")] = text + " in " + (parent ? parent.getAttribute("data-name") : "");
  }
  return JSON.stringify(tree);
})())JS";

// A picture as form files hold it: the class name, then the file.
QString PictureData(const QByteArray& APng) {
  // The ten bytes of "\x09TPngImage" go before the PNG's own bytes, and the whole is written as
  // upper-case hex. Each row holds 32 bytes, so 64 hex digits. For example, a 100-byte PNG gives
  // 110 bytes, which make rows starting at 0, 32, 64 and 96; the last row holds 14 bytes, so 28
  // digits.
  const QByteArray data = QByteArray("\x09TPngImage") + APng;
  // The value opens with a brace, and each row starts on a line of its own indented by six spaces,
  // in the way the property lines of the form files below are nested.
  QString text = QStringLiteral("{");
  for (qsizetype i = 0; i < data.size(); i += 32)
    text += QStringLiteral("\r\n      ") + QString::fromLatin1(data.mid(i, 32).toHex().toUpper());
  // The closing brace follows the last row on the same line, with no line break before it.
  return text + u'}';
}

// Turns each line feed into a carriage return and line feed, then encodes the text as UTF-8 for
// the project's files.
QByteArray Crlf(const QString& AText) {
  // The input is copied first because QString::replace changes the string it is called on, and
  // AText is const.
  return QString(AText).replace(QStringLiteral("\n"), QStringLiteral("\r\n")).toUtf8();
}

// The example project with three generations of forms and two frames in
// place of its form.
void MakeProject(const QString& AProject) {
  // Copies the fixture project first, so that img/logo.png exists for the line below; every write
  // after this replaces or adds a unit in the copy.
  testutil::CopyTree(QStringLiteral(QOR_FIXTURES_DIR "/livepreview/Project1"), AProject);
  // The same picture text is used twice: once as the base form's picture and once as the one the
  // top form replaces it with.
  const QString picture = PictureData(ReadAll(AProject + QStringLiteral("/img/logo.png")));
  // Each file is written under the project folder with CRLF line ends.
  const auto write = [&](const char* AName, const QString& AText) {
    WriteAll(AProject + u'/' + QString::fromLatin1(AName), Crlf(AText));
  };
  // Only TopForm is created at start. The base, middle and frame units are listed but create no
  // forms of their own, so the page holds just the top form's tree, which is what Expected lists.
  write("Project1.dpr",
        QStringLiteral("program Project1;\n\nuses\n  Vcl.Forms,\n  UBase in 'UBase.pas' {BaseForm},\n"
                       "  UMiddle in 'UMiddle.pas' {MiddleForm},\n  UTop in 'UTop.pas' {TopForm},\n"
                       "  UFrame1 in 'UFrame1.pas' {Frame1: TFrame},\n  UFrame2 in 'UFrame2.pas' {Frame2: TFrame},\n"
                       "  UFrame3 in 'UFrame3.pas' {Frame3: TFrame};\n\n"
                       "{$R *.res}\n\nbegin\n  Application.Initialize;\n"
                       "  Application.CreateForm(TTopForm, TopForm);\n  Application.Run;\nend.\n"));
  // Shared by every unit and left without its closing semicolon: each unit appends the units of
  // its own ancestors or frames and then the ";".
  const QString uses = QStringLiteral("uses\n  System.SysUtils, System.Classes, Vcl.Controls, Vcl.Forms, "
                                      "Vcl.StdCtrls, Vcl.ExtCtrls");
  // The ancestor of all: its unit calls the inherited method itself and
  // changes a caption after it, which the full build keeps and the preview
  // leaves out with the rest of the unit's code.
  write("UBase.pas", QStringLiteral("unit UBase;\n\ninterface\n\n") + uses +
                         QStringLiteral(", UFrame3;\n\ntype\n  TBaseForm = class(TWebForm)\n    Panel1: TWebPanel;\n"
                                        "    Label1: TWebLabel;\n    Label2: TWebLabel;\n    List1: TWebListBox;\n"
                                        "    Grid1: TWebGrid;\n    Image1: TWebImageControl;\n    BaseOnly: TWebLabel;\n"
                                        "    BaseFrame: TFrame3;\n"
                                        "  protected\n    procedure LoadDFMValues; override;\n  end;\n\nvar\n"
                                        "  BaseForm: TBaseForm;\n\nimplementation\n\n{$R *.dfm}\n\n"
                                        "procedure TBaseForm.LoadDFMValues;\nbegin\n  inherited;\n"
                                        "  BaseOnly.Caption := BaseOnly.Caption + ' and code';\nend;\n\nend.\n"));
  // The ancestor nests Label1 and Label2 in Panel1 and holds BaseFrame, whose Frame3Other caption
  // it changes. The picture text is spliced into the middle of the string.
  write("UBase.dfm",
        QStringLiteral("object BaseForm: TBaseForm\n  Left = 0\n  Top = 0\n  Width = 640\n  Height = 480\n"
                       "  Caption = 'Base'\n  object Panel1: TWebPanel\n    Left = 8\n    Top = 8\n    Width = 300\n"
                       "    Height = 100\n    object Label1: TWebLabel\n      Left = 4\n      Top = 4\n"
                       "      Caption = 'base label'\n    end\n    object Label2: TWebLabel\n      Left = 4\n"
                       "      Top = 30\n      Caption = 'moves'\n    end\n  end\n  object List1: TWebListBox\n"
                       "    Left = 8\n    Top = 120\n    Items.Strings = (\n      'base a'\n      'base b')\n  end\n"
                       "  object Grid1: TWebGrid\n    Left = 8\n    Top = 200\n    Columns = <\n      item\n"
                       "        Title = 'base col'\n      end>\n  end\n  object Image1: TWebImageControl\n"
                       "    Left = 8\n    Top = 260\n    Picture.Data = ") +
            picture +
            QStringLiteral("\n  end\n  object BaseOnly: TWebLabel\n    Left = 320\n    Top = 8\n"
                           "    Caption = 'base only'\n  end\n  inline BaseFrame: TFrame3\n    Left = 320\n"
                           "    Top = 240\n    inherited Frame3Other: TWebLabel\n      Caption = 'frame 3 other, base'\n"
                           "    end\n  end\nend\n"));
  // The middle form only adds MiddleLabel; what it changes lives in its .dfm below.
  write("UMiddle.pas", QStringLiteral("unit UMiddle;\n\ninterface\n\n") + uses +
                           QStringLiteral(", UBase;\n\ntype\n  TMiddleForm = class(TBaseForm)\n"
                                          "    MiddleLabel: TWebLabel;\n  end;\n\nvar\n  MiddleForm: TMiddleForm;\n\n"
                                          "implementation\n\n{$R *.dfm}\n\nend.\n"));
  // A component its ancestor nests in a panel, changed.
  write("UMiddle.dfm",
        QStringLiteral("inherited MiddleForm: TMiddleForm\n  Caption = 'Middle'\n  inherited Panel1: TWebPanel\n"
                       "    inherited Label1: TWebLabel\n      Caption = 'middle label'\n    end\n  end\n"
                       "  inherited BaseFrame: TFrame3\n    inherited Frame3Label: TWebLabel\n"
                       "      Caption = 'frame 3 label, middle'\n    end\n  end\n"
                       "  object MiddleLabel: TWebLabel\n    Left = 320\n    Top = 40\n    Caption = 'middle own'\n"
                       "  end\nend\n"));
  // LabelClick is assigned in UTop.dfm to MiddleLabel and Frame3Label. The test never clicks, so
  // the expected captions stay as the form file sets them.
  write("UTop.pas", QStringLiteral("unit UTop;\n\ninterface\n\n") + uses +
                        QStringLiteral(", UMiddle, UFrame1;\n\ntype\n  TTopForm = class(TMiddleForm)\n"
                                       "    TopInPanel: TWebLabel;\n    Panel2: TWebPanel;\n    Frame1: TFrame1;\n"
                                       "    FrameNew: TWebLabel;\n    FrameNewPanel: TWebPanel;\n"
                                       "    FrameNewDeep: TWebLabel;\n    TopInBaseFrame: TWebLabel;\n"
                                       "    procedure LabelClick(Sender: TObject);\n  end;\n\nvar\n"
                                       "  TopForm: TTopForm;\n\nimplementation\n\n{$R *.dfm}\n\n"
                                       "procedure TTopForm.LabelClick(Sender: TObject);\nbegin\n"
                                       "  TWebLabel(Sender).Caption := 'clicked';\nend;\n\nend.\n"));
  // Added to an inherited panel; items, columns and the picture replaced;
  // a component moved to a panel of its own; the frame's components
  // changed and added to, inside and beside its panel.
  write("UTop.dfm",
        QStringLiteral("inherited TopForm: TTopForm\n  Caption = 'Top'\n  inherited Panel1: TWebPanel\n"
                       "    object TopInPanel: TWebLabel\n      Left = 150\n      Top = 4\n"
                       "      Caption = 'top in panel'\n    end\n  end\n  inherited List1: TWebListBox\n"
                       "    Items.Strings = (\n      'top x'\n      'top y'\n      'top z')\n  end\n"
                       "  inherited Grid1: TWebGrid\n    Columns = <\n      item\n        Title = 'top col 1'\n"
                       "      end\n      item\n        Title = 'top col 2'\n      end>\n  end\n"
                       "  inherited Image1: TWebImageControl\n    Picture.Data = ") +
            picture +
            QStringLiteral("\n  end\n  object Panel2: TWebPanel\n    Left = 320\n    Top = 120\n    Width = 300\n"
                           "    Height = 100\n    inherited Label2: TWebLabel\n      Caption = 'moved'\n    end\n"
                           "  inline Frame1: TFrame1\n    Left = 8\n    Top = 300\n"
                           "    inherited FrameLabel: TWebLabel\n      Caption = 'frame label, top'\n    end\n"
                           "    inherited FramePanel: TWebPanel\n      inherited FrameInner: TWebLabel\n"
                           "        Caption = 'frame inner, top'\n      end\n      object FrameNew: TWebLabel\n"
                           "        Left = 100\n        Caption = 'frame new'\n      end\n    end\n"
                           "    object FrameNewPanel: TWebPanel\n      Left = 150\n"
                           "      object FrameNewDeep: TWebLabel\n        Caption = 'frame new deep'\n      end\n"
                           "    end\n    inherited SubFrame: TFrame2\n      inherited Frame2Other: TWebLabel\n"
                           "        Caption = 'frame 2 other, top'\n      end\n    end\n  end\n  end\n"
                           "  inherited MiddleLabel: TWebLabel\n    Caption = 'middle own, top'\n"
                           "    OnClick = LabelClick\n  end\n"
                           "  inherited BaseFrame: TFrame3\n    inherited Frame3Label: TWebLabel\n"
                           "      Caption = 'frame 3 label, top'\n      OnClick = LabelClick\n    end\n    object TopInBaseFrame: TWebLabel\n"
                           "      Left = 100\n      Top = 20\n      Caption = 'top in base frame'\n    end\n  end\nend\n"));
  // TFrame1 holds a TFrame2 as SubFrame, so its unit uses UFrame2.
  write("UFrame1.pas", QStringLiteral("unit UFrame1;\n\ninterface\n\n") + uses +
                           QStringLiteral(", UFrame2;\n\ntype\n  TFrame1 = class(TWebFrame)\n"
                                          "    FrameLabel: TWebLabel;\n    FramePanel: TWebPanel;\n"
                                          "    FrameInner: TWebLabel;\n    SubFrame: TFrame2;\n  end;\n\n"
                                          "implementation\n\n{$R *.dfm}\n\nend.\n"));
  // SubFrame changes only Frame2Label here, and UTop.dfm changes only Frame2Other. Expected
  // therefore shows one caption from each layer.
  write("UFrame1.dfm",
        QStringLiteral("object Frame1: TFrame1\n  Width = 300\n  Height = 150\n  object FrameLabel: TWebLabel\n"
                       "    Caption = 'frame label'\n  end\n  object FramePanel: TWebPanel\n    Top = 20\n"
                       "    object FrameInner: TWebLabel\n      Caption = 'frame inner'\n    end\n  end\n"
                       "  inline SubFrame: TFrame2\n    Top = 80\n    inherited Frame2Label: TWebLabel\n"
                       "      Caption = 'frame 2 label, frame 1'\n    end\n  end\nend\n"));
  // The second-level frame, changed by both UFrame1.dfm and UTop.dfm.
  write("UFrame2.pas", QStringLiteral("unit UFrame2;\n\ninterface\n\n") + uses +
                           QStringLiteral(";\n\ntype\n  TFrame2 = class(TWebFrame)\n    Frame2Label: TWebLabel;\n"
                                          "    Frame2Other: TWebLabel;\n  end;\n\nimplementation\n\n"
                                          "{$R *.dfm}\n\nend.\n"));
  // These captions are never seen unchanged on the page, because every one is overridden further
  // down.
  write("UFrame2.dfm",
        QStringLiteral("object Frame2: TFrame2\n  Width = 200\n  Height = 40\n  object Frame2Label: TWebLabel\n"
                       "    Caption = 'frame 2 label'\n  end\n  object Frame2Other: TWebLabel\n    Left = 100\n"
                       "    Caption = 'frame 2 other'\n  end\nend\n"));
  // The frame the ancestor itself holds; UBase names this unit in its uses clause.
  write("UFrame3.pas", QStringLiteral("unit UFrame3;\n\ninterface\n\n") + uses +
                           QStringLiteral(";\n\ntype\n  TFrame3 = class(TWebFrame)\n    Frame3Label: TWebLabel;\n"
                                          "    Frame3Other: TWebLabel;\n  end;\n\nimplementation\n\n"
                                          "{$R *.dfm}\n\nend.\n"));
  // Frame3Other keeps "frame 3 other, base" through all generations because only UBase.dfm changes
  // it.
  write("UFrame3.dfm",
        QStringLiteral("object Frame3: TFrame3\n  Width = 200\n  Height = 40\n  object Frame3Label: TWebLabel\n"
                       "    Caption = 'frame 3 label'\n  end\n  object Frame3Other: TWebLabel\n    Left = 100\n"
                       "    Caption = 'frame 3 other'\n  end\nend\n"));
}

// What the top form shows, by component: its text and where it shows.
std::map<std::string, std::string> Expected(const char* ABaseOnly) {
  // Each entry is the last caption set along the chain, then the parent. For example, Label1 reads
  // "base label", then the middle form's "middle label", and the top form leaves it, so it shows
  // as "middle label in Panel1". Label2 shows under Panel2 with its caption changed to "moved".
  // The image must load, since kReadTree would otherwise add " (not loaded)".
  return {
      {"TopForm", "Top in "},
      {"Panel1", " in TopForm"},
      {"Label1", "middle label in Panel1"},
      {"Label2", "moved in Panel2"},
      {"TopInPanel", "top in panel in Panel1"},
      {"List1", "top x|top y|top z in TopForm"},
      {"Grid1", "top col 1|top col 2 in TopForm"},
      {"Image1", "UTop.Image1.Picture.png in TopForm"},
      {"BaseOnly", std::string(ABaseOnly) + " in TopForm"},
      {"MiddleLabel", "middle own, top in TopForm"},
      {"Panel2", " in TopForm"},
      {"Frame1", " in Panel2"},
      {"FrameLabel", "frame label, top in Frame1"},
      {"FramePanel", " in Frame1"},
      {"FrameInner", "frame inner, top in FramePanel"},
      {"FrameNew", "frame new in FramePanel"},
      {"FrameNewPanel", " in Frame1"},
      {"FrameNewDeep", "frame new deep in FrameNewPanel"},
      {"SubFrame", " in Frame1"},
      {"Frame2Label", "frame 2 label, frame 1 in SubFrame"},
      {"Frame2Other", "frame 2 other, top in SubFrame"},
      {"BaseFrame", " in TopForm"},
      {"Frame3Label", "frame 3 label, top in BaseFrame"},
      {"Frame3Other", "frame 3 other, base in BaseFrame"},
      {"TopInBaseFrame", "top in base frame in BaseFrame"},
  };
}

// One case of the suite, which picks the build, the folder it writes to and the caption the page
// must end with.
struct Build {
  // Doubles as the project folder under the environment root and as the test's name suffix;
  // "preview" chooses the live preview in RunBuild.
  const char* Name;
  // Relative to the project folder; Project1.html must exist there after the build.
  const char* Out;       // the output folder in the project
  // "base only" for the preview and "base only and code" for the full build, as UBase.pas's
  // LoadDFMValues appends " and code".
  const char* BaseOnly;  // the caption the ancestor's own code leaves
};
// Lets gtest print a case by its name alone in failure messages.
void PrintTo(const Build& ABuild, std::ostream* AStream) { *AStream << ABuild.Name; }

// Each case builds its own copy of the project with one build, serves it and reads the page in one
// browser shared by the suite.
class InheritedFormsInBrowser : public ::testing::TestWithParam<Build> {
 protected:
  // Runs once for both cases. The environment's library paths are the rtl and formlib fixtures,
  // separated by ";".
  static void SetUpTestSuite() {
    // The environment's root holds each case's project and is served whole by the WebServer in the
    // test.
    FEnvironment = std::make_unique<Environment>(QStringLiteral(QOR_FIXTURES_DIR "/rtl;" QOR_FIXTURES_DIR "/formlib"));
    // A browser that fails to start leaves FBrowser empty and the reason in FBrowserError, which
    // each case then reports at its first assertion.
    FBrowser = StartBrowser(*FEnvironment, FBrowserError);
  }
  // The browser is released before the environment it was started with, in reverse of their
  // creation.
  static void TearDownTestSuite() {
    FBrowser.reset();
    FEnvironment.reset();
  }
  // A separate folder per build, so the preview and the full build never read each other's output.
  QString Project() const { return FEnvironment->Root() + u'/' + QString::fromLatin1(GetParam().Name); }

  // The build the case names; its log.
  bool RunBuild(QStringList& ALog) const {
    // Every line the build logs is collected into ALog, so a failing assertion can print it.
    const auto log = [&](const QString& ALine) { ALog << ALine; };
    // Only the "preview" case takes this branch; any other name runs the full build.
    if (QString::fromLatin1(GetParam().Name) == QLatin1String("preview")) {
      // The file and content dictionaries are passed in empty.
      qor::pk::TQorPkFileDict files;
      qor::pk::TQorPkContentDict contents;
      // The preview is run with tbnNull as its browser value.
      qor::web::TQorBrowserEnum browser = qor::web::TQorBrowserEnum::tbnNull;
      // The live preview of UTop, reached through the program file; its output goes to Build::Out
      // ("out-UTop").
      return qor::pk::TQorPkWork::Class.Execute(Project() + QStringLiteral("/Project1.dpr"), QStringLiteral("UTop"),
                                                false, files, contents, browser, log, {});
    }
    // The full build starts from the .dproj, with parsing of it turned on, and writes to "out".
    qor::web::TQorWorkParams params;
    params.AProjectFile = Project() + QStringLiteral("/Project1.dproj");
    params.AParseDprojFile = true;
    // The full build is also given UTop, the unit the preview case names.
    params.AUnit = QStringLiteral("UTop");
    params.ALog = log;
    return qor::web::TQorWebCustomWork::Class.Execute(params);
  }

  // Static inline, so that the environment and browser outlive each case and both cases reuse
  // them.
  static inline std::unique_ptr<Environment> FEnvironment;
  static inline std::unique_ptr<Browser> FBrowser;
  // Empty unless StartBrowser reports a failure.
  static inline std::string FBrowserError;
};

TEST_P(InheritedFormsInBrowser, EveryComponentShowsItsTextUnderItsParent) {
  const Build& b = GetParam();
  // Stops at once if the suite's browser never started, with the reason as the message.
  ASSERT_TRUE(FBrowser) << FBrowserError;
  // Writes the project fresh each run into the case's own folder.
  MakeProject(Project());
  QStringList log;
  // The build's log is the message, so a failed build shows why.
  ASSERT_TRUE(RunBuild(log)) << log.join(u'\n').toStdString();
  const QString out = Project() + u'/' + QString::fromLatin1(b.Out);
  // A build that returns true but writes no page still fails, again with its log.
  ASSERT_TRUE(QFile::exists(out + QStringLiteral("/Project1.html"))) << log.join(u'\n').toStdString();

  // Serves the whole environment root, so the page is reached by its path relative to that root.
  WebServer server(FEnvironment->Root(), FEnvironment->Path("webserver.log"));
  // The server's log tail explains a server that failed to start.
  ASSERT_TRUE(server.Serving()) << server.Tail();
  // A fresh isolated page, so nothing from the other case's page carries over.
  FBrowser->NewIsolatedPage();
  // The URL path is the output folder relative to the served root, followed by the page's name.
  FBrowser->Open(server.Url() + "/" + QDir(FEnvironment->Root()).relativeFilePath(out).toStdString() +
                 "/Project1.html");
  const std::map<std::string, std::string> expected = Expected(b.BaseOnly);
  std::map<std::string, std::string> seen;
  // Runs kReadTree in the page with the expected tree and kProgress, and leaves the tree it read
  // in seen; the comparison below is what decides the case.
  FBrowser->WaitForObject(kReadTree, expected, kProgress, seen);
  // On a mismatch the whole tree read is printed, so a missing or misplaced component shows in
  // context.
  EXPECT_EQ(seen, expected) << "the page shows:\n" << Show(seen);
  // Late errors (a script that fails after the form shows) are errors too.
  FBrowser->Pump(300ms);
  // Any script error logged while the page loaded or during the pump fails the case.
  EXPECT_EQ(FBrowser->TakeErrors(), std::vector<std::string>());
}

// Two cases, named "preview" and "full" after Build::Name. Each pairs its output folder with the
// BaseOnly caption it must show.
INSTANTIATE_TEST_SUITE_P(Builds, InheritedFormsInBrowser,
                         ::testing::Values(Build{"preview", "out-UTop", "base only"},
                                           Build{"full", "out", "base only and code"}),
                         [](const ::testing::TestParamInfo<Build>& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
}  // namespace browsertest
