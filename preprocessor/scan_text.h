// The walk that splits a text into pieces, shared by the parsers that
// split with their own delimiters, and the shared texts of common pieces.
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

// One text per ASCII character over static storage, as string literals
// are: delimiter tokens cost no allocation and, unlike shared texts, no
// reference count when copied (a token that is changed gets its own copy).
struct TCharTexts {
  std::array<char16_t, 256> Chars{};  // each character followed by a zero
  std::array<QString, 128> Texts;
  TCharTexts() {
    for (std::size_t i = 0; i < 128; ++i) {
      Chars[2 * i] = static_cast<char16_t>(i);
      Texts[i] = QString::fromRawData(reinterpret_cast<const QChar*>(&Chars[2 * i]), 1);
    }
  }
};

inline const QString& CharText(char16_t AChar) {
  static const TCharTexts texts;
  return texts.Texts[AChar];
}

inline const QString& CrLfText() {
  static const QString text = QStringLiteral("\r\n");
  return text;
}

// Runs of blanks (indentation) up to this length are shared static texts too.
constexpr qsizetype MaxSharedBlanks = 64;

inline const QString& BlanksText(qsizetype ALength) {
  struct TBlanks {
    std::array<char16_t, MaxSharedBlanks> Chars;
    std::array<QString, MaxSharedBlanks + 1> Texts;
    TBlanks() {
      Chars.fill(u' ');
      for (qsizetype n = 1; n <= MaxSharedBlanks; ++n)
        Texts[static_cast<std::size_t>(n)] = QString::fromRawData(reinterpret_cast<const QChar*>(Chars.data()), n);
    }
  };
  static const TBlanks blanks;
  return blanks.Texts[static_cast<std::size_t>(ALength)];
}

// Unicode white space as the tokenizer sees it: the control characters TAB
// to CR, U+0085 and the separator categories (blank and U+00A0 among them).
inline bool IsWhiteSpaceChar(QChar AChar) {
  const char16_t c = AChar.unicode();
  if (c >= 0x09 && c <= 0x0D) return true;
  if (c == 0x20 || c == 0x85 || c == 0xA0) return true;
  if (c < 0x80) return false;
  const auto category = AChar.category();
  return category == QChar::Separator_Space || category == QChar::Separator_Line ||
         category == QChar::Separator_Paragraph;
}

// ScanText with each run of one repeated white-space character handed to
// AEmit whole, as the tokenizers would join its pieces: a long run does not
// make them look over a growing token again and again.
template <class TEmit>
void ScanTextJoiningBlanks(const QString& AData, std::span<const QChar> ADelimiters, TEmit AEmit) {
  struct TRun {
    qsizetype Start = 0;
    qsizetype Length = 0;
    int Col = 0;
    int Row = 0;
    bool InCurly = false;
  } run;
  auto flush = [&] {
    if (run.Length > 0) AEmit(run.Start, run.Length, run.Col, run.Row, run.InCurly);
    run.Length = 0;
  };
  ScanText(AData, ADelimiters, [&](qsizetype AStart, qsizetype ALength, int ACol, int ARow, bool AInCurly) {
    const QChar first = AData[AStart];
    if (ALength == 1 && IsWhiteSpaceChar(first)) {
      if (run.Length > 0 && AData[run.Start] == first && run.Start + run.Length == AStart) {
        ++run.Length;
        return;
      }
      flush();
      run = {AStart, 1, ACol, ARow, AInCurly};
      return;
    }
    flush();
    AEmit(AStart, ALength, ACol, ARow, AInCurly);
  });
  flush();
}

}  // namespace qor::webpp
