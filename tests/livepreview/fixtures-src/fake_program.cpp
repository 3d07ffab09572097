// Stands in for the web-server program and the browsers: records its name
// and arguments in $QOR_FAKE_LOG_DIR (one file per start), prints a line on
// each of its outputs and ends with $QOR_FAKE_EXIT_CODE (default 0).
// $QOR_FAKE_FLOOD ("name:bytes:line length") makes the program of that name
// print that many bytes on its output and then on its error output before
// its lines, in lines of that length or, for 0, without a line break: byte
// i is 'a' + i % 26 ('A' on the error output), or a line feed.
// $QOR_FAKE_OUTPUT and $QOR_FAKE_ERRORS ("name:text") replace the line on
// that output of the program of that name by the text, with \0, \n, \r,
// \e, \\ and \xHH as in C. $QOR_FAKE_SIGNAL (a number) ends the program by
// that signal instead of an exit code.
#include <signal.h>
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

// The text that $AVariable gives the program named AName, its escapes
// decoded; false when it gives none.
bool Told(const char* AVariable, const std::string& AName, std::string& AText) {
  const char* value = std::getenv(AVariable);
  if (value == nullptr) return false;
  const std::string told = value;
  const size_t colon = told.find(':');
  if (colon == std::string::npos || told.substr(0, colon) != AName) return false;
  AText.clear();
  for (size_t i = colon + 1; i < told.size(); ++i) {
    if (told[i] != '\\' || i + 1 == told.size()) {
      AText += told[i];
      continue;
    }
    const char c = told[++i];
    switch (c) {
      case '0': AText += '\0'; break;
      case 'n': AText += '\n'; break;
      case 'r': AText += '\r'; break;
      case 'e': AText += '\x1b'; break;
      case 'x':
        AText += static_cast<char>(std::strtoul(told.substr(i + 1, 2).c_str(), nullptr, 16));
        i += 2;
        break;
      default: AText += c;
    }
  }
  return true;
}

void WriteAll(int AFd, const std::string& AText) {
  for (size_t done = 0; done < AText.size();) {
    const ssize_t w = write(AFd, AText.data() + done, AText.size() - done);
    if (w <= 0) return;
    done += static_cast<size_t>(w);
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
  std::string text;
  WriteAll(1, Told("QOR_FAKE_OUTPUT", name, text) ? text : "output of " + name + "\n");
  WriteAll(2, Told("QOR_FAKE_ERRORS", name, text) ? text : "error of " + name + "\n");
  if (const char* signal = std::getenv("QOR_FAKE_SIGNAL"); signal != nullptr && std::atoi(signal) > 0) {
    ::signal(std::atoi(signal), SIG_DFL);
    raise(std::atoi(signal));
  }
  const char* code = std::getenv("QOR_FAKE_EXIT_CODE");
  return code ? std::atoi(code) : 0;
}
