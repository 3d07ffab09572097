// The request side of one HTTP exchange: method, URI, protocol, headers,
// remote address and a body read on demand from the transport's stream.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "httpserver/http_headers.h"
#include "httpserver/stream.h"
#include "httpserver/uri.h"

namespace fulgo {

enum class THttpMethod { Other = 0, Get = 1, Post = 2, Put = 3, Delete = 4, Head = 5, Patch = 6, Options = 7 };

class IHttpRequestExtraInfo {
 public:
  virtual ~IHttpRequestExtraInfo() = default;
  virtual std::string GetRemoteIp() = 0;
};

// Who made the request, for modules that authenticate; the framework itself
// sets none.
class IUserIdentity {
 public:
  virtual ~IUserIdentity() = default;
  virtual std::string Name() const = 0;
};

// Read-only body stream; the transport supplies the two Internal operations.
class THttpRequestStream : public TStream {
 public:
  int64_t Size() override;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  // Only "seeks" that do not move are allowed (EStreamError otherwise).
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

 protected:
  // The declared body length, -1 when none.
  virtual int64_t InternalGetSize() = 0;
  // Bytes read into buffer, 0 at the end of the body.
  virtual int64_t InternalRead(void* buffer, int64_t count) = 0;

 private:
  int64_t FStreamSize = 0;
};

class THttpServerRequest {
 public:
  THttpServerRequest();
  ~THttpServerRequest();
  THttpServerRequest(const THttpServerRequest&) = delete;
  THttpServerRequest& operator=(const THttpServerRequest&) = delete;

  THttpHeaders& Headers() { return FHeaders; }
  const THttpHeaders& Headers() const { return FHeaders; }
  // Method, URL, protocol and header texts are the bytes the client sent.
  const std::string& Method() const { return FMethod; }
  void SetMethod(std::string method) { FMethod = std::move(method); }
  const std::string& RawUri() const { return FRawUri; }
  // Also forgets the parsed Uri, so the next read parses the new text.
  void SetRawUri(std::string raw_uri);
  const std::string& Protocol() const { return FProtocol; }
  void SetProtocol(std::string protocol) { FProtocol = std::move(protocol); }
  // Parsed from RawUri on first use.
  const TUri& Uri();

  // The body, read from ContentStream on first use.
  const std::string& Content();
  TStream* ContentStream() const { return FContentStream; }
  void SetContentStream(std::unique_ptr<TStream> stream) {
    FOwnedContentStream = std::move(stream);
    FContentStream = FOwnedContentStream.get();
  }
  // A stream that outlives the request (the transport's own), not owned.
  void UseContentStream(TStream& stream) {
    FOwnedContentStream.reset();
    FContentStream = &stream;
  }
  const std::shared_ptr<IHttpRequestExtraInfo>& ExtraInfo() const { return FExtraInfo; }
  void SetExtraInfo(std::shared_ptr<IHttpRequestExtraInfo> info) { FExtraInfo = std::move(info); }
  const std::shared_ptr<IUserIdentity>& User() const { return FUser; }
  void SetUser(std::shared_ptr<IUserIdentity> user) { FUser = std::move(user); }

  // "content-length" as a decimal number, -1 when absent or not a number.
  int64_t ContentLength() const;
  THttpMethod MethodType() const;
  int MajorVersion() const;
  int MinorVersion() const;
  std::string RemoteIp() const;

 private:
  THttpHeaders FHeaders;
  std::string FMethod;
  std::string FRawUri;
  std::string FProtocol = "HTTP/1.1";
  std::optional<TUri> FUri;
  std::string FContent;
  bool FContentLoaded = false;
  std::unique_ptr<TStream> FOwnedContentStream;
  TStream* FContentStream = nullptr;
  std::shared_ptr<IHttpRequestExtraInfo> FExtraInfo;
  std::shared_ptr<IUserIdentity> FUser;
};

// Decimal text to a signed 64-bit count; -1 when it is not one.
int64_t ParseContentLengthValue(std::string_view text);

}  // namespace fulgo
