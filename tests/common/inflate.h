// Inflating zlib or gzip data in tests that check compressed answers.
#pragma once

#include <zlib.h>

#include <string>

namespace testutil {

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

}  // namespace testutil
