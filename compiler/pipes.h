// Pipe streams over the handles of a child's standard input, output and
// error, and the making of such pipes.
#pragma once

#include <cstdint>

#include "platform/exception.h"

namespace qor::web {

QOR_DECLARE_EXCEPTION(ENotImplemented, platform::Exception);

enum class TSeekOrigin : std::uint8_t { soBeginning, soCurrent, soEnd };

// Owns one pipe handle and closes it when destroyed.
class TCustomQorPipeStream {
 public:
  explicit TCustomQorPipeStream(int AHandle) : FHandle(AHandle) {}
  virtual ~TCustomQorPipeStream();
  TCustomQorPipeStream(const TCustomQorPipeStream&) = delete;
  TCustomQorPipeStream& operator=(const TCustomQorPipeStream&) = delete;

  int Handle() const { return FHandle; }
  // Gives the handle up to the caller, who closes it from now on.
  int Release() {
    const int handle = FHandle;
    FHandle = -1;
    return handle;
  }
  virtual std::int64_t Read(void* ABuffer, std::int64_t ACount) = 0;
  virtual std::int64_t Write(const void* ABuffer, std::int64_t ACount) = 0;
  virtual std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) = 0;

 protected:
  int FHandle;
};

// The reading end (a child's output or error).
class TQorInputPipeStream : public TCustomQorPipeStream {
 public:
  using TCustomQorPipeStream::TCustomQorPipeStream;
  // Bytes read; a failed read counts as none.
  std::int64_t Read(void* ABuffer, std::int64_t ACount) override;
  std::int64_t Write(const void* ABuffer, std::int64_t ACount) override;
  // Forward only: a forward offset is read and thrown away.
  std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override;
  // Bytes waiting in the pipe; 0 when the system cannot tell.
  std::uint32_t NumBytesAvailable() const;

 private:
  std::int64_t FPos = 0;
};

// The writing end (a child's input).
class TQorOutputPipeStream : public TCustomQorPipeStream {
 public:
  using TCustomQorPipeStream::TCustomQorPipeStream;
  std::int64_t Read(void* ABuffer, std::int64_t ACount) override;
  // Writes all bytes; a child that closed its input ends the write early
  // (no SIGPIPE reaches this process).
  std::int64_t Write(const void* ABuffer, std::int64_t ACount) override;
  std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override;
};

// Makes a pipe whose two handles are not inherited by children (the launcher
// hands the child its end explicitly) and are above the standard handles.
// ASize is the buffer size asked for; the system's own size is kept when
// larger. Returns false when the system refuses.
bool CreatePipeHandles(int& AReadHandle, int& AWriteHandle, std::uint32_t ASize);

}  // namespace qor::web
