// Finds the installed browsers and the user's default browser in the
// registry (platform/registry.h) and gives the command that starts each.
// Nothing is cached: every call reads the registry again.
#pragma once

#include <QChar>
#include <QString>
#include <vector>

#include "compiler/browser_enum.h"
#include "compiler/process.h"

namespace qor::web {

// The browser command of the default value of HKEY_CLASSES_ROOT\AKey; empty
// when the key does not exist.
QString GetShellOpenCommand(const QString& AKey);
// The program part of an "open" command: up to and including the first
// ".exe" (any case), plus a double quote that directly follows. A command
// without ".exe" (the programs here) stays whole: its switches and the
// placeholder that marks the address's place are what the browser is
// started with (BrowserArguments).
QString ExtractExecutable(const QString& ACommand);
// The argument vector that starts a browser by ACommand on AAddress: the
// command's words as the system that registered it splits them, the
// address in the place of its first placeholder, once; a word with a
// further placeholder goes; without a placeholder the address follows the
// words (platform/browser_command.h). The address is AddressArgument of
// AAddress.
QStringList BrowserArguments(const QString& ACommand, const QString& AAddress);
// Whether AText begins with a URL scheme ("http:", "file:", "about:"); a
// drive letter ("C:") is none.
bool IsUrl(const QString& AText);
// With ADebug the program followed by a blank and
// "--auto-open-devtools-for-tabs", before the command's further words.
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
// Starts ABrowser by ACommand (one of the commands above) with AURL where
// BrowserArguments puts it, the window shown. A browser that is not installed (an empty
// command, or only a switch) or whose start fails raises EQorProcess naming
// the browser and why, not the URL that would otherwise stand where the
// program belongs.
void StartBrowser(TQorBrowserEnum ABrowser, const QString& ACommand, const QString& AURL);

// The outcome of starting one browser.
struct TQorBrowserStart {
  TQorBrowserEnum Browser = TQorBrowserEnum::tbnNull;  // as asked for
  bool Started = false;
  bool NotInstalled = false;  // no command is registered for it
  QString Message;            // when it did not start: a sentence naming it and why
  bool AnswerPending = false;  // the desktop's opener took it: its answer comes later
};

// Starts one browser (not tbnAll) on AURL (BrowserArguments), Chrome and
// Edge with the developer-tools switch when ADebug. tbnDefault is the user's
// default browser; a default that is none of the listed browsers, tbnNull
// and any other value open AURL with the desktop's opener, as Edge does
// without its program (the old Edge's URL scheme) unless AInstalledOnly,
// which makes that Edge one that is not installed. The opener returns at
// once; its answer comes later to AOnAnswer (ShellExecuteOpen), a failure
// as a sentence like Message.
TQorBrowserStart TryStartBrowser(TQorBrowserEnum ABrowser, const QString& AURL, bool ADebug,
                                 bool AInstalledOnly = false, const TQorOpenerAnswer& AOnAnswer = {});
// One text, a line per browser, for the browsers of one launch that did not
// start; empty when all did. For a launch of All (AAll) a browser that is
// not installed is no failure, since All means every installed browser
// (Internet Explorer never is here); only when none is installed does the
// text say so.
QString BrowserFailureText(const std::vector<TQorBrowserStart>& AStarts, bool AAll);
// Starts ABrowser, or for tbnAll every installed browser from Chrome to
// Firefox Developer Edition, each whatever the others did, without waiting
// for any; the result is BrowserFailureText of the starts. A failure of the
// desktop's opener that comes later goes to AOnLateFailure, on another
// thread.
QString LaunchBrowsers(TQorBrowserEnum ABrowser, const QString& AURL, bool ADebug,
                       const TQorOpenerAnswer& AOnLateFailure = {});
// The browsers of All, in their order.
std::vector<TQorBrowserEnum> AllBrowsers();

// AText's characters, or nullptr for the empty text.
const QChar* PCharOrNil(const QString& AText);

}  // namespace qor::web
