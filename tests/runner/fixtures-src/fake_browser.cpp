// Stands in for a browser, npm, xdg-open or a debug manager in the runner's
// tests: records its working folder, the name it was called by and its
// arguments (each ended by a zero byte) in a new file of
// $QOR_FAKE_LOG_DIR, and does nothing else.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
  const std::string file = std::string(dir) + "/" + std::to_string(getpid()) + ".args";
  const std::string part = file + ".part";
  FILE* f = std::fopen(part.c_str(), "wb");
  if (!f) return 1;
  std::fwrite(record.data(), 1, record.size(), f);
  std::fclose(f);
  return std::rename(part.c_str(), file.c_str()) == 0 ? 0 : 1;  // appears complete
}
