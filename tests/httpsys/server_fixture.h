// A server on a free loopback port with modules whose handling a test gives
// as a closure.
#pragma once

#include <dirent.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "httpserver/httpsys_server.h"
#include "tests/httpsys/loopback.h"

namespace serverfixture {

using Handler = std::function<void(fulgo::THttpServerContext&)>;

// A module whose ProcessRequest calls the closure the test gave it, on whatever thread the server
// uses.
class TTestModule : public fulgo::THttpServerModule {
 public:
  TTestModule(const std::string& base, Handler handler) : THttpServerModule(base), handler_(std::move(handler)) {}
  void ProcessRequest(fulgo::THttpServerContext& context) override { handler_(context); }

 private:
  Handler handler_;
};

// Wraps the closure in a module for THttpSysServer::AddModule.
inline std::unique_ptr<fulgo::THttpServerModule> Module(const std::string& base, Handler handler) {
  return std::make_unique<TTestModule>(base, std::move(handler));
}

inline std::string Base(std::uint16_t port, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

// Set by sanitized runs, which then use fewer cycles and shorter loads.
inline bool Sanitized() { return std::getenv("QOR_SANITIZED") != nullptr; }

// Counts every entry, including "." and ".."; a folder that cannot be opened counts 0. Tests only
// compare counts, so these extras cancel out.
inline int CountEntries(const char* folder) {
  int count = 0;
  if (DIR* dir = ::opendir(folder)) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

}  // namespace serverfixture
