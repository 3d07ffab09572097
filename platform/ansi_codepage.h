// "The ANSI code page": the single-byte code page that Windows programs
// assume for text without a byte-order mark. Here it is a setting, the
// environment variable QOR_ANSI_CODEPAGE (an iconv name), default
// Windows-1252; conversions go through iconv.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace platform {

// The configured code page's iconv name ("WINDOWS-1252" when unset or when
// iconv does not know the configured name).
QString AnsiCodePageName();

// Bytes in the ANSI code page to text. A byte the code page leaves undefined
// becomes the code point of the same value (what Windows does for the holes
// of Windows-1252), so no byte is ever dropped.
QString AnsiToString(QByteArrayView bytes);

// Text to bytes in the ANSI code page; a character the code page cannot
// hold becomes "?".
QByteArray StringToAnsi(const QString& text);

}  // namespace platform
