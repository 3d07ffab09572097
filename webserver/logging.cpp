/*
 * TLogger hands each message to every appender it holds. AddAppender copies the current list under
 * FLock, appends to the copy and publishes it. Log reads the current list under the lock, then
 * sends without it. A send already running keeps the list it took, even while an appender is being
 * added.
 */
#include "webserver/logging.h"

namespace webserver {

std::shared_ptr<const TLogger::TAppenders> TLogger::Appenders() {
  std::lock_guard<std::mutex> lock(FLock);
  return FAppenders;
}

void TLogger::Log(std::string Msg) {
  const std::shared_ptr<const TAppenders> appenders = Appenders();
  if (!appenders) return;
  // One message object is shared by every appender, and it is built only when at least one
  // appender exists.
  const std::shared_ptr<ILog> log = std::make_shared<TLogMessage>(std::move(Msg));
  for (const auto& appender : *appenders) appender->Send(log);
}

void TLogger::Log(const std::shared_ptr<ILog>& Log) {
  const std::shared_ptr<const TAppenders> appenders = Appenders();
  if (!appenders) return;
  // Outside the lock: an appender may wait for another thread (the memo
  // for room).
  for (const auto& appender : *appenders) appender->Send(Log);
}

void TLogger::AddAppender(std::shared_ptr<ILogAppender> ALogAppender) {
  if (!ALogAppender) return;
  std::lock_guard<std::mutex> lock(FLock);
  auto appenders = FAppenders ? std::make_shared<TAppenders>(*FAppenders) : std::make_shared<TAppenders>();
  appenders->push_back(std::move(ALogAppender));
  FAppenders = std::move(appenders);
}

}  // namespace webserver
