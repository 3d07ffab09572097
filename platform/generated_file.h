// Putting generated output (units, scripts, pages, position maps, pictures)
// in place: the next build makes it again, so it is never forced to disk.
#pragma once

#include <QByteArrayView>
#include <QString>

#include "platform/format.h"

namespace platform {

enum class TGeneratedWrite {
  Always,       // the file is made anew, and its date says so
  WhenChanged,  // a file that already holds these bytes is left as it is
};

// Writes AData to AFileName through a new file beside it that is renamed
// into place: a reader never sees half a file, and a link at the name is
// replaced, never written through. A new file's permissions follow the
// umask; a replaced file keeps its own. False with the reason in AError
// when the file cannot be written.
bool TryWriteGeneratedFile(const QString& AFileName, QByteArrayView AData, TGeneratedWrite AMode, QString& AError);

// A name for a new file beside AFileName, as the writes here make them
// (".qor-<random>.tmp"): for output that another program writes, which
// TryPutInPlace then puts in place.
QString TemporaryNameBeside(const QString& AFileName);

// Renames the finished file ANewFile over AFileName; a replaced file keeps
// its permissions. False with the reason in AError.
bool TryPutInPlace(const QString& ANewFile, const QString& AFileName, QString& AError);

// The same, raising the caller's exception class with the usual message.
template <class TError>
void WriteGeneratedFile(const QString& AFileName, QByteArrayView AData,
                        TGeneratedWrite AMode = TGeneratedWrite::Always) {
  QString error;
  if (!TryWriteGeneratedFile(AFileName, AData, AMode, error))
    throw TError(Utf8(FormatText(QStringLiteral("Cannot create file \"%s\". %s"), {AFileName, error})));
}

}  // namespace platform
