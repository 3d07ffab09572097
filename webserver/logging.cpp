#include "webserver/logging.h"

namespace webserver {

void TLogger::Log(const std::string& Msg) { Log(std::make_shared<TLogMessage>(Msg)); }

void TLogger::Log(const std::shared_ptr<ILog>& Log) {
  std::vector<std::shared_ptr<ILogAppender>> appenders;
  {
    std::lock_guard<std::mutex> lock(FLock);
    appenders = FAppenders;
  }
  // Outside the lock: an appender may wait for another thread.
  for (const auto& appender : appenders) appender->Send(Log);
}

void TLogger::Log(const std::string& Msg, std::shared_ptr<void> Shown) {
  std::shared_ptr<ILog> log = std::make_shared<TLogMessage>(Msg);
  std::vector<std::shared_ptr<ILogAppender>> appenders;
  {
    std::lock_guard<std::mutex> lock(FLock);
    appenders = FAppenders;
  }
  for (const auto& appender : appenders) appender->Send(log, Shown);
}

void TLogger::AddAppender(std::shared_ptr<ILogAppender> ALogAppender) {
  if (!ALogAppender) return;
  std::lock_guard<std::mutex> lock(FLock);
  FAppenders.push_back(std::move(ALogAppender));
}

}  // namespace webserver
