#include "webserver/middleware.h"

#include <exception>


namespace webserver {

THttpRequestLog::THttpRequestLog(int AStatusCode, std::string AMethod, std::string AOriginalUri,
                                 std::string AUriPath, std::string AUriQuery, std::string AProtocol,
                                 std::string ARemoteIp, std::string AHeaders, std::string AContent,
                                 int64_t AContentLength)
    : FStatusCode(AStatusCode),
      FMethod(std::move(AMethod)),
      FOriginalUri(std::move(AOriginalUri)),
      FUriPath(std::move(AUriPath)),
      FUriQuery(std::move(AUriQuery)),
      FProtocol(std::move(AProtocol)),
      FRemoteIp(std::move(ARemoteIp)),
      FHeaders(std::move(AHeaders)),
      FContent(std::move(AContent)),
      FContentLength(AContentLength) {}

std::string THttpRequestLog::Message(int StatusCode, std::string_view Method, std::string_view OriginalUri,
                                     std::string_view RemoteIp) {
  std::string message = std::to_string(StatusCode);
  message.reserve(message.size() + Method.size() + OriginalUri.size() + RemoteIp.size() + 6);
  message += ' ';
  message += Method;
  message += ' ';
  message += OriginalUri;
  if (!RemoteIp.empty() && RemoteIp != "::1" && RemoteIp != "127.0.0.1" && RemoteIp != "0.0.0.0") {
    message += " (";
    message += RemoteIp;
    message += ')';
  }
  return message;
}

std::string THttpRequestLog::GetMessage() const { return Message(FStatusCode, FMethod, FOriginalUri, FRemoteIp); }

void TLoggingMiddleware::ProcessRequest(fulgo::THttpServerContext& Context, const fulgo::THttpServerProc& Next) {
  // The proc runs inside this request, so the context outlives it, and the
  // module holds this middleware while it serves requests. Two words: the
  // procedure keeps them without an allocation.
  fulgo::THttpServerContext* context = &Context;
  Context.Response().OnHeaders([this, context](fulgo::THttpServerResponse& response) {
    // A log line that cannot be written must not fail the request.
    try {
      // Only the line is needed here, not the whole record with its headers.
      // The memo takes it and the answer goes on at once: the window shows
      // it with the next batch.
      fulgo::THttpServerRequest& request = context->Request();
      FLogger->Log(
          THttpRequestLog::Message(response.StatusCode(), request.Method(), request.RawUri(), request.RemoteIp()));
    } catch (const std::exception&) {
    }
  });
  Next(Context);
}

std::shared_ptr<ILog> TLoggingMiddleware::CreateRequestLog(fulgo::THttpServerContext& Context) {
  fulgo::THttpServerRequest& request = Context.Request();
  std::string headers;
  for (const auto& header : request.Headers().AllHeaders()) {
    headers += header.Name();
    headers += ": ";
    headers += header.Value();
    headers += "\r\n";
  }
  const fulgo::TUri& uri = request.Uri();
  // The body is not read for the record: nothing shows it, and an upload
  // would be loaded whole into memory just for the log.
  return std::make_shared<THttpRequestLog>(Context.Response().StatusCode(), request.Method(), request.RawUri(),
                                           uri.Path(), uri.Query(), request.Protocol(), request.RemoteIp(),
                                           std::move(headers), std::string(), request.ContentLength());
}

}  // namespace webserver
