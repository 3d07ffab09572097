// Finds the installed browsers and the user's default browser in the
// registry (platform/registry.h) and gives the command that starts each.
// Nothing is cached: every call reads the registry again.
#pragma once

#include <QChar>
#include <QString>

#include "compiler/browser_enum.h"

namespace qor::web {

// The browser command of the default value of HKEY_CLASSES_ROOT\AKey; empty
// when the key does not exist.
QString GetShellOpenCommand(const QString& AKey);
// The program part of an "open" command: up to and including the first
// ".exe" (any case), plus a double quote that directly follows. A command
// without ".exe" is cut before its first placeholder argument (a blank and
// "%" outside quotes), else kept whole.
QString ExtractExecutable(const QString& ACommand);
// With ADebug followed by a blank and "--auto-open-devtools-for-tabs".
QString GetChromeCommand(bool ADebug);
QString GetEdgeCommand(bool ADebug);
QString GetFirefoxCommand();
QString GetFirefoxDeveloperEditionCommand();
QString GetIExploreCommand();
QString GetOperaCommand();
// The command of a Firefox of the requested edition, or empty.
QString FindFirefoxCommand(bool ADeveloperEdition);
// Whether the Firefox that ACommand starts is a developer edition: its
// application.ini (section App, key CodeName) says so.
bool IsFirefoxDeveloperEdition(const QString& ACommand);
// Whether ACommand's program (the command without surrounding double quotes,
// else its first word) is an existing file.
bool ExecutableExists(const QString& ACommand);
bool IsChromiumEdgeInstalled();
// The user's default browser by its ProgId; tbnDefault when unknown.
TQorBrowserEnum GetDefaultBrowser();
// Starts ABrowser by ACommand (one of the commands above) with AURL as its
// one argument, the window shown. A browser that is not installed (an empty
// command) or whose start fails raises EQorProcess naming the browser, not
// the URL that would otherwise stand where the program belongs.
void StartBrowser(TQorBrowserEnum ABrowser, const QString& ACommand, const QString& AURL);
// AText's characters, or nullptr for the empty text.
const QChar* PCharOrNil(const QString& AText);

}  // namespace qor::web
