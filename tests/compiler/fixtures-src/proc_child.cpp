// Child program for the process tests. Called by another name (a link named
// npm, prog, ...) it prints its working folder and arguments; otherwise the
// first argument picks what it does.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void Print(int fd, const std::string& s) { WriteAll(fd, s.data(), s.size()); }

// Byte i of the flood on stdout (base 'a') or stderr (base 'A').
char FloodByte(size_t i, char base) { return (i % 64 == 63) ? '\n' : static_cast<char>(base + i % 26); }

// To $QOR_ARGS_FILE when set (for children whose output nobody reads).
int PrintArgs(int argc, char** argv, int first) {
  int fd = 1;
  if (const char* file = std::getenv("QOR_ARGS_FILE")) {
    const std::string tmp = std::string(file) + ".part";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return 1;
    char cwd[4096];
    std::fprintf(f, "cwd=%s\n", getcwd(cwd, sizeof cwd) ? cwd : "?");
    for (int i = first; i < argc; ++i) std::fprintf(f, "[%s]\n", argv[i]);
    std::fclose(f);
    return std::rename(tmp.c_str(), file) == 0 ? 0 : 1;  // appears complete
  }
  char cwd[4096];
  Print(fd, std::string("cwd=") + (getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n");
  for (int i = first; i < argc; ++i) Print(fd, std::string("[") + argv[i] + "]\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* slash = std::strrchr(argv[0], '/');
  const std::string name = slash ? slash + 1 : argv[0];
  if (name != "qor_proc_child") return PrintArgs(argc, argv, 1);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "flood" && argc > 3) {
    // Both pipes fill at once: a reader that drains only one deadlocks.
    const size_t n = std::strtoul(argv[2], nullptr, 10);
    std::string out(n, ' '), err(n, ' ');
    for (size_t i = 0; i < n; ++i) {
      out[i] = FloodByte(i, 'a');
      err[i] = FloodByte(i, 'A');
    }
    for (size_t at = 0; at < n; at += 4096) {
      const size_t len = std::min<size_t>(4096, n - at);
      WriteAll(1, out.data() + at, len);
      WriteAll(2, err.data() + at, len);
    }
    return std::atoi(argv[3]);
  }
  if (mode == "pour" && argc > 4) {
    // N bytes on stdout, then N on stderr, made as they go: byte i is
    // PATTERN's byte i (round and round; stderr in upper case), or a line
    // feed every LINE bytes (0: none).
    const unsigned long long n = std::strtoull(argv[2], nullptr, 10);
    const unsigned long long line = std::strtoull(argv[3], nullptr, 10);
    const std::string pattern = argc > 5 ? argv[5] : "abcdefghijklmnopqrstuvwxyz";
    for (int fd : {1, 2}) {
      char buffer[65536];
      for (unsigned long long i = 0; i < n;) {
        size_t len = 0;
        for (; len < sizeof buffer && i < n; ++len, ++i) {
          const char c = pattern[i % pattern.size()];
          buffer[len] = line > 0 && i % line == line - 1 ? '\n' : fd == 2 ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        }
        WriteAll(fd, buffer, len);
      }
    }
    return std::atoi(argv[4]);
  }
  if (mode == "args") return PrintArgs(argc, argv, 2);
  if (mode == "stderr" && argc > 3) {
    Print(2, argv[2]);
    return std::atoi(argv[3]);
  }
  if (mode == "stdin") {
    char buf[4096];
    size_t total = 0;
    ssize_t n;
    while ((n = read(0, buf, sizeof buf)) > 0) total += static_cast<size_t>(n);
    Print(1, "stdin=" + std::to_string(total) + "\n");
    return 0;
  }
  if (mode == "grandchild") {
    // The grandchild keeps stdout and stderr open long after this exits.
    const pid_t pid = fork();
    if (pid == 0) {
      sleep(30);
      _exit(0);
    }
    Print(1, "grandchild=" + std::to_string(pid) + "\n");
    return 0;
  }
  if (mode == "sleep" && argc > 2) {
    sleep(static_cast<unsigned>(std::atoi(argv[2])));
    return 0;
  }
  if (mode == "exit" && argc > 2) return std::atoi(argv[2]);
  Print(2, "usage: qor_proc_child flood N CODE | pour N LINE CODE [PATTERN] | args ... | stderr TEXT CODE | stdin | grandchild | sleep S | exit CODE\n");
  return 2;
}
