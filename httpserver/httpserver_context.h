// One HTTP exchange: a request and its response, supplied by the transport.
#pragma once

#include "httpserver/httpserver_request.h"
#include "httpserver/httpserver_response.h"

namespace fulgo {

class THttpServerContext {
 public:
  virtual ~THttpServerContext() = default;
  THttpServerRequest& Request() { return GetRequest(); }
  THttpServerResponse& Response() { return GetResponse(); }

 protected:
  virtual THttpServerRequest& GetRequest() = 0;
  virtual THttpServerResponse& GetResponse() = 0;
};

}  // namespace fulgo
