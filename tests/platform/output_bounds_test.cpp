// What a log or a box shows of a long text: the ends of each long line and
// of many lines, whole characters, and the right count of what lies between.
#include "platform/output_bounds.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace platform {
namespace {

// Builds the long lines of the cases below, such as 5,000 copies of one letter.
QString Repeat(const QString& AText, qsizetype ATimes) { return AText.repeated(ATimes); }

TEST(OutputBounds, LongLinesAndManyLinesKeepTheirEnds) {
  const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two code units
  QStringList forty;
  for (int i = 1; i <= 40; ++i) forty << QStringLiteral("line %1").arg(i);
  // Each case names itself for the failure message. lineChars and lines bound a line's length and
  // the count of lines, and -1 leaves that bound off, as the cases that pass it show no cut.
  struct Case {
    const char* name;
    QString text;
    qsizetype lineChars, lines;
    QString shown;
  };
  // In the long-line case, 5,003 characters with a bound of 10 keep 5 at each end, so 5,003 - 10 =
  // 4,993 are left out. In the surrogate case the count of 14 is the 18 code units less the 4
  // shown, because a pair at a cut is dropped whole.
  const Case cases[] = {
      {"short lines stay as they are, a Windows line end is a line end", QStringLiteral("a\r\nbc\n\n"), 4, -1,
       QStringLiteral("a\nbc\n\n")},
      {"a NUL and an escape sequence are marks, the rest stays", QStringLiteral("a\0b \x1B[31mred\tx\x7F"),
       -1, -1, QStringLiteral("a\u2400b \u241B[31mred\tx\u2421")},
      {"what a view draws as a line break is a mark, no line",
       QStringLiteral("1\r2\f3\v4") + QChar(0x2028) + u'5' + QChar(0x2029) + u'6' + QChar(0x85) + u'7', 100, 1,
       QStringLiteral("1\u240D2\u240C3\u240B4<U+2028>5<U+2029>6<U+0085>7")},
      {"what a view draws as nothing or reorders is a mark, a joiner stays",
       QStringLiteral("ok\u202Etxt.exe\u202C zero\u200Bwidth\uFEFF soft\u00ADhyphen \u2066iso\u2069 "
                      "\U0001F469\u200D\U0001F4BB"),
       -1, -1,
       QStringLiteral("ok<U+202E>txt.exe<U+202C> zero<U+200B>width<U+FEFF> soft<U+00AD>hyphen <U+2066>iso<U+2069> "
                      "\U0001F469\u200D\U0001F4BB")},
      {"a mark counts as the character it stands for", QStringLiteral("\r\r\r\r\r\r\r\r"), 4, -1,
       QStringLiteral("\u240D\u240D [... 4 characters left out ...] \u240D\u240D")},
      {"one of each is said in the singular", QStringLiteral("abc\nd\ne"), 2, 2,
       QStringLiteral("a [... 1 character left out ...] c\n[... 1 line left out ...]\ne")},
      {"a long line keeps its first and last half", Repeat(QStringLiteral("x"), 5000) + QStringLiteral("END"), 10, -1,
       QStringLiteral("xxxxx [... 4,993 characters left out ...] xxEND")},
      {"each line on its own", QStringLiteral("0123456789ab\nshort\nABCDEFGHIJKL"), 6, -1,
       QStringLiteral("012 [... 6 characters left out ...] 9ab\nshort\nABC [... 6 characters left out ...] JKL")},
      {"a character of two code units is not split",
       QStringLiteral("ab") + pair + Repeat(QStringLiteral("y"), 10) + pair + QStringLiteral("cd"), 6, -1,
       QStringLiteral("ab [... 14 characters left out ...] cd")},
      {"of many lines the first and last half", forty.join(u'\n'), 100, 4,
       QStringLiteral("line 1\nline 2\n[... 36 lines left out ...]\nline 39\nline 40")},
      {"a cut of a cut counts the lines the first left out",
       forty.mid(0, 20).join(u'\n') + QStringLiteral("\n[... 1,000 lines left out ...]\n") + forty.mid(20).join(u'\n'),
       100, 4, QStringLiteral("line 1\nline 2\n[... 1,036 lines left out ...]\nline 39\nline 40")},
      {"a count printed to look like a note stops at the largest",
       QStringLiteral("a\n[... 9,223,372,036,854,775,807 lines left out ...]\n"
                      "[... 9,223,372,036,854,775,807 lines left out ...]\nb"),
       100, 2, QStringLiteral("a\n[... 9,223,372,036,854,775,807 lines left out ...]\nb")},
      {"as many lines as allowed stay", forty.mid(0, 4).join(u'\n'), 100, 4, forty.mid(0, 4).join(u'\n')},
  };
  // In the cut-of-a-cut case, 41 lines with a bound of 4 drop 37. One of those is a note whose
  // 1,000 is added to the other 36, giving 1,036. Two notes of the largest count clamp to that
  // count instead of overflowing.
  for (const Case& c : cases) {
    // Both sides are turned into std::string so that a failure prints the two texts, and the case
    // name tells which row failed.
    EXPECT_EQ(BoundText(c.text, c.lineChars, c.lines).toStdString(), c.shown.toStdString()) << c.name;
  }
  // The byte note has the same form as the line notes, with the singular for one and commas
  // between thousands.
  EXPECT_EQ(LeftOutBytesNote(1), QStringLiteral("[... 1 byte left out ...]"));
  EXPECT_EQ(LeftOutBytesNote(1234567), QStringLiteral("[... 1,234,567 bytes left out ...]"));
}

}  // namespace
}  // namespace platform
