// A minimal byte stream (what the framework's bodies are read from and
// written to) and a memory stream over a std::string.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/exception.h"

namespace fulgo {

QOR_DECLARE_EXCEPTION(EStreamError, platform::Exception);

enum class TSeekOrigin { Beginning, Current, End };

class TStream {
 public:
  virtual ~TStream() = default;

  // Each returns the bytes actually transferred (0 at the end or when the
  // stream takes nothing).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // The last bytes written to the stream: a transport may end its framing in
  // the same send. Nothing may be written after them.
  virtual int64_t WriteLast(const void* buffer, int64_t count) { return Write(buffer, count); }
  // Returns the new position.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  // Default: the end found by seeking there and back.
  virtual int64_t Size();
  // The open file the bytes come from, -1 when there is none; a transport
  // can then send them without copying them through memory.
  virtual int Handle() const { return -1; }

  int64_t Position() { return Seek(0, TSeekOrigin::Current); }
  void SetPosition(int64_t position) { Seek(position, TSeekOrigin::Beginning); }
  int64_t WriteBytes(std::string_view bytes) {
    return Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
};

// Growable stream over bytes held in memory.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string bytes) : data_(std::move(bytes)) {}

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }

  const std::string& Bytes() const { return data_; }
  void Clear() { data_.clear(); position_ = 0; }

 private:
  std::string data_;
  int64_t position_ = 0;
};

}  // namespace fulgo
