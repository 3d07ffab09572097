/*
 * Gives the base stream its default size and a memory stream whose reads stop at the end of its
 * bytes, whose writes grow them, and whose seeks may pass the end but never go before the start.
 */
#include "httpserver/stream.h"

#include <algorithm>
#include <cstring>

namespace fulgo {

// Leaves the position where it was: at 10 of 100 bytes, it returns 100 and the stream is back at
// 10.
int64_t TStream::Size() {
  const int64_t position = Seek(0, TSeekOrigin::Current);
  const int64_t size = Seek(0, TSeekOrigin::End);
  Seek(position, TSeekOrigin::Beginning);
  return size;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  const int64_t size = static_cast<int64_t>(data_.size());
  if (count <= 0 || position_ >= size) return 0;
  const int64_t n = std::min(count, size - position_);
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // Position 8 in 5 bytes with 4 to write grows the bytes to 12, and the three between become zero
  // bytes.
  const size_t end = static_cast<size_t>(position_ + count);
  if (end > data_.size()) data_.resize(end);
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  if (origin == TSeekOrigin::Current) base = position_;
  if (origin == TSeekOrigin::End) base = static_cast<int64_t>(data_.size());
  const int64_t target = base + offset;
  if (target < 0) throw EStreamError("Memory stream cannot seek before its start.");
  // A position past the end is kept, so a read there returns 0.
  position_ = target;
  return position_;
}

}  // namespace fulgo
