#include "httpserver/httpserver_dispatcher.h"

#include <exception>

#include "httpserver/http_headers.h"
#include "platform/core/format_bytes.h"
#include "platform/exception.h"

namespace fulgo {

namespace {

// Segments equal when they agree ignoring the case of ASCII letters only.
bool SegmentsEqual(const std::string& a, const std::string& b) { return AsciiEqualNoCase(a, b); }

// The class name and message of the exception being handled, for the log
// line; called only inside a handler.
void DescribeCurrentException(std::string& class_name, std::string& message) noexcept {
  try {
    throw;
  } catch (const platform::Exception& e) {
    class_name = e.ClassName();
    message = e.Message();
  } catch (const std::exception& e) {
    class_name = "Exception";
    message = e.what();
  } catch (...) {
    // Not of the exception family; still never let it reach the pool.
    class_name = "Exception";
    message = "Unknown exception";
  }
}

}  // namespace

void THttpDispatcher::AddModule(std::unique_ptr<THttpServerModule> module) {
  TUri base = module->BaseUri().Clone();
  InternalAddModule(std::move(base), std::move(module));
}

void THttpDispatcher::InternalAddModule(TUri base_uri, std::unique_ptr<TBaseHttpServerModule> module) {
  module->SetLogEngine(FLogger.LogEngine());
  FModules.push_back(std::make_unique<THttpServerModuleInfo>(std::move(base_uri), std::move(module)));
}

TBaseHttpServerModule* THttpDispatcher::FindModule(const TUri& uri) const {
  const std::vector<std::string>& s = uri.Segments();
  TBaseHttpServerModule* chosen = nullptr;
  size_t length = 0;
  for (const auto& info : FModules) {
    const std::vector<std::string>& base = info->BaseUri().Segments();
    const size_t k = base.size();
    if (k == 0) {
      // A root module: used only when no module with segments matches.
      if (chosen == nullptr) chosen = &info->Module();
      continue;
    }
    if (s.size() < k || k <= length) continue;
    bool equal = true;
    for (size_t i = 0; i < k && equal; ++i) equal = SegmentsEqual(base[i], s[i]);
    if (equal) {
      chosen = &info->Module();
      length = k;
    }
  }
  return chosen;
}

void THttpDispatcher::DoDispatch(THttpServerContext& context) {
  THttpServerResponse& response = context.Response();
  response.SetStatusCode(400);
  const TUri& uri = context.Request().Uri();
  // A URL whose escapes are not UTF-8 names no resource: it stays 400.
  if (!uri.Valid()) return;
  if (TBaseHttpServerModule* module = FindModule(uri)) {
    module->Execute(context);
  } else {
    response.SetStatusCode(404);
  }
}

void THttpDispatcher::DispatchRequest(THttpServerContext& context) noexcept {
  THttpServerResponse& response = context.Response();
  std::string class_name;
  std::string message;
  try {
    try {
      // The answer follows the client's protocol: an HTTP/1.0 client never
      // gets chunks, and a HEAD request never gets body bytes.
      if (context.Request().Protocol() == "HTTP/1.0") response.SetProtocol("HTTP/1.0");
      response.SetNoBody(context.Request().MethodType() == THttpMethod::Head);
      response.SetStatusCode(400);
      DoDispatch(context);
      if (!response.Closed()) response.Close();
      return;
    } catch (...) {
      DescribeCurrentException(class_name, message);
    }
    FLogger.Log(platform::FormatBytes("Exception on process requesting. %s: %s", {class_name, message}));
    if (response.HeadersSent()) {
      // The body was cut: ending it as complete would make the client keep
      // a truncated file.
      response.Abort();
      return;
    }
    response.Headers().Clear();
    response.SetStatusCode(500);
    response.SetContentType("text/plain");
    response.SetContentLength(0);
    response.SetChunked(false);
    if (FDetailedErrorResponse) {
      const std::string body =
          platform::FormatBytes("Exception Class: %s \r\nMessage: %s", {class_name, message});
      response.SetContentLength(static_cast<int64_t>(body.size()));
      response.Content().WriteBytes(body);
    }
    if (!response.Closed()) response.Close();
  } catch (...) {
    // Failing while answering the failure: give the exchange up.
    try {
      if (!response.Closed()) response.Abort();
    } catch (...) {
    }
  }
}

bool THttpDispatcher::ContinueResponse(THttpServerContext& context) noexcept {
  THttpServerResponse& response = context.Response();
  std::string class_name;
  std::string message;
  try {
    return response.ContinueBody();
  } catch (...) {
    DescribeCurrentException(class_name, message);
  }
  // The headers went out long ago: the cut body can only be given up.
  try {
    FLogger.Log(platform::FormatBytes("Exception on process requesting. %s: %s", {class_name, message}));
    response.Abort();
  } catch (...) {
  }
  return false;
}

}  // namespace fulgo
