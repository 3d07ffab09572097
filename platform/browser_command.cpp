/*
 * Splits a browser's launch command into words, either as a registered command line or as a
 * desktop entry's Exec value, and records where each word marks the page address. It can also
 * write the words back as a registered command line, or fill in an address to get the words to
 * run. Splitter makes one pass over the text and hands each character to the quoting rules of the
 * chosen syntax. RegisteredWord quotes and escapes so that splitting its output again gives the
 * same text and placeholders.
 */
#include "platform/browser_command.h"

namespace platform {

namespace {

bool IsBlank(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

bool IsShellChar(QChar c) { return c == u'&' || c == u'|' || c == u'<' || c == u'>' || c == u'^'; }

bool IsAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Whether the code after a "%" at APos marks the address's place. A
// registered placeholder runs into no letter or digit: "%10" and "%1x" are
// text.
bool IsPlaceholder(const QString& ACommand, qsizetype APos, BrowserCommandSyntax ASyntax) {
  // The caller guarantees that APos + 1 is inside the command, so the code character always
  // exists.
  const QChar code = ACommand[APos + 1];
  if (ASyntax == BrowserCommandSyntax::DesktopEntry) {
    return code == u'u' || code == u'U' || code == u'f' || code == u'F';
  }
  static const QString kCodes = QStringLiteral("1Ll*suUfF");
  if (!kCodes.contains(code)) return false;
  return APos + 2 >= ACommand.size() || !ACommand[APos + 2].isLetterOrNumber();
}

// One pass over a command, a word at a time.
class Splitter {
 public:
  Splitter(const QString& ACommand, BrowserCommandSyntax ASyntax) : FText(ACommand), FSyntax(ASyntax) {}

  std::vector<BrowserCommandWord> Words() {
    std::vector<BrowserCommandWord> words;
    for (;;) {
      while (FPos < FText.size() && IsBlank(FText[FPos])) ++FPos;
      if (FPos >= FText.size()) break;
      BrowserCommandWord word;
      word.From = FPos;
      // The first word is the program: it never gets placeholders, and backslashes in it stay as
      // they are.
      const bool program = words.empty();
      bool dropped = false;
      QChar quote;
      while (FPos < FText.size()) {
        const QChar c = FText[FPos];
        if (quote.isNull() && IsBlank(c)) break;
        if (c == u'%' && FPos + 1 < FText.size()) {
          const QChar code = FText[FPos + 1];
          // "%%" gives one literal "%" in both syntaxes, and this is checked before any
          // placeholder.
          if (code == u'%') {
            word.Text += u'%';
            FPos += 2;
            continue;
          }
          if (!program && IsPlaceholder(FText, FPos, FSyntax)) {
            // The place is an offset into the text gathered so far, so "--url=%1" gives text
            // "--url=" with a placeholder at 6 with code '1'.
            word.Placeholders.push_back({word.Text.size(), code});
            FPos += 2;
            continue;
          }
          if (!program && FSyntax == BrowserCommandSyntax::DesktopEntry && IsAsciiLetter(code)) {
            dropped = true;  // the icon, the name, the entry's file, deprecated codes
            FPos += 2;
            continue;
          }
        }
        if (FSyntax == BrowserCommandSyntax::Registered) {
          Registered(word, quote, program);
        } else {
          Desktop(word, quote);
        }
      }
      // A quote still open at the end of the text leaves the word flagged as shell syntax.
      if (!quote.isNull() && FSyntax == BrowserCommandSyntax::Registered) word.ShellSyntax = true;
      // A word holding any dropped code is left out whole, not just the code.
      if (dropped) continue;
      if (FSyntax == BrowserCommandSyntax::DesktopEntry && word.Placeholders.empty() &&
          (word.Text == u"@@u" || word.Text == u"@@")) {
        continue;
      }
      words.push_back(std::move(word));
    }
    return words;
  }

 private:
  // The character at FPos of a registered command.
  void Registered(BrowserCommandWord& AWord, QChar& AQuote, bool AProgram) {
    const QChar c = FText[FPos];
    if (AQuote == u'\'') {
      if (c != u'\'') AWord.Text += c;
      if (c == u'\'') AQuote = QChar();
      ++FPos;
      return;
    }
    if (c == u'\\' && !AProgram) {
      // A run of backslashes before a double quote halves, and an odd count also escapes the
      // quote. For example, three backslashes then a quote give one backslash and a literal quote,
      // while two backslashes then a quote give one backslash and the quote then opens or closes.
      // A run before any other character is kept whole.
      qsizetype end = FPos;
      while (end < FText.size() && FText[end] == u'\\') ++end;
      const qsizetype count = end - FPos;
      if (end < FText.size() && FText[end] == u'"') {
        AWord.Text += QString(count / 2, u'\\');
        if (count % 2 == 1) {
          AWord.Text += u'"';
          ++end;
        }
      } else {
        AWord.Text += QString(count, u'\\');
      }
      FPos = end;
      return;
    }
    if (c == u'"') {
      if (AQuote.isNull()) {
        AQuote = c;
      } else if (FPos + 1 < FText.size() && FText[FPos + 1] == u'"') {
        AWord.Text += u'"';
        ++FPos;
      } else {
        AQuote = QChar();
      }
      ++FPos;
      return;
    }
    if (c == u'\'' && AQuote.isNull()) {
      AQuote = c;
      ++FPos;
      return;
    }
    // Only shell characters outside quotes set the flag.
    if (AQuote.isNull() && IsShellChar(c)) AWord.ShellSyntax = true;
    AWord.Text += c;
    ++FPos;
  }

  // The character at FPos of a desktop entry's Exec value.
  void Desktop(BrowserCommandWord& AWord, QChar& AQuote) {
    const QChar c = FText[FPos];
    if (c == u'"') {
      AQuote = AQuote.isNull() ? c : QChar();
      ++FPos;
      return;
    }
    if (c == u'\\' && FPos + 1 < FText.size()) {
      const QChar next = FText[FPos + 1];
      // Outside quotes a backslash escapes any following character. Inside quotes it escapes only
      // " ` $ and \, and before any other character it is kept.
      if (AQuote.isNull() || next == u'"' || next == u'`' || next == u'$' || next == u'\\') {
        AWord.Text += next;
        FPos += 2;
        return;
      }
    }
    AWord.Text += c;
    ++FPos;
  }

  const QString& FText;
  const BrowserCommandSyntax FSyntax;
  qsizetype FPos = 0;
};

// A registered word, in double quotes when it holds what would end or
// split it. Backslashes go as they are except before a double quote, where
// they are doubled; a quote inside quotes is doubled.
QString RegisteredWord(const BrowserCommandWord& AWord, bool AProgram) {
  const QString& text = AWord.Text;
  // An empty word with no placeholders is still quoted, so it survives as "" and is not lost
  // between blanks.
  bool quoted = text.isEmpty() && AWord.Placeholders.empty();
  for (QChar c : text) {
    if (IsBlank(c) || IsShellChar(c) || c == u'"' || c == u'\'') quoted = true;
  }
  QString out;
  qsizetype backslashes = 0;  // written once what follows them is known
  // Backslashes are doubled only before a quote and only outside the program word, which mirrors
  // the splitter so that reading the output back gives the same count.
  const auto flush = [&](bool ABeforeQuote) {
    const bool doubled = ABeforeQuote && !AProgram;
    out += QString(doubled ? 2 * backslashes : backslashes, u'\\');
    backslashes = 0;
  };
  if (quoted) out += u'"';
  size_t next = 0;
  for (qsizetype i = 0;; ++i) {
    for (; next < AWord.Placeholders.size() && AWord.Placeholders[next].At == i; ++next) {
      flush(false);
      out += u'%';
      out += AWord.Placeholders[next].Code;
      // A letter or digit after it would make it text: an empty quote
      // between them keeps it a placeholder.
      if (i < text.size() && text[i].isLetterOrNumber()) out += quoted ? QStringLiteral("\"''\"") : QStringLiteral("''");
    }
    if (i >= text.size()) break;
    const QChar c = text[i];
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    flush(c == u'"');
    if (c == u'%') {
      out += QStringLiteral("%%");
    } else if (c == u'"') {
      out += QStringLiteral("\"\"");
    } else {
      out += c;
    }
  }
  // Trailing backslashes before the closing quote are doubled so they do not escape it. For
  // example, the text `a b\` becomes `"a b\\"`.
  flush(quoted);
  if (quoted) out += u'"';
  return out;
}

}  // namespace

std::vector<BrowserCommandWord> SplitBrowserCommand(const QString& ACommand, BrowserCommandSyntax ASyntax) {
  return Splitter(ACommand, ASyntax).Words();
}

QString RegisteredBrowserCommand(const std::vector<BrowserCommandWord>& AWords) {
  QStringList words;
  for (size_t i = 0; i < AWords.size(); ++i) words.append(RegisteredWord(AWords[i], i == 0));
  return words.join(u' ');
}

std::vector<CommandWord> BrowserCommandWords(const std::vector<BrowserCommandWord>& AWords, const QString& AAddress) {
  std::vector<CommandWord> words;
  bool placed = false;
  for (const BrowserCommandWord& w : AWords) {
    if (w.Placeholders.empty()) {
      words.push_back(CommandWord{w.Text, w.ShellSyntax});
    } else if (!placed) {
      // The address goes in at the first placeholder of the first word that has any. Later
      // placeholder words are dropped, and any other placeholders in this word are simply left
      // out.
      words.push_back(CommandWord{QString(w.Text).insert(w.Placeholders.front().At, AAddress), w.ShellSyntax});
      placed = true;
    }
  }
  // Without a placeholder the address is appended as a word of its own. An empty command gives no
  // words at all.
  if (!placed && !words.empty()) words.push_back(CommandWord{AAddress, false});
  return words;
}

}  // namespace platform
