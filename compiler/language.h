// The current user-interface language of the texts (one per process).
#pragma once

#include <cstdint>

namespace qor::web {

enum class TQorCustomLanguage : std::uint8_t { tilEnglish, tilGerman, tilFrench };

struct TQorCustomLanguageHelper {
  static constexpr TQorCustomLanguage Low() { return TQorCustomLanguage::tilEnglish; }
};

// English from the start of the program until SetLanguage changes it.
void SetLanguage(TQorCustomLanguage ALanguage);
TQorCustomLanguage GetLanguage();

}  // namespace qor::web
