// Window messages between programs of one user: a "window" is a window class
// name that one process owns through a Unix-domain socket in the user's
// runtime folder; senders find it by class and send it framed messages
// (message number, dwData, bytes) that the owner answers with a result on
// its Qt event loop.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/exception.h"

namespace platform {

QOR_DECLARE_EXCEPTION(EWindowMessage, Exception);
// Another live process owns the window class (the single-instance check).
QOR_DECLARE_EXCEPTION(EWindowClassExists, EWindowMessage);

constexpr std::uint32_t WM_NULL = 0x0000;
constexpr std::uint32_t WM_QUIT = 0x0012;
constexpr std::uint32_t WM_COPYDATA = 0x004A;

// Larger frames are refused by senders and receivers alike.
constexpr std::uint32_t kMaxWindowMessageBytes = 16u * 1024u * 1024u;

struct WindowMessage {
  std::uint32_t Message = 0;
  std::uint32_t DwData = 0;
  QByteArray Data;
};

// A found window: where its owner listens.
struct WindowHandle {
  QString WindowClass;
  QString SocketPath;
};

// The folder of the sockets: $XDG_RUNTIME_DIR/QorVantle/, else a folder in
// the private temporary folder; made 0700 and checked to be ours (not a
// link, our owner). Returned with its trailing "/".
QString WindowMessageFolder();

// The socket of a window class; EWindowMessage for a class name that is not
// 1 to 64 letters, digits, '_', '.' or '-'.
QString WindowClassSocketPath(const QString& windowClass);

// The window of that class when a process listens for it (a connection is
// accepted and the listener is of our user).
std::optional<WindowHandle> FindWindow(const QString& windowClass);

// Sends the message and waits for the owner's result (timeoutMs < 0: no
// limit). EWindowMessage when there is no such window, the frame is too
// large, or no answer comes.
std::int64_t SendMessage(const WindowHandle& window, const WindowMessage& message, int timeoutMs = -1);
// Delivers the message without waiting for its handling; false when there
// is no such window or the frame cannot be delivered.
bool PostMessage(const WindowHandle& window, const WindowMessage& message);

// The frame on the wire: u32 message, u32 dwData, u32 byte count, bytes
// (little-endian); the answer is the result as a little-endian i64.
QByteArray EncodeWindowMessage(const WindowMessage& message);

// The owner's side. Binding the socket claims the window class: while one
// process listens, another's Register fails with EWindowClassExists; the
// socket file of an owner that died is removed and taken over; the class is
// held until the listener is destroyed. Frames are read by a thread of the
// listener, so that a large or slow one never holds the window; each whole
// frame is handled on the thread that registered (which must run a Qt event
// loop) and its result written back to the sender. A sender that connects
// and sends nothing is held for a while, one that stops sending mid-frame
// too; one that sends slowly is read to its end; neither keeps later
// senders out.
class WindowClassListener : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<std::int64_t(const WindowMessage&)>;

  // Only senders with the uid allowedUid are heard (our own by default).
  explicit WindowClassListener(const QString& windowClass, uid_t allowedUid = static_cast<uid_t>(-1));
  ~WindowClassListener() override;
  WindowClassListener(const WindowClassListener&) = delete;
  WindowClassListener& operator=(const WindowClassListener&) = delete;

  // The handler's exceptions are caught (the result is then 0); without a
  // handler every message is answered with 0.
  void SetHandler(Handler handler) { FHandler = std::move(handler); }
  const QString& WindowClass() const { return FWindowClass; }
  const QString& SocketPath() const { return FSocketPath; }

 private:
  class Reader;
  struct Frame;
  // On the listener's thread: handles a whole frame and answers it.
  void Deliver(const std::shared_ptr<Frame>& frame);
  std::int64_t Dispatch(const WindowMessage& message);

  QString FWindowClass;
  QString FSocketPath;
  int FFd = -1;
  dev_t FDev = 0;
  ino_t FIno = 0;
  Handler FHandler;
  std::unique_ptr<Reader> FReader;
};

}  // namespace platform
