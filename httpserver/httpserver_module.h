// Modules answer the requests under one base URI; middleware wraps a module
// and sees each request before and after it.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "httpserver/httpserver_context.h"
#include "httpserver/logger.h"
#include "httpserver/uri.h"

namespace fulgo {

using THttpServerProc = std::function<void(THttpServerContext&)>;
// Turns the next step of a chain into a new step.
using THttpServerMiddlewareFunc = std::function<THttpServerProc(THttpServerProc)>;

class IHttpServerMiddleware {
 public:
  virtual ~IHttpServerMiddleware() = default;
  virtual THttpServerMiddlewareFunc GetMiddlewareFunc() = 0;
};

// Base of middleware classes; create them with std::make_shared (the chain
// steps hold the middleware by shared ownership).
class THttpServerMiddleware : public IHttpServerMiddleware,
                              public std::enable_shared_from_this<THttpServerMiddleware> {
 public:
  // Final: a module runs a middleware of this family by its ProcessRequest
  // directly, with the same effect and without building closures.
  THttpServerMiddlewareFunc GetMiddlewareFunc() final;
  THttpServerProc MiddlewareFunc(THttpServerProc next);
  // Default: runs next.
  virtual void ProcessRequest(THttpServerContext& context, const THttpServerProc& next);
};

class TBaseHttpServerModule {
 public:
  TBaseHttpServerModule() = default;
  virtual ~TBaseHttpServerModule() = default;
  TBaseHttpServerModule(const TBaseHttpServerModule&) = delete;
  TBaseHttpServerModule& operator=(const TBaseHttpServerModule&) = delete;

  virtual void SetLogEngine(std::shared_ptr<ILogEngine> engine) = 0;
  virtual std::shared_ptr<ILogEngine> LogEngine() const = 0;
  // The module's own handling of a request.
  virtual void ProcessRequest(THttpServerContext& context) = 0;

  // Middleware run in the order added: the first added is outermost.
  void AddMiddleware(std::shared_ptr<IHttpServerMiddleware> middleware);
  // The request through the middleware and the module; closes a response
  // left open. Exceptions pass to the caller.
  void Execute(THttpServerContext& context);

 private:
  struct TMiddlewareEntry {
    std::shared_ptr<IHttpServerMiddleware> Middleware;
    THttpServerMiddleware* Direct;  // the same object when of that family
  };
  // Middleware index onwards, then the module.
  void RunFrom(size_t index, THttpServerContext& context);

  std::vector<TMiddlewareEntry> FMiddlewareList;
};

class THttpServerModule : public TBaseHttpServerModule {
 public:
  // Raises EUriError when the base URI's escapes do not decode.
  explicit THttpServerModule(std::string_view base_uri);

  void SetLogEngine(std::shared_ptr<ILogEngine> engine) override { FLogger.SetLogEngine(std::move(engine)); }
  std::shared_ptr<ILogEngine> LogEngine() const override { return FLogger.LogEngine(); }

  const TUri& BaseUri() const { return FBaseUri; }
  // The segments of uri after those of BaseUri (uri must begin with them).
  std::vector<std::string> GetRelativeSegments(const TUri& uri) const;
  // The same, without a copy; valid while uri lives unchanged.
  std::span<const std::string> RelativeSegments(const TUri& uri) const;

 protected:
  const TLogger& Logger() const { return FLogger; }

 private:
  TUri FBaseUri;
  TLogger FLogger;
};

}  // namespace fulgo
