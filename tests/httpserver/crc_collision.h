// Texts of the same size and the same CRC-32: a CRC finds accidental
// damage, and anyone who writes a file can give other bytes its CRC.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace testutil {

// `text` with the four bytes at `at` chosen so that its CRC-32 is that of
// `like`, a text of the same size. The CRC of a text of a given length is
// affine in its bits: flipping one changes the CRC by a vector of its own,
// and those of 32 bits in a row reach every CRC.
inline std::string WithCrc32Of(std::string text, const std::string& like, std::size_t at) {
  const auto crc = [](const void* bytes, std::size_t size) {
    return static_cast<std::uint32_t>(crc32(0, static_cast<const Bytef*>(bytes), static_cast<uInt>(size)));
  };
  const auto whole = [&](const std::string& s) {
    std::uint32_t sum = 0;
    for (std::size_t done = 0; done < s.size(); done += 1 << 30) {
      const std::size_t part = std::min<std::size_t>(s.size() - done, 1 << 30);
      sum = static_cast<std::uint32_t>(crc32(sum, reinterpret_cast<const Bytef*>(s.data() + done), static_cast<uInt>(part)));
    }
    return sum;
  };
  // What flipping each bit does to the whole text's CRC: its effect on the
  // four bytes' own CRC, carried through the bytes after them.
  const z_off_t after = static_cast<z_off_t>(text.size() - at - 4);
  std::uint32_t basis[32] = {};  // by highest bit: an effect, and the flips that make it
  std::uint32_t flips_of[32] = {};
  for (int bit = 0; bit < 32; ++bit) {
    unsigned char four[4];
    for (int i = 0; i < 4; ++i) four[i] = static_cast<unsigned char>(text[at + i]);
    const std::uint32_t before = crc(four, 4);
    four[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
    std::uint32_t effect = static_cast<std::uint32_t>(crc32_combine(before ^ crc(four, 4), 0, after));
    std::uint32_t flips = 1u << bit;
    for (int high = 31; high >= 0 && effect != 0; --high) {
      if (!(effect >> high & 1)) continue;
      if (basis[high] == 0) {
        basis[high] = effect;
        flips_of[high] = flips;
        break;
      }
      effect ^= basis[high];
      flips ^= flips_of[high];
    }
  }
  std::uint32_t want = whole(text) ^ whole(like);
  std::uint32_t flips = 0;
  for (int high = 31; high >= 0; --high) {
    if (!(want >> high & 1)) continue;
    if (basis[high] == 0) return {};
    want ^= basis[high];
    flips ^= flips_of[high];
  }
  for (int bit = 0; bit < 32; ++bit)
    if (flips >> bit & 1) text[at + bit / 8] ^= static_cast<char>(1u << (bit % 8));
  return text;
}

}  // namespace testutil
