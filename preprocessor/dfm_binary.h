// Conversion of a binary form file (resource header, then the "TPF0" object
// stream) to the text form that the IDE writes for the same form.
#pragma once

#include <QByteArray>

namespace qor::webpp {

// The text form (ASCII in UTF-8, CR LF line breaks) of a binary form file.
// Raises EQorWebPPParseDFM for bytes that are no well-formed binary form.
QByteArray ConvertBinaryFormToText(const QByteArray& ABytes);

}  // namespace qor::webpp
