// The program's own parameters and the name comparison its switches use.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

namespace platform {

// The parameters after the program name, from /proc/self/cmdline; a list set
// with SetProcessParameters (tests, or a main that has argv) takes their place.
QStringList ProcessParameters();
void SetProcessParameters(std::optional<QStringList> AParams);

// Equal ignoring the case of the letters A to Z only, as switch names compare.
bool SameTextAZ(QStringView a, QStringView b);

}  // namespace platform
