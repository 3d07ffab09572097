// Forms whose values name objects of other units, as real projects hold
// them, in headless Chromium: data-aware labels linked to a data module's
// data source (by the module's name and by its unit's), to a data source of
// the form that has the module's component's name (by its own name and
// through its unit and the form's name), and to one of a unit
// found only on the library path that makes its module at start; a button
// linked to another form's action, the two form units using each other in
// their implementation parts; and an inherited form whose ancestor holds
// such links. Built by the live preview of each form and by the full build,
// also with the linked form's implementation part one conditional and with
// the linked form created before the forms it names (the full build says
// so), served by QorWebServer: every component must show its value under
// its parent, and no script error may be logged. And the preview's rebuilds of
// such a form after a change of the data module alone.
#include <gmock/gmock.h>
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
#include "livepreview/pk_work_cache.h"
#include "tests/common/files.h"

namespace browsertest {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Every component of the page by name: its text (a form's caption), " in "
// and the component it shows in.
const char* const kReadTree = R"JS((() => {
  const tree = {};
  for (const el of document.querySelectorAll("[data-name]")) {
    const parent = el.parentElement ? el.parentElement.closest("[data-name]") : null;
    const caption = el.querySelector(":scope > .caption");
    const text = caption ? caption.textContent : el.textContent;
    tree[el.getAttribute("data-name")] = text + " in " + (parent ? parent.getAttribute("data-name") : "");
  }
  return JSON.stringify(tree);
})())JS";

using Tree = std::map<std::string, std::string>;

// What each form shows where every object its values name exists (the full
// build, which creates the data module and the main form first).
const Tree kMainForm = {{"MainForm", "Main in "}, {"MainLabel", "main label in MainForm"}};
const Tree kLinkedForm = {
    {"LinkedForm", "Linked in "},
    {"ModuleLabel", "DataModule2.DataSource1:Name in LinkedForm"},
    {"QualifiedLabel", "DataModule2.DataSource1:Name in LinkedForm"},
    {"OwnSourceLabel", "LinkedForm.DataSource1:Name in LinkedForm"},
    {"UnitSourceLabel", "LinkedForm.DataSource1:Name in LinkedForm"},
    {"SharedLabel", "SharedModule.SharedSource:Name in LinkedForm"},
    {"SaveButton", "Save in LinkedForm"},
    {"OwnLabel", "own in LinkedForm"},
};
const Tree kInheritedForm = {
    {"InheritedForm", "Inherited in "},
    {"BaseLabel", "DataModule2.DataSource1:Total in InheritedForm"},
    {"BaseButton", "Save in InheritedForm"},
    {"InheritedLabel", "inherited own in InheritedForm"},
};

Tree Merged(std::initializer_list<Tree> ATrees) {
  Tree result;
  for (const Tree& tree : ATrees) result.insert(tree.begin(), tree.end());
  return result;
}

// The same form where only the form itself is created yet (its preview, or
// a program that creates it first): a value that names the data module or
// the main form, neither of which exists, links nothing; what the library
// unit made at start is there.
Tree Alone(Tree ATree) {
  for (const char* name : {"ModuleLabel", "QualifiedLabel", "BaseLabel"}) {
    if (ATree.count(name) != 0) ATree[name] = ATree[name].substr(ATree[name].find(" in "));
  }
  for (const char* name : {"SaveButton", "BaseButton"}) {
    if (ATree.count(name) != 0) ATree[name] = ATree[name].substr(ATree[name].find(" in "));
  }
  return ATree;
}

struct Build {
  const char* Name;
  const char* Unit;  // the form unit previewed; none for the full build
  const char* Out;   // the output folder in the project
  void (*Change)(const QString& AProject) = nullptr;  // of the project's files
};
void PrintTo(const Build& ABuild, std::ostream* AStream) { *AStream << ABuild.Name; }

// A text of a project file replaced, as a developer edits it.
void Replace(const QString& AFile, const char* AFrom, const char* ATo) {
  QByteArray text = testutil::ReadAll(AFile);
  ASSERT_TRUE(text.contains(AFrom)) << AFile.toStdString();
  testutil::WriteAll(AFile, text.replace(AFrom, ATo));
}

// The linked form's implementation part as one conditional that holds its
// uses clause, a directive commented out, an event handler and the other
// branch's clause.
void ConditionalImplementation(const QString& AProject) {
  Replace(AProject + QStringLiteral("/ULinked.pas"), "    OwnLabel: TWebLabel;\n",
          "    OwnLabel: TWebLabel;\n    procedure SaveButtonClick(Sender: TObject);\n");
  Replace(AProject + QStringLiteral("/ULinked.pas"),
          "uses\n  UData,\n  {$IFDEF PAS2JS}\n  SharedData,\n  {$ELSE}\n  WindowsOnly,\n  {$ENDIF}\n  UMain;\n\n"
          "{$R *.dfm}\n\nend.\n",
          "{$IFDEF PAS2JS}\nuses\n  UData, SharedData, UMain;\n(* {$IFDEF DESKTOP} and its own clause *)\n\n{$R *.dfm}\n\n"
          "procedure TLinkedForm.SaveButtonClick(Sender: TObject);\nbegin\n  OwnLabel.Caption := 'clicked';\nend;\n"
          "{$ELSE}\nuses\n  UData, WindowsOnly, UMain;\n\n{$R *.dfm}\n{$ENDIF}\n\nend.\n");
  Replace(AProject + QStringLiteral("/ULinked.dfm"), "    Action = MainForm.actSave\n",
          "    Action = MainForm.actSave\n    OnClick = SaveButtonClick\n");
}

// The linked form created before the data module and the main form whose
// objects it names.
void LinkedFormFirst(const QString& AProject) {
  Replace(AProject + QStringLiteral("/Project1.dpr"), "  Application.CreateForm(TLinkedForm, LinkedForm);\n", "");
  Replace(AProject + QStringLiteral("/Project1.dpr"), "  Application.CreateForm(TDataModule2, DataModule2);\n",
          "  Application.CreateForm(TLinkedForm, LinkedForm);\n  Application.CreateForm(TDataModule2, DataModule2);\n");
}

// What the full build says of a form created before those its values name.
const char* const kLinkedFormFirst =
    "ULinked.dfm (7, 5) Warning: LinkedForm is created before DataModule2 and MainForm, so its values that name "
    "objects of DataModule2 or MainForm are not set: ModuleLabel.DataSource = DataModule2.DataSource1, "
    "QualifiedLabel.DataSource = UData.DataModule2.DataSource1, SaveButton.Action = MainForm.actSave. Create "
    "DataModule2 and MainForm before LinkedForm to set them.";

const QString kLibraryPaths =
    QStringLiteral(QOR_FIXTURES_DIR "/rtl;" QOR_FIXTURES_DIR "/formlib;" QOR_FIXTURES_DIR "/linkedlib");

// The example project's options and page, with the units of the fixture.
void MakeProject(const QString& AProject) {
  const QString example = QStringLiteral(QOR_FIXTURES_DIR "/livepreview/Project1/");
  testutil::CopyTree(QStringLiteral(QOR_FIXTURES_DIR "/linkedforms"), AProject);
  for (const char* file : {"Project1.dproj", "Project1.html", "Project1.res"})
    ASSERT_TRUE(QFile::copy(example + QString::fromLatin1(file), AProject + u'/' + QString::fromLatin1(file)));
}

class LinkedFormsInBrowser : public ::testing::TestWithParam<Build> {
 protected:
  static void SetUpTestSuite() {
    FEnvironment = std::make_unique<Environment>(kLibraryPaths);
    FBrowser = StartBrowser(*FEnvironment, FBrowserError);
  }
  static void TearDownTestSuite() {
    FBrowser.reset();
    FEnvironment.reset();
  }
  QString Project() const { return FEnvironment->Root() + u'/' + QString::fromLatin1(GetParam().Name); }

  bool RunBuild(QStringList& ALog) const {
    const auto log = [&](const QString& ALine) { ALog << ALine; };
    if (GetParam().Unit != nullptr) {
      qor::pk::TQorPkFileDict files;
      qor::pk::TQorPkContentDict contents;
      qor::web::TQorBrowserEnum browser = qor::web::TQorBrowserEnum::tbnNull;
      return qor::pk::TQorPkWork::Class.Execute(Project() + QStringLiteral("/Project1.dpr"),
                                                QString::fromLatin1(GetParam().Unit), false, files, contents, browser,
                                                log, {});
    }
    qor::web::TQorWorkParams params;
    params.AProjectFile = Project() + QStringLiteral("/Project1.dproj");
    params.AParseDprojFile = true;
    params.AUnit = QStringLiteral("ULinked");
    params.ALog = log;
    return qor::web::TQorWebCustomWork::Class.Execute(params);
  }

  Tree Expected() const {
    const std::string unit = GetParam().Unit != nullptr ? GetParam().Unit : "";
    if (unit == "ULinked") return Alone(kLinkedForm);
    if (unit == "UInherited") return Alone(kInheritedForm);
    if (GetParam().Change == &LinkedFormFirst) return Merged({kMainForm, Alone(kLinkedForm), kInheritedForm});
    return Merged({kMainForm, kLinkedForm, kInheritedForm});
  }

  static inline std::unique_ptr<Environment> FEnvironment;
  static inline std::unique_ptr<Browser> FBrowser;
  static inline std::string FBrowserError;
};

TEST_P(LinkedFormsInBrowser, EveryComponentShowsItsValueUnderItsParent) {
  const Build& b = GetParam();
  ASSERT_TRUE(FBrowser) << FBrowserError;
  MakeProject(Project());
  if (b.Change != nullptr) {
    ASSERT_NO_FATAL_FAILURE(b.Change(Project()));
  }
  QStringList log;
  ASSERT_TRUE(RunBuild(log)) << log.join(u'\n').toStdString();
  // Said once, of the form created too early, and only there.
  const QStringList warnings = log.filter(QStringLiteral(" is created before "));
  if (b.Change == &LinkedFormFirst) {
    EXPECT_EQ(warnings.size(), 1) << log.join(u'\n').toStdString();
    if (!warnings.isEmpty()) {
      EXPECT_THAT(warnings[0].toStdString(), ::testing::EndsWith(kLinkedFormFirst));
    }
  } else {
    EXPECT_EQ(warnings, QStringList());
  }
  const QString out = Project() + u'/' + QString::fromLatin1(b.Out);
  ASSERT_TRUE(QFile::exists(out + QStringLiteral("/Project1.html"))) << log.join(u'\n').toStdString();

  WebServer server(FEnvironment->Root(), FEnvironment->Path("webserver.log"));
  ASSERT_TRUE(server.Serving()) << server.Tail();
  FBrowser->NewIsolatedPage();
  FBrowser->Open(server.Url() + "/" + QDir(FEnvironment->Root()).relativeFilePath(out).toStdString() +
                 "/Project1.html");
  const Tree expected = Expected();
  Tree seen;
  FBrowser->WaitForObject(kReadTree, expected, kProgress, seen);
  EXPECT_EQ(seen, expected) << "the page shows:\n" << Show(seen);
  // Late errors (a script that fails after the form shows) are errors too.
  FBrowser->Pump(300ms);
  EXPECT_EQ(FBrowser->TakeErrors(), std::vector<std::string>());
}

// The preview keeps each unit's conversion while its files stay as they
// were: a change of the data module converts the data module alone again,
// and the form that names its objects is compiled against the new one (a
// data source taken away is an error in the form, and back it builds).
TEST(LinkedFormsRebuild, ADataModuleChangeReachesTheFormThatNamesItsObjects) {
  const Environment environment(kLibraryPaths);
  const QString project = environment.Root() + QStringLiteral("/proj");
  MakeProject(project);
  qor::pk::TQorPkFileDict files;
  const qor::pk::TQorPkContentDict contents;
  qor::pk::TQorPkBuildCache cache;
  QStringList log;
  const auto build = [&] {
    log.clear();
    qor::web::TQorBrowserEnum browser = qor::web::TQorBrowserEnum::tbnNull;
    return qor::pk::TQorPkWork::Class.Execute(project + QStringLiteral("/Project1.dpr"), QStringLiteral("ULinked"),
                                              false, files, contents, browser,
                                              [&log](const QString& ALine) { log << ALine; }, {}, &cache);
  };
  const auto rename = [&](const char* AFrom, const char* ATo) {
    for (const char* file : {"/UData.pas", "/UData.dfm"}) {
      QByteArray text = testutil::ReadAll(project + QString::fromLatin1(file));
      ASSERT_TRUE(text.contains(AFrom)) << file;
      testutil::WriteAll(project + QString::fromLatin1(file), text.replace(AFrom, ATo));
    }
  };
  ASSERT_TRUE(build()) << log.join(u'\n').toStdString();
  const int first = cache.Units().Conversions();

  rename("DataSource1: TDataSource", "Source1: TDataSource");
  EXPECT_FALSE(build());
  EXPECT_THAT(log.join(u'\n').toStdString(),
              ::testing::AllOf(::testing::HasSubstr("Linked.dfm"), ::testing::HasSubstr("DataSource1")));
  EXPECT_EQ(cache.Units().Conversions() - first, 1) << "only the data module is converted again";

  rename("Source1: TDataSource", "DataSource1: TDataSource");
  EXPECT_TRUE(build()) << log.join(u'\n').toStdString();
  EXPECT_EQ(cache.Units().Conversions() - first, 2);
}

INSTANTIATE_TEST_SUITE_P(Builds, LinkedFormsInBrowser,
                         ::testing::Values(Build{"preview_linked", "ULinked", "out-ULinked"},
                                           Build{"preview_inherited", "UInherited", "out-UInherited"},
                                           Build{"full", nullptr, "out"},
                                           Build{"preview_conditional", "ULinked", "out-ULinked",
                                                 &ConditionalImplementation},
                                           Build{"full_conditional", nullptr, "out", &ConditionalImplementation},
                                           Build{"full_linked_first", nullptr, "out", &LinkedFormFirst}),
                         [](const ::testing::TestParamInfo<Build>& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
}  // namespace browsertest
