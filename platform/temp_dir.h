// "The temporary folder": a private folder of the user below $TMPDIR or /tmp.
#pragma once

#include <QString>

#include "platform/exception.h"

namespace platform {

QOR_DECLARE_EXCEPTION(ETempDirectory, Exception);

// $TMPDIR (else /tmp) joined with "QorVantle-<uid>", created with mode 0700
// when missing; returned with a trailing "/". Throws ETempDirectory when the
// folder cannot be made or is not a directory of ours (a link, another
// owner); a folder of ours with a wider mode is narrowed to 0700.
QString TempDirectory();

}  // namespace platform
