// Tool options from the registry export, derived paths, the options object
// of the process and the component products.
#include <gtest/gtest.h>

#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <optional>

#include "compiler/log.h"
#include "tests/compiler/qstring_printer.h"
#include "compiler/products.h"
#include "compiler/tools_options.h"
#include "compiler/tools_options_delphi.h"
#include "platform/registry.h"

namespace qor::web {
namespace {

// QOR_FIXTURES_DIR comes from the build. Its registry.reg export is the registry most tests here
// read.
const QString kFixtures = QStringLiteral(QOR_FIXTURES_DIR "/project/");

// Points the registry at a file for one test and forgets the options object.
class ToolsOptionsTest : public ::testing::Test {
 protected:
  // SetUp saves each environment variable it changes before changing it. It points the XDG folders
  // at the empty temporary folder and the registry at the fixture. Freeing the options object
  // means the first GetOptionsData in the test reads this registry.
  void SetUp() override {
    // ASSERT stops the test early, because the XDG folders and any registry file the test writes
    // live in this folder.
    ASSERT_TRUE(tmp_.isValid());
    if (qEnvironmentVariableIsSet("QOR_REGISTRY_FILE")) old_ = qgetenv("QOR_REGISTRY_FILE");
    if (qEnvironmentVariableIsSet("TMPDIR")) oldTmp_ = qgetenv("TMPDIR");
    // Keep the desktop's browser entries out of the registry's view.
    for (const char* name : kXdg) {
      if (qEnvironmentVariableIsSet(name)) oldXdg_.insert(QByteArray(name), qgetenv(name));
      // encodeName gives the path in the local 8-bit encoding that environment values use.
      qputenv(name, QFile::encodeName(tmp_.path()));
    }
    UseRegistry(kFixtures + QStringLiteral("registry.reg"));
    FreeOptionsData();
  }
  // The options object is freed first, so nothing built from the test's registry outlives the
  // test. The environment variables are restored after that.
  void TearDown() override {
    FreeOptionsData();
    // This clears any log mode source left behind by a test, so logging in later tests cannot
    // reach a freed object.
    TQorWebCustomLog::SetLogModeSource(nullptr);
    if (old_) {
      qputenv("QOR_REGISTRY_FILE", *old_);
    } else {
      qunsetenv("QOR_REGISTRY_FILE");
    }
    if (oldTmp_) {
      qputenv("TMPDIR", *oldTmp_);
    } else {
      qunsetenv("TMPDIR");
    }
    for (const char* name : kXdg) {
      if (oldXdg_.contains(name)) {
        qputenv(name, oldXdg_.value(name));
      } else {
        qunsetenv(name);
      }
    }
  }
  // QOR_REGISTRY_FILE names the export file the registry code reads. Changing it takes effect on
  // the next load, not on objects already loaded.
  static void UseRegistry(const QString& AFileName) { qputenv("QOR_REGISTRY_FILE", QFile::encodeName(AFileName)); }
  // A registry file of the given lines below the header.
  QString WriteRegistry(const QByteArray& ALines) {
    // ++count_ gives each written file its own name (registry-1.reg, registry-2.reg), so one test
    // can write several without overwriting a file still in use.
    const QString name = tmp_.filePath(QStringLiteral("registry-%1.reg").arg(++count_));
    QFile file(name);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // The export header and a blank line come before the key lines, with CRLF line ends as in the
    // fixture.
    file.write("Windows Registry Editor Version 5.00\r\n\r\n" + ALines);
    return name;
  }

  // The temporary folder and every file written into it are removed when the fixture is destroyed.
  QTemporaryDir tmp_;
  std::optional<QByteArray> old_;
  std::optional<QByteArray> oldTmp_;
  static constexpr const char* kXdg[] = {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"};
  // Only variables set before the test are stored here. TearDown unsets the ones missing from the
  // hash.
  QHash<QByteArray, QByteArray> oldXdg_;
  // Counts the files written by WriteRegistry, so each one gets a new name.
  int count_ = 0;
};

// A missing registry file reads like a missing key. Every option keeps its null or empty default,
// and Load does not throw.
TEST_F(ToolsOptionsTest, DefaultsWithoutKey) {
  UseRegistry(tmp_.filePath(QStringLiteral("missing.reg")));
  TQorOptionsDataDelphi options(QStringLiteral("settings.ini"));
  options.Load();
  EXPECT_EQ(options.FileName(), "settings.ini");
  EXPECT_EQ(options.Browser(), TQorBrowserEnum::tbnNull);
  EXPECT_EQ(options.SingleJS(), TQorBoolEnum::tbeNull);
  EXPECT_EQ(options.Log(), TQorLogEnum::tleNull);
  EXPECT_EQ(options.WebServerVisibility(), TQorVisibilityEnum::tveNull);
  EXPECT_TRUE(options.InstallDir().isEmpty());
  EXPECT_TRUE(options.WebSourcePaths().isEmpty());
  // The derived paths lie below a relative Bin folder.
  EXPECT_EQ(options.BinDir(), "Bin");
  // With InstallDir empty, the Bin folder and the paths built on it are relative.
  EXPECT_EQ(options.WebServerWin32(), "Bin/Win32/QorWebServerManager.exe");
  EXPECT_EQ(options.WebCompilerBin(), "Bin/Win32/libpas2js.dll");
  // Without a components key there are no products, and the core path is empty.
  EXPECT_TRUE(TQorWebComponents().Products().empty());
  EXPECT_TRUE(TQorWebComponents::GetCorePath().isEmpty());
}

// The fixture's values read through Load. Values that are missing, stored as -3 or stored with the
// wrong type fall back to null instead of failing.
TEST_F(ToolsOptionsTest, ReadsRegistryValues) {
  TQorOptionsDataDelphi options;
  options.Load();
  EXPECT_EQ(options.Browser(), TQorBrowserEnum::tbnNull);  // stored as -3
  EXPECT_EQ(options.DCCEnabled(), TQorBoolEnum::tbeTrue);
  EXPECT_EQ(options.DCCVisible(), TQorBoolEnum::tbeFalse);
  EXPECT_EQ(options.DebugMode(), TQorDebugMode::tdmFullDebug);
  EXPECT_EQ(options.DefaultOutputPath(), "/srv/out");
  EXPECT_EQ(options.DefaultPPOutputPath(), "/srv/pp");
  EXPECT_EQ(options.DefaultURL(), "http://localhost:2001/qor");
  EXPECT_EQ(options.EcmaScript(), TQorEcmaScriptEnum::tesEcmaScript6);
  EXPECT_EQ(options.InstallDir(), "/opt/My Tools/");
  EXPECT_EQ(options.HideNewVersion(), TQorBoolEnum::tbeNull);  // a string where an integer belongs
  EXPECT_EQ(options.Log(), TQorLogEnum::tleTempDir);
  EXPECT_EQ(options.PrivExts(), ".dat;.bin");
  EXPECT_EQ(options.SingleJS(), TQorBoolEnum::tbeNull);  // missing
  EXPECT_EQ(options.URLParams(), "?debug=1");
  EXPECT_EQ(options.WebSourcePaths(), "$(QorWebDir)/src;/extra");
  EXPECT_EQ(options.WebServer(), "$(QorWebDir)/bin/server");
  EXPECT_EQ(options.WebServerParams(), "-port 2001");
  EXPECT_EQ(options.WebServerShellExecute(), TQorBoolEnum::tbeTrue);
  EXPECT_EQ(options.WebServerVisibility(), TQorVisibilityEnum::tveHidden);
  EXPECT_EQ(options.WebServerWait(), TQorBoolEnum::tbeFalse);

  // The Mod getters replace $(QorWebDir) with InstallDir and drop its trailing slash: "/opt/My
  // Tools/" plus "/bin/server" gives "/opt/My Tools/bin/server".
  EXPECT_EQ(options.WebServerMod(), "/opt/My Tools/bin/server");
  EXPECT_EQ(options.WebSourcePathsMod(), "/opt/My Tools/src;/extra");
  EXPECT_EQ(options.JSLibConfigMod(), "/opt/My Tools/lib/config.json");
  EXPECT_EQ(options.JSLibConfigUserMod(), "/opt/My Tools/user.json");  // variable in any case
  // DefaultURLMod appends "-" and the unit name. An empty unit leaves the URL as it is.
  EXPECT_EQ(options.DefaultURLMod(QStringLiteral("Unit1")), "http://localhost:2001/qor-Unit1");
  EXPECT_EQ(options.DefaultURLMod(QString()), "http://localhost:2001/qor");
}

// Integer options keep only the low byte of the stored number. A value of another type is ignored
// for integer options, but makes the load throw for string options.
TEST_F(ToolsOptionsTest, IntegersAreOneByteAndStringsMustBeStrings) {
  UseRegistry(WriteRegistry("[HKEY_CURRENT_USER\\Software\\QorSoftware\\Qor Vantle]\r\n"
                            "\"Browser\"=dword:00000104\r\n"
                            "\"Log\"=hex(b):02,00,00,00,00,00,00,00\r\n"
                            "\"WebServerWait\"=dword:00000102\r\n"));
  TQorOptionsDataDelphi options;
  options.Load();
  // 0x104 keeps 0x04, the fifth browser value, Firefox. In the same way, 0x102 below keeps 2,
  // which reads as tbeTrue.
  EXPECT_EQ(options.Browser(), TQorBrowserEnum::tbnFirefox);  // 0x104 in one byte
  EXPECT_EQ(options.Log(), TQorLogEnum::tleNull);             // a QWORD is no integer value
  EXPECT_EQ(options.WebServerWait(), TQorBoolEnum::tbeTrue);

  UseRegistry(WriteRegistry("[HKEY_CURRENT_USER\\Software\\QorSoftware\\Qor Vantle]\r\n"
                            "\"InstallDir\"=dword:00000001\r\n"));
  TQorOptionsDataDelphi broken;
  // try and catch let the test check the exception's message, and FAIL marks a load that did not
  // throw.
  try {
    broken.Load();
    FAIL() << "a number where a string belongs must fail the load";
  } catch (const ERegistryException& e) {
    EXPECT_EQ(e.Message(), "Invalid data type for 'InstallDir'");
  }
}

// Each derived path is built from InstallDir and a folder below Bin. SetWebCompilerBin then
// overrides the derived compiler path.
TEST_F(ToolsOptionsTest, DerivedPaths) {
  // The base class needs no Load: the setter alone fills InstallDir.
  TQorOptionsData options;
  options.SetInstallDir(QStringLiteral("/opt/Qor"));
  struct Case {
    QString actual;
    const char* expected;
  } cases[] = {
      {options.BinDir(), "/opt/Qor/Bin"},
      {options.BinLinuxDir(), "/opt/Qor/Bin/Linux"},
      {options.BinMacOSDir(), "/opt/Qor/Bin/macOS"},
      {options.BinWin64Dir(), "/opt/Qor/Bin/Win64"},
      {options.DebugManagerWin32(), "/opt/Qor/Bin/Win32/QorDBGManager.exe"},
      {options.PravikWin32(), "/opt/Qor/Bin/Win32/QorPravik.exe"},
      {options.ObfuscateWin32(), "/opt/Qor/Bin/Win32/terser.exe"},
      {options.VelkoWin32(), "/opt/Qor/Bin/Win32/QorVelko.exe"},
      {options.VelkoWin64(), "/opt/Qor/Bin/Win64/QorVelko.exe"},
      {options.WebServerWin32(), "/opt/Qor/Bin/Win32/QorWebServerManager.exe"},
      {options.WebCompilerBin(), "/opt/Qor/Bin/Win32/libpas2js.dll"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
  options.SetWebCompilerBin(QStringLiteral("/usr/lib/libpas2js.so"));
  EXPECT_EQ(options.WebCompilerBin(), "/usr/lib/libpas2js.so");
}

// ReplaceVariables matches $(QorWebDir) in any case and drops InstallDir's trailing slash. With
// true it quotes only the inserted folder, which holds a blank. Unknown variables stay as written.
TEST_F(ToolsOptionsTest, ReplaceVariablesAndQuote) {
  TQorOptionsData options;
  options.SetInstallDir(QStringLiteral("/My Tools/"));
  EXPECT_EQ(options.ReplaceVariables(QStringLiteral("$(QorWebDir)/lib")), "/My Tools/lib");
  EXPECT_EQ(options.ReplaceVariables(QStringLiteral("$(QorWebDir)/lib"), true), "\"/My Tools\"/lib");
  EXPECT_EQ(options.ReplaceVariables(QStringLiteral("$(QORWEBDIR);$(qorwebdir)")), "/My Tools;/My Tools");
  EXPECT_EQ(options.ReplaceVariables(QStringLiteral("$(Other)")), "$(Other)");

  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"/no/blanks", "/no/blanks"},
      {"a \"b\"", "\"a \"\"b\"\"\""},
      {"", ""},
  };
  // QuoteIfNecessary wraps text holding a blank in quotes and doubles its inner quotes, so a "b"
  // becomes "a ""b""" in quotes. Text without blanks, and empty text, stay as they are.
  for (const Case& c : cases) EXPECT_EQ(TQorOptionsData::QuoteIfNecessary(QString::fromUtf8(c.text)), c.expected);
}

// GetOptionsData builds one object of the registered class on first use and returns that same
// object until FreeOptionsData. RegisterClassByName throws for an unknown name. The test registers
// the base class again at the end, so later tests start from it.
TEST_F(ToolsOptionsTest, OptionsObjectOfTheProcess) {
  EXPECT_EQ(TQorOptionsData::GetClass(), "TQorOptionsData");
  // The base class loads nothing.
  EXPECT_EQ(GetOptionsData().Log(), TQorLogEnum::tleNull);
  FreeOptionsData();

  TQorOptionsDataDelphi::RegisterClass();
  EXPECT_EQ(TQorOptionsData::GetClass(), "TQorOptionsDataDelphi");
  // The Delphi class loads on creation, so Log already holds the fixture's value.
  TQorOptionsData& first = GetOptionsData(QStringLiteral("a.ini"));
  EXPECT_EQ(first.ClassName(), "TQorOptionsDataDelphi");
  EXPECT_EQ(first.FileName(), "a.ini");
  EXPECT_EQ(first.Log(), TQorLogEnum::tleTempDir);
  // Kept until freed: a changed registry is read only after FreeOptionsData.
  UseRegistry(tmp_.filePath(QStringLiteral("missing.reg")));
  EXPECT_EQ(&GetOptionsData(), &first);
  EXPECT_EQ(GetOptionsData().Log(), TQorLogEnum::tleTempDir);
  FreeOptionsData();
  EXPECT_EQ(GetOptionsData().Log(), TQorLogEnum::tleNull);

  // The failed lookup throws, and the base class is then registered again for the tests that
  // follow.
  EXPECT_THROW(TQorOptionsData::RegisterClassByName(QStringLiteral("TNoSuchOptions")), EQorOptionsData);
  TQorOptionsData::RegisterClass();
}

// When Load throws inside GetOptionsData, no object is kept. The next call, after the registry is
// fixed, builds and loads a new one.
TEST_F(ToolsOptionsTest, FailedLoadKeepsNothing) {
  TQorOptionsDataDelphi::RegisterClass();
  UseRegistry(WriteRegistry("[HKEY_CURRENT_USER\\Software\\QorSoftware\\Qor Vantle]\r\n\"DefaultURL\"=dword:1\r\n"));
  // DefaultURL is a string option stored as a DWORD here, so loading it throws.
  EXPECT_THROW(GetOptionsData(), ERegistryException);
  UseRegistry(kFixtures + QStringLiteral("registry.reg"));
  EXPECT_EQ(GetOptionsData().DefaultURL(), "http://localhost:2001/qor");
  TQorOptionsData::RegisterClass();
}

// The log file lands below TMPDIR because the fixture's Log option is tleTempDir. Each entry ends
// with " - " before its text and CRLF after it.
TEST_F(ToolsOptionsTest, TraceLogReadsTheOptionLog) {
  qputenv("TMPDIR", QFile::encodeName(tmp_.path()));
  TQorOptionsDataDelphi::RegisterClass();
  TQorWebCustomLog::Log(QStringLiteral("to the file"));
  QFile file(TQorWebCustomLog::LogFileName());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll().endsWith(" - to the file\r\n"));
  file.close();
  // A registry that cannot be read leaves the trace off.
  FreeOptionsData();
  UseRegistry(WriteRegistry("[HKEY_CURRENT_USER\\Software\\QorSoftware\\Qor Vantle]\r\n\"PrivExts\"=dword:1\r\n"));
  // Log swallows the load error instead of passing it on, and writes nothing.
  EXPECT_NO_THROW(TQorWebCustomLog::Log(QStringLiteral("dropped")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_FALSE(file.readAll().contains("dropped"));
  TQorOptionsData::RegisterClass();
}

// Save writes into a separate registry object, and a second object loads from it and must match.
// DebugMode is saved only where the value exists: once a DWORD is created, tdmFullDebug reads back
// as 2.
TEST_F(ToolsOptionsTest, SaveWritesWhatLoadReads) {
  TQorOptionsDataDelphi options;
  options.Load();
  options.SetBrowser(TQorBrowserEnum::tbnOpera);
  options.SetSingleJS(TQorBoolEnum::tbeTrue);
  options.SetInstallDir(QStringLiteral("/elsewhere"));
  options.SetDebugMode(TQorDebugMode::tdmDebug);
  platform::Registry registry;
  options.Save(registry);
  // DebugMode is written only where the value exists already.
  EXPECT_FALSE(registry.Value(platform::RegistryRoot::CurrentUser, QorToolsOptionsKey, QStringLiteral("DebugMode")));
  TQorOptionsDataDelphi copy;
  copy.Load(registry);
  EXPECT_EQ(copy.Browser(), TQorBrowserEnum::tbnOpera);
  EXPECT_EQ(copy.SingleJS(), TQorBoolEnum::tbeTrue);
  EXPECT_EQ(copy.InstallDir(), "/elsewhere");
  EXPECT_EQ(copy.DefaultURL(), options.DefaultURL());
  EXPECT_EQ(copy.WebSourcePaths(), options.WebSourcePaths());
  EXPECT_EQ(copy.WebServerVisibility(), options.WebServerVisibility());
  // No DebugMode value was saved, so the copy reads null.
  EXPECT_EQ(copy.DebugMode(), TQorDebugMode::tdmNull);
  registry.SetValue(platform::RegistryRoot::CurrentUser, QorToolsOptionsKey,
                    platform::RegistryValue::FromDWord(QStringLiteral("DebugMode"), 0));
  copy.SetDebugMode(TQorDebugMode::tdmFullDebug);
  copy.Save(registry);
  EXPECT_EQ(registry.ReadDWord(platform::RegistryRoot::CurrentUser, QorToolsOptionsKey, QStringLiteral("DebugMode")), 2u);
  // The user's registry is a read-only file here.
  EXPECT_THROW(options.Save(), ERegistryException);
}

// The fixture's components key gives four products, numbered in order from 0. ProductsPath joins
// the paths of the enabled products with ";". Beta is disabled and Missing has no path, so only
// Alpha and Gamma appear.
TEST_F(ToolsOptionsTest, ComponentProducts) {
  const TQorWebComponents components;
  const auto& products = components.Products();
  ASSERT_EQ(products.size(), 4u);
  struct Case {
    const char* name;
    bool enabled;
    const char* path;
    const char* version;
  } cases[] = {
      {"Alpha", true, "/a/src;/a/lib", "1.0"},    // no WebEnabled: enabled
      {"Beta", false, "/b/vantle", ""},           // WebEnabled 0
      {"Gamma", true, "/g/override", ""},         // InstallDirVantle wins; a numeric Version reads as empty
      {"Missing", false, "", ""},                 // key not there
  };
  for (int i = 0; i < 4; ++i) {
    // The size is checked first, so indices 0 to 3 are valid.
    const TQorWebComponentProduct& product = products[static_cast<std::size_t>(i)];
    EXPECT_EQ(product.ProductID(), i);
    EXPECT_EQ(product.ProductName(), cases[i].name);
    EXPECT_EQ(product.ProductEnabled(), cases[i].enabled) << cases[i].name;
    EXPECT_EQ(product.ProductPath(), cases[i].path) << cases[i].name;
    EXPECT_EQ(product.ProductVersion(), cases[i].version) << cases[i].name;
  }
  EXPECT_EQ(products[0].ProductKey(), "Software\\Vendor\\Alpha");
  EXPECT_EQ(components.ProductsPath(), "/a/src;/a/lib;/g/override");
  // The static form reads the process registry and gives the same path.
  EXPECT_EQ(TQorWebComponents::GetProductsPath(), "/a/src;/a/lib;/g/override");
}

// A value of another type under the components key makes construction throw ERegistryException. An
// export file that cannot be parsed throws platform::ERegistryFile from both the components and
// the options Load.
TEST_F(ToolsOptionsTest, ComponentKeyOfAnotherTypeFailsClearly) {
  UseRegistry(WriteRegistry("[HKEY_CURRENT_USER\\Software\\QorSoftware\\Qor Vantle\\Components]\r\n"
                            "\"Bad\"=dword:00000001\r\n"));
  EXPECT_THROW(TQorWebComponents(), ERegistryException);
  // A broken export file is the registry's own error.
  const QString broken = tmp_.filePath(QStringLiteral("broken.reg"));
  QFile file(broken);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("not a registry export");
  file.close();
  UseRegistry(broken);
  EXPECT_THROW(TQorWebComponents(), platform::ERegistryFile);
  TQorOptionsDataDelphi options;
  EXPECT_THROW(options.Load(), platform::ERegistryFile);
}

// EnableProduct writes into the given registry only where the product's key exists. The change to
// Beta is seen by a new components object over that registry, and no key is created for Missing.
TEST_F(ToolsOptionsTest, EnableProductWritesWhereTheKeyExists) {
  platform::Registry registry = platform::Registry::Load();
  TQorWebComponents components(registry);
  // A copy of the product. EnableProduct changes the copy and the registry, not the list the copy
  // came from.
  TQorWebComponentProduct beta = components.Products()[1];
  beta.EnableProduct(true, &registry);
  EXPECT_TRUE(beta.ProductEnabled());
  TQorWebComponents again(registry);
  EXPECT_TRUE(again.Products()[1].ProductEnabled());
  TQorWebComponentProduct missing = components.Products()[3];
  missing.EnableProduct(true, &registry);
  EXPECT_FALSE(registry.KeyExists(platform::RegistryRoot::CurrentUser, missing.ProductKey()));
}

// GetCorePath joins two parts with ";". The first is Core Source Lib when set, else Core Source
// prefixed with InstallDir. The second is the RTL entry. "L;R" shows Lib winning.
TEST_F(ToolsOptionsTest, CorePath) {
  // "Core Source Lib" empty; "Core Source" with the installation folder,
  // which the base options class leaves empty.
  EXPECT_EQ(TQorWebComponents::GetCorePath(), "/core;/rtl");
  TQorOptionsDataDelphi::RegisterClass();
  // The object is freed, so GetOptionsData builds the newly registered class and reads InstallDir
  // "/opt/My Tools/".
  FreeOptionsData();
  EXPECT_EQ(TQorWebComponents::GetCorePath(), "/opt/My Tools/core;/rtl");
  // The base class is registered again, so the written registry below is read with an empty
  // install folder.
  TQorOptionsData::RegisterClass();

  UseRegistry(WriteRegistry("[HKEY_CURRENT_USER\\Software\\QorSoftware\\Qor Vantle]\r\n"
                            "\"Core Source Lib\"=\"L\"\r\n\"Core Source RTL\"=\"R\"\r\n"));
  EXPECT_EQ(TQorWebComponents::GetCorePath(), "L;R");
}

}  // namespace
}  // namespace qor::web
