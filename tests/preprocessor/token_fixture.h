// Builds token lists for the text-model tests the way the tokenizer does:
// words, runs of one white-space character merged (so LF runs are one
// token, CR LF pairs are not), every other character alone; brace comments
// and quoted strings flagged; source positions set.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <ostream>

#include "preprocessor/rtl.h"
#include "preprocessor/token_list.h"

// Readable QString values in test failures.
inline void PrintTo(const QString& AText, std::ostream* AOut) { *AOut << '"' << AText.toStdString() << '"'; }

namespace qor::webpp::testing {

inline bool IsWordChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

// Splits AText into tokens with source rows and columns; with ADotted, a
// dot inside a word belongs to it (as form-file property names come).
inline std::unique_ptr<TQorTokenList> Tokenize(const QString& AText, bool ADotted = false) {
  auto list = std::make_unique<TQorTokenList>(AText, TextEncoding::UTF8());
  int row = 1;
  int col = 1;
  qsizetype i = 0;
  while (i < AText.size()) {
    qsizetype end = i + 1;
    const QChar c = AText.at(i);
    if (c == QLatin1Char('\r') && end < AText.size() && AText.at(end) == QLatin1Char('\n')) {
      end = i + 2;
    } else if (IsWordChar(c)) {
      while (end < AText.size() && (IsWordChar(AText.at(end)) || (ADotted && AText.at(end) == QLatin1Char('.'))))
        ++end;
    } else if (c.isSpace() && c != QLatin1Char('\r')) {
      while (end < AText.size() && AText.at(end) == c) ++end;
    }
    const QString text = AText.mid(i, end - i);
    TQorToken* token = list->AddToken(text);
    token->SetRowOrig(row);
    token->SetColOrig(col);
    token->SetLengthOrig(static_cast<int>(text.size()));
    const qsizetype feeds = text.count(QLatin1Char('\n'));
    if (feeds > 0) {
      row += static_cast<int>(feeds);
      col = 1;
    } else {
      col += static_cast<int>(text.size());
    }
    i = end;
  }
  // Brace comments and strings, in text order.
  for (int k = 0; k < list->Count(); ++k) {
    if (list->Items(k)->IsLeftCurlyBracket()) {
      while (++k < list->Count()) {
        list->Items(k)->SetIsComment(true);
        if (list->Items(k)->IsRightCurlyBracket()) break;
      }
    } else if (list->Items(k)->IsStringBeginOrEnd()) {
      list->Items(k)->SetIsStringBegin(true);
      while (++k < list->Count() && !list->Items(k)->IsStringBeginOrEnd()) list->Items(k)->SetIsString(true);
      if (k < list->Count()) list->Items(k)->SetIsStringEnd(true);
    }
  }
  return list;
}

// A list of exactly these token texts (dotted names stay one token).
inline std::unique_ptr<TQorTokenList> FromTokens(const QStringList& ATexts) {
  auto list = std::make_unique<TQorTokenList>(ATexts.join(QString()), TextEncoding::UTF8());
  for (const QString& text : ATexts) list->AddToken(text);
  return list;
}

}  // namespace qor::webpp::testing
