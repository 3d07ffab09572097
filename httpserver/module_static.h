// Module that answers GET and HEAD under its base URI with the files of one
// root folder: a file with its content type and last-write time, a folder
// with its index file, anything else (or anything leading out of the root)
// with 404.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "httpserver/httpserver_module.h"
#include "httpserver/stream.h"
#include "platform/exception.h"

namespace fulgo {

// A path holds a character that no file name may hold.
QOR_DECLARE_EXCEPTION(EArgumentException, platform::Exception);
// A file could not be opened or read.
QOR_DECLARE_EXCEPTION(EFOpenError, platform::Exception);

enum class TFolderUrlMode : uint8_t { RedirectToSlash = 0, RedirectFromSlash = 1, NoRedirect = 2 };

class TStaticModule : public THttpServerModule {
 public:
  static constexpr int64_t kCopyBlockSize = 1048576;

  // Root folder empty: paths are taken relative to the working folder.
  explicit TStaticModule(std::string_view base_uri);
  TStaticModule(std::string_view base_uri, std::string root_dir);

  // The root may be replaced while requests run; each read sees one whole
  // value.
  std::string RootDir() const;
  void SetRootDir(std::string root_dir);
  // Set before requests arrive.
  std::vector<std::string>& IndexFiles() { return FIndexFiles; }
  const std::vector<std::string>& IndexFiles() const { return FIndexFiles; }
  bool LastModified() const { return FLastModified; }
  void SetLastModified(bool last_modified) { FLastModified = last_modified; }
  TFolderUrlMode FolderUrlMode() const { return FFolderUrlMode; }
  void SetFolderUrlMode(TFolderUrlMode mode) { FFolderUrlMode = mode; }
  const std::unordered_map<std::string, std::string>& ContentTypes() const { return FContentTypes; }

  void ProcessRequest(THttpServerContext& context) override;

  // Root and relative path joined with one slash; raises EArgumentException
  // "Invalid characters in path" for a NUL in either.
  std::string GetFullPath(std::string_view relative_path) const;
  // From the extension of the path's last part, ASCII case ignored;
  // "application/octet-stream" when not in the table.
  std::string GetContentType(std::string_view path) const;
  // Only when the response has no content type yet.
  void SetContentType(THttpServerContext& context, std::string_view path) const;
  void SendFile(THttpServerContext& context, std::string_view relative_path);
  // The first index file that exists in the folder; false when none does.
  bool SendIndexFile(THttpServerContext& context, std::string_view relative_folder);

 protected:
  // Opens a regular file below the root for reading; raises EFOpenError.
  virtual std::unique_ptr<TStream> CreateFileStream(std::string_view relative_path);
  // A regular file / a folder below the root (links followed, but never out
  // of the root).
  virtual bool IsFile(std::string_view relative_path);
  virtual bool IsFolder(std::string_view relative_path);
  virtual void SendNotFound(THttpServerContext& context);

  void FillContentTypes();

 private:
  void FillOtherContentTypes();
  // The real path (links resolved) of the relative path when it exists and
  // lies within the real path of the root.
  std::optional<std::string> ResolveBelowRoot(std::string_view relative_path) const;
  // The real path of the root, kept until the root changes; `fresh` looks
  // again (a link on the way may have been changed).
  std::optional<std::string> RealRoot(bool fresh) const;
  // Opens the relative path with `flags` when it lies within the root;
  // -1 with errno otherwise.
  int OpenBelowRoot(std::string_view relative_path, int flags) const;
  struct TRootHandle;
  // The root folder held open while it is the folder the root names.
  std::shared_ptr<TRootHandle> RootHandle() const;
  // The kind (S_IFMT bits) of what the relative path names below the root,
  // 0 for nothing. Within a request a regular file stays open for reading,
  // so that CreateFileStream of the same path needs no second open.
  mode_t LookAt(std::string_view relative_path) const;

  mutable std::mutex FRootDirLock;
  std::string FRootDir;
  mutable std::optional<std::string> FRealRoot;
  mutable std::shared_ptr<TRootHandle> FRootHandle;
  std::unordered_map<std::string, std::string> FContentTypes;
  std::vector<std::string> FIndexFiles;
  bool FLastModified = true;
  TFolderUrlMode FFolderUrlMode = TFolderUrlMode::RedirectToSlash;
};

}  // namespace fulgo
