// The response of a kernel HTTP service request: status, headers and body
// go back through the service's send calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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
  bool WaitForPeerRoom(std::function<void()> OnRoom) override;
  bool WatchPeer(std::function<void()> OnLeft) override;

 protected:
  void DoSendHeaders() override;
  int64_t DoWrite(const void* Buffer, int64_t Count) override;
  bool DoWriteFile(int Fd, int64_t Offset, int64_t Count, std::string_view Before, std::string_view After) override;
  void DoClose() override;
  void DoAbort() override;
  bool HasRoom() override;
  // The server goes on with a deferred body (its pool's work items).
  bool CanDefer() const override { return true; }

 private:
  void FillHeaders();
  // The status line and headers as they stand, with Chunks as the first
  // body bytes when given; Flags as for the service's send.
  platform::httpsys::ULONG SendHead(platform::httpsys::ULONG Flags, const platform::httpsys::HTTP_DATA_CHUNK* Chunks,
                                    platform::httpsys::USHORT ChunkCount);
  // Sends body bytes: with a head still to go, in the same call; as the end
  // of the answer when they complete its declared length.
  platform::httpsys::ULONG SendBody(const platform::httpsys::HTTP_DATA_CHUNK* Chunks, platform::httpsys::USHORT ChunkCount,
                                    int64_t Count);
  platform::httpsys::ULONG EndFlags() const;

  THttpSysContext& FContext;
  platform::httpsys::HTTP_RESPONSE_V2 FResponse{};
  std::vector<platform::httpsys::HTTP_UNKNOWN_HEADER> FUnknownHeaders;
  std::string FReason;
  // The header step has run, but the head waits for the first body bytes,
  // so that both go to the service (and the peer) in one.
  bool FHeadPending = false;
  int64_t FBodySent = 0;
  bool FCompleted = false;
};

}  // namespace fulgo
