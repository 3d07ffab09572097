/*
 * Holds the user-facing message texts in English, German and French, each behind a function that
 * returns the text in the current language. The QOR_TEXT macro turns each entry into such a
 * function with a static table of three UTF-16 literals. That function hands the table to Pick,
 * which asks GetLanguage on every call, so a language change shows on the next call. Texts holding
 * %s or %d are templates whose placeholders a caller fills.
 */
#include "compiler/resources.h"

#include "compiler/language.h"

namespace qor::web {

namespace {

// One message in three languages. The table holds only pointers to string literals, which have
// static storage, so it needs no ownership or copies.
struct Texts {
  // The fallback: every language other than German and French gets this text.
  const char16_t* English;
  // A caller fills one text's placeholders with the same arguments whichever language is picked.
  // This version therefore needs the same %s and %d placeholders, in the same order, as the
  // English one.
  const char16_t* German;
  // Like the German text, this must keep the English text's placeholders in their order.
  const char16_t* French;
};

// Reads the language once; anything but German or French is English.
QString Pick(const Texts& t) {
  // Nothing is cached: every call asks GetLanguage again and builds a new QString, reading the
  // literal up to its terminating zero.
  switch (GetLanguage()) {
    case TQorCustomLanguage::tilGerman:
      return QString::fromUtf16(t.German);
    case TQorCustomLanguage::tilFrench:
      return QString::fromUtf16(t.French);
    // Any language value not named above, including ones added later to TQorCustomLanguage, falls
    // back to English.
    default:
      return QString::fromUtf16(t.English);
  }
}

}  // namespace

// Each use defines a free function Name() taking no arguments. Its function-local static constexpr
// table is a constant initialised at compile time, so calls share it without start-up order
// concerns. The macro is undefined after the last entry so it cannot leak into other code.
#define QOR_TEXT(Name, En, De, Fr)        \
  QString Name() {                        \
    static constexpr Texts kTexts{En, De, Fr}; \
    return Pick(kTexts);                  \
  }

// For example, TextAll() returns "Alle" under German, "Tous" under French and "All" under any
// other language. Entries whose three texts are identical, such as the browser names, still go
// through Pick.
QOR_TEXT(TextAll, u"All", u"Alle", u"Tous")
QOR_TEXT(TextBuildConfigurationDeprecated,
         u"The build configuration [%s] is deprecated and can no longer be generated.",
         u"Die Build-Konfiguration [%s] ist veraltet und kann nicht mehr erzeugt werden.",
         u"La configuration de construction [%s] est obsolète et ne peut plus être générée.")
QOR_TEXT(TextChrome, u"Chrome", u"Chrome", u"Chrome")
QOR_TEXT(TextCommandLine, u"Command line: ", u"Kommandozeile: ", u"Ligne de commande: ")
QOR_TEXT(TextDefault, u"Default", u"Standard", u"Défaut")
QOR_TEXT(TextEcmaScript5, u"ECMA Script 5", u"ECMA Skript 5", u"Script de ECMA 5")
QOR_TEXT(TextEcmaScript6, u"ECMA Script 6", u"ECMA Skript 6", u"Script de ECMA 6")
QOR_TEXT(TextEdge, u"Edge", u"Edge", u"Edge")
QOR_TEXT(TextElectron, u"Electron", u"Electron", u"Electron")
QOR_TEXT(TextError, u"Error", u"Fehler", u"Erreur")
QOR_TEXT(TextFatalError, u"Fatal Error", u"Fataler Fehler", u"Erreur fatal")
QOR_TEXT(TextFileChanged, u"The file [%s] has been changed!", u"Die Datei [%s] has changed!",
         u"Le fichier [%s] a été modifié!")
QOR_TEXT(TextFileNotFound, u"The file [%s] doesn't exist!", u"Die Datei [%s] existiert nicht!",
         u"Le fichier [%s] n'exists pas!")
QOR_TEXT(TextFirefox, u"Firefox", u"Firefox", u"Firefox")
QOR_TEXT(TextFirefoxDeveloperEdition, u"Firefox Developer Edition", u"Firefox Developer Edition",
         u"Firefox Developer Edition")
QOR_TEXT(TextHidden, u"Hidden", u"Versteckt", u"Caché")
QOR_TEXT(TextHint, u"Hint", u"Hinweis", u"Indication")
QOR_TEXT(TextInternetExplorer, u"Internet Explorer", u"Internet Explorer", u"Internet Explorer")
QOR_TEXT(TextInfo, u"Info", u"Info", u"Info")
QOR_TEXT(TextElectronMacOSUnsupported,
         u"Electron-Building for MacOS under Windows is currently not supported!",
         u"Das Electron-Erzeugen für MacOS unter Windows wird im Moment nicht unterstützt!",
         u"Le générer d'Electron pour MacOS en Windows n'est pas possible!")
QOR_TEXT(TextNoWebProject, u"No Web Project [%s]!", u"Kein Web Projekt [%s]!",
         u"Pas de Project du Web [%s]!")
QOR_TEXT(TextNpmNotInstalled, u"NPM is not installed!", u"NPM ist nicht installiert!",
         u"NPM n'est installé")
QOR_TEXT(TextObfuscate, u"Obfuscate:", u"Obfuskieren:", u"Obscurcir:")
QOR_TEXT(TextOpera, u"Opera", u"Opera", u"Opera")
QOR_TEXT(TextErrorOfClass, u"Error of class \"%s\" raised when compiling \"%s\"",
         u"Fehler in der Klasse \"%s\" aufgetreten beim Übersetzen von \"%s\"",
         u"Erreur de la classe \"%s\" apparu après de traduire \"%s\"")
QOR_TEXT(TextNormal, u"Normal", u"Normal", u"Normal")
QOR_TEXT(TextCompiledSuccessfully, u"Compiled Successfully", u"Erfolgreich kompiliert",
         u"Compilé avec succès")
QOR_TEXT(TextWaitingForWebServer,
         u"Waiting for the web server program [%s] to end: the build goes on when it has started the server and ended.",
         u"Warte auf das Ende des Webserver-Programms [%s]: der Build geht weiter, wenn es den Server gestartet hat und beendet ist.",
         u"Attente de la fin du programme de serveur web [%s]: la construction continue quand il a démarré le serveur et s'est terminé.")
QOR_TEXT(TextWebServerExitCode, u"The web server program [%s] ended with exit code %d",
         u"Das Webserver-Programm [%s] endete mit dem Exit-Code %d",
         u"Le programme de serveur web [%s] s'est terminé avec le code de sortie %d")
QOR_TEXT(TextWebServerSignal, u"The web server program [%s] was ended by signal %d (%s)",
         u"Das Webserver-Programm [%s] wurde durch das Signal %d (%s) beendet",
         u"Le programme de serveur web [%s] a été terminé par le signal %d (%s)")
QOR_TEXT(TextWebServerMissing, u"The web server program [%s] set in %s does not exist.",
         u"Das Webserver-Programm [%s] aus %s existiert nicht.",
         u"Le programme de serveur web [%s] défini dans %s n'existe pas.")
QOR_TEXT(TextWebServerFolder, u"The web server program [%s] set in %s is a folder, not a program.",
         u"Das Webserver-Programm [%s] aus %s ist ein Ordner, kein Programm.",
         u"Le programme de serveur web [%s] défini dans %s est un dossier, pas un programme.")
QOR_TEXT(TextPageOpensAsFile,
         u"No page address is set: the browser opens the page's file [%s], which is not reloaded after a build. "
         u"Set DefaultURL in the tool options, or QorURL in the project, to the address at which the web server "
         u"serves the page's folder.",
         u"Keine Seitenadresse ist gesetzt: der Browser öffnet die Datei der Seite [%s], die nach einem Build nicht "
         u"neu geladen wird. Setzen Sie DefaultURL in den Tool-Optionen oder QorURL im Projekt auf die Adresse, unter "
         u"der der Webserver den Ordner der Seite bereitstellt.",
         u"Aucune adresse de page n'est définie: le navigateur ouvre le fichier de la page [%s], qui n'est pas "
         u"rechargé après une construction. Définissez DefaultURL dans les options de l'outil, ou QorURL dans le "
         u"projet, à l'adresse où le serveur web sert le dossier de la page.")
QOR_TEXT(TextPageAddressNeither,
         u"The page address [%s] made from %s is neither a URL nor an existing file: the browser is given [%s]. "
         u"Set DefaultURL in the tool options, or QorURL in the project, to the address at which the web server "
         u"serves the page's folder.",
         u"Die Seitenadresse [%s] aus %s ist weder eine URL noch eine vorhandene Datei: der Browser erhält [%s]. "
         u"Setzen Sie DefaultURL in den Tool-Optionen oder QorURL im Projekt auf die Adresse, unter der der Webserver "
         u"den Ordner der Seite bereitstellt.",
         u"L'adresse de page [%s] faite de %s n'est ni une URL ni un fichier existant: le navigateur reçoit [%s]. "
         u"Définissez DefaultURL dans les options de l'outil, ou QorURL dans le projet, à l'adresse où le serveur web "
         u"sert le dossier de la page.")
QOR_TEXT(TextNoSettingsFile,
         u"No settings file was found at [%s]: LibraryPaths is not set, and the compiler looks for the run-time "
         u"and framework units (System among them) only in the project's folders. Write the file with LibraryPaths, "
         u"the units' folders separated by \";\", under [%s].",
         u"Keine Einstellungsdatei wurde unter [%s] gefunden: LibraryPaths ist nicht gesetzt, und der Compiler sucht "
         u"die Laufzeit- und Framework-Units (darunter System) nur in den Ordnern des Projekts. Legen Sie die Datei mit "
         u"LibraryPaths an, den Ordnern der Units getrennt durch \";\", unter [%s].",
         u"Aucun fichier de réglages n'a été trouvé à [%s]: LibraryPaths n'est pas défini, et le compilateur cherche "
         u"les unités d'exécution et du framework (System parmi elles) seulement dans les dossiers du projet. Écrivez "
         u"le fichier avec LibraryPaths, les dossiers des unités séparés par \";\", sous [%s].")
QOR_TEXT(TextNoLibraryPaths,
         u"The settings file [%s] sets no LibraryPaths under [%s]: set it to the folders of the run-time and "
         u"framework units (System among them), separated by \";\".",
         u"Die Einstellungsdatei [%s] setzt kein LibraryPaths unter [%s]: setzen Sie es auf die Ordner der Laufzeit- "
         u"und Framework-Units (darunter System), getrennt durch \";\".",
         u"Le fichier de réglages [%s] ne définit pas LibraryPaths sous [%s]: définissez-le aux dossiers des unités "
         u"d'exécution et du framework (System parmi elles), séparés par \";\".")
QOR_TEXT(TextLibraryPathsMissing,
         u"The settings file [%s] sets LibraryPaths under [%s] to folders that do not exist: [%s]. Set it to the "
         u"folders of the run-time and framework units (System among them), separated by \";\".",
         u"Die Einstellungsdatei [%s] setzt LibraryPaths unter [%s] auf Ordner, die nicht existieren: [%s]. Setzen "
         u"Sie es auf die Ordner der Laufzeit- und Framework-Units (darunter System), getrennt durch \";\".",
         u"Le fichier de réglages [%s] définit LibraryPaths sous [%s] à des dossiers qui n'existent pas: [%s]. "
         u"Définissez-le aux dossiers des unités d'exécution et du framework (System parmi elles), séparés par \";\".")
QOR_TEXT(TextWarning, u"Warning", u"Warnung", u"Alerte")

#undef QOR_TEXT

}  // namespace qor::web
