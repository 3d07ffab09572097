// The development web server's own small logging: loggers hand each message
// to their appenders (the memo of the window, in the program).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace webserver {

class ILog {
 public:
  virtual ~ILog() = default;
  virtual std::string GetMessage() const = 0;
};

// Called from any thread that logs.
class ILogAppender {
 public:
  virtual ~ILogAppender() = default;
  virtual void Send(const std::shared_ptr<ILog>& Log) = 0;
};

class ILogger {
 public:
  virtual ~ILogger() = default;
  virtual void Log(std::string Msg) = 0;
  virtual void Log(const std::shared_ptr<ILog>& Log) = 0;
  virtual void AddAppender(std::shared_ptr<ILogAppender> ALogAppender) = 0;
};

class TLogMessage : public ILog {
 public:
  explicit TLogMessage(std::string AMsg) : FMsg(std::move(AMsg)) {}
  std::string GetMessage() const override { return FMsg; }
  // The message without a copy.
  const std::string& Text() const { return FMsg; }

 private:
  std::string FMsg;
};

class TLogger : public ILogger {
 public:
  void Log(std::string Msg) override;
  // Every appender in the order added; nothing without appenders.
  void Log(const std::shared_ptr<ILog>& Log) override;
  void AddAppender(std::shared_ptr<ILogAppender> ALogAppender) override;

 private:
  using TAppenders = std::vector<std::shared_ptr<ILogAppender>>;
  // Request threads take the list while the window may add to it: a list
  // once published never changes, so taking it is one count under the lock.
  std::shared_ptr<const TAppenders> Appenders();

  std::mutex FLock;
  std::shared_ptr<const TAppenders> FAppenders;
};

}  // namespace webserver
