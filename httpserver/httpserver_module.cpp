#include "httpserver/httpserver_module.h"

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
  FMiddlewareList.push_back(std::move(middleware));
}

void TBaseHttpServerModule::Execute(THttpServerContext& context) {
  // Built inward from the module, so the first middleware added runs first.
  THttpServerProc proc = [this](THttpServerContext& c) { ProcessRequest(c); };
  for (auto it = FMiddlewareList.rbegin(); it != FMiddlewareList.rend(); ++it) {
    proc = (*it)->GetMiddlewareFunc()(std::move(proc));
  }
  proc(context);
  if (!context.Response().Closed()) context.Response().Close();
}

THttpServerModule::THttpServerModule(std::string_view base_uri) : FBaseUri(base_uri) {
  if (!FBaseUri.Valid()) throw EUriError(FBaseUri.DecodeError());
}

std::vector<std::string> THttpServerModule::GetRelativeSegments(const TUri& uri) const {
  const auto& base = FBaseUri.Segments();
  const auto& all = uri.Segments();
  if (all.size() <= base.size()) return {};
  return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(base.size()), all.end());
}

}  // namespace fulgo
