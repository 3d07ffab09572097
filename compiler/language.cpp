#include "compiler/language.h"

#include <atomic>

namespace qor::web {

namespace {
// Atomic: a text may be read on another thread while a build sets it.
std::atomic<TQorCustomLanguage> gLanguage{TQorCustomLanguage::tilEnglish};
}  // namespace

void SetLanguage(TQorCustomLanguage ALanguage) { gLanguage.store(ALanguage); }

TQorCustomLanguage GetLanguage() { return gLanguage.load(); }

}  // namespace qor::web
