/*
 * Reads the Windows registry to find each browser's registered open command and the user's default
 * browser, then starts one browser or all of them on an address. Commands come from the default
 * value of a ProgId's shell\open\command key. Firefox editions are told apart by the
 * application.ini beside the program, or else by the program's file name. TryStartBrowser picks a
 * command for each browser and passes it to StartByCommand, which plans the argument vector and
 * starts it detached; when no program is known, it goes to OpenWithOpener instead. Each attempt
 * yields a TQorBrowserStart, BrowserFailureText folds a launch's attempts into one message, and
 * LaunchBrowsers forwards only late failures.
 */
#include "compiler/browsers.h"

#include <QDir>
#include <QFileInfo>

#include "compiler/process.h"
#include "platform/browser_command.h"
#include "platform/format.h"
#include "platform/ini_file.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace qor::web {

namespace {

using platform::Registry;
using platform::RegistryRoot;

// Appended to a ProgId or application key: "ChromeHTML" plus this is the key whose default value
// holds Chrome's command.
const QString kShellOpenCommand = QStringLiteral("\\shell\\open\\command");
const QString kDevToolsSwitch = QStringLiteral("--auto-open-devtools-for-tabs");
// Read under CurrentUser; its ProgId value names the class of the default browser.
const QString kUserChoice =
    QStringLiteral("Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoice");

// The key is checked before reading, so a missing key gives empty; a missing default value also
// reads as empty, and the rest is cut down by ExtractExecutable.
QString ShellOpenCommand(const Registry& registry, const QString& key) {
  if (!registry.KeyExists(RegistryRoot::ClassesRoot, key)) return {};
  return ExtractExecutable(registry.ReadString(RegistryRoot::ClassesRoot, key, QString()).value_or(QString()));
}

// The words of a command as the registry holds it.
std::vector<platform::BrowserCommandWord> CommandWords(const QString& ACommand) {
  // Registered syntax: the words as the registering system would split them, each with its offset
  // (From) and its placeholders.
  return platform::SplitBrowserCommand(ACommand, platform::BrowserCommandSyntax::Registered);
}

// Whether the word ends the place of the browser's switches: the address's
// place, or what ends the switches ("--", "--single-argument").
bool EndsTheSwitches(const platform::BrowserCommandWord& AWord) {
  // A word holding a placeholder is where the address will go, so switches must come before it.
  return !AWord.Placeholders.empty() || AWord.Text == u"--" || AWord.Text == u"--single-argument";
}

// The command with the developer-tools switch before the first word that
// ends the browser's switches, after all its words where none does. Right
// after the program is no place for it: that may be a program that starts
// the browser ("env NAME=value browser", a sandbox's "run ... app"), which
// takes no such switch.
QString WithDevTools(QString command, bool debug) {
  if (!debug) return command;
  const std::vector<platform::BrowserCommandWord> words = CommandWords(command);
  // The loop starts at 1, so the switch is never inserted before the program word. For words
  // program, "--x" and the address placeholder, the switch and a blank are inserted at the third
  // word's From offset.
  for (size_t i = 1; i < words.size(); ++i) {
    if (EndsTheSwitches(words[i])) return command.insert(words[i].From, kDevToolsSwitch + u' ');
  }
  // No word ends the switches, so the switch follows every word after one blank.
  return command + u' ' + kDevToolsSwitch;
}

bool IsAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

QString Unquote(const QString& text) {
  // Strips one pair of quotes only when both ends carry one; a lone quote (size 1) is kept.
  if (text.size() >= 2 && text.startsWith(u'"') && text.endsWith(u'"')) return text.mid(1, text.size() - 2);
  return text;
}

// The program a command starts: the command without surrounding quotes when
// that names a file, else its first word.
QString ProgramOf(const QString& command) {
  const QString path = Unquote(command);
  // An empty command returns empty. A path that names an existing file is kept whole, quoted or
  // not, so a path with blanks is not split at them.
  if (path.isEmpty() || QFileInfo(path).isFile()) return path;
  const std::vector<platform::BrowserCommandWord> words = CommandWords(command);
  // Otherwise the first word as the command splitter yields it; an empty split gives empty.
  return words.empty() ? QString() : words.front().Text;
}

}  // namespace

// Loads the registry afresh on each call.
QString GetShellOpenCommand(const QString& AKey) { return ShellOpenCommand(Registry::Load(), AKey); }

QString ExtractExecutable(const QString& ACommand) {
  // Case-insensitive search for the first ".exe". For example, "\"C:\\A B\\b.exe\" -x" gives
  // "\"C:\\A B\\b.exe\"": n is the index just past ".exe", plus one for the closing quote.
  const qsizetype exe = ACommand.indexOf(QStringLiteral(".exe"), 0, Qt::CaseInsensitive);
  if (exe >= 0) {
    qsizetype n = exe + 4;
    if (n < ACommand.size() && ACommand[n] == u'"') ++n;
    return ACommand.left(n);
  }
  return ACommand;
}

QString GetChromeCommand(bool ADebug) {
  // The debug switch is added to whatever command was read, even an empty one; TryStartBrowser
  // uses WithSwitch instead.
  return WithDevTools(GetShellOpenCommand(QStringLiteral("ChromeHTML") + kShellOpenCommand), ADebug);
}

QString GetEdgeCommand(bool ADebug) {
  return WithDevTools(GetShellOpenCommand(QStringLiteral("MSEdgeHTM") + kShellOpenCommand), ADebug);
}

QString GetFirefoxCommand() { return FindFirefoxCommand(false); }

QString GetFirefoxDeveloperEditionCommand() { return FindFirefoxCommand(true); }

QString GetIExploreCommand() {
  return GetShellOpenCommand(QStringLiteral("Applications\\iexplore.exe") + kShellOpenCommand);
}

QString GetOperaCommand() { return GetShellOpenCommand(QStringLiteral("Applications\\opera.exe") + kShellOpenCommand); }

QString FindFirefoxCommand(bool ADeveloperEdition) {
  // Loaded once and shared by the plain-key lookup and the scan of all root keys.
  const Registry registry = Registry::Load();
  // The plain key.
  QString result = ShellOpenCommand(registry, QStringLiteral("FirefoxHTML") + kShellOpenCommand);
  // A command of the other edition counts as none, so the scan below can still find the wanted
  // edition.
  if (!result.isEmpty() && IsFirefoxDeveloperEdition(result) != ADeveloperEdition) result.clear();
  if (!result.isEmpty()) return result;
  // Every root key whose name holds "firefoxhtml", in listed order.
  for (const QString& name : registry.SubKeyNames(RegistryRoot::ClassesRoot, QString())) {
    // Case-insensitive match on the key name; the plain key can be met again here and is rejected
    // by the same edition test.
    if (!name.toLower().contains(u"firefoxhtml")) continue;
    const QString command = ShellOpenCommand(registry, name + kShellOpenCommand);
    if (command.isEmpty() || IsFirefoxDeveloperEdition(command) != ADeveloperEdition) continue;
    return command;
  }
  return {};
}

bool IsFirefoxDeveloperEdition(const QString& ACommand) {
  const QString program = ProgramOf(ACommand);
  // A program path with an embedded NUL is treated as not a developer edition, with no file
  // lookup.
  if (program.isEmpty() || program.contains(QChar(0))) return false;
  const QFileInfo info(program);
  // Its folder, and the folder of the file a link leads to: application.ini
  // lies beside the real program.
  QStringList folders{info.absolutePath()};
  // Empty when the file does not exist; otherwise the path with links resolved, whose folder is
  // added only when it differs from the first.
  const QString real = info.canonicalFilePath();
  if (!real.isEmpty() && !folders.contains(QFileInfo(real).absolutePath())) folders.append(QFileInfo(real).absolutePath());
  for (const QString& folder : folders) {
    const QString ini = QDir(folder).filePath(QStringLiteral("application.ini"));
    // The first folder that has an application.ini decides, and any later folder is not consulted.
    if (!QFileInfo(ini).isFile()) continue;
    // A read error ends the search as a regular edition instead of trying the next folder.
    try {
      // Case-insensitive: a CodeName containing "developer edition" in any case counts.
      return platform::IniFile(ini)
          .ReadString(QStringLiteral("App"), QStringLiteral("CodeName"), QString())
          .toLower()
          .contains(u"developer edition");
    } catch (const platform::EIniFile&) {
      return false;  // unreadable: a regular edition
    }
  }
  // No application.ini: the program's name tells the packaged editions apart.
  for (const QString& name : {info.fileName(), QFileInfo(real).fileName()}) {
    // Both the given and the resolved file names are checked; for a missing file the resolved name
    // is empty and cannot match.
    const QString lower = name.toLower();
    if (lower.contains(u"devedition") || lower.contains(u"developer-edition")) return true;
  }
  return false;
}

bool ExecutableExists(const QString& ACommand) {
  if (ACommand.isEmpty()) return false;
  const QString program = ProgramOf(ACommand);
  // ProgramOf may return a first word that is no file, hence the existence check.
  return !program.isEmpty() && QFileInfo(program).isFile();
}

// Uses the command without the debug switch, so only its program is checked.
bool IsChromiumEdgeInstalled() { return ExecutableExists(GetEdgeCommand(false)); }

TQorBrowserEnum GetDefaultBrowser() {
  const Registry registry = Registry::Load();
  // A missing value gives an empty ProgId, and so tbnDefault.
  const QString progId =
      registry.ReadString(RegistryRoot::CurrentUser, kUserChoice, QStringLiteral("ProgId")).value_or(QString());
  if (progId.isEmpty()) return TQorBrowserEnum::tbnDefault;
  // Any ProgId mentioning "firefox" is Firefox. It is the developer edition only when both its
  // class key and command key exist and the command's program proves it.
  if (progId.toLower().contains(u"firefox")) {
    const QString key = progId + kShellOpenCommand;
    if (registry.KeyExists(RegistryRoot::ClassesRoot, progId) && registry.KeyExists(RegistryRoot::ClassesRoot, key)) {
      const QString command =
          ExtractExecutable(registry.ReadString(RegistryRoot::ClassesRoot, key, QString()).value_or(QString()));
      if (IsFirefoxDeveloperEdition(command)) return TQorBrowserEnum::tbnFirefoxDeveloperEdition;
    }
    return TQorBrowserEnum::tbnFirefox;
  }
  // Other ProgIds are matched by substring in this order: "ChromeHTML" gives tbnChrome and
  // "MSEdgeHTM" gives tbnEdge, and a name holding both "chrome" and "edge" is Chrome. A ProgId
  // without ".exe" stays whole.
  const QString name = ExtractExecutable(progId).toLower();
  if (name.contains(u"chrome")) return TQorBrowserEnum::tbnChrome;
  if (name.contains(u"iexplore")) return TQorBrowserEnum::tbnIExplore;
  if (name.contains(u"opera")) return TQorBrowserEnum::tbnOpera;
  if (name.contains(u"edge")) return TQorBrowserEnum::tbnEdge;
  return TQorBrowserEnum::tbnDefault;
}

// The pointer is into AText's own data, so it is usable only while AText lives unchanged.
const QChar* PCharOrNil(const QString& AText) { return AText.isEmpty() ? nullptr : AText.constData(); }

namespace {

QString Sentence(const QString& AText) {
  // Adds a period unless the text already ends with "." or "!", so reasons that end a sentence are
  // not doubled.
  if (AText.endsWith(u'.') || AText.endsWith(u'!')) return AText;
  return AText + u'.';
}

QString NotInstalledText(TQorBrowserEnum ABrowser) {
  return platform::FormatText(
      QStringLiteral("Cannot start the browser %s: it is not installed (no command is registered for it)."),
      {TQorBrowserEnumHelper::ToString(ABrowser)});
}

// A command that names no program: empty, or a switch alone.
bool NamesNoProgram(const QString& ACommand) {
  const std::vector<platform::BrowserCommandWord> words = CommandWords(ACommand);
  // A first word starting with "-" is a switch: a command that is only "--x" names no browser.
  return words.empty() || words.front().Text.isEmpty() || words.front().Text.startsWith(u'-');
}

// How ACommand starts its browser on AAddress.
platform::CommandPlan BrowserPlan(const QString& ACommand, const QString& AAddress) {
  // The address passes through AddressArgument before it is placed among the command's words.
  return platform::PlanCommand(platform::BrowserCommandWords(CommandWords(ACommand), AddressArgument(AAddress)),
                               QString());
}

TQorBrowserStart StartByCommand(TQorBrowserEnum ABrowser, const QString& ACommand, const QString& AURL) {
  TQorBrowserStart result;
  result.Browser = ABrowser;
  // Checked before starting, so a missing browser gets the not-installed flag and message rather
  // than a start failure, which BrowserFailureText skips for All.
  if (NamesNoProgram(ACommand)) {
    result.NotInstalled = true;
    result.Message = NotInstalledText(ABrowser);
    return result;
  }
  // An empty answer means started; otherwise it is the reason, so "file not found" becomes "Cannot
  // start the browser <name>: file not found."
  const QString why = platform::StartDetached(BrowserPlan(ACommand, AURL));
  result.Started = why.isEmpty();
  if (!result.Started) {
    result.Message = Sentence(platform::FormatText(QStringLiteral("Cannot start the browser %s: %s"),
                                                   {TQorBrowserEnumHelper::ToString(ABrowser), why}));
  }
  return result;
}

// The page through the desktop's opener: started at once, its answer comes
// later to AOnAnswer with the same lead as a failure known at once.
TQorBrowserStart OpenWithOpener(TQorBrowserEnum ABrowser, const QString& AWhat, const QString& ALead,
                                const TQorOpenerAnswer& AOnAnswer) {
  TQorBrowserStart result;
  result.Browser = ABrowser;
  QString why;
  TQorOpenerAnswer answer;
  // Without a callback, answer stays empty and is passed on as no callback.
  if (AOnAnswer) {
    // ALead and AOnAnswer are captured by value because the answer can arrive after this function
    // returns; an empty failure, meaning success, passes through without the lead.
    answer = [ALead, AOnAnswer](const QString& AFailure) {
      AOnAnswer(AFailure.isEmpty() ? AFailure : Sentence(ALead + AFailure));
    };
  }
  result.Started = ShellExecuteOpen(AWhat, QString(), &why, std::move(answer));
  // Only a started opener has an answer still to come.
  result.AnswerPending = result.Started;
  // A failure known at once gets the same lead as a late one.
  if (!result.Started) result.Message = Sentence(ALead + why);
  return result;
}

// A command with the developer-tools switch; a command without a program
// stays without one.
QString WithSwitch(const QString& ACommand, bool ADebug) {
  // An empty result makes StartByCommand report the browser as not installed.
  return NamesNoProgram(ACommand) ? QString() : WithDevTools(ACommand, ADebug);
}

}  // namespace

QStringList BrowserArguments(const QString& ACommand, const QString& AAddress) {
  const platform::CommandPlan plan = BrowserPlan(ACommand, AAddress);
  // Only a plan of kind Run yields arguments; any other plan gives an empty list.
  return plan.What == platform::CommandPlan::Kind::Run ? plan.Arguments : QStringList();
}

bool IsUrl(const QString& AText) {
  // A scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  const auto schemeChar = [](QChar c) {
    return IsAsciiLetter(c) || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
  };
  if (AText.isEmpty() || !IsAsciiLetter(AText[0])) return false;
  qsizetype i = 1;
  while (i < AText.size() && schemeChar(AText[i])) ++i;
  // Also false when the scheme characters run to the end with no colon, as in "http".
  return i >= 2 && i < AText.size() && AText[i] == u':';
}

std::vector<TQorBrowserEnum> AllBrowsers() {
  using enum TQorBrowserEnum;
  // The order of an All launch; tbnNull, tbnDefault and tbnAll are not browsers of their own.
  return {tbnChrome, tbnFirefox, tbnEdge, tbnIExplore, tbnOpera, tbnFirefoxDeveloperEdition};
}

TQorBrowserStart TryStartBrowser(TQorBrowserEnum ABrowser, const QString& AURL, bool ADebug, bool AInstalledOnly,
                                 const TQorOpenerAnswer& AOnAnswer) {
  using enum TQorBrowserEnum;
  TQorBrowserEnum browser = ABrowser;
  // The default is resolved first, so a default of Chrome takes Chrome's path; an unrecognized
  // default stays tbnDefault and reaches the opener.
  if (browser == tbnDefault) browser = GetDefaultBrowser();
  switch (browser) {
    case tbnChrome:
      // The command is read without the switch and WithSwitch adds it, so a command that names no
      // program stays empty.
      return StartByCommand(browser, WithSwitch(GetChromeCommand(false), ADebug), AURL);
    case tbnFirefox:
      return StartByCommand(browser, GetFirefoxCommand(), AURL);
    case tbnEdge:
      // A Chromium Edge whose program exists is started by its own command.
      if (IsChromiumEdgeInstalled()) return StartByCommand(browser, WithSwitch(GetEdgeCommand(false), ADebug), AURL);
      // For All, an Edge without its program is reported not installed through an empty command.
      if (AInstalledOnly) return StartByCommand(browser, QString(), AURL);
      // A single launch hands the microsoft-edge: scheme to the opener instead.
      return OpenWithOpener(browser, QStringLiteral("microsoft-edge:") + AURL,
                            platform::FormatText(QStringLiteral("Cannot start the browser %s: "),
                                                 {TQorBrowserEnumHelper::ToString(browser)}),
                            AOnAnswer);
    case tbnIExplore:
      return StartByCommand(browser, GetIExploreCommand(), AURL);
    case tbnOpera:
      return StartByCommand(browser, GetOperaCommand(), AURL);
    case tbnFirefoxDeveloperEdition:
      return StartByCommand(browser, GetFirefoxDeveloperEditionCommand(), AURL);
    default:
      // Uses ABrowser, not browser, so an unrecognized default keeps tbnDefault in the result and
      // gets the default-browser lead.
      return OpenWithOpener(ABrowser, AURL,
                            ABrowser == tbnDefault
                                ? QStringLiteral("Cannot open the page in the default browser: ")
                                : QStringLiteral("Cannot open the page with the desktop's opener: "),
                            AOnAnswer);
  }
}

QString BrowserFailureText(const std::vector<TQorBrowserStart>& AStarts, bool AAll) {
  QStringList lines;
  bool anyInstalled = false;
  for (const TQorBrowserStart& s : AStarts) {
    // One start with a registered command is enough to drop the none-installed line.
    if (!s.NotInstalled) anyInstalled = true;
    // Started browsers give no line; for All, browsers that are not installed give none either.
    if (s.Started || (AAll && s.NotInstalled)) continue;
    lines.append(s.Message);
  }
  // If all six browsers of All are missing, every per-browser line is skipped and only the line
  // naming all six remains.
  if (AAll && !anyInstalled) {
    QStringList names;
    for (TQorBrowserEnum b : AllBrowsers()) names.append(TQorBrowserEnumHelper::ToString(b));
    // Prepended, so this summary comes first, ahead of any other failure lines.
    lines.prepend(platform::FormatText(QStringLiteral("None of the browsers of %s is installed (%s)."),
                                       {TQorBrowserEnumHelper::ToString(TQorBrowserEnum::tbnAll),
                                        names.join(QStringLiteral(", "))}));
  }
  // Identical messages appear once, at the first one's position.
  lines.removeDuplicates();
  return lines.join(u'\n');
}

QString LaunchBrowsers(TQorBrowserEnum ABrowser, const QString& AURL, bool ADebug,
                       const TQorOpenerAnswer& AOnLateFailure) {
  // Only failures are late news; an opener that opened says nothing.
  TQorOpenerAnswer onAnswer;
  if (AOnLateFailure) {
    // Drops empty answers, which mean the opener succeeded.
    onAnswer = [AOnLateFailure](const QString& AFailure) {
      if (!AFailure.isEmpty()) AOnLateFailure(AFailure);
    };
  }
  std::vector<TQorBrowserStart> starts;
  if (ABrowser == TQorBrowserEnum::tbnAll) {
    // AInstalledOnly is true, so Edge without its program counts as not installed instead of going
    // to the opener; each browser is tried whatever the others did.
    for (TQorBrowserEnum b : AllBrowsers()) starts.push_back(TryStartBrowser(b, AURL, ADebug, true, onAnswer));
    return BrowserFailureText(starts, true);
  }
  starts.push_back(TryStartBrowser(ABrowser, AURL, ADebug, false, onAnswer));
  return BrowserFailureText(starts, false);
}

void StartBrowser(TQorBrowserEnum ABrowser, const QString& ACommand, const QString& AURL) {
  const TQorBrowserStart start = StartByCommand(ABrowser, ACommand, AURL);
  // Unlike TryStartBrowser, there is no default resolution and no opener fallback: ACommand is
  // used as given, and any failure to start becomes an exception carrying the same message.
  if (!start.Started) throw EQorProcess(platform::Utf8(start.Message));
}

}  // namespace qor::web
