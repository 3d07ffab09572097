#include "compiler/pas2js_nonide.h"

#include <QRegularExpression>

#include <climits>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "compiler/resources.h"
#include "platform/format.h"

namespace qor::web {

namespace {

// A member that holds an integer, as a number or as a text.
bool ReadInteger(const nlohmann::json& AValue, int& AResult) {
  if (AValue.is_number_integer()) {
    const auto value = AValue.get<std::int64_t>();
    if (value < INT32_MIN || value > INT32_MAX) return false;
    AResult = static_cast<int>(value);
    return true;
  }
  if (AValue.is_number_unsigned()) {
    const auto value = AValue.get<std::uint64_t>();
    if (value > INT32_MAX) return false;
    AResult = static_cast<int>(value);
    return true;
  }
  if (AValue.is_string()) {
    bool ok = false;
    const int value = QString::fromStdString(AValue.get<std::string>()).trimmed().toInt(&ok);
    if (ok) AResult = value;
    return ok;
  }
  return false;
}

QString ReadText(const nlohmann::json& AValue) {
  return AValue.is_string() ? QString::fromStdString(AValue.get<std::string>())
                            : QString::fromStdString(AValue.dump());
}

int KindOfType(const QString& AType) {
  const QString type = AType.toLower();
  if (type == u"hint") return qmkHint;
  if (type == u"warning") return qmkWarning;
  if (type == u"error") return qmkError;
  if (type == u"fatal") return qmkFatal;
  return qmkInfo;  // "info", "note" and anything else
}

// A place in a generated unit moved to where its text comes from: the
// user's unit, an include file or the form file. False when AFileName names
// no generated unit.
bool ToSource(const webpp::TQorRowColDataMetaList& AList, QString& AFileName, int& ALine, int& ACol) {
  const webpp::TQorRowColDataList* map = AList.Find(AFileName);
  if (map == nullptr) return false;
  AFileName = map->UnitNameOrig();
  webpp::TQorRowColData source;
  if (map->Find(ALine, ACol, source)) {
    if (source.Row > 0) ALine = source.Row;
    if (source.Col > 0) ACol = source.Col;
    // Code from an include file, or generated from the form file, is
    // reported where it stands there.
    if (source.Row > 0) AFileName = map->SourceFile(source.File);
  }
  return true;
}

// The places that a message names in its text (Duplicate identifier "X"
// at Unit1.pas(16,5)) moved the same way.
QString WithSourcePlaces(const QString& AText, const webpp::TQorRowColDataMetaList& AList) {
  static const QRegularExpression place(QStringLiteral("([^\\s\"()]+)\\((\\d+),(\\d+)\\)"));
  QString result;
  qsizetype done = 0;
  for (QRegularExpressionMatchIterator it = place.globalMatch(AText); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    QString file = match.captured(1);
    int line = match.captured(2).toInt();
    int col = match.captured(3).toInt();
    if (!ToSource(AList, file, line, col)) continue;
    result += QStringView(AText).sliced(done, match.capturedStart() - done);
    result += QStringLiteral("%1(%2,%3)").arg(file).arg(line).arg(col);
    done = match.capturedEnd();
  }
  if (done == 0) return AText;
  return result.append(QStringView(AText).sliced(done));
}

}  // namespace

TQorCompilerMessageProc TQorWebCustomPas2JSNonIDE::MakeMessageProc(const TQorLogProc& ALog) {
  return [ALog](const QString& AText, const QString& AFileName, int ALine, int ACol, int AKind) {
    if (!ALog) return;
    if (AKind == qmkInfo && !AText.startsWith(u"Compiling")) return;
    QString text = AText;
    if (AKind == qmkObfuscate) text = TextObfuscate() + u' ' + AText;
    if (AKind == qmkElectron) text = TextElectron() + QStringLiteral(": ") + AText;
    if (ALine < 1 || ACol < 1) {
      ALog(text);
    } else {
      ALog(platform::FormatText(QStringLiteral("%s (%d, %d) %s: %s"),
                                {AFileName, QString::number(ALine), QString::number(ACol), GetKindName(AKind), text}));
    }
  };
}

void TQorWebCustomPas2JSNonIDE::Execute(const QStringList& AWebUnits, QStringList& AJSUnits,
                                        webpp::TQorWebPPParsePasClass AParser,
                                        const webpp::TQorFileNameStream& ADestStream,
                                        webpp::TQorRowColDataMetaList* ARowColMetaList,
                                        const TQorPas2JSParams& AParams, const TQorLogProc& ALog,
                                        const TQorAfterCompile& AAfterCompile) {
  Compile(AWebUnits, AJSUnits, AParser, ADestStream, ARowColMetaList, AParams, MakeMessageProc(ALog),
          AAfterCompile);
}

void TQorWebCustomPas2JSNonIDE::ParseMessage(QString& AText, const webpp::TQorRowColDataMetaList* AList,
                                             QString& AFileName, int& AKind, int& ACol, int& ALine) const {
  AFileName.clear();
  ACol = 0;
  ALine = 0;
  AKind = qmkInfo;
  // A text that is no JSON object keeps its text and has no position.
  if (AText.isEmpty() || AText[0] != u'{') return;
  const nlohmann::json message = nlohmann::json::parse(AText.toStdString(), nullptr, false);
  if (!message.is_object()) return;
  if (const auto it = message.find("message"); it != message.end()) AText = ReadText(*it);
  if (const auto it = message.find("line"); it != message.end()) ReadInteger(*it, ALine);
  if (const auto it = message.find("col"); it != message.end()) ReadInteger(*it, ACol);
  if (const auto it = message.find("filename"); it != message.end()) AFileName = ReadText(*it);
  if (const auto it = message.find("type"); it != message.end()) AKind = KindOfType(ReadText(*it));
  // Back from the generated text to the source unit.
  if (AList == nullptr) return;
  AText = WithSourcePlaces(AText, *AList);
  if (!AFileName.isEmpty()) ToSource(*AList, AFileName, ALine, ACol);
}

}  // namespace qor::web
