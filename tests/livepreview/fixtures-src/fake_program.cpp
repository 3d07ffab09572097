// Stands in for the web-server program and the browsers: records its name
// and arguments in $QOR_FAKE_LOG_DIR (one file per start), prints a line on
// each of its outputs and ends with $QOR_FAKE_EXIT_CODE (default 0).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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
  std::printf("output of %s\n", name.c_str());
  std::fprintf(stderr, "error of %s\n", name.c_str());
  const char* code = std::getenv("QOR_FAKE_EXIT_CODE");
  return code ? std::atoi(code) : 0;
}
