// Fuzz target of the form-file parser: any bytes (text or binary form)
// either read and parse or raise the parser's error; whatever parsed is
// walked by every iterator, which raise only the generator's own errors.
// The tokens made for walking, walked as the unit generator walks them
// (lines and components kept for all walks), give the same statements or
// the same error.
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "preprocessor/iterator_props.h"
#include "preprocessor/parse_dfm.h"

using namespace qor::webpp;

namespace {

// The statements written, or the error met.
QString WalkParsed(const TQorTokenList& ADfm, const QString& ADestPath) {
  try {
    const TQorElementIdDictionary dict = TQorWebPPIteratorCalcElementIds::Execute(ADfm);
    TQorTokenList pas;
    int index = 0;
    int level = 1;
    TQorWebPPIteratorOnlyCreate::Execute(pas, ADfm, index, level, dict);
    TQorWebPPIteratorLoadFromForm::Execute(pas, ADfm, index, level);
    TQorWebPPIteratorBeforeLoadDFMValues::Execute(pas, ADfm, index, level);
    int height = 0;
    int width = 0;
    TQorWebPPIteratorPropsPreview::Class.Execute(pas, ADfm, true, index, level, ADestPath, QStringLiteral("U"), dict,
                                                 height, width);
    TQorWebPPIteratorAfterLoadDFMValues::Execute(pas, ADfm, index, level);
    TQorWebPPIteratorIsObjectLine::Execute(ADfm, [](const TQorDFMObjectData&, TQorObjectType) {});
    if (index != pas.Count()) std::abort();  // every statement lies before the index
    return TQorWebPPParseDFM::FindFormClassName(ADfm) + u'|' + QString::number(height) + u'|' +
           QString::number(width) + u'|' + pas.ToData();
  } catch (const EQorWebPPExecuteUnit& error) {
    return QString::fromStdString(error.Message());
  } catch (const EFCreateError& error) {
    return QString::fromStdString(error.Message());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  static const QTemporaryDir dest;  // pictures the walk writes land here
  const QByteArray bytes(reinterpret_cast<const char*>(AData), static_cast<qsizetype>(ASize));
  const TextEncoding* encoding = nullptr;
  QString text;
  try {
    text = TQorWebPPParseDFM::Class.GetData(bytes, encoding);
  } catch (const EQorWebPPParseDFM&) {
    return 0;
  }
  // Splitting and string merging never fail.
  const auto list = TQorWebPPParseDFM::Class.Parse(text, encoding);
  const QString statements = WalkParsed(*list, dest.path());
  const auto walked = TQorWebPPParseDFM::Class.ParseForWalks(text, encoding);
  const TQorDFMLinesScope lines(*walked);
  if (WalkParsed(*walked, dest.path()) != statements) std::abort();
  return 0;
}
