#include "platform/output_bounds.h"

#include <QLocale>

#include <limits>

#include "platform/format.h"

namespace platform {

namespace {

// Counts as a reader takes them in: 12,345,678, with the noun that fits
// the count ("1 byte", "2 bytes").
QString Count(qint64 AValue, const char* AOne, const char* AMany) {
  return QLocale(QLocale::English, QLocale::UnitedStates).toString(AValue) + u' ' +
         QLatin1StringView(AValue == 1 ? AOne : AMany);
}

// A character that a text view draws as a line break or not at all. Of the
// format characters, the joiners stay: they shape the visible letters and
// emoji around them; the others (bidirectional overrides and isolates, zero
// widths, the byte order mark) would hide or reorder what the line shows.
bool Invisible(char16_t AChar) {
  return AChar < 0x20 || (AChar >= 0x7F && AChar <= 0x9F) || AChar == 0x2028 || AChar == 0x2029 ||
         AChar == 0xFDD0 || AChar == 0xFDD1 ||
         (QChar::category(AChar) == QChar::Other_Format && AChar != 0x200C && AChar != 0x200D);
}

QString LeftOutLinesNote(qint64 ALines) {
  return FormatText(QStringLiteral("[... %s left out ...]"), {Count(ALines, "line", "lines")});
}

// How many lines ALine stands for: one, or as many as it says an earlier
// cut left out, so that a cut of a cut counts every line the text lacks.
qint64 LinesNoted(QStringView ALine) {
  static const QLatin1StringView kHead("[... "), kTail(" left out ...]");
  if (!ALine.startsWith(kHead) || !ALine.endsWith(kTail)) return 1;
  QStringView count = ALine.sliced(kHead.size(), ALine.size() - kHead.size() - kTail.size());
  if (count.endsWith(QLatin1StringView(" lines"))) {
    count.chop(6);
  } else if (count.endsWith(QLatin1StringView(" line"))) {
    count.chop(5);
  } else {
    return 1;
  }
  bool ok = false;
  const qint64 noted = count.toString().remove(u',').toLongLong(&ok);
  return ok && noted > 0 ? noted : 1;
}

}  // namespace

QString LeftOutBytesNote(qint64 ABytes) {
  return FormatText(QStringLiteral("[... %s left out ...]"), {Count(ABytes, "byte", "bytes")});
}

QString VisibleText(QStringView AText) {
  qsizetype first = 0;
  while (first < AText.size() &&
         (!Invisible(AText[first].unicode()) || AText[first] == u'\n' || AText[first] == u'\t')) {
    ++first;
  }
  if (first == AText.size()) return AText.toString();
  QString result;
  result.reserve(AText.size() + 16);
  result.append(AText.left(first));
  for (qsizetype i = first; i < AText.size(); ++i) {
    const char16_t c = AText[i].unicode();
    if (!Invisible(c) || c == u'\n' || c == u'\t') {
      result.append(QChar(c));
    } else if (c == u'\r' && i + 1 < AText.size() && AText[i + 1] == u'\n') {
      // A Windows line end is a line end.
    } else if (c < 0x20) {
      result.append(QChar(char16_t(0x2400 + c)));
    } else if (c == 0x7F) {
      result.append(QChar(char16_t(0x2421)));
    } else {
      result.append(QStringLiteral("<U+%1>").arg(QString::number(c, 16).toUpper().rightJustified(4, u'0')));
    }
  }
  return result;
}

QString BoundLine(QStringView ALine, qsizetype AMaxChars) {
  if (AMaxChars < 0 || ALine.size() <= AMaxChars) return ALine.toString();
  // A character of two code units stays whole on its side of the cut.
  qsizetype head = AMaxChars / 2;
  qsizetype tail = AMaxChars - head;
  if (head > 0 && ALine[head - 1].isHighSurrogate()) --head;
  if (tail > 0 && ALine[ALine.size() - tail].isLowSurrogate()) --tail;
  const QString note = FormatText(QStringLiteral(" [... %s left out ...] "),
                                  {Count(ALine.size() - head - tail, "character", "characters")});
  QString result;
  result.reserve(head + note.size() + tail);
  result.append(ALine.left(head)).append(note).append(ALine.right(tail));
  return result;
}

QString BoundText(QStringView AText, qsizetype AMaxLineChars, qsizetype AMaxLines) {
  const QString text = VisibleText(AText);
  if ((AMaxLineChars < 0 || text.size() <= AMaxLineChars) && AMaxLines < 0) return text;
  const qsizetype lines = text.count(u'\n') + 1;
  const bool cutLines = AMaxLines >= 0 && lines > AMaxLines;
  const qsizetype first = cutLines ? AMaxLines / 2 : lines;
  const qsizetype last = cutLines ? AMaxLines - first : 0;
  QString result;
  if (AMaxLineChars >= 0) {
    result.reserve(std::min(text.size(), (AMaxLineChars + 64) * (cutLines ? AMaxLines + 1 : lines)));
  }
  qsizetype start = 0;
  qint64 leftOut = 0;
  for (qsizetype index = 0; index < lines; ++index) {
    qsizetype end = text.indexOf(u'\n', start);
    if (end < 0) end = text.size();
    const QStringView line = QStringView(text).mid(start, end - start);
    if (index < first || index >= lines - last) {
      if (index > 0) result.append(u'\n');
      result.append(BoundLine(line, AMaxLineChars));
    } else {
      // A program may print what looks like a note with any number in it.
      const qint64 noted = LinesNoted(line);
      leftOut = noted > std::numeric_limits<qint64>::max() - leftOut ? std::numeric_limits<qint64>::max()
                                                                      : leftOut + noted;
      if (index == lines - last - 1) {
        if (first > 0) result.append(u'\n');
        result.append(LeftOutLinesNote(leftOut));
      }
    }
    start = end + 1;
  }
  return result;
}

}  // namespace platform
