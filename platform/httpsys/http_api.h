// The kernel HTTP service as the server framework expects it: sessions, URL
// groups, request queues, blocking receive of requests and bodies, and send
// of responses. A C-like edge with result codes; the framework turns them
// into exceptions.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

struct sockaddr;

namespace platform::httpsys {

using ULONG = std::uint32_t;
using USHORT = std::uint16_t;
using HTTP_SERVER_SESSION_ID = std::uint64_t;
using HTTP_URL_GROUP_ID = std::uint64_t;
using HTTP_REQUEST_ID = std::uint64_t;
using HTTP_CONNECTION_ID = std::uint64_t;
using HTTP_URL_CONTEXT = std::uint64_t;
using HANDLE = std::uintptr_t;  // a request queue; 0 = none

constexpr HTTP_REQUEST_ID HTTP_NULL_ID = 0;

// Result codes.
constexpr ULONG NO_ERROR = 0;
constexpr ULONG ERROR_FILE_NOT_FOUND = 2;
constexpr ULONG ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr ULONG ERROR_ACCESS_DENIED = 5;
constexpr ULONG ERROR_INVALID_HANDLE = 6;
constexpr ULONG ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr ULONG ERROR_SHARING_VIOLATION = 32;
constexpr ULONG ERROR_HANDLE_EOF = 38;
constexpr ULONG ERROR_INVALID_PARAMETER = 87;
constexpr ULONG ERROR_ALREADY_EXISTS = 183;
constexpr ULONG ERROR_MORE_DATA = 234;
constexpr ULONG ERROR_OPERATION_ABORTED = 995;
constexpr ULONG ERROR_IO_PENDING = 997;
constexpr ULONG ERROR_INVALID_STATE = 5023;
constexpr ULONG ERROR_CONNECTION_INVALID = 1229;
constexpr ULONG ERROR_NOT_ENOUGH_QUOTA = 1816;

// What a result code means, in this system's words (its C library's texts
// where one fits); "Unknown error N" for others.
std::string ErrorMessage(ULONG code);

struct HTTPAPI_VERSION {
  USHORT HttpApiMajorVersion;
  USHORT HttpApiMinorVersion;
};
constexpr HTTPAPI_VERSION HTTPAPI_VERSION_2 = {2, 0};

constexpr ULONG HTTP_INITIALIZE_SERVER = 1;
constexpr ULONG HTTP_URL_FLAG_REMOVE_ALL = 1;
constexpr ULONG HTTP_RECEIVE_REQUEST_ENTITY_BODY_FLAG_FILL_BUFFER = 1;
constexpr ULONG HTTP_SEND_RESPONSE_FLAG_DISCONNECT = 1;
constexpr ULONG HTTP_SEND_RESPONSE_FLAG_MORE_DATA = 2;
constexpr ULONG HTTP_SEND_RESPONSE_FLAG_BUFFER_DATA = 4;
constexpr ULONG HTTP_REQUEST_FLAG_MORE_ENTITY_BODY_EXISTS = 1;

enum HTTP_SERVER_PROPERTY : int {
  HttpServerQueueLengthProperty = 4,
  HttpServerBindingProperty = 7,
};

struct HTTP_PROPERTY_FLAGS {
  ULONG Present : 1;
};

struct HTTP_BINDING_INFO {
  HTTP_PROPERTY_FLAGS Flags;
  HANDLE RequestQueueHandle;
};

struct HTTP_VERSION {
  USHORT MajorVersion;
  USHORT MinorVersion;
};

enum HTTP_VERB : int {
  HttpVerbUnparsed = 0,
  HttpVerbUnknown = 1,
  HttpVerbInvalid = 2,
  HttpVerbOPTIONS = 3,
  HttpVerbGET,
  HttpVerbHEAD,
  HttpVerbPOST,
  HttpVerbPUT,
  HttpVerbDELETE,
  HttpVerbTRACE,
  HttpVerbCONNECT,
  HttpVerbTRACK,
  HttpVerbMOVE,
  HttpVerbCOPY,
  HttpVerbPROPFIND,
  HttpVerbPROPPATCH,
  HttpVerbMKCOL,
  HttpVerbLOCK,
  HttpVerbUNLOCK,
  HttpVerbSEARCH,
  HttpVerbMaximum = 20,
};

constexpr int HttpHeaderRequestMaximum = 41;
constexpr int HttpHeaderResponseMaximum = 30;
constexpr int HttpHeaderMaximum = 42;
constexpr int HttpHeaderContentLength = 11;
constexpr int HttpHeaderHost = 28;
constexpr int HttpHeaderSetCookie = 27;

struct HTTP_KNOWN_HEADER {
  USHORT RawValueLength;
  const char* pRawValue;
};

struct HTTP_UNKNOWN_HEADER {
  USHORT NameLength;
  USHORT RawValueLength;
  const char* pName;
  const char* pRawValue;
};

struct HTTP_REQUEST_HEADERS {
  USHORT UnknownHeaderCount;
  HTTP_UNKNOWN_HEADER* pUnknownHeaders;
  USHORT TrailerCount;
  void* pTrailers;
  HTTP_KNOWN_HEADER KnownHeaders[HttpHeaderRequestMaximum];
};

struct HTTP_RESPONSE_HEADERS {
  USHORT UnknownHeaderCount;
  HTTP_UNKNOWN_HEADER* pUnknownHeaders;
  USHORT TrailerCount;
  void* pTrailers;
  HTTP_KNOWN_HEADER KnownHeaders[HttpHeaderResponseMaximum];
};

struct HTTP_TRANSPORT_ADDRESS {
  sockaddr* pRemoteAddress;
  sockaddr* pLocalAddress;
};

// A received request: this record at the start of the caller's buffer, and
// every byte its pointers point to after it, in the same buffer.
struct HTTP_REQUEST {
  ULONG Flags;
  HTTP_CONNECTION_ID ConnectionId;
  HTTP_REQUEST_ID RequestId;
  HTTP_URL_CONTEXT UrlContext;
  HTTP_VERSION Version;
  HTTP_VERB Verb;
  USHORT UnknownVerbLength;
  USHORT RawUrlLength;
  const char* pUnknownVerb;
  const char* pRawUrl;
  HTTP_TRANSPORT_ADDRESS Address;
  HTTP_REQUEST_HEADERS Headers;
  std::uint64_t BytesReceived;
  void* pSslInfo;  // always null: the service speaks plain HTTP only
};

enum HTTP_DATA_CHUNK_TYPE : int { HttpDataChunkFromMemory = 0, HttpDataChunkFromFileHandle = 1 };

struct HTTP_BYTE_RANGE {
  std::uint64_t StartingOffset;
  std::uint64_t Length;  // HTTP_BYTE_RANGE_TO_EOF: to the end of the file
};
constexpr std::uint64_t HTTP_BYTE_RANGE_TO_EOF = UINT64_MAX;

// A file chunk is sent by the kernel from the file itself, without a copy in
// user space; the service takes its own handle, so the caller may close its
// handle once the call returns.
struct HTTP_DATA_CHUNK {
  HTTP_DATA_CHUNK_TYPE DataChunkType;
  union {
    struct {
      const void* pBuffer;
      ULONG BufferLength;
    } FromMemory;
    struct {
      HTTP_BYTE_RANGE ByteRange;
      int FileHandle;  // a file descriptor open for reading
    } FromFileHandle;
  };
};

struct HTTP_RESPONSE_V2 {
  ULONG Flags;
  HTTP_VERSION Version;
  USHORT StatusCode;
  USHORT ReasonLength;
  const char* pReason;
  HTTP_RESPONSE_HEADERS Headers;
  USHORT EntityChunkCount;
  HTTP_DATA_CHUNK* pEntityChunks;
};

// Initialisation (kept for the shape of the interface; nothing to set up).
ULONG HttpInitialize(HTTPAPI_VERSION Version, ULONG Flags, void* pReserved);
ULONG HttpTerminate(ULONG Flags, void* pReserved);

ULONG HttpCreateServerSession(HTTPAPI_VERSION Version, HTTP_SERVER_SESSION_ID* pServerSessionId, ULONG Reserved);
// Closes the session and every URL group made in it.
ULONG HttpCloseServerSession(HTTP_SERVER_SESSION_ID ServerSessionId);

ULONG HttpCreateUrlGroup(HTTP_SERVER_SESSION_ID ServerSessionId, HTTP_URL_GROUP_ID* pUrlGroupId, ULONG Reserved);
ULONG HttpCloseUrlGroup(HTTP_URL_GROUP_ID UrlGroupId);
// Registers a prefix such as "http://+:2001/qor/" and opens its port.
// ERROR_ALREADY_EXISTS when the prefix is registered already (by any group),
// ERROR_SHARING_VIOLATION when the port cannot be opened.
ULONG HttpAddUrlToUrlGroup(HTTP_URL_GROUP_ID UrlGroupId, const char* pFullyQualifiedUrl, HTTP_URL_CONTEXT UrlContext,
                           ULONG Reserved);
ULONG HttpRemoveUrlFromUrlGroup(HTTP_URL_GROUP_ID UrlGroupId, const char* pFullyQualifiedUrl, ULONG Flags);
// HttpServerBindingProperty with an HTTP_BINDING_INFO (Present 0 unbinds).
ULONG HttpSetUrlGroupProperty(HTTP_URL_GROUP_ID UrlGroupId, HTTP_SERVER_PROPERTY Property, const void* pPropertyInformation,
                              ULONG PropertyInformationLength);

ULONG HttpCreateRequestQueue(HTTPAPI_VERSION Version, const char* pName, void* pSecurityAttributes, ULONG Flags,
                             HANDLE* pReqQueueHandle);
// Ends every pending receive on the queue with ERROR_OPERATION_ABORTED and
// resets the connections of its requests not yet answered.
ULONG HttpCloseRequestQueue(HANDLE ReqQueueHandle);
// HttpServerQueueLengthProperty with a ULONG.
ULONG HttpSetRequestQueueProperty(HANDLE ReqQueueHandle, HTTP_SERVER_PROPERTY Property, const void* pPropertyInformation,
                                  ULONG PropertyInformationLength, ULONG Reserved1, void* pReserved2);

// Blocks until a request arrives (RequestId HTTP_NULL_ID) or the queue
// closes. ERROR_MORE_DATA: the buffer is too small; *pBytesReturned holds the
// size needed and the RequestId member of the buffer names the request to
// receive again.
ULONG HttpReceiveHttpRequest(HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, ULONG Flags, HTTP_REQUEST* pRequestBuffer,
                             ULONG RequestBufferLength, ULONG* pBytesReturned, void* pOverlapped);
// ERROR_HANDLE_EOF once the whole body was read.
ULONG HttpReceiveRequestEntityBody(HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, ULONG Flags, void* pBuffer,
                                   ULONG EntityBufferLength, ULONG* pBytesReturned, void* pOverlapped);
ULONG HttpSendHttpResponse(HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, ULONG Flags, HTTP_RESPONSE_V2* pHttpResponse,
                           void* pCachePolicy, ULONG* pBytesSent, void* pReserved1, ULONG Reserved2, void* pOverlapped,
                           void* pLogData);
ULONG HttpSendResponseEntityBody(HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, ULONG Flags, USHORT EntityChunkCount,
                                 const HTTP_DATA_CHUNK* pEntityChunks, ULONG* pBytesSent, void* pReserved1,
                                 ULONG Reserved2, void* pOverlapped, void* pLogData);
// Gives up a request that will not be answered: its connection is reset.
ULONG HttpCancelHttpRequest(HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, void* pOverlapped);

// Our own additions, with no counterpart in the service this one mirrors.

// A send flag, with "more data": the bytes join the connection's buffer
// however much it holds, and the call never waits for the peer. A sender
// that uses it keeps the buffer bounded itself, with QorHttpWaitForRoom.
constexpr ULONG QOR_HTTP_SEND_RESPONSE_FLAG_NO_WAIT = 0x100;

// Whether the connection of a request whose answer is under way has room
// for more body bytes: NO_ERROR when it has (*pOnRoom is left alone);
// ERROR_IO_PENDING when its buffer is over the bound or a range of a file
// sent for the answer is not out yet: then a given
// *pOnRoom is taken and called once, on an I/O thread, when the peer has
// taken enough or the connection has ended (the next send tells which). It
// should only hand the work on. So a producer of a long body stops instead
// of holding its thread while a slow peer reads.
ULONG QorHttpWaitForRoom(HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, std::function<void()>* pOnRoom);

// Watches whether the client of a request whose answer is under way has
// left: *pOnLeft is taken and called once, on an I/O thread, when the
// connection ends (a reset, a write that failed, the send timeout); a
// peer that only ends its side still gets its answer. NO_ERROR while
// watching; ERROR_CONNECTION_INVALID when the client has left already
// (*pOnLeft is then left alone). A null pOnLeft ends the watch.
ULONG QorHttpWatchPeer(HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, std::function<void()>* pOnLeft);

// Limits and timeouts of the service (process-wide; tests shorten them).
struct Limits {
  std::size_t HeaderBlockBytes = 16 * 1024;
  std::size_t UrlBytes = 8 * 1024;
  std::uint64_t MaxBodyBytes = UINT64_MAX;  // larger declared or sent bodies get 413
  std::chrono::milliseconds HeaderWait{120000};
  std::chrono::milliseconds IdleConnection{120000};
  std::chrono::milliseconds EntityBody{120000};
  // A peer that takes no byte of a pending answer for this long is closed.
  std::chrono::milliseconds SendTimeout{120000};
  // The send buffer of each connection's socket; 0: the system sizes it.
  int SendBuffer = 0;
  std::uint32_t QueueLength = 1000;
};
Limits GetLimits();
void SetLimits(const Limits& limits);

// For tests, inert unless held: while held, the connection of a request
// given up (HttpCancelHttpRequest) stays open, its output where it was,
// until the hold ends, so that what its close lets go can be watched. The
// count is of the connections that wait so.
void QorHttpHoldCancelledForTests(bool hold);
std::size_t QorHttpCancelledHeldForTests();

}  // namespace platform::httpsys
