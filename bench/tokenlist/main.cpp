// Round trip of a 1 MB Pascal text through a token list (build, delete a
// range, splice a range back in, ToData) against the same steps on a plain
// std::vector<QString> with concatenation, measured in the same run.
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "preprocessor/token_list.h"

namespace {

using qor::webpp::TextEncoding;
using qor::webpp::TQorTokenList;
using Clock = std::chrono::steady_clock;

QString MakeText(qsizetype bytes) {
  const QString unit = QStringLiteral(
      "procedure TForm1.Button1Click(Sender: TObject);\r\nvar\r\n  I: Integer;\r\nbegin\r\n"
      "  for I := 0 to 10 do\r\n    Memo1.Lines.Add('Line ' + IntToStr(I)); { note }\r\n\n\nend;\r\n\r\n");
  QString text;
  text.reserve(bytes + unit.size());
  while (text.size() < bytes) text += unit;
  return text;
}

// Words, runs of one white-space character, single other characters.
QStringList Split(const QString& text) {
  QStringList tokens;
  qsizetype i = 0;
  while (i < text.size()) {
    qsizetype end = i + 1;
    const QChar c = text.at(i);
    if (c == QLatin1Char('\r') && end < text.size() && text.at(end) == QLatin1Char('\n')) {
      end = i + 2;
    } else if (c.isLetterOrNumber() || c == QLatin1Char('_')) {
      while (end < text.size() && (text.at(end).isLetterOrNumber() || text.at(end) == QLatin1Char('_'))) ++end;
    } else if (c.isSpace() && c != QLatin1Char('\r')) {
      while (end < text.size() && text.at(end) == c) ++end;
    }
    tokens << text.mid(i, end - i);
    i = end;
  }
  return tokens;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Builds, cuts out the middle tenth, splices it back in front, writes the
// text. Returns the text.
QString RoundTripTokenList(const QString& text, const QStringList& tokens) {
  TQorTokenList list(text, TextEncoding::UTF8());
  for (const QString& token : tokens) list.AddToken(token);
  const int tenth = list.Count() / 10;
  const int middle = list.Count() / 2;
  auto cut = list.LeftSubList(middle + tenth);
  auto piece = cut->RightSubList(middle - 1);
  list.DeleteRange(middle, tenth);
  list.InsertList(*piece, 0);
  return list.ToData();
}

QString RoundTripVector(const QStringList& tokens) {
  std::vector<QString> list;
  for (const QString& token : tokens) list.push_back(token);
  const std::ptrdiff_t tenth = static_cast<std::ptrdiff_t>(list.size()) / 10;
  const std::ptrdiff_t middle = static_cast<std::ptrdiff_t>(list.size()) / 2;
  const std::vector<QString> piece(list.begin() + middle, list.begin() + middle + tenth);
  list.erase(list.begin() + middle, list.begin() + middle + tenth);
  list.insert(list.begin(), piece.begin(), piece.end());
  qsizetype length = 0;
  for (const QString& token : list) length += token.size();
  QString result;
  result.reserve(length);
  for (const QString& token : list) result += token;
  return result;
}

template <class F>
double Best(int runs, F f) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    f();
    best = std::min(best, Seconds(Clock::now() - start));
  }
  return best;
}

}  // namespace

int main() {
  const QString text = MakeText(1 << 20);
  const QStringList tokens = Split(text);

  // The unedited list gives the text back exactly.
  TQorTokenList plain(text, TextEncoding::UTF8());
  for (const QString& token : tokens) plain.AddToken(token);
  if (plain.ToData() != text) {
    std::fprintf(stderr, "round trip changed the text\n");
    return 1;
  }
  if (RoundTripTokenList(text, tokens) != RoundTripVector(tokens)) {
    std::fprintf(stderr, "edited texts differ\n");
    return 1;
  }

  const int runs = 5;
  QString sink;
  const double ours = Best(runs, [&] { sink = RoundTripTokenList(text, tokens); });
  const double peer = Best(runs, [&] { sink = RoundTripVector(tokens); });
  std::printf("text: %lld UTF-16 units, %lld tokens\n", static_cast<long long>(text.size()),
              static_cast<long long>(tokens.size()));
  std::printf("token list round trip (build, delete range, splice range, ToData): %.1f ms\n", ours * 1000);
  std::printf("std::vector<QString> peer, same steps:                          %.1f ms\n", peer * 1000);
  std::printf("ratio token list / peer: %.2f\n", ours / peer);
  std::printf("%s: round trip %s one second\n", ours < 1.0 ? "OK" : "SLOW", ours < 1.0 ? "well under" : "over");
  return ours < 1.0 ? 0 : 2;
}
