// The small logger that the server and the dispatcher hold: lines go to an
// engine when one is set and nowhere otherwise.
#pragma once

#include <memory>
#include <string_view>

namespace fulgo {

class ILogEngine {
 public:
  virtual ~ILogEngine() = default;
  // Called from any thread.
  virtual void LogMessage(std::string_view message) = 0;
};

class TLogger {
 public:
  void Log(std::string_view message) const;
  void Debug(std::string_view message) const;
  const std::shared_ptr<ILogEngine>& LogEngine() const { return FLogEngine; }
  void SetLogEngine(std::shared_ptr<ILogEngine> engine) { FLogEngine = std::move(engine); }

 private:
  std::shared_ptr<ILogEngine> FLogEngine;
};

}  // namespace fulgo
