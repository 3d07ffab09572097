/*
 * Shows the compiler driver the unsaved editor buffers as files in a folder dictionary. It also
 * passes on the compiled-unit record when the build data carries one.
 */
#include "livepreview/pk_pas2js.h"

#include "compiler/utility.h"

namespace qor::pk {

QDateTime ZeroDateTime() { return QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC); }

namespace {

const TQorPkContentDict* ContentOf(const std::any& AData) {
  if (const auto* data = std::any_cast<TQorPkBuildData>(&AData)) return data->Content;
  // A bare content pointer also works; any other data gives null and an empty dictionary.
  const auto* const* content = std::any_cast<const TQorPkContentDict*>(&AData);
  return content == nullptr ? nullptr : *content;
}

}  // namespace

TQorPkPas2JS::TQorPkPas2JS(std::any AData) : web::TQorWebCustomPas2JSNonIDE(std::move(AData)) {
  if (const auto* data = std::any_cast<TQorPkBuildData>(&Data())) SetCompiledUnits(data->CompiledUnits);
}

std::unique_ptr<web::TQorFolderDict> TQorPkPas2JS::CreateFolderDict() {
  auto dict = std::make_unique<web::TQorFolderDict>();
  const TQorPkContentDict* content = ContentOf(Data());
  if (content == nullptr) return dict;
  for (const auto& [fileName, entry] : *content) {
    // The size of the text as it is served (UTF-8, see the editor-content stream).
    const auto size = static_cast<std::int64_t>(entry.Text.toUtf8().size());
    // Each buffer is filed under its folder with the editor's date and its UTF-8 size.
    dict->Force(web::ExtractFileDir(fileName)).Force(fileName, entry.Date, size);
  }
  return dict;
}

}  // namespace qor::pk
