/*
 * Both levels pass the line to the set engine and drop it when none is set.
 */
#include "httpserver/logger.h"

namespace fulgo {

void TLogger::Log(std::string_view message) const {
  if (FLogEngine) FLogEngine->LogMessage(message);
}

// Debug makes the same engine call as Log, so the engine cannot tell them apart.
void TLogger::Debug(std::string_view message) const {
  if (FLogEngine) FLogEngine->LogMessage(message);
}

}  // namespace fulgo
