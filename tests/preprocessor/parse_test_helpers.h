// Small helpers shared by the parser tests: fixtures, token texts, the text
// that conditional evaluation leaves active, include callbacks.
#pragma once

#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>

#include <stdexcept>

#include "preprocessor/parse_custom.h"
#include "tests/preprocessor/token_fixture.h"  // PrintTo for QString

namespace qor::webpp::test {

inline QString FixturePath(const QString& ARelative) {
  return QStringLiteral(QOR_FIXTURES_DIR "/pascal/") + ARelative;
}

inline QByteArray ReadFixture(const QString& ARelative) {
  QFile file(FixturePath(ARelative));
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("missing fixture " + ARelative.toStdString());
  return file.readAll();
}

inline QStringList Texts(const TQorTokenList& AList) {
  QStringList result;
  for (int i = 0; i < AList.Count(); ++i) result.append(AList.Items(i)->Token());
  return result;
}

// The words of the tokens that conditional evaluation left active, joined
// by one blank; the conditional directive tokens themselves left out.
inline QString ActiveWords(const TQorTokenList& AList) {
  QStringList words;
  for (int i = 0; i < AList.Count(); ++i) {
    const TQorToken& token = *AList.Items(i);
    if (token.IsUndefinedFlag() || token.IsWhiteSpace()) continue;
    if (token.Token().startsWith(u"{$") &&
        (token.IsIfDefFlag() || token.IsIfNDefFlag() || token.IsElseDefineFlag() || token.IsEndIfFlag() ||
         token.IsDefineFlag() || token.IsUndefFlag())) {
      continue;
    }
    words.append(token.Token());
  }
  return words.join(u' ');
}

// An include callback over a map of file names to texts (UTF-8).
inline TQorGetIncludeContent IncludeMap(QMap<QString, QString> AFiles, QStringList* ARequested = nullptr) {
  return [AFiles, ARequested](const QString& AName) -> std::optional<QByteArray> {
    if (ARequested) ARequested->append(AName);
    const auto it = AFiles.find(AName);
    if (it == AFiles.end()) return std::nullopt;
    return it->toUtf8();
  };
}

}  // namespace qor::webpp::test
