// Session lifecycle under its lock, and the receive of one request with a
// buffer that grows only for a request whose head needs more.
#include "httpserver/httpsys_session.h"

#include <mutex>
#include <vector>

#include "httpserver/httpsys_api.h"
#include "platform/core/format_bytes.h"

namespace fulgo {

namespace hs = platform::httpsys;

namespace {

constexpr std::size_t kInitialBuffer = 4096;

// Request buffers of the initial size go back to a free list when their
// request is done, instead of being allocated and zeroed for every request
// and freed by another thread. The layout written into a buffer sets every
// field it uses, so what a buffer held before does not matter.
class TBufferPool {
 public:
  static TBufferPool& Instance() {
    static auto* pool = new TBufferPool;  // never destroyed: buffers may come back during exit
    return *pool;
  }

  THttpSysRequestBuffer Take() {
    std::vector<std::byte>* buffer = nullptr;
    {
      std::lock_guard lock(FLock);
      if (!FFree.empty()) {
        buffer = FFree.back();
        FFree.pop_back();
      }
    }
    if (!buffer) buffer = new std::vector<std::byte>(kInitialBuffer);
    return THttpSysRequestBuffer(buffer, [this](std::vector<std::byte>* done) { Give(done); });
  }

 private:
  static constexpr std::size_t kKept = 1024;

  void Give(std::vector<std::byte>* buffer) {
    if (buffer->size() == kInitialBuffer) {
      std::lock_guard lock(FLock);
      if (FFree.size() < kKept) {
        FFree.push_back(buffer);
        return;
      }
    }
    delete buffer;
  }

  std::mutex FLock;
  std::vector<std::vector<std::byte>*> FFree;
};

void Bind(hs::HTTP_URL_GROUP_ID group, hs::HANDLE queue) {
  hs::HTTP_BINDING_INFO info{};
  info.Flags.Present = queue != 0 ? 1 : 0;
  info.RequestQueueHandle = queue;
  HttpCheck(hs::HttpSetUrlGroupProperty(group, hs::HttpServerBindingProperty, &info, sizeof info));
}

}  // namespace

THttpSysSession::THttpSysSession() {
  LoadHttpApi();
  HttpCheck(hs::HttpInitialize(hs::HTTPAPI_VERSION_2, hs::HTTP_INITIALIZE_SERVER, nullptr));
  FInitialized = true;
}

THttpSysSession::~THttpSysSession() {
  FUrlPrefixes.clear();
  // A destructor cannot raise: a failing stop or terminate is dropped.
  try {
    Stop();
  } catch (const std::exception&) {
  }
  if (FInitialized) hs::HttpTerminate(hs::HTTP_INITIALIZE_SERVER, nullptr);
}

bool THttpSysSession::IsListening() const {
  std::lock_guard lock(FControlSection);
  return FStarted;
}

void THttpSysSession::Start() {
  std::lock_guard lock(FControlSection);
  if (FStarted) return;
  // Something to listen on.
  if (FUrlPrefixes.empty())
    throw EHttpSysSessionException("You must specify a least one prefix in UrlPrefixes property.");
  // 2., 3. Session and group, kept from a failed start.
  if (FSessionId == 0) HttpCheck(hs::HttpCreateServerSession(hs::HTTPAPI_VERSION_2, &FSessionId, 0));
  if (FUrlGroupId == 0) HttpCheck(hs::HttpCreateUrlGroup(FSessionId, &FUrlGroupId, 0));
  // Every prefix; a refused one ends the start.
  for (const std::string& prefix : FUrlPrefixes) {
    hs::ULONG code = hs::HttpAddUrlToUrlGroup(FUrlGroupId, prefix.c_str(), 0, 0);
    if (code == hs::ERROR_ALREADY_EXISTS) {
      // Added by an earlier failed start of this session: the group has it.
      bool ours = hs::HttpRemoveUrlFromUrlGroup(FUrlGroupId, prefix.c_str(), 0) == hs::NO_ERROR;
      if (ours) code = hs::HttpAddUrlToUrlGroup(FUrlGroupId, prefix.c_str(), 0, 0);
    }
    if (code != hs::NO_ERROR)
      throw EHttpSysSessionException(platform::FormatBytes(
          "Could not add the following Url to the server.\r\nBe sure that you have reserved the Url in Http.Sys "
          "with proper permissions.\r\n\r\nUrl: %s\r\nError: %s",
          {prefix, hs::ErrorMessage(code)}));
  }
  // 5., 6. The queue, bound to the group.
  if (FQueueID == 0) {
    hs::HANDLE queue = 0;
    HttpCheck(hs::HttpCreateRequestQueue(hs::HTTPAPI_VERSION_2, nullptr, nullptr, 0, &queue));
    FQueueID = queue;
  }
  Bind(FUrlGroupId, FQueueID);
  FStarted = true;
}

void THttpSysSession::Stop() {
  std::lock_guard lock(FControlSection);
  if (!FStarted) return;
  FStarted = false;
  Bind(FUrlGroupId, 0);
  // Ends a receive that waits on the queue (ERROR_OPERATION_ABORTED).
  HttpCheck(hs::HttpCloseRequestQueue(FQueueID));
  FQueueID = 0;
  HttpCheck(hs::HttpRemoveUrlFromUrlGroup(FUrlGroupId, nullptr, hs::HTTP_URL_FLAG_REMOVE_ALL));
  HttpCheck(hs::HttpCloseUrlGroup(FUrlGroupId));
  FUrlGroupId = 0;
  HttpCheck(hs::HttpCloseServerSession(FSessionId));
  FSessionId = 0;
}

std::unique_ptr<THttpSysContext> THttpSysSession::GetContext() {
  THttpSysRequestBuffer buffer = TBufferPool::Instance().Take();
  hs::HTTP_REQUEST_ID requestId = hs::HTTP_NULL_ID;
  hs::HANDLE queue = FQueueID;
  for (;;) {
    hs::ULONG received = 0;
    hs::ULONG code =
        hs::HttpReceiveHttpRequest(queue, requestId, 0, reinterpret_cast<hs::HTTP_REQUEST*>(buffer->data()),
                                   static_cast<hs::ULONG>(buffer->size()), &received, nullptr);
    if (code == hs::ERROR_MORE_DATA) {
      requestId = reinterpret_cast<hs::HTTP_REQUEST*>(buffer->data())->RequestId;
      buffer->resize(received);
      continue;
    }
    if ((code == hs::ERROR_INVALID_PARAMETER || code == hs::ERROR_CONNECTION_INVALID) && requestId != hs::HTTP_NULL_ID) {
      // The request being fetched is gone: take the next one.
      requestId = hs::HTTP_NULL_ID;
      continue;
    }
    // A queue closed by Stop, also one closed before this receive began.
    if (code == hs::ERROR_OPERATION_ABORTED || (code == hs::ERROR_INVALID_HANDLE && !IsListening())) return nullptr;
    HttpCheck(code);
    return std::make_unique<THttpSysContext>(std::move(buffer), queue);
  }
}

void THttpSysSession::SetQueueLength(int Value) {
  if (FQueueID == 0) throw EHttpSysSessionException("Cannot set queue length. Server not started.");
  if (Value <= 0) throw EHttpSysSessionException("Cannot set queue length. The length must be above 0.");
  auto length = static_cast<hs::ULONG>(Value);
  HttpCheck(hs::HttpSetRequestQueueProperty(FQueueID, hs::HttpServerQueueLengthProperty, &length, sizeof length, 0,
                                            nullptr));
}

}  // namespace fulgo
