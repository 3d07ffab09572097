// The reaper: collects the children that nobody waits for, so that none is
// left a zombie, however many are released and however long they live.
#pragma once

#include <sys/types.h>

namespace platform {

// Hands a child that nobody waits for to the reaper, which collects it once
// it ends. A child that is no longer ours (collected already) is dropped.
void ReleaseChild(pid_t APid);

}  // namespace platform
