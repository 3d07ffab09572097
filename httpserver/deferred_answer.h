// The part of an answer that is produced after its request's handler has
// returned (a long file sent through compression). One object owns it from
// then to its end, and every wait on the way, each named by what it waits
// for: a share of the memory for compressors, the compressed form of the
// file that another answer is making, room at the peer, a turn of the pool.
// It is the one place that gives up on a client that has left, and that
// lets go of what the answer holds.
#pragma once

#include <memory>

#include "httpserver/httpsys_server.h"

namespace fulgo {

// A compressed answer produced in turns holds a compressor (zlib's state
// and output buffer) and, while it streams to a slow peer, what the
// connection keeps for that peer. At most this many hold one at once in
// the process; each further one waits in line, holding none of that
// memory, until one of them ends. The default keeps them within 128 MiB.
int CompressedAnswerLimit();
void SetCompressedAnswerLimit(int answers);

// Takes over a request whose handler returned with part of its body still
// to produce (THttpServerResponse::Deferred), on the pool thread that ran
// the handler.
void DeferAnswer(std::unique_ptr<TServerWorkItem> Item);

}  // namespace fulgo
