// The tool options as the IDE's settings page stores them: values of the
// registry key "\Software\QorSoftware\Qor Vantle" of the current user.
#pragma once

#include <optional>

#include "compiler/tools_options.h"
#include "platform/exception.h"

namespace platform {
class Registry;
}

namespace qor::web {

// A registry value of the wrong type, or a write the registry refuses.
QOR_DECLARE_EXCEPTION(ERegistryException, platform::Exception);

// The key of the tool options under the current user's root.
inline const QString QorToolsOptionsKey = QStringLiteral("\\Software\\QorSoftware\\Qor Vantle");

class TQorOptionsDataDelphi : public TQorOptionsData {
 public:
  using TQorOptionsData::TQorOptionsData;

  QString ClassName() const override { return QStringLiteral("TQorOptionsDataDelphi"); }
  static void RegisterClass() { RegisterClassByName(QStringLiteral("TQorOptionsDataDelphi")); }

  // Reads the user's registry (platform::Registry::Load).
  void Load() override;
  // The registry here is a read-only export file: raises ERegistryException.
  void Save() override;

  // Reads the values of the key; a missing key reads nothing. An integer
  // that is missing or of another type reads as 0; a string of another type
  // raises ERegistryException.
  void Load(const platform::Registry& ARegistry);
  // Writes the values into ARegistry, creating the key when missing.
  void Save(platform::Registry& ARegistry) const;
};

// Reading helpers shared with the products, as the platform's registry
// class reads: the text of a REG_SZ or REG_EXPAND_SZ value, empty when it is
// missing, ERegistryException for another type.
QString ReadRegistryString(const platform::Registry& ARegistry, const QString& AKey, const QString& AName);
// A REG_DWORD value as a signed integer; nothing when missing or of
// another type.
std::optional<int> ReadRegistryInteger(const platform::Registry& ARegistry, const QString& AKey,
                                       const QString& AName);

}  // namespace qor::web
