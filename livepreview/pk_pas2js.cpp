#include "livepreview/pk_pas2js.h"

#include "compiler/utility.h"

namespace qor::pk {

QDateTime ZeroDateTime() { return QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC); }

std::unique_ptr<web::TQorFolderDict> TQorPkPas2JS::CreateFolderDict() {
  auto dict = std::make_unique<web::TQorFolderDict>();
  const auto* const* content = std::any_cast<const TQorPkContentDict*>(&Data());
  if (content == nullptr || *content == nullptr) return dict;
  for (const auto& [fileName, entry] : **content) {
    // The size of the text as it is served (UTF-8, see the editor-content stream).
    const auto size = static_cast<std::int64_t>(entry.Text.toUtf8().size());
    dict->Force(web::ExtractFileDir(fileName)).Force(fileName, entry.Date, size);
  }
  return dict;
}

}  // namespace qor::pk
