// Stands in for a browser, npm, xdg-open or a debug manager in the runner's
// tests: records its working folder, the name it was called by and its
// arguments (each ended by a zero byte) in a new file of
// $QOR_FAKE_LOG_DIR, and what it inherited in a file beside it (<pid>.state:
// own-session, sid, extra-fds, fd0..fd2 targets, SigIgn, SigBlk). With
// $QOR_FAKE_LINGER_MS it then lives that long writing a line to its output
// and error output every 100 ms, as a browser or a server does, and at its
// end records how many writes failed (<pid>.lived); one that dies of its
// pipes leaves no such file.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

bool WriteFileWhole(const std::string& AFile, const std::string& AText) {
  const std::string part = AFile + ".part";
  FILE* f = std::fopen(part.c_str(), "wb");
  if (!f) return false;
  std::fwrite(AText.data(), 1, AText.size(), f);
  std::fclose(f);
  return std::rename(part.c_str(), AFile.c_str()) == 0;  // appears complete
}

std::string Target(int AFd) {
  char link[4096];
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(AFd)).c_str(), link, sizeof link - 1);
  if (n <= 0) return "closed";
  const std::string target(link, static_cast<size_t>(n));
  return target.rfind("pipe:", 0) == 0 ? "pipe" : target;
}

std::string State() {
  std::string state = std::string("own-session=") + (getsid(0) == getpid() ? "yes" : "no") + "\n";
  state += "sid=" + std::to_string(getsid(0)) + "\n";
  state += "extra-fds=";
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      const int fd = std::atoi(e->d_name);
      if (fd > 2 && fd != dirfd(dir)) state += std::to_string(fd) + ' ';
    }
    closedir(dir);
  }
  state += "\n";
  for (int fd = 0; fd < 3; ++fd) state += "fd" + std::to_string(fd) + '=' + Target(fd) + '\n';
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigIgn:", 0) == 0 || line.rfind("SigBlk:", 0) == 0) state += line + '\n';
  }
  return state;
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = std::getenv("QOR_FAKE_LOG_DIR");
  if (!dir) return 2;
  std::string record;
  char cwd[4096];
  record += getcwd(cwd, sizeof cwd) ? cwd : "?";
  record += '\0';
  const char* slash = std::strrchr(argv[0], '/');
  record += slash ? slash + 1 : argv[0];
  record += '\0';
  for (int i = 1; i < argc; ++i) {
    record += argv[i];
    record += '\0';
  }
  const std::string base = std::string(dir) + "/" + std::to_string(getpid());
  if (!WriteFileWhole(base + ".state", State())) return 1;
  if (!WriteFileWhole(base + ".args", record)) return 1;
  const char* linger = std::getenv("QOR_FAKE_LINGER_MS");
  if (!linger) return 0;
  int failed = 0;
  for (int waited = 0; waited < std::atoi(linger); waited += 100) {
    usleep(100 * 1000);
    static const char kLine[] = "GET /index.html 200\n";
    if (write(1, kLine, sizeof kLine - 1) < 0) ++failed;
    if (write(2, kLine, sizeof kLine - 1) < 0) ++failed;
  }
  return WriteFileWhole(base + ".lived", "failed=" + std::to_string(failed) + "\n") ? 0 : 1;
}
