// The one formatter for the system's "%s"/"%d" message texts.
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <string_view>
#include <initializer_list>

namespace platform {

// Fills %s and %d (in order) with args and turns %% into %, in one pass: an
// argument that itself holds "%s" is not substituted again. A missing
// argument leaves its directive as written.
QString FormatText(const QString& pattern, const QStringList& args);

// The same for byte strings (the HTTP framework has no Qt).
std::string FormatBytes(std::string_view pattern, std::initializer_list<std::string_view> args);

// UTF-8 of a QString, for exception messages.
inline std::string Utf8(const QString& s) { return s.toStdString(); }

}  // namespace platform
