// The IDE project reader: configurations with their inheritance, property
// groups by condition, the project's files, project groups.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "compiler/tools_api_impl.h"
#include "tests/compiler/qstring_printer.h"

namespace qor::web {
namespace {

// Fixture root, cleaned and without a trailing slash; the sample app lives in its App folder.
const QString kProjectDir = QDir::cleanPath(QStringLiteral(QOR_FIXTURES_DIR "/project"));
const QString kApp = kProjectDir + QStringLiteral("/App/");

// Downcasts to the implementation type the tests inspect; a failed cast gives nullptr, which is
// reported and still returned.
std::shared_ptr<TQorWebCompilerProjectOptionsConfigurationsImpl> Configurations(const IQorProjectPtr& AProject) {
  auto result = std::dynamic_pointer_cast<TQorWebCompilerProjectOptionsConfigurationsImpl>(AProject->GetConfigurations());
  EXPECT_NE(result, nullptr);
  return result;
}

// A .dproj around the given property groups and item group, without files
// on disk: the editor content serves the .dproj and an empty .dpr.
IQorProjectPtr LoadInline(const QString& ABody) {
  // The body sits inside a Project element in the MSBuild namespace.
  const QByteArray dproj = "<Project xmlns=\"http://schemas.microsoft.com/developer/msbuild/2003\">" + ABody.toUtf8() +
                           "</Project>";
  // Only these two exact names have editor content; the project's other files, such as X.res, get
  // none.
  return LoadProject(QStringLiteral("/nonexistent/X.dpr"), [dproj](const QString& AFileName) -> std::optional<QByteArray> {
    if (AFileName == u"/nonexistent/X.dproj") return dproj;
    if (AFileName == u"/nonexistent/X.dpr") return QByteArray("program X;\nbegin\nend.\n");
    return std::nullopt;
  });
}

TEST(ProjectReaderTest, ConfigurationsPlatformsAndCombinations) {
  // Loaded through the .dpr, the project still reports its .dproj as its file name.
  const IQorProjectPtr project = LoadProject(kApp + QStringLiteral("App.dpr"));
  EXPECT_EQ(project->GetFileName(), kApp + QStringLiteral("App.dproj"));
  const auto configs = Configurations(project);
  // Configurations come in their order in the .dproj: Release, Base, Debug.
  ASSERT_EQ(configs->GetConfigurationCount(), 3);
  const auto release = configs->GetConfiguration(0);
  const auto base = configs->GetConfiguration(1);
  const auto debug = configs->GetConfiguration(2);
  EXPECT_EQ(release->GetName(), "Release");
  EXPECT_EQ(base->GetName(), "Base");
  // The Key element is kept as an ordinary value of the configuration.
  EXPECT_EQ(debug->GetValue(QStringLiteral("Key"), false), "Cfg_1");
  // Release names Base as parent before Base is declared: no parent.
  EXPECT_EQ(release->GetParent(), nullptr);
  EXPECT_EQ(debug->GetParent(), base);  // CfgParent "base" found ignoring case
  // Lookup goes by name ignoring case and not by key, so "Cfg_1" finds nothing.
  EXPECT_EQ(configs->FindConfiguration(QStringLiteral("DEBUG")), debug);
  EXPECT_EQ(configs->FindConfiguration(QStringLiteral("Cfg_1")), nullptr);

  // Win32 and Linux64 are enabled, Win64 is not.
  ASSERT_EQ(configs->GetCombinationCount(), 6);
  // One expected combination per row, in reading order.
  struct Case {
    const char* config;
    const char* platform;
    const char* key;
  } cases[] = {
      {"Release", "Win32", "Cfg_2_Win32"}, {"Release", "Linux64", "Cfg_2_Linux64"},
      {"Base", "Win32", "Base_Win32"},     {"Base", "Linux64", "Base_Linux64"},
      {"Debug", "Win32", "Cfg_1_Win32"},   {"Debug", "Linux64", "Cfg_1_Linux64"},
  };
  // Combinations run configuration by configuration, one per enabled platform, so with two
  // platforms the parent of combination i is configuration i / 2, e.g. 3 / 2 = 1 is Base; each key
  // is the configuration's key, "_" and the platform name.
  for (int i = 0; i < 6; ++i) {
    const auto combination = configs->GetCombination(i);
    EXPECT_EQ(combination->GetName(), cases[i].config);
    EXPECT_EQ(combination->GetValue(QStringLiteral("Platform"), false), cases[i].platform);
    EXPECT_EQ(combination->GetValue(QStringLiteral("Key"), false), cases[i].key);
    // A combination holds its own key and its configuration's name as true booleans.
    EXPECT_TRUE(combination->GetBoolean(QString::fromLatin1(cases[i].key), false));
    EXPECT_TRUE(combination->GetBoolean(QString::fromLatin1(cases[i].config), false));
    EXPECT_EQ(combination->GetParent(), configs->GetConfiguration(i / 2));
    // Each combination also links to a platform object of that name.
    ASSERT_NE(combination->GetPlatform(), nullptr);
    EXPECT_EQ(combination->GetPlatform()->GetName(), cases[i].platform);
  }
  // Indexes out of range throw rather than giving nullptr; 3 and 6 are one past the end.
  EXPECT_THROW(configs->GetConfiguration(3), EArgumentOutOfRangeException);
  EXPECT_THROW(configs->GetConfiguration(-1), EArgumentOutOfRangeException);
  EXPECT_THROW(configs->GetCombination(6), EArgumentOutOfRangeException);
}

TEST(ProjectReaderTest, PropertyGroupsByCondition) {
  const IQorProjectPtr project = LoadProject(kApp + QStringLiteral("App.dproj"));
  const auto configs = Configurations(project);
  // Project values: an element's own condition against the project values.
  const QHash<QString, QString>& values = configs->GetValues();
  // The fixture's defaults, Debug on Win32, are what decide the active combination below.
  EXPECT_EQ(values.value(QStringLiteral("Config")), "Debug");
  EXPECT_EQ(values.value(QStringLiteral("Platform")), "Win32");
  EXPECT_EQ(values.value(QStringLiteral("FrameworkType")), "VCL");

  const auto release = configs->GetConfiguration(0);
  const auto base = configs->GetConfiguration(1);
  const auto debug = configs->GetConfiguration(2);
  EXPECT_EQ(base->GetValue(QStringLiteral("QorWebDefines"), true), "MYDEF");
  // Without inheritance the stored text keeps the reference; with it, the reference is replaced by
  // Base's value.
  EXPECT_EQ(debug->GetValue(QStringLiteral("QorWebDefines"), false), "DEBUG;$(QorWebDefines)");
  EXPECT_EQ(debug->GetValue(QStringLiteral("QorWebDefines"), true), "DEBUG;MYDEF");
  // Release has no parent, so it gives only its own value.
  EXPECT_EQ(release->GetValue(QStringLiteral("QorWebDefines"), true), "RELEASE");
  // Platform configurations get no values; the group of Base_Win32 reaches
  // only the combination that has that key.
  EXPECT_EQ(configs->GetCombination(2)->GetValue(QStringLiteral("QorWebURL"), true), "http://win32");
  // Combination 4, Debug on Win32, inherits through Debug and Base, not through Base_Win32, so the
  // value does not reach it.
  EXPECT_EQ(configs->GetCombination(4)->GetValue(QStringLiteral("QorWebURL"), true), "");
  EXPECT_FALSE(configs->GetCombination(2)->GetPlatform()->HasValue(QStringLiteral("QorWebURL")));

  const auto active = configs->GetActiveConfiguration();
  ASSERT_NE(active, nullptr);
  // The project values Config=Debug and Platform=Win32 select this combination as active.
  EXPECT_EQ(active, configs->GetCombination(4));  // Debug on Win32
  // An empty stored value still counts as present.
  EXPECT_TRUE(active->HasValue(QStringLiteral("QorWebOutputPath")));
  EXPECT_EQ(active->GetValue(QStringLiteral("QorWebOutputPath"), true), "");

  // A configuration outlives its project with its inheritance.
  const auto kept = LoadProject(kApp + QStringLiteral("App.dproj"))->GetConfigurations()->GetActiveConfiguration();
  ASSERT_NE(kept, nullptr);
  // Its own DEBUG;$(QorWebDefines), then Debug's, then Base's.
  EXPECT_EQ(kept->GetValue(QStringLiteral("QorWebDefines"), true), "DEBUG;DEBUG;MYDEF");

  // Any combination can be made active; nullptr leaves none.
  configs->SetActiveConfiguration(configs->GetCombination(1));
  EXPECT_EQ(configs->GetActiveConfiguration(), configs->GetCombination(1));
  configs->SetActiveConfiguration(nullptr);
  EXPECT_EQ(configs->GetActiveConfiguration(), nullptr);
}

TEST(ProjectReaderTest, FilesOfTheProject) {
  const IQorProjectPtr project = LoadProject(kApp + QStringLiteral("App.dpr"));
  QStringList files;
  project->GetFiles(files);
  // Paths written with "\" and in another letter case are found on disk.
  const QStringList expected = {
      kApp + QStringLiteral("App.dproj"),       kApp + QStringLiteral("App.dpr"),
      kApp + QStringLiteral("App.res"),         kApp + QStringLiteral("www/index.html"),
      kApp + QStringLiteral("Res/logo.png"),    kApp + QStringLiteral("Units/unit1.pas"),
      kApp + QStringLiteral("Units/Unit1.DFM"), kApp + QStringLiteral("Units/unit1.html"),
      kProjectDir + QStringLiteral("/Shared/Shared.pas"),
  };
  // Listed in order: the .dproj, the .dpr, the .res, then the other items, with the shared unit
  // reached through "..".
  EXPECT_EQ(files, expected);
  // Pre-filled so the check shows the list is replaced, not appended to.
  QStringList associated{QStringLiteral("stale")};
  project->GetAssociatedFiles(kApp + QStringLiteral("Units/unit1.pas"), associated);
  EXPECT_EQ(associated, QStringList{kApp + QStringLiteral("Units/unit1.html")});
  project->GetAssociatedFiles(kProjectDir + QStringLiteral("/Shared/Shared.pas"), associated);
  // Shared.pas has no associated files, and the stale entries are gone as well.
  EXPECT_TRUE(associated.isEmpty());
}

// Backslashes become "/", "." and doubled separators drop out, and each existing part takes the
// case it has on disk; a part not found, like NotThere.pas, keeps the case given.
TEST(ProjectReaderTest, ExpandPath) {
  struct Case {
    const char* path;
    const char* base;
    QString expected;
  } cases[] = {
      {"units\\Unit1.pas", "App", kApp + QStringLiteral("Units/unit1.pas")},
      {"..\\..\\shared\\shared.PAS", "App/Units", kProjectDir + QStringLiteral("/Shared/Shared.pas")},
      {"units\\\\.\\NotThere.pas", "App", kApp + QStringLiteral("Units/NotThere.pas")},
      {"/abs/x.pas", "App", QStringLiteral("/abs/x.pas")},
  };
  for (const Case& c : cases) {
    // The base folder is given relative to the fixture root, e.g. "App/Units".
    EXPECT_EQ(ExpandPath(QString::fromUtf8(c.path), kProjectDir + u'/' + QString::fromUtf8(c.base)), c.expected)
        << c.path;
  }
}

TEST(ProjectReaderTest, ProjectGroup) {
  const IQorProjectGroupPtr group = LoadProjectGroup(kProjectDir + QStringLiteral("/Group.groupproj"));
  // The first ItemGroup only; an empty Include is skipped.
  ASSERT_EQ(group->GetProjectCount(), 2);
  const IQorProjectPtr app = group->GetProject(0);
  EXPECT_EQ(app->GetFileName(), kApp + QStringLiteral("App.dproj"));
  const IQorProjectPtr lib = group->GetProject(1);
  EXPECT_EQ(lib->GetFileName(), kProjectDir + QStringLiteral("/Lib/Lib.dproj"));
  // Each project of the group is read with its own configurations; Lib's active one is Release.
  const auto active = lib->GetConfigurations()->GetActiveConfiguration();
  ASSERT_NE(active, nullptr);
  EXPECT_EQ(active->GetName(), "Release");
  // Unlike configurations, a bad index here throws EStringListError.
  EXPECT_THROW(group->GetProject(2), EStringListError);
  EXPECT_THROW(group->GetProject(-1), EStringListError);
}

TEST(ProjectReaderTest, BrokenInputFailsClearly) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  // X.dpr alone: the .dproj is what is read.
  QFile::copy(kApp + QStringLiteral("App.dpr"), tmp.filePath(QStringLiteral("X.dpr")));
  // Only X.dpr is copied, so reading its .dproj fails, and the message must name that file.
  try {
    LoadProject(tmp.filePath(QStringLiteral("X.dpr")));
    FAIL() << "a missing .dproj must fail";
  } catch (const EXMLDocError& e) {
    EXPECT_NE(e.Message().find("X.dproj"), std::string::npos) << e.Message();
  }
  struct Case {
    const char* name;
    QByteArray content;
  } cases[] = {
      {"Malformed.dproj", "<Project><ItemGroup></Project>"},
      {"Empty.dproj", ""},
      {"Binary.dproj", QByteArray("\x00\x01\x02<", 4)},
  };
  // Malformed, empty and binary content each fail as an XML error rather than giving an empty
  // project.
  for (const Case& c : cases) {
    QFile file(tmp.filePath(QString::fromLatin1(c.name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.content);
    file.close();
    EXPECT_THROW(LoadProject(file.fileName()), EXMLDocError) << c.name;
  }
  // The group reader throws the same error type for malformed XML.
  EXPECT_THROW(LoadProjectGroup(tmp.filePath(QStringLiteral("Malformed.dproj"))), EXMLDocError);
  EXPECT_THROW(LoadProjectGroup(tmp.path()), EXMLDocError);  // a folder
  // A .dpr that does not parse passes its error on.
  EXPECT_THROW(LoadProject(QStringLiteral("/nonexistent/Y.dpr"),
                           [](const QString& AFileName) -> std::optional<QByteArray> {
                             if (AFileName.endsWith(u".dproj")) return QByteArray("<Project/>");
                             // The uses clause breaks off inside the quoted file name.
                             return QByteArray("program Y;\nuses A in 'a.pas");
                           }),
               platform::Exception);
}

TEST(ProjectReaderTest, InlineProjects) {
  // Variables compare exactly: True does not satisfy == 'true'. A group
  // condition sees only the configuration's own values; an empty condition
  // attribute holds.
  const IQorProjectPtr project = LoadInline(QStringLiteral(R"(
    <PropertyGroup>
      <Config Condition="'$(Config)'==''">Debug</Config>
      <Platform Condition="'$(Platform)'==''">Win32</Platform>
      <Later>$(Config)</Later>
    </PropertyGroup>
    <PropertyGroup Condition="'$(Config)'=='Base'"><Base>True</Base></PropertyGroup>
    <PropertyGroup Condition="'$(Base)'=='true'"><Lower>yes</Lower></PropertyGroup>
    <PropertyGroup Condition="'$(Base)'=='True'"><Upper>yes</Upper></PropertyGroup>
    <PropertyGroup Condition=""><Empty>yes</Empty></PropertyGroup>
    <PropertyGroup Condition="'$(Config)'=='Debug'"><Own Condition="'a'=='b'">yes</Own></PropertyGroup>
    <ItemGroup>
      <buildconfiguration Include="Base"><Key>Base</Key></buildconfiguration>
      <BuildConfiguration Include="Debug"><Key>Cfg_1</Key><CfgParent>Base</CfgParent></BuildConfiguration>
    </ItemGroup>
    <ProjectExtensions><BorlandProject><Platforms>
      <Platform value="Win32">TRUE</Platform>
    </Platforms></BorlandProject></ProjectExtensions>)"));
  // The lowercase buildconfiguration element is still read, so both configurations exist.
  const auto configs = Configurations(project);
  ASSERT_EQ(configs->GetConfigurationCount(), 2);
  const auto base = configs->GetConfiguration(0);
  const auto debug = configs->GetConfiguration(1);
  // Project values are stored as written, with no expansion of $(Config).
  EXPECT_EQ(configs->GetValues().value(QStringLiteral("Later")), "$(Config)");
  // Base holds True, so only the group comparing with 'True' applies.
  EXPECT_FALSE(base->HasValue(QStringLiteral("Lower")));
  EXPECT_TRUE(base->HasValue(QStringLiteral("Upper")));
  // Upper is stored in Base alone; Debug reaches it only through inheritance.
  EXPECT_FALSE(debug->HasValue(QStringLiteral("Upper")));
  EXPECT_EQ(debug->GetValue(QStringLiteral("Upper"), true), "yes");
  // The same holds for booleans: true only when inheritance is asked for.
  EXPECT_TRUE(debug->GetBoolean(QStringLiteral("Base"), true));
  EXPECT_FALSE(debug->GetBoolean(QStringLiteral("Base"), false));
  EXPECT_TRUE(base->HasValue(QStringLiteral("Empty")));
  // Inside a conditional group an element's own condition is not looked at.
  EXPECT_EQ(debug->GetValue(QStringLiteral("Own"), false), "yes");
  ASSERT_NE(configs->GetActiveConfiguration(), nullptr);
  // The active one is a combination of Debug, with Debug as its parent.
  EXPECT_EQ(configs->GetActiveConfiguration()->GetParent(), debug);

  QStringList files;
  project->GetFiles(files);
  // X.res is listed though no content was supplied for it.
  EXPECT_EQ(files, (QStringList{"/nonexistent/X.dproj", "/nonexistent/X.dpr", "/nonexistent/X.res"}));
}

// The IDE writes the characters special to the build engine as %XX in
// Include values; the names are read unescaped, and what is no escape stays.
TEST(ProjectReaderTest, IncludeValuesAreUnescaped) {
  struct Case {
    const char* include;
    const char* file;
  } cases[] = {
      {R"(img\e%25f.png)", "/nonexistent/img/e%f.png"},
      {"a%3Bb%40c%24d%27e%2a%3f%28x%29.png", "/nonexistent/a;b@c$d'e*?(x).png"},
      {"100%2525.png", "/nonexistent/100%25.png"},
      {"not%zz%2 %", "/nonexistent/not%zz%2 %"},
  };
  // Each %XX is decoded once: "%2525" gives "%25", not "%"; both hex cases work, and a % without
  // two hex digits stays as written.
  for (const Case& c : cases) {
    // toHtmlEscaped makes the Include text valid inside the XML attribute.
    const IQorProjectPtr project = LoadInline(QStringLiteral("<ItemGroup><None Include=\"%1\"/></ItemGroup>")
                                                  .arg(QString::fromUtf8(c.include).toHtmlEscaped()));
    QStringList files;
    project->GetFiles(files);
    // The .dproj, .dpr and .res come first, so the None item is the fourth file.
    ASSERT_EQ(files.size(), 4) << c.include;
    EXPECT_EQ(files[3], QString::fromUtf8(c.file)) << c.include;
  }
}

TEST(ProjectReaderTest, ConfigurationValues) {
  // Configurations built directly, with no project around them.
  const auto parent = std::make_shared<TQorWebCompilerBuildConfigurationImpl>(QStringLiteral("Base"));
  const auto child = std::make_shared<TQorWebCompilerBuildConfigurationImpl>(QStringLiteral("Debug"));
  const auto grandchild = std::make_shared<TQorWebCompilerBuildConfigurationImpl>();
  child->SetParent(parent);
  grandchild->SetParent(child);
  EXPECT_EQ(grandchild->GetName(), "");
  // The configuration's name is not one of its values.
  EXPECT_FALSE(grandchild->HasValue(QStringLiteral("Config")));

  parent->SetValue(QStringLiteral("DCC_Define"), QStringLiteral("MYDEF"));
  child->SetValue(QStringLiteral("DCC_Define"), QStringLiteral("DEBUG;$(DCC_Define)"));
  // The grandchild stores nothing: inheriting, it gets the child's list with the reference
  // replaced by Base's "MYDEF"; alone, it gives "".
  EXPECT_EQ(grandchild->GetValue(QStringLiteral("DCC_Define"), true), "DEBUG;MYDEF");
  EXPECT_EQ(grandchild->GetValue(QStringLiteral("DCC_Define"), false), "");
  // GetParentValue is the parent's value with inheritance; for a root it is empty.
  EXPECT_EQ(grandchild->GetParentValue(QStringLiteral("DCC_Define")), "DEBUG;MYDEF");
  EXPECT_EQ(parent->GetParentValue(QStringLiteral("DCC_Define")), "");
  // The reference with an empty parent value leaves no leading semicolon;
  // without a parent the reference stays.
  child->SetValue(QStringLiteral("Paths"), QStringLiteral("$(Paths);a"));
  EXPECT_EQ(child->GetValue(QStringLiteral("Paths"), true), "a");
  parent->SetValue(QStringLiteral("Paths"), QStringLiteral("$(Paths);b"));
  EXPECT_EQ(parent->GetValue(QStringLiteral("Paths"), true), "$(Paths);b");

  struct Case {
    const char* stored;
    bool includes;
  } cases[] = {
      {"$(Paths)", true}, {"a;$(Paths)", true}, {"a $(Paths)", true}, {"\"$(Paths)\";x", true},
      {"$(paths)", false}, {"a$(Paths)", false}, {"", false},
  };
  // The reference counts only in its exact case and at the start, after a separator or after a
  // quote; glued to text, as in "a$(Paths)", it does not.
  for (const Case& c : cases) {
    child->SetValue(QStringLiteral("Paths"), QString::fromUtf8(c.stored));
    EXPECT_EQ(child->IncludesParentValue(QStringLiteral("Paths")), c.includes) << c.stored;
  }
  child->SetValue(QStringLiteral("Paths"), QStringLiteral("a;b c"));
  // Turning the reference on splits the items at ";" and spaces and appends it last: "a;b c"
  // becomes "a;b;c;$(Paths)".
  child->SetIncludesParentValue(QStringLiteral("Paths"), true);
  EXPECT_EQ(child->GetValue(QStringLiteral("Paths"), false), "a;b;c;$(Paths)");
  // Turning it off removes the reference and keeps the split items.
  child->SetIncludesParentValue(QStringLiteral("Paths"), false);
  EXPECT_EQ(child->GetValue(QStringLiteral("Paths"), false), "a;b;c");
  child->RemoveValue(QStringLiteral("Paths"));
  // With no stored value, turning it off stores nothing.
  child->SetIncludesParentValue(QStringLiteral("Paths"), false);
  EXPECT_FALSE(child->HasValue(QStringLiteral("Paths")));

  child->SetBoolean(QStringLiteral("Flag"), true);
  // Booleans are stored as "True" and integers as decimal text.
  EXPECT_EQ(child->GetValue(QStringLiteral("Flag"), false), "True");
  child->SetInteger(QStringLiteral("Number"), -12);
  EXPECT_EQ(child->GetValue(QStringLiteral("Number"), false), "-12");
  parent->SetBoolean(QStringLiteral("Inherited"), true);
  // A boolean set in Base reaches the grandchild only with inheritance.
  EXPECT_TRUE(grandchild->GetBoolean(QStringLiteral("Inherited"), true));
  EXPECT_FALSE(grandchild->GetBoolean(QStringLiteral("Inherited"), false));
  child->SetName(QStringLiteral("Renamed"));
  EXPECT_EQ(child->GetName(), "Renamed");

  // A circle would make inheritance endless.
  EXPECT_THROW(parent->SetParent(grandchild), EQorWebCompilerConfiguration);
  // A configuration cannot be its own parent either, and a refused link leaves the parent
  // unchanged.
  EXPECT_THROW(parent->SetParent(parent), EQorWebCompilerConfiguration);
  EXPECT_EQ(parent->GetParent(), nullptr);
  // ReleaseLinks cuts the grandchild from the child, so it no longer inherits anything.
  grandchild->ReleaseLinks();
  EXPECT_EQ(grandchild->GetParent(), nullptr);
}

}  // namespace
}  // namespace qor::web
