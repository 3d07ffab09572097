// The part of an answer that is produced after its request's handler has
// returned: a long file sent through compression, either from the
// compressed copy of the file (as far as it is made) or compressed as it
// is sent. One object owns it from then to its end, and each of its waits.
// It is the one place that gives up on a client that has left, and that
// lets go of what the answer holds.
#pragma once

#include <memory>

#include "httpserver/httpsys_server.h"

namespace fulgo {

// An answer compressed as it is sent holds a compressor (zlib's state and
// output buffer) only while it produces, never while its client reads
// nothing; so does the making of a copy. At most this many compressors
// are held at once in the process (TCompressorShares); the default keeps
// them within 128 MiB.
int CompressedAnswerLimit();
void SetCompressedAnswerLimit(int answers);

// Takes over a request whose handler returned with part of its body still
// to produce (THttpServerResponse::Deferred), on the pool thread that ran
// the handler.
void DeferAnswer(std::unique_ptr<TServerWorkItem> Item);

}  // namespace fulgo
