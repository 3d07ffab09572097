// Reading back what a recording response put on the wire: its header block,
// a chunked body, and zlib or gzip data.
#pragma once

#include <cstdlib>
#include <string>

#include "httpserver/http_headers.h"
#include "recording_context.h"
#include "tests/common/inflate.h"

namespace fulgo::test {

inline THttpHeaders SentHeaders(const RecordingResponse& response) {
  THttpHeaders headers;
  headers.SetRawWideHeaders(response.sent_headers);
  return headers;
}

// Decodes chunked framing into body; true only when the stream ended with
// the last chunk and nothing follows it.
inline bool Dechunk(const std::string& raw, std::string& body) {
  body.clear();
  size_t at = 0;
  for (;;) {
    const size_t eol = raw.find("\r\n", at);
    if (eol == std::string::npos) return false;
    char* end = nullptr;
    const std::string size_text = raw.substr(at, eol - at);
    const unsigned long size = std::strtoul(size_text.c_str(), &end, 16);
    if (size_text.empty() || *end != '\0') return false;
    at = eol + 2;
    if (size == 0) return raw.compare(at, std::string::npos, "\r\n") == 0;
    if (raw.size() < at + size + 2 || raw.compare(at + size, 2, "\r\n") != 0) return false;
    body.append(raw, at, size);
    at += size + 2;
  }
}

using testutil::Inflate;

// Text that compresses but not to nothing: words drawn by a fixed generator.
inline std::string SampleText(size_t size, unsigned seed = 1) {
  static const char* const kWords[] = {"alpha ", "beta ", "gamma ", "delta\n", "epsilon ", "zeta, ", "eta. "};
  std::string text;
  unsigned state = seed;
  while (text.size() < size) {
    state = state * 1103515245u + 12345u;
    text += kWords[(state >> 16) % 7];
  }
  text.resize(size);
  return text;
}

// Bytes that do not compress.
inline std::string RandomBytes(size_t size, unsigned seed = 7) {
  std::string bytes(size, '\0');
  unsigned state = seed;
  for (char& c : bytes) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

}  // namespace fulgo::test
