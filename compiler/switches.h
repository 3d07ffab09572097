// The process's command-line parameters as a list, and the switches in it.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <initializer_list>
#include <optional>

namespace qor::web {

// How a value switch may receive its value.
enum class TQorSwitchType : std::uint8_t { clstValueNextParam, clstValueAppended };

// A set of switch kinds.
class TQorSwitchTypes {
 public:
  constexpr TQorSwitchTypes(std::initializer_list<TQorSwitchType> AKinds) {
    for (TQorSwitchType k : AKinds) FBits |= Bit(k);
  }
  constexpr bool Contains(TQorSwitchType AKind) const { return (FBits & Bit(AKind)) != 0; }

 private:
  static constexpr unsigned Bit(TQorSwitchType k) { return 1u << static_cast<unsigned>(k); }
  unsigned FBits = 0;
};

// Used only through its class operations. A switch begins with a switch
// character (platform/switch_chars.h).
class TQorWebCustomSwitches {
 public:
  // The process's parameters after the program's name, each split at most
  // once where a blank is followed by a switch character.
  static QStringList GetParamList();
  // The same split of the given parameters.
  static QStringList GetParamList(const QStringList& AParams);
  // True when the switch is present; AValue receives its value or empty.
  static bool GetSwitchValue(const QString& ASwitch, QString& AValue, bool AIgnoreCase,
                             TQorSwitchTypes ASwitchTypes);
  // True when a parameter is exactly ASwitch after one character of AChars
  // (any first character when AChars is empty).
  static bool HasSwitch(const QString& ASwitch, const QString& AChars, bool AIgnoreCase);
  static bool HasSwitch(const QString& ASwitch);

  // The parameters the operations read: the process's own (from
  // /proc/self/cmdline), or the list set here (for tests and embedding).
  static QStringList ProcessParameters();
  static void SetProcessParameters(std::optional<QStringList> AParams);
};

}  // namespace qor::web
