#include "httpserver/httpserver_module.h"

#include <algorithm>

namespace fulgo {

THttpServerMiddlewareFunc THttpServerMiddleware::GetMiddlewareFunc() {
  return [self = shared_from_this()](THttpServerProc next) { return self->MiddlewareFunc(std::move(next)); };
}

THttpServerProc THttpServerMiddleware::MiddlewareFunc(THttpServerProc next) {
  return [self = shared_from_this(), next = std::move(next)](THttpServerContext& context) {
    self->ProcessRequest(context, next);
  };
}

void THttpServerMiddleware::ProcessRequest(THttpServerContext& context, const THttpServerProc& next) {
  next(context);
}

void TBaseHttpServerModule::AddMiddleware(std::shared_ptr<IHttpServerMiddleware> middleware) {
  if (!middleware) return;
  auto* direct = dynamic_cast<THttpServerMiddleware*>(middleware.get());
  FMiddlewareList.push_back({std::move(middleware), direct});
}

void TBaseHttpServerModule::RunFrom(size_t index, THttpServerContext& context) {
  if (index == FMiddlewareList.size()) {
    ProcessRequest(context);
    return;
  }
  // The rest of the chain as this request's next step: two words, which the
  // procedure holds without an allocation. The module holds the middleware
  // for as long as it serves requests.
  const THttpServerProc next = [this, index](THttpServerContext& c) { RunFrom(index + 1, c); };
  const TMiddlewareEntry& entry = FMiddlewareList[index];
  if (entry.Direct)
    entry.Direct->ProcessRequest(context, next);
  else
    entry.Middleware->GetMiddlewareFunc()(next)(context);
}

void TBaseHttpServerModule::Execute(THttpServerContext& context) {
  // The first middleware added runs first; the module runs last.
  RunFrom(0, context);
  if (!context.Response().Closed()) context.Response().Close();
}

THttpServerModule::THttpServerModule(std::string_view base_uri) : FBaseUri(base_uri) {
  if (!FBaseUri.Valid()) throw EUriError(FBaseUri.DecodeError());
}

std::vector<std::string> THttpServerModule::GetRelativeSegments(const TUri& uri) const {
  const std::span<const std::string> relative = RelativeSegments(uri);
  return std::vector<std::string>(relative.begin(), relative.end());
}

std::span<const std::string> THttpServerModule::RelativeSegments(const TUri& uri) const {
  const auto& all = uri.Segments();
  const std::size_t base = std::min(FBaseUri.Segments().size(), all.size());
  return std::span<const std::string>(all).subspan(base);
}

}  // namespace fulgo
