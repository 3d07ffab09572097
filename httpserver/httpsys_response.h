// The response of a kernel HTTP service request: status, headers and body
// go back through the service's send calls.
#pragma once

#include <vector>

#include "httpserver/httpserver_response.h"
#include "platform/httpsys/http_api.h"

namespace fulgo {

class THttpSysContext;

class THttpSysResponse : public THttpServerResponse {
 public:
  explicit THttpSysResponse(THttpSysContext& Context);

  // True once a send ended the exchange (or it was given up): nothing more
  // may be sent for it.
  bool Completed() const { return FCompleted; }
  std::shared_ptr<void> HoldSends() override;

 protected:
  void DoSendHeaders() override;
  int64_t DoWrite(const void* Buffer, int64_t Count) override;
  bool DoWriteFile(int Fd, int64_t Offset, int64_t Count) override;
  void DoClose() override;
  void DoAbort() override;

 private:
  void FillHeaders();

  THttpSysContext& FContext;
  platform::httpsys::HTTP_RESPONSE_V2 FResponse{};
  std::vector<platform::httpsys::HTTP_UNKNOWN_HEADER> FUnknownHeaders;
  bool FCompleted = false;
};

}  // namespace fulgo
