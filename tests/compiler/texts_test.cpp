// Enumerations, their names and the three-language texts.
#include <gtest/gtest.h>

#include "compiler/bool_enum.h"
#include "compiler/browser_enum.h"
#include "compiler/build_enum.h"
#include "compiler/debug_mode.h"
#include "compiler/ecma_script_enum.h"
#include "compiler/language.h"
#include "compiler/log_enum.h"
#include "compiler/resources.h"
#include "compiler/visibility_enum.h"
#include "platform/format.h"

namespace qor::web {
namespace {

// All eight enumerations must fit one byte, because NamesOfEveryValueAndBeyond casts every byte
// from 0 to 255 to them, and so covers every value they can hold.
static_assert(sizeof(TQorBrowserEnum) == 1 && sizeof(TQorBuildEnum) == 1 && sizeof(TQorBoolEnum) == 1 &&
              sizeof(TQorEcmaScriptEnum) == 1 && sizeof(TQorVisibilityEnum) == 1 && sizeof(TQorDebugMode) == 1 &&
              sizeof(TQorLogEnum) == 1 && sizeof(TQorCustomLanguage) == 1);

// Each test leaves the language as the program starts with it.
class TextsTest : public ::testing::Test {
 protected:
  // SetLanguage changes a setting for the whole process, so English is restored for the tests that
  // follow.
  void TearDown() override { SetLanguage(TQorCustomLanguage::tilEnglish); }
};

// Each text function reads the current language on every call, so one function gives three texts
// as the language changes between calls. A byte with no named language falls back to English and
// does not throw.
TEST_F(TextsTest, TextsFollowTheLanguageByte) {
  struct Case {
    // A text function takes no arguments and returns its text in the current language.
    QString (*text)();
    const char16_t* english;
    const char16_t* german;
    const char16_t* french;
  };
  const Case cases[] = {
      {TextDefault, u"Default", u"Standard", u"Défaut"},
      {TextAll, u"All", u"Alle", u"Tous"},
      {TextFileChanged, u"The file [%s] has been changed!", u"Die Datei [%s] has changed!",
       u"Le fichier [%s] a été modifié!"},
      {TextFileNotFound, u"The file [%s] doesn't exist!", u"Die Datei [%s] existiert nicht!",
       u"Le fichier [%s] n'exists pas!"},
      {TextNpmNotInstalled, u"NPM is not installed!", u"NPM ist nicht installiert!", u"NPM n'est installé"},
      {TextErrorOfClass, u"Error of class \"%s\" raised when compiling \"%s\"",
       u"Fehler in der Klasse \"%s\" aufgetreten beim Übersetzen von \"%s\"",
       u"Erreur de la classe \"%s\" apparu après de traduire \"%s\""},
      {TextElectronMacOSUnsupported, u"Electron-Building for MacOS under Windows is currently not supported!",
       u"Das Electron-Erzeugen für MacOS unter Windows wird im Moment nicht unterstützt!",
       u"Le générer d'Electron pour MacOS en Windows n'est pas possible!"},
      {TextFatalError, u"Fatal Error", u"Fataler Fehler", u"Erreur fatal"},
      {TextCompiledSuccessfully, u"Compiled Successfully", u"Erfolgreich kompiliert", u"Compilé avec succès"},
      {TextWaitingForWebServer,
       u"Waiting for the web server program [%s] to end: the build goes on when it has started the server and ended.",
       u"Warte auf das Ende des Webserver-Programms [%s]: der Build geht weiter, wenn es den Server gestartet hat und "
       u"beendet ist.",
       u"Attente de la fin du programme de serveur web [%s]: la construction continue quand il a démarré le serveur "
       u"et s'est terminé."},
  };
  for (const Case& c : cases) {
    // English is set again at the start of each case, because the case before ended on the unnamed
    // byte.
    SetLanguage(TQorCustomLanguage::tilEnglish);
    EXPECT_EQ(c.text(), QString::fromUtf16(c.english));
    SetLanguage(TQorCustomLanguage::tilGerman);
    EXPECT_EQ(c.text(), QString::fromUtf16(c.german));
    SetLanguage(TQorCustomLanguage::tilFrench);
    EXPECT_EQ(c.text(), QString::fromUtf16(c.french));
    // A language byte beyond French reads as English.
    SetLanguage(static_cast<TQorCustomLanguage>(7));
    EXPECT_EQ(c.text(), QString::fromUtf16(c.english));
  }
}

// FormatText fills the single %s once. The "%s" and "%1" inside the inserted file name stay as
// they are, because the inserted text is not scanned again for placeholders.
TEST_F(TextsTest, FileNameIsFilledInOnePass) {
  EXPECT_EQ(platform::FormatText(TextFileChanged(), {QStringLiteral("C:/a%s%1.dfm")}),
            QStringLiteral("The file [C:/a%s%1.dfm] has been changed!"));
}

TEST_F(TextsTest, BrowserListInEnglishAndFrench) {
  QStringList list{QStringLiteral("stale")};
  // FillStrings replaces what the list held, so "stale" is gone. It writes one entry per browser
  // value, from value 0 to value 8, and value 0 (null) gets an empty name.
  TQorBrowserEnumHelper::FillStrings(list);
  EXPECT_EQ(list, (QStringList{"", "Default", "All", "Chrome", "Firefox", "Edge", "Internet Explorer", "Opera",
                               "Firefox Developer Edition"}));
  // Default and All are texts that follow the language. The browser names after them stay the same
  // in every language.
  SetLanguage(TQorCustomLanguage::tilFrench);
  EXPECT_EQ(TQorBrowserEnumHelper::ToString(TQorBrowserEnum::tbnDefault), QString::fromUtf16(u"Défaut"));
  EXPECT_EQ(TQorBrowserEnumHelper::ToString(TQorBrowserEnum::tbnAll), QStringLiteral("Tous"));
  // Build and boolean names stay English.
  EXPECT_EQ(TQorBuildEnumHelper::ToString(TQorBuildEnum::tbdDebug), QStringLiteral("Debug"));
  EXPECT_EQ(TQorBoolEnumHelper::ToString(TQorBoolEnum::tbeTrue), QStringLiteral("True"));
  // Unlike build and boolean names, visibility and ECMA Script names follow the language: German
  // gives "Versteckt" and "ECMA Skript 6".
  SetLanguage(TQorCustomLanguage::tilGerman);
  EXPECT_EQ(TQorVisibilityEnumHelper::ToString(TQorVisibilityEnum::tveHidden), QStringLiteral("Versteckt"));
  EXPECT_EQ(TQorEcmaScriptEnumHelper::ToString(TQorEcmaScriptEnum::tesEcmaScript6), QStringLiteral("ECMA Skript 6"));
}

// Every byte is cast to each enumeration. Values past the last named one give an empty name and do
// not throw, which the static_assert above makes complete.
TEST_F(TextsTest, NamesOfEveryValueAndBeyond) {
  const QStringList build{"", "Debug", "Build-Win32", "Build-Win64", "Build-Linux32", "Build-Linux64",
                          "Build-MacOS32", "Build-MacOS64"};
  for (int i = 0; i < 256; ++i) {
    const auto b = static_cast<std::uint8_t>(i);
    // Build names are listed by value: bytes 0 to 7 have names, byte 0 an empty one, and bytes 8
    // to 255 give empty strings.
    EXPECT_EQ(TQorBuildEnumHelper::ToString(TQorBuildEnum(b)), i < build.size() ? build[i] : QString()) << i;
    // Browser values 0 to 8 are named, as the FillStrings list shows, so only bytes past 8 must be
    // empty.
    if (i > 8) {
      EXPECT_TRUE(TQorBrowserEnumHelper::ToString(TQorBrowserEnum(b)).isEmpty()) << i;
    }
    // The boolean, ECMA Script and visibility enumerations name only values 1 and 2, with 0 as
    // null.
    if (i > 2) {
      EXPECT_TRUE(TQorBoolEnumHelper::ToString(TQorBoolEnum(b)).isEmpty()) << i;
      EXPECT_TRUE(TQorEcmaScriptEnumHelper::ToString(TQorEcmaScriptEnum(b)).isEmpty()) << i;
      EXPECT_TRUE(TQorVisibilityEnumHelper::ToString(TQorVisibilityEnum(b)).isEmpty()) << i;
    }
  }
  // Each null value gives an empty name, like the blank first entry of the browser list.
  EXPECT_TRUE(TQorBrowserEnumHelper::ToString(TQorBrowserEnum::tbnNull).isEmpty());
  EXPECT_TRUE(TQorBoolEnumHelper::ToString(TQorBoolEnum::tbeNull).isEmpty());
  EXPECT_TRUE(TQorEcmaScriptEnumHelper::ToString(TQorEcmaScriptEnum::tesNull).isEmpty());
  EXPECT_TRUE(TQorVisibilityEnumHelper::ToString(TQorVisibilityEnum::tveNull).isEmpty());
  EXPECT_EQ(TQorBoolEnumHelper::ToString(TQorBoolEnum::tbeFalse), QStringLiteral("False"));
  EXPECT_EQ(TQorEcmaScriptEnumHelper::ToString(TQorEcmaScriptEnum::tesEcmaScript5), QStringLiteral("ECMA Script 5"));
  EXPECT_EQ(TQorVisibilityEnumHelper::ToString(TQorVisibilityEnum::tveShowNormal), QStringLiteral("Normal"));
}

// SelectByPlatform picks one of three strings by the operating system of the build target. Null
// and Debug have no target and fall to the third, Windows argument. IsMacOS32 holds only for
// MacOS32, and IsNull only for value 0.
TEST_F(TextsTest, BuildTargetsByPlatform) {
  struct Case {
    TQorBuildEnum value;
    const char* selected;
    bool windows, linux, macos, macos32;
  };
  const Case cases[] = {
      {TQorBuildEnum::tbdNull, "win", false, false, false, false},
      {TQorBuildEnum::tbdDebug, "win", false, false, false, false},
      {TQorBuildEnum::tbdBuildWin32, "win", true, false, false, false},
      {TQorBuildEnum::tbdBuildWin64, "win", true, false, false, false},
      {TQorBuildEnum::tbdBuildLinux32, "linux", false, true, false, false},
      {TQorBuildEnum::tbdBuildLinux64, "linux", false, true, false, false},
      {TQorBuildEnum::tbdBuildMacOS32, "mac", false, false, true, true},
      {TQorBuildEnum::tbdBuildMacOS64, "mac", false, false, true, false},
  };
  for (const Case& c : cases) {
    // The numeric value labels a failing case.
    const int i = static_cast<int>(c.value);
    EXPECT_EQ(TQorBuildEnumHelper::SelectByPlatform(c.value, "linux", "mac", "win"), QString(c.selected)) << i;
    EXPECT_EQ(TQorBuildEnumHelper::IsWindows(c.value), c.windows) << i;
    EXPECT_EQ(TQorBuildEnumHelper::IsLinux(c.value), c.linux) << i;
    EXPECT_EQ(TQorBuildEnumHelper::IsMacOS(c.value), c.macos) << i;
    EXPECT_EQ(TQorBuildEnumHelper::IsMacOS32(c.value), c.macos32) << i;
    EXPECT_EQ(TQorBuildEnumHelper::IsNull(c.value), i == 0) << i;
  }
}

TEST_F(TextsTest, VisibilityToShowWindow) {
  // Null maps to hiding the window, just like Hidden does.
  EXPECT_EQ(TQorVisibilityEnumHelper::ToShowWindow(TQorVisibilityEnum::tveNull), TShowWindowOptions::swoHide);
  EXPECT_EQ(TQorVisibilityEnumHelper::ToShowWindow(TQorVisibilityEnum::tveHidden), TShowWindowOptions::swoHide);
  EXPECT_EQ(TQorVisibilityEnumHelper::ToShowWindow(TQorVisibilityEnum::tveShowNormal), TShowWindowOptions::swoShow);
}

}  // namespace
}  // namespace qor::web
