// Reading back what a recording response put on the wire: its header block,
// a chunked body, and zlib or gzip data.
#pragma once

#include <zlib.h>

#include <cstdlib>
#include <string>

#include "httpserver/http_headers.h"
#include "recording_context.h"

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

// Inflates data (window bits 31: gzip, 15: zlib); true only when the
// compressed stream ended exactly at the end of data.
inline bool Inflate(const std::string& data, int window_bits, std::string& out) {
  out.clear();
  z_stream z{};
  if (inflateInit2(&z, window_bits) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  char buffer[16384];
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    result = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
    if (result == Z_BUF_ERROR && z.avail_in == 0) break;  // input cut short
  }
  const bool ended = result == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return ended;
}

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
