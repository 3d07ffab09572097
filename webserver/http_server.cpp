/*
 * Validates base URLs and root folders before a server keeps them. It builds each TWebServer as an
 * HTTP server with one static-file module wrapped in logging and compression middleware, and keeps
 * the servers in a map keyed by the case-folded base URL. Every manager lookup folds the URL
 * first, so URLs differing only in letter case find the same server. Adding uses one lower_bound
 * both to reject a listed key and as the insertion hint. Each server logs start, stop and root
 * changes to its own logger, while the manager logs additions and removals to a separate one.
 */
#include "webserver/http_server.h"

#include <QString>
#include <algorithm>
#include <climits>

#include "httpserver/middleware_compress.h"
#include "platform/core/format_bytes.h"
#include "webserver/middleware.h"

namespace webserver {

namespace {

// The longest base URL: that of the longest request target the service
// takes (it answers longer ones itself), so that the path of a longer base
// could hardly be asked for.
constexpr std::size_t kMaxBaseUrlBytes = 8 * 1024;

// The start of a text too long to show whole, cut between characters.
std::string Opening(std::string_view Text) {
  constexpr std::size_t kShown = 60;
  if (Text.size() <= kShown) return std::string(Text);
  // Steps back over UTF-8 continuation bytes (10xxxxxx) so the cut lands on the start of a
  // character: if byte 60 continues a two-byte character begun at byte 59, 59 bytes are kept
  // before the ellipsis.
  std::size_t end = kShown;
  while (end > 0 && (static_cast<unsigned char>(Text[end]) & 0xC0) == 0x80) --end;
  return std::string(Text.substr(0, end)) + "...";
}

void CheckRootDir(std::string_view ARootDir) {
  // PATH_MAX counts the terminating zero.
  if (ARootDir.size() >= PATH_MAX)
    throw EServerException(platform::FormatBytes(
        "The root folder \"%s\" is %s bytes long; a folder path can have at most %s bytes.",
        {Opening(ARootDir), std::to_string(ARootDir.size()), std::to_string(PATH_MAX - 1)}));
  std::string_view rest = ARootDir;
  while (!rest.empty()) {
    // Walks the path one name at a time; find gives npos for the last name, which min turns into
    // that name's length, and empty names between doubled slashes count 0 bytes and pass.
    const std::size_t slash = std::min(rest.find('/'), rest.size());
    if (slash > NAME_MAX)
      throw EServerException(platform::FormatBytes(
          "The root folder \"%s\" has a name of %s bytes; a folder name can have at most %s bytes.",
          {Opening(ARootDir), std::to_string(slash), std::to_string(NAME_MAX)}));
    // On the last name there is no slash to skip, so the step is capped at what remains and the
    // loop ends.
    rest.remove_prefix(std::min(slash + 1, rest.size()));
  }
  // Files are opened by C strings: the folder before the NUL would be served.
  if (const std::size_t nul = ARootDir.find('\0'); nul != std::string_view::npos)
    throw EServerException(platform::FormatBytes(
        "The root folder holds a NUL character after \"%s\"; a folder path cannot hold one.",
        {Opening(ARootDir.substr(0, nul))}));
}

void CheckBaseUrl(std::string_view ABaseUrl) {
  if (ABaseUrl.size() > kMaxBaseUrlBytes)
    throw EServerException(
        platform::FormatBytes("The URL \"%s\" is %s bytes long; a base URL can have at most %s bytes.",
                              {Opening(ABaseUrl), std::to_string(ABaseUrl.size()), std::to_string(kMaxBaseUrlBytes)}));
  // The service takes a URL prefix as a C string: it would serve the
  // prefix that ends at the NUL.
  if (const std::size_t nul = ABaseUrl.find('\0'); nul != std::string_view::npos)
    throw EServerException(platform::FormatBytes(
        "The URL holds a NUL character after \"%s\"; a base URL cannot hold one.", {Opening(ABaseUrl.substr(0, nul))}));
}

}  // namespace

TWebServer::TWebServer(const std::string& ABaseUrl, const std::string& ARootDir) {
  // Before anything keeps or shows them.
  CheckBaseUrl(ABaseUrl);
  CheckRootDir(ARootDir);
  FHttpSysServer = std::make_unique<fulgo::THttpSysServer>();
  FLogger = std::make_shared<TLogger>();
  auto module = std::make_unique<fulgo::TStaticModule>(ABaseUrl, ARootDir);
  // Logging outermost: its header step is registered first and so runs
  // after the compression decision, with the final status.
  module->AddMiddleware(std::make_shared<TLoggingMiddleware>(FLogger));
  module->AddMiddleware(std::make_shared<fulgo::TCompressMiddleware>());
  module->SetFolderUrlMode(fulgo::TFolderUrlMode::NoRedirect);
  // Taken before the move, since module is empty afterwards; BaseUrl, RootDir and SetRootDir all
  // reach the module through this pointer.
  FModule = module.get();
  FHttpSysServer->AddModule(std::move(module));
}

TWebServer::~TWebServer() = default;

const std::string& TWebServer::BaseUrl() const { return FModule->BaseUri().OriginalUri(); }

void TWebServer::Start() {
  // The guard makes a repeated Start, like a repeated Stop, a no-op with no second log line.
  if (IsRunning()) return;
  FHttpSysServer->Start();
  FLogger->Log(platform::FormatBytes("Server running: %s", {BaseUrl()}));
}

void TWebServer::Stop() {
  if (!IsRunning()) return;
  FHttpSysServer->Stop();
  FLogger->Log(platform::FormatBytes("Server stopped: %s", {BaseUrl()}));
}

void TWebServer::SetRootDir(const std::string& ARootDir) {
  // An unchanged root returns before the checks and without a log line; the comparison is byte for
  // byte, so a root differing only by a trailing slash counts as a change.
  if (FModule->RootDir() == ARootDir) return;
  CheckRootDir(ARootDir);
  FModule->SetRootDir(ARootDir);
  FLogger->Log(platform::FormatBytes("Root dir updated: %s (%s)", {BaseUrl(), ARootDir}));
}

TWebServerManager::TWebServerManager() : FLogger(std::make_shared<TLogger>()) {}

TWebServerManager::~TWebServerManager() = default;

std::string TWebServerManager::FoldKey(std::string_view ABaseUrl) {
  // Ordinal comparison without regard to case: one upper-case mapping of
  // each character, no locale.
  return QString::fromUtf8(ABaseUrl.data(), static_cast<qsizetype>(ABaseUrl.size())).toUpper().toStdString();
}

TWebServer* TWebServerManager::FindServer(const std::string& ABaseUrl) const {
  auto it = FServers.find(FoldKey(ABaseUrl));
  return it == FServers.end() ? nullptr : it->second.get();
}

TWebServer& TWebServerManager::Add(TServers::iterator Place, std::string Key, const std::string& ABaseUrl,
                                   const std::string& ARootDir) {
  // The server is built before the map is touched, so if its checks or its setup throw, the map
  // stays unchanged; the reference stays valid after the move because the object itself does not
  // move.
  auto server = std::make_unique<TWebServer>(ABaseUrl, ARootDir);
  TWebServer& added = *server;
  FServers.emplace_hint(Place, std::move(Key), std::move(server));
  FLogger->Log(platform::FormatBytes("Server added: %s", {ABaseUrl}));
  return added;
}

TWebServer& TWebServerManager::AddServer(const std::string& ABaseUrl, const std::string& ARootDir) {
  std::string key = FoldKey(ABaseUrl);
  // lower_bound finds either the listed key or the place a new key belongs, so one search serves
  // both the duplicate check and the hint passed to Add.
  const auto place = FServers.lower_bound(key);
  if (place != FServers.end() && place->first == key)
    throw EServerException(platform::FormatBytes("A server with BaseUrl %s already exists.", {ABaseUrl}));
  return Add(place, std::move(key), ABaseUrl, ARootDir);
}

void TWebServerManager::UpdateServer(const std::string& ABaseUrl, const std::string& ANewRootDir) {
  TWebServer* server = FindServer(ABaseUrl);
  if (!server) throw EListError("Item not found");
  server->SetRootDir(ANewRootDir);
}

TWebServer& TWebServerManager::AddOrUpdateServer(const std::string& ABaseUrl, const std::string& ARootDir,
                                                 bool* Added) {
  std::string key = FoldKey(ABaseUrl);
  const auto place = FServers.lower_bound(key);
  const bool listed = place != FServers.end() && place->first == key;
  if (Added) *Added = !listed;
  if (!listed) return Add(place, std::move(key), ABaseUrl, ARootDir);
  // A listed server keeps its base URL text; only its root changes, and SetRootDir can still throw
  // for an invalid root.
  place->second->SetRootDir(ARootDir);
  return *place->second;
}

void TWebServerManager::RemoveServer(const std::string& ABaseUrl) {
  auto it = FServers.find(FoldKey(ABaseUrl));
  if (it == FServers.end()) return;
  // Stopping first gives the server's own stop line before it is freed; erasing alone would stop
  // it through the destructor without that line.
  it->second->Stop();
  FServers.erase(it);
  FLogger->Log(platform::FormatBytes("Server removed: %s", {ABaseUrl}));
}

void TWebServerManager::Clear() {
  // Frees every server without calling Stop, so running servers stop silently in their destructors
  // and only this one line is logged.
  FServers.clear();
  FLogger->Log("All severs removed.");
}

bool TWebServerManager::ContainsServer(const std::string& ABaseUrl) const { return FindServer(ABaseUrl) != nullptr; }

bool TWebServerManager::ServerIsRunning(const std::string& ABaseUrl) const {
  TWebServer* server = FindServer(ABaseUrl);
  return server && server->IsRunning();
}

void TWebServerManager::StartServer(const std::string& ABaseUrl) {
  // A base URL that is not listed is ignored here, as in StopServer and RemoveServer.
  if (TWebServer* server = FindServer(ABaseUrl)) server->Start();
}

void TWebServerManager::StopServer(const std::string& ABaseUrl) {
  if (TWebServer* server = FindServer(ABaseUrl)) server->Stop();
}

}  // namespace webserver
