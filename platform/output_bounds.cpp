#include "platform/output_bounds.h"

#include <QLocale>

#include "platform/format.h"

namespace platform {

namespace {

// Counts as a reader takes them in: 12,345,678.
QString Count(qint64 AValue) { return QLocale(QLocale::English, QLocale::UnitedStates).toString(AValue); }

}  // namespace

QString LeftOutBytesNote(qint64 ABytes) {
  return FormatText(QStringLiteral("[... %s bytes left out ...]"), {Count(ABytes)});
}

QString BoundLine(QStringView ALine, qsizetype AMaxChars) {
  if (ALine.size() <= AMaxChars) return ALine.toString();
  // A character of two code units stays whole on its side of the cut.
  qsizetype head = AMaxChars / 2;
  qsizetype tail = AMaxChars - head;
  if (head > 0 && ALine[head - 1].isHighSurrogate()) --head;
  if (tail > 0 && ALine[ALine.size() - tail].isLowSurrogate()) --tail;
  const QString note =
      FormatText(QStringLiteral(" [... %s characters left out ...] "), {Count(ALine.size() - head - tail)});
  QString result;
  result.reserve(head + note.size() + tail);
  result.append(ALine.left(head)).append(note).append(ALine.right(tail));
  return result;
}

QString BoundText(const QString& AText, qsizetype AMaxLineChars, qsizetype AMaxLines) {
  if (AText.size() <= AMaxLineChars && AMaxLines < 0) return AText;
  const qsizetype lines = AText.count(u'\n') + 1;
  const bool cutLines = AMaxLines >= 0 && lines > AMaxLines;
  const qsizetype first = cutLines ? AMaxLines / 2 : lines;
  const qsizetype last = cutLines ? AMaxLines - first : 0;
  QString result;
  result.reserve(std::min(AText.size(), (AMaxLineChars + 64) * (cutLines ? AMaxLines + 1 : lines)));
  qsizetype start = 0;
  for (qsizetype index = 0; index < lines; ++index) {
    qsizetype end = AText.indexOf(u'\n', start);
    if (end < 0) end = AText.size();
    if (index < first || index >= lines - last) {
      if (index > 0) result.append(u'\n');
      result.append(BoundLine(QStringView(AText).mid(start, end - start), AMaxLineChars));
    } else if (index == first) {
      if (index > 0) result.append(u'\n');
      result.append(FormatText(QStringLiteral("[... %s lines left out ...]"), {Count(lines - first - last)}));
    }
    start = end + 1;
  }
  return result;
}

}  // namespace platform
