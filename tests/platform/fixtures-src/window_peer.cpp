// A peer of the window-message tests in a process of its own:
//   qor_window_peer listen <windowclass>
//     owns the window class and answers every message with 7; a message
//     whose bytes are "hold" keeps the window's thread until a line comes on
//     standard input (a window busy with a build). Says "listening" once it
//     listens.
//   qor_window_peer hold <socket> <count>
//     makes <count> connections that send nothing, says "held" once all are
//     made, and keeps them until its standard input ends.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/window_messages.h"

namespace {

int Listen(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  platform::WindowClassListener listener(QString::fromLocal8Bit(argv[2]));
  listener.SetHandler([](const platform::WindowMessage& AMessage) -> std::int64_t {
    if (AMessage.Data == "hold") {
      char c = 0;
      while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
      }
    }
    return 7;
  });
  std::puts("listening");
  std::fflush(stdout);
  return QCoreApplication::exec();
}

int Hold(const char* ASocket, int ACount) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(ASocket) >= sizeof address.sun_path) return 2;
  std::strcpy(address.sun_path, ASocket);
  std::vector<int> held;
  for (int i = 0; i < ACount; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return 1;
    held.push_back(fd);
  }
  std::puts("held");
  std::fflush(stdout);
  char buffer[64];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "listen") return Listen(argc, argv);
  if (argc == 4 && std::string(argv[1]) == "hold") return Hold(argv[2], std::atoi(argv[3]));
  std::fputs("usage: qor_window_peer listen <windowclass> | hold <socket> <count>\n", stderr);
  return 2;
}
