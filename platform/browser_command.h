// A browser's command as systems write it, in one place: how it splits
// into words, which placeholders mark the address's place, and the words a
// browser is started with. The registry's browser keys, the browser list
// and the developer-tools switch all read commands through this.
#pragma once

#include <QChar>
#include <QString>
#include <vector>

#include "platform/process.h"

namespace platform {

// Where a command was written.
enum class BrowserCommandSyntax {
  // A registered "open" command (the registry file). Blanks part words
  // outside quotes; a quote opens and closes anywhere in a word. A double
  // quote as a Windows program reads its command line: inside quotes ""
  // is a quote; before a double quote 2n backslashes are n, 2n+1 are n and
  // a literal quote (the program's own word takes backslashes as they
  // are). An apostrophe quotes up to the next one, as commands written by
  // hand here use it. A quoted empty word ("") is an empty argument. The
  // placeholders are %1 %L %l %* %s %u %U %f %F, not followed by a letter
  // or a digit.
  Registered,
  // The Exec value of a desktop entry, its string escapes already undone.
  // A double-quoted part takes \" \` \$ \\ as the character; outside
  // quotes a backslash takes the next character as it is. The field codes
  // %u %U %f %F mark the address's place; a word with any other field code
  // goes, as do flatpak's "@@u" and "@@" words.
  DesktopEntry,
};

// Where a placeholder stood in a word.
struct BrowserCommandPlaceholder {
  qsizetype At = 0;  // in the word's Text
  QChar Code;        // what followed the "%"
};

// One word of a command.
struct BrowserCommandWord {
  QString Text;  // as the program gets it: quotes and escapes undone, placeholders left out
  // In order. The program's own word has none: a "%" there is itself.
  std::vector<BrowserCommandPlaceholder> Placeholders;
  qsizetype From = 0;        // where the word begins in the command
  bool ShellSyntax = false;  // Registered: & | < > ^ outside quotes, or a quote left open
};

// The words of ACommand. "%%" is a literal "%" (in the program's word too),
// decoded in the same scan that finds the placeholders, inside quotes or
// not; any other "%" that starts no placeholder is itself.
std::vector<BrowserCommandWord> SplitBrowserCommand(const QString& ACommand, BrowserCommandSyntax ASyntax);

// A registered command that SplitBrowserCommand splits into AWords again
// (their Text, Placeholders and ShellSyntax as far as quoting can give it).
QString RegisteredBrowserCommand(const std::vector<BrowserCommandWord>& AWords);

// The words a browser is started with: AWords with AAddress in the place of
// the first placeholder after the program's word, once. A word that holds
// a further placeholder goes with it (a word of a placeholder alone as one
// with text around it: no "--f=" is left). Without any placeholder the
// address follows the words. The address is one word, never shell syntax.
std::vector<CommandWord> BrowserCommandWords(const std::vector<BrowserCommandWord>& AWords, const QString& AAddress);

}  // namespace platform
