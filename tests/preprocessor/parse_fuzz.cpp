// Fuzz target of the parsers: any bytes either parse or raise one of the
// parser's exceptions; the analysis without includes gives the text back;
// uses-clause edits and the LoadDFMValues passes run on whatever parsed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "preprocessor/parse_condition.h"
#include "preprocessor/parse_dpr.h"
#include "preprocessor/parse_pas.h"

using namespace qor::webpp;

namespace {

void EditParsed(const TQorWebPPParseCustom& AParser, TQorTokenList& AList) {
  auto files = TQorWebPPParseCustomPas::ParseUsesClause(AList);
  files->RemoveWindowsUnits(AList, true);
  files->RemoveDuplicates(AList, false);
  const auto* unitParser = dynamic_cast<const TQorWebPPParsePas*>(&AParser);
  if (unitParser == nullptr) return;
  for (int i = 0; i < AList.Count(); ++i) {
    if (!AList.Items(i)->IsValid() || !AList.Items(i)->IsClass()) continue;
    const int name = TQorWebPPParsePas::FindClassName(AList, i);
    if (name < 0) continue;
    const QString className = AList.Items(name)->Token();
    TQorToken* classToken = nullptr;
    const int a = TQorWebPPParsePas::FindClassDeclaration(AList, className, AList.Items(name)->ClassDefLevel(),
                                                          classToken);
    if (a < 0) std::abort();  // FindClassName found it a moment ago
    unitParser->ForceLoadDFMValues(AList, *classToken, a);
    const int b = unitParser->ForceLoadDFMValuesImpl(AList, className, a);
    TQorWebPPParsePas::ForceInheritedImpl(AList, b, QStringLiteral("LoadDFMValues"));
    unitParser->DeleteDFMLine(AList);
    break;
  }
  AList.ToData();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const QByteArray bytes(reinterpret_cast<const char*>(AData), static_cast<qsizetype>(ASize));
  const TextEncoding* encoding = nullptr;
  const QString text = TQorWebPPParseCustom::Class.GetData(bytes, encoding);

  // Without includes the analysis never changes the text.
  try {
    const auto list = TQorWebPPParseCustomPas::Class.Parse(text, encoding);
    if (list->ToData() != text) std::abort();
  } catch (const EQorWebPPParseCustom&) {
  }

  // Every include names the first half of the input again: nesting ends at
  // an empty text or at the self-include error.
  const TQorGetIncludeContent include = [&bytes](const QString& AName) -> std::optional<QByteArray> {
    if (AName.size() % 3 == 0) return std::nullopt;
    return bytes.left(bytes.size() / 2);
  };
  const TQorWebPPParseCustom* parsers[] = {&TQorWebPPParsePasDelphi::Class, &TQorWebPPParseDpr::Class,
                                           &TQorWebPPParseInclude::Class, &TQorWebPPParseCondition::Class};
  for (const TQorWebPPParseCustom* parser : parsers) {
    try {
      const auto list = parser->Parse(text, encoding, {QStringLiteral("DEBUG"), QStringLiteral("nopp")}, include);
      EditParsed(*parser, *list);
    } catch (const EQorWebPPParseCustom&) {
    }
  }
  return 0;
}
