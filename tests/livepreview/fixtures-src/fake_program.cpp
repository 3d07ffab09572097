// Stands in for the web-server program and the browsers: records its name
// and arguments in $QOR_FAKE_LOG_DIR (one file per start), prints a line on
// each of its outputs and ends with $QOR_FAKE_EXIT_CODE (default 0).
// $QOR_FAKE_FLOOD ("name:bytes:line length") makes the program of that name
// print that many bytes on its output and then on its error output before
// its lines, in lines of that length or, for 0, without a line break: byte
// i is 'a' + i % 26 ('A' on the error output), or a line feed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Flood(int AFd, unsigned long long ABytes, unsigned long long ALine, char ABase) {
  char buffer[65536];
  unsigned long long i = 0;
  while (i < ABytes) {
    size_t n = 0;
    for (; n < sizeof buffer && i < ABytes; ++n, ++i) {
      buffer[n] = ALine > 0 && i % ALine == ALine - 1 ? '\n' : static_cast<char>(ABase + i % 26);
    }
    for (size_t done = 0; done < n;) {
      const ssize_t w = write(AFd, buffer + done, n - done);
      if (w <= 0) return;
      done += static_cast<size_t>(w);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string name = argv[0];
  name = name.substr(name.find_last_of('/') + 1);
  if (const char* dir = std::getenv("QOR_FAKE_LOG_DIR")) {
    const std::string base = std::string(dir) + "/" + name + "." + std::to_string(getpid());
    const std::string part = base + ".part";
    if (FILE* f = std::fopen(part.c_str(), "w")) {
      for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
      std::fclose(f);
      std::rename(part.c_str(), (base + ".log").c_str());  // appears complete
    }
  }
  if (const char* flood = std::getenv("QOR_FAKE_FLOOD")) {
    const std::string order = flood;
    const size_t colon = order.find(':');
    if (order.substr(0, colon) == name && colon != std::string::npos) {
      char* end = nullptr;
      const unsigned long long bytes = std::strtoull(order.c_str() + colon + 1, &end, 10);
      const unsigned long long line = *end == ':' ? std::strtoull(end + 1, nullptr, 10) : 0;
      Flood(1, bytes, line, 'a');
      Flood(2, bytes, line, 'A');
    }
  }
  std::printf("output of %s\n", name.c_str());
  std::fprintf(stderr, "error of %s\n", name.c_str());
  const char* code = std::getenv("QOR_FAKE_EXIT_CODE");
  return code ? std::atoi(code) : 0;
}
