/*
 * Gives a child's standard handles pipe streams and makes those pipes. The reading end reads with
 * retries after interrupts and counts its position, so a forward seek can be carried out by
 * reading and discarding bytes. The writing end writes everything with SIGPIPE blocked, so a
 * closed reader shows up as a short count. CreatePipeHandles makes close-on-exec pipes whose ends
 * sit above handles 0..2.
 */
#include "compiler/pipes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace qor::web {

namespace {

// Moves a handle above 0..2, so that handing it to a child as one of its
// standard handles cannot overwrite another one.
int AboveStandard(int fd) {
  if (fd > 2) return fd;
  // Duplicating from 3 gives the lowest free handle of 3 or more and keeps close-on-exec. The old
  // handle is closed even if the duplicate fails, and then -1 comes back.
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

}  // namespace

TCustomQorPipeStream::~TCustomQorPipeStream() {
  if (FHandle >= 0) close(FHandle);
}

std::int64_t TQorInputPipeStream::Read(void* ABuffer, std::int64_t ACount) {
  if (ACount <= 0) return 0;
  ssize_t n;
  do {
    n = read(FHandle, ABuffer, static_cast<size_t>(ACount));
  } while (n < 0 && errno == EINTR);
  // Zero means end of file, and below zero is an error; both return 0 and leave FPos unchanged.
  if (n <= 0) return 0;
  FPos += n;
  return n;
}

std::int64_t TQorInputPipeStream::Write(const void*, std::int64_t) {
  throw ENotImplemented("TQorInputPipeStream.WriteNotImplemented");
}

std::int64_t TQorInputPipeStream::Seek(std::int64_t AOffset, TSeekOrigin AOrigin) {
  if (AOrigin == TSeekOrigin::soBeginning) {
    // An absolute target becomes a distance from FPos: at FPos 100, seeking to 150 skips 50 bytes.
    // A soCurrent offset is already a distance.
    AOffset -= FPos;
  } else if (AOrigin == TSeekOrigin::soEnd) {
    throw ENotImplemented("TQorInputPipeStream.InvalidSeek");
  }
  if (AOffset < 0) throw ENotImplemented("TQorInputPipeStream.InvalidSeek");
  if (AOffset > 0) {
    std::vector<char> buffer(AOffset < 256 ? 256 : 32768);
    while (AOffset > 0) {
      const std::int64_t chunk = std::min<std::int64_t>(AOffset, static_cast<std::int64_t>(buffer.size()));
      const std::int64_t got = Read(buffer.data(), chunk);
      if (got <= 0) break;  // the writer is gone: nothing more to skip
      AOffset -= got;
    }
  }
  // If the writer closed early, FPos stays short of the target.
  return FPos;
}

std::uint32_t TQorInputPipeStream::NumBytesAvailable() const {
  int n = 0;
  if (ioctl(FHandle, FIONREAD, &n) != 0 || n < 0) return 0;
  return static_cast<std::uint32_t>(n);
}

std::int64_t TQorOutputPipeStream::Read(void*, std::int64_t) {
  throw ENotImplemented("TQorInputPipeStream.ReadNotImplemented");
}

std::int64_t TQorOutputPipeStream::Write(const void* ABuffer, std::int64_t ACount) {
  // SIGPIPE is held back on this thread while writing; one raised by a closed
  // pipe is taken off again, so that the program is not ended by it.
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  const char* p = static_cast<const char*>(ABuffer);
  std::int64_t done = 0;
  bool broken = false;
  while (done < ACount) {
    const ssize_t n = write(FHandle, p + done, static_cast<size_t>(ACount - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A zero write, or any error other than EPIPE, also stops the loop. The partial count is
      // returned.
      broken = errno == EPIPE;
      break;
    }
    done += n;
  }
  if (broken) {
    const timespec zero{0, 0};
    // A zero-timeout wait takes the pending SIGPIPE off before the mask is restored. Otherwise it
    // would be delivered then.
    while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return done;
}

std::int64_t TQorOutputPipeStream::Seek(std::int64_t, TSeekOrigin) {
  throw ENotImplemented("TQorInputPipeStream.InvalidSeek");
}

bool CreatePipeHandles(int& AReadHandle, int& AWriteHandle, std::uint32_t ASize) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  fds[0] = AboveStandard(fds[0]);
  fds[1] = AboveStandard(fds[1]);
  // If one end failed to move, the other end is closed and the outputs stay unchanged.
  if (fds[0] < 0 || fds[1] < 0) {
    if (fds[0] >= 0) close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
    return false;
  }
  const int current = fcntl(fds[1], F_GETPIPE_SZ);
  // The pipe buffer is only ever enlarged: an ASize of 0 changes nothing, and a refused resize is
  // ignored.
  if (current >= 0 && ASize > static_cast<std::uint32_t>(current)) fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(ASize));
  AReadHandle = fds[0];
  AWriteHandle = fds[1];
  return true;
}

}  // namespace qor::web
