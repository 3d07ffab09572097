// The walk that splits a text into pieces, shared by the parsers that
// split with their own delimiters.
#pragma once

#include <QChar>
#include <QString>

#include <algorithm>
#include <array>
#include <span>
#include <vector>

namespace qor::webpp {

// Walks AData as the splitting does and hands each piece to AEmit (start,
// length, column, row, in-curly-bracket state).
template <class TEmit>
void ScanText(const QString& AData, std::span<const QChar> ADelimiters, TEmit AEmit) {
  // A table for the ASCII delimiters, a short list for any others.
  std::array<bool, 128> asciiDelimiter{};
  std::vector<char16_t> otherDelimiters;
  for (QChar c : ADelimiters) {
    if (c.unicode() < 128) {
      asciiDelimiter[c.unicode()] = true;
    } else {
      otherDelimiters.push_back(c.unicode());
    }
  }
  const QChar* data = AData.constData();
  const qsizetype n = AData.size();
  int row = 1;
  int col = 1;
  int runCol = 1;
  qsizetype runStart = 0;
  bool inQuote = false;
  bool inCurly = false;
  for (qsizetype i = 0; i < n;) {
    const char16_t c = data[i].unicode();
    // Quote and brace states.
    if (c == u'\'') {
      inQuote = !inQuote;
    } else if (!inQuote) {
      if (c == u'{') {
        inCurly = true;
      } else if (c == u'}') {
        inCurly = false;
      }
    }
    // Line breaks: CR LF or LF.
    if (c == u'\n' || (c == u'\r' && i + 1 < n && data[i + 1] == u'\n')) {
      if (i > runStart) AEmit(runStart, i - runStart, runCol, row, inCurly);
      const qsizetype length = c == u'\n' ? 1 : 2;
      AEmit(i, length, col, row, inCurly);
      i += length;
      ++row;
      col = 1;
      runStart = i;
      continue;
    }
    // Delimiters.
    const bool delimiter = c < 128 ? asciiDelimiter[c]
                                   : std::find(otherDelimiters.begin(), otherDelimiters.end(), c) !=
                                         otherDelimiters.end();
    if (delimiter) {
      if (i > runStart) AEmit(runStart, i - runStart, runCol, row, inCurly);
      AEmit(i, 1, col, row, inCurly);
      ++i;
      ++col;
      runStart = i;
      continue;
    }
    // Part of a run.
    if (runStart == i) runCol = col;
    ++col;
    ++i;
    if (i == n) AEmit(runStart, i - runStart, runCol, row, inCurly);
  }
}

}  // namespace qor::webpp
