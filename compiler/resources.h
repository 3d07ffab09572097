// The three-language texts: each returns the text of the current language.
#pragma once

#include <QString>

namespace qor::web {

QString TextAll();
QString TextBuildConfigurationDeprecated();
QString TextChrome();
QString TextCommandLine();
QString TextDefault();
QString TextEcmaScript5();
QString TextEcmaScript6();
QString TextEdge();
QString TextElectron();
QString TextError();
QString TextFatalError();
QString TextFileChanged();
QString TextFileNotFound();
QString TextFirefox();
QString TextFirefoxDeveloperEdition();
QString TextHidden();
QString TextHint();
QString TextInternetExplorer();
QString TextInfo();
QString TextElectronMacOSUnsupported();
QString TextNoWebProject();
QString TextNpmNotInstalled();
QString TextObfuscate();
QString TextOpera();
QString TextErrorOfClass();
QString TextNormal();
QString TextCompiledSuccessfully();
QString TextWarning();
// Said once when the web-server program has not ended a while after its start.
QString TextWaitingForWebServer();
// The first line of a failing web-server program's report: the program and
// its exit code, or the signal's number and name that ended it; the last
// one's ": " or "." leads to what it printed or ends the line.
QString TextWebServerExitCode();
QString TextWebServerSignal();
// Said at a launch when the web-server program a setting (named second)
// names does not exist.
QString TextWebServerMissing();
QString TextWebServerFolder();
// Said when the preview opens its page with no address set: the page's file.
QString TextPageOpensAsFile();
// Said when the address made from a setting (named second) is neither a URL
// nor an existing file: what the browsers get instead (third).
QString TextPageAddressNeither();
// Said when no library folder is set: the settings file that was looked for
// (first) is missing, or sets none under the tool options' key (second).
QString TextNoSettingsFile();
QString TextNoLibraryPaths();
QString TextLibraryPathsMissing();

}  // namespace qor::web
