// Semicolon lists in one text.
#include "compiler/delimited_text.h"

namespace qor::web {

namespace {

constexpr QChar kDelimiter = u';';
constexpr QChar kQuote = u'"';

bool IsBlankOrControl(QChar AChar) { return AChar.unicode() <= u' '; }

}  // namespace

// Walks the text once: each pass reads one item, quoted or bare, then skips blanks and at most one
// semicolon. Non-strict, 'a; "b;c" d' gives a, b;c and d.
QStringList SplitDelimited(const QString& AText, bool AStrict) {
  QStringList items;
  const qsizetype n = AText.size();
  qsizetype i = 0;
  const auto skipBlanks = [&] {
    if (AStrict) return;
    while (i < n && IsBlankOrControl(AText[i])) ++i;
  };
  skipBlanks();
  while (i < n) {
    QString item;
    if (AText[i] == kQuote) {
      ++i;
      while (i < n) {
        if (AText[i] == kQuote) {
          // A doubled quote inside quotes is one literal quote; a quote that never closes runs to
          // the end of the text.
          if (i + 1 < n && AText[i + 1] == kQuote) {
            item += kQuote;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += AText[i++];
      }
    } else {
      const qsizetype start = i;
      while (i < n && AText[i] != kDelimiter && (AStrict || !IsBlankOrControl(AText[i]))) ++i;
      item = AText.mid(start, i - start);
    }
    items.append(item);
    skipBlanks();
    if (i < n && AText[i] == kDelimiter) {
      ++i;
      // Without this, "a;" would give only a; with it, it gives a and an empty item, and ";;"
      // gives three empty items.
      if (i == n) items.append(QString());
      skipBlanks();
    } else if (i < n && AStrict) {
      // Text after a closing quote belongs to no item of its own: skip to
      // the next semicolon.
      while (i < n && AText[i] != kDelimiter) ++i;
      if (i < n) {
        ++i;
        if (i == n) items.append(QString());
      }
    }
  }
  return items;
}

QString JoinDelimited(const QStringList& AItems) {
  QStringList parts;
  parts.reserve(AItems.size());
  for (const QString& item : AItems) {
    bool quote = false;
    for (QChar c : item) {
      // Blanks force quoting too, so that a non-strict split does not break the item apart at
      // them.
      if (IsBlankOrControl(c) || c == kDelimiter || c == kQuote) {
        quote = true;
        break;
      }
    }
    if (quote) {
      QString doubled = item;
      doubled.replace(kQuote, QStringLiteral("\"\""));
      parts.append(kQuote + doubled + kQuote);
    } else {
      parts.append(item);
    }
  }
  return parts.join(kDelimiter);
}

}  // namespace qor::web
