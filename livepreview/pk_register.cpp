/*
 * Registers the tray log and the Delphi tool options when constructed.
 */
#include "livepreview/pk_register.h"

#include "compiler/tools_options_delphi.h"
#include "livepreview/pk_log.h"

namespace qor::pk {

TQorPkRegister::TQorPkRegister() {
  TQorPkLog::Instance.RegisterClass();
  web::TQorOptionsDataDelphi::RegisterClass();
}

}  // namespace qor::pk
