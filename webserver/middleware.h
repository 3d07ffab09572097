// The request-log middleware: one log line per request, built when the
// response's headers are about to go out (so it shows the final status).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "httpserver/httpserver_module.h"
#include "webserver/logging.h"

namespace webserver {

// One request as it stood when its response headers were sent.
class THttpRequestLog : public ILog {
 public:
  THttpRequestLog(int AStatusCode, std::string AMethod, std::string AOriginalUri, std::string AUriPath,
                  std::string AUriQuery, std::string AProtocol, std::string ARemoteIp, std::string AHeaders,
                  std::string AContent, int64_t AContentLength);

  // "%d %s %s" (status, method, URI as received), then " (%s)" with the
  // remote address unless it is empty or a local one.
  std::string GetMessage() const override;
  // The same line from its parts.
  static std::string Message(int StatusCode, std::string_view Method, std::string_view OriginalUri,
                             std::string_view RemoteIp);

  int StatusCode() const { return FStatusCode; }
  const std::string& Method() const { return FMethod; }
  const std::string& OriginalUri() const { return FOriginalUri; }
  const std::string& UriPath() const { return FUriPath; }
  const std::string& UriQuery() const { return FUriQuery; }
  const std::string& Protocol() const { return FProtocol; }
  const std::string& RemoteIp() const { return FRemoteIp; }
  const std::string& Headers() const { return FHeaders; }
  const std::string& Content() const { return FContent; }
  int64_t ContentLength() const { return FContentLength; }

 private:
  int FStatusCode;
  std::string FMethod;
  std::string FOriginalUri;
  std::string FUriPath;
  std::string FUriQuery;
  std::string FProtocol;
  std::string FRemoteIp;
  std::string FHeaders;
  std::string FContent;
  int64_t FContentLength;
};

// Create with std::make_shared (as every middleware).
class TLoggingMiddleware : public fulgo::THttpServerMiddleware {
 public:
  explicit TLoggingMiddleware(std::shared_ptr<ILogger> ALogger) : FLogger(std::move(ALogger)) {}

  void ProcessRequest(fulgo::THttpServerContext& Context, const fulgo::THttpServerProc& Next) override;
  static std::shared_ptr<ILog> CreateRequestLog(fulgo::THttpServerContext& Context);

 private:
  std::shared_ptr<ILogger> FLogger;
};

}  // namespace webserver
