/*
 * The log's one shared instance, whose own output is discarded.
 */
#include "livepreview/pk_log.h"

namespace qor::pk {

const TQorPkLog TQorPkLog::Instance;

void TQorPkLog::Output(const QString&) const {}

}  // namespace qor::pk
