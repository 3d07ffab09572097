// The one formatter for the system's "%s"/"%d" message texts (QString form;
// the byte-string form is platform/core/format_bytes.h).
#pragma once

#include <QString>
#include <QStringList>
#include <string>

namespace platform {

// Fills %s and %d (in order) with args and turns %% into %, in one pass: an
// argument that itself holds "%s" is not substituted again. A missing
// argument leaves its directive as written.
QString FormatText(const QString& pattern, const QStringList& args);

// UTF-8 of a QString, for exception messages.
inline std::string Utf8(const QString& s) { return s.toStdString(); }

}  // namespace platform
