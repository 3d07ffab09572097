// Characters that begin a command-line switch. Only "-": "/" begins a path.
#pragma once

#include <QChar>
#include <QString>

namespace platform {

inline QString SwitchChars() { return QStringLiteral("-"); }

inline bool IsSwitchChar(QChar c) { return c == u'-'; }

}  // namespace platform
