// Browser commands as systems write them: the words a browser gets from a
// registered command and from a desktop entry, and a desktop entry's
// command written as a registered one that gives the browser the same.
#include "platform/browser_command.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace platform {
namespace {

const QString kAddress = QStringLiteral("http://h/a b?x=%1&y=\"2\"");

QStringList Arguments(const std::vector<BrowserCommandWord>& AWords) {
  QStringList args;
  for (const CommandWord& w : BrowserCommandWords(AWords, kAddress)) args.append(w.Text);
  return args;
}

struct Case {
  QString command;
  QStringList args;  // <a> stands for the address
};

QStringList Expected(const Case& ACase) {
  QStringList args = ACase.args;
  for (QString& a : args) a.replace(QStringLiteral("<a>"), kAddress);
  return args;
}

TEST(BrowserCommandTest, RegisteredCommands) {
  const Case cases[] = {
      // Quotes open and close inside a word.
      {QStringLiteral("br --app=\"%1\""), {"br", "--app=<a>"}},
      {QStringLiteral("br --profile-directory=\"My Profile\" \"%1\""), {"br", "--profile-directory=My Profile", "<a>"}},
      {QStringLiteral("\"/opt/my br\"owser --x='a b'c %L"), {"/opt/my browser", "--x=a bc", "<a>"}},
      {QStringLiteral("br \"say \"\"hi\"\"\" %1"), {"br", "say \"hi\"", "<a>"}},
      {QStringLiteral("br \"\" %1"), {"br", "", "<a>"}},
      // Backslashes count only before a double quote; the program takes them as they are.
      {QStringLiteral("br a\\\"b \"c\\\\\" d\\e %1"), {"br", "a\"b", "c\\", "d\\e", "<a>"}},
      {QStringLiteral("\"C:\\dir\\\" %1"), {"C:\\dir\\", "<a>"}},
      // "%%" is a percent sign, in the same scan: "%%1" is no placeholder.
      {QStringLiteral("br --x=%%1 %1"), {"br", "--x=%1", "<a>"}},
      {QStringLiteral("br --x=100%%"), {"br", "--x=100%", "<a>"}},
      {QStringLiteral("br \"%%%1\""), {"br", "%<a>"}},
      {QStringLiteral("\"/opt/100%%/br\" %1"), {"/opt/100%/br", "<a>"}},
      // The first placeholder takes the address; a word with a further one goes.
      {QStringLiteral("br --u=%u --f=%F"), {"br", "--u=<a>"}},
      {QStringLiteral("br %U --new-window %u"), {"br", "<a>", "--new-window"}},
      {QStringLiteral("br '%L' --x=%f %*"), {"br", "<a>"}},
      {QStringLiteral("br --x=%s,%1"), {"br", "--x=<a>,"}},
      // None: the address follows the words.
      {QStringLiteral("br %10 %x 100% %1x"), {"br", "%10", "%x", "100%", "%1x", "<a>"}},
      {QStringLiteral("\"/opt/100 %1/br\""), {"/opt/100 %1/br", "<a>"}},
      {QString(), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Arguments(SplitBrowserCommand(c.command, BrowserCommandSyntax::Registered)), Expected(c))
        << c.command.toStdString();
  }
}

TEST(BrowserCommandTest, TheWordsPlaceInTheCommand) {
  const QString command = QStringLiteral("  \"a b\" c\t'%1'  d");
  const auto words = SplitBrowserCommand(command, BrowserCommandSyntax::Registered);
  ASSERT_EQ(words.size(), 4u);
  EXPECT_EQ(words[1].From, command.indexOf(u'c'));
  EXPECT_EQ(words[2].From, command.indexOf(u'\''));
  EXPECT_EQ(words[2].Placeholders.size(), 1u);
  EXPECT_EQ(words[3].From, command.lastIndexOf(u'd'));
}

// Exec values with their string escapes undone. Each is also written as a
// registered command, which must give the browser the same words.
TEST(BrowserCommandTest, DesktopEntriesAndTheirRegisteredCommands) {
  const Case cases[] = {
      {QStringLiteral("br --app=%u --new-window"), {"br", "--app=<a>", "--new-window"}},
      {QStringLiteral("br --app=\"%u\""), {"br", "--app=<a>"}},
      // Field codes other than the address's go with their word.
      {QStringLiteral("br %i %c --class=x --name=%c %k %U"), {"br", "--class=x", "<a>"}},
      {QStringLiteral("br --x=100%% %F"), {"br", "--x=100%", "<a>"}},
      {QStringLiteral("br --x=%%u %u"), {"br", "--x=%u", "<a>"}},
      {QStringLiteral("br --u=%u --f=%F"), {"br", "--u=<a>"}},
      {QStringLiteral("br %U %f"), {"br", "<a>"}},
      {QStringLiteral("run --file-forwarding org.x @@u %U @@"), {"run", "--file-forwarding", "org.x", "<a>"}},
      // Quoting and its escapes; an apostrophe is no quote here.
      {QStringLiteral("\"/opt/a b/br\" \"--t=say \\\"hi\\\" \\$HOME \\` \\\\ \\n\" %f"),
       {"/opt/a b/br", "--t=say \"hi\" $HOME ` \\ \\n", "<a>"}},
      {QStringLiteral("br 'a b' c\\ d %u"), {"br", "'a", "b'", "c d", "<a>"}},
      {QStringLiteral("br \"\" \"a&b\" \"x|y\" %u"), {"br", "", "a&b", "x|y", "<a>"}},
      // Text that a registered command must keep apart from the placeholder.
      {QStringLiteral("br --x=%uabc \"%U 1\" \"q\\\"\\\\\""), {"br", "--x=<a>abc", "q\"\\"}},
      {QStringLiteral("\"/opt/q\\\"uote/br\" \"a\\\\\\\"\" %u"), {"/opt/q\"uote/br", "a\\\"", "<a>"}},
      {QStringLiteral("br --no-address"), {"br", "--no-address", "<a>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.toStdString());
    const auto words = SplitBrowserCommand(c.command, BrowserCommandSyntax::DesktopEntry);
    EXPECT_EQ(Arguments(words), Expected(c));
    const QString registered = RegisteredBrowserCommand(words);
    EXPECT_EQ(Arguments(SplitBrowserCommand(registered, BrowserCommandSyntax::Registered)), Expected(c))
        << registered.toStdString();
  }
}

}  // namespace
}  // namespace platform
