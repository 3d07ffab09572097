/*
 * Tests for the static file module, run through a real dispatcher so that each request passes
 * through routing, any middleware and the module itself. StaticServer builds one module per test
 * and turns each recorded response into an Answer: status, sent headers, write count, and a body
 * with chunk framing and gzip or deflate undone. Most tests run on fixture files or on a TempDir
 * tree built for that test. The tests check content types, methods, Last-Modified, folder
 * redirects, confinement to the root, behaviour when descriptors run out, replacing the root,
 * compression, overridden steps, and joining paths.
 */
#include "httpserver/module_static.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "httpserver/httpserver_dispatcher.h"
#include "httpserver/middleware_compress.h"
#include "recording_context.h"
#include "wire_body.h"

namespace fulgo {
namespace {

namespace fs = std::filesystem;
using test::RecordingContext;

const char kBase[] = "http://+:2001/qor";

// QOR_FIXTURES_DIR comes from the build; expected bodies are read back from this same folder, so
// the tests do not depend on the fixtures' exact contents.
std::string FixtureRoot() { return std::string(QOR_FIXTURES_DIR) + "/www"; }

// A private folder removed with everything in it at the end of the test.
class TempDir {
 public:
  // mkdtemp overwrites the trailing XXXXXX in place, which is why it is given the string's own
  // writable buffer; on failure the constructor throws and no destructor runs.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "qor-static-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // The error_code overload of remove_all is used so that cleanup never throws from a destructor.
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }
  // Creates any missing parent folders first, so a nested name like "root/sub/a.txt" works on an
  // empty dir; returns the full path for calls such as utimensat.
  std::string Write(const std::string& relative, const std::string& bytes) const {
    const fs::path file = path_ / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    return file.string();
  }

 private:
  fs::path path_;
};

// What one request produced, as a client would see it; writes counts the body writes made on the
// response, so HEAD and 405 answers can be checked to send no body at all.
struct Answer {
  int status = 0;
  THttpHeaders headers;
  std::string body;  // content encoding undone, framing removed
  size_t writes = 0;
};

// One static module (optionally behind the compression middleware) in a
// dispatcher, as the development web server sets it up.
class StaticServer {
 public:
  // The raw pointer is taken before ownership moves into the dispatcher, which keeps the module
  // alive for as long as this server exists.
  explicit StaticServer(const std::string& root, TFolderUrlMode mode = TFolderUrlMode::NoRedirect,
                        bool compress = false) {
    auto module = std::make_unique<TStaticModule>(kBase, root);
    module->SetFolderUrlMode(mode);
    if (compress) module->AddMiddleware(std::make_shared<TCompressMiddleware>());
    module_ = module.get();
    dispatcher_.AddModule(std::move(module));
  }
  TStaticModule& Module() { return *module_; }

  // Every request must leave the response closed and never aborted; the checks carry the path so a
  // failing table row can be found.
  Answer Request(const std::string& method, const std::string& path,
                 std::optional<std::string> accept_encoding = std::nullopt) {
    RecordingContext c(method, "http://localhost:2001" + path);
    if (accept_encoding) c.request.Headers().SetValue("Accept-Encoding", *accept_encoding);
    dispatcher_.DispatchRequest(c);
    EXPECT_TRUE(c.response.Closed()) << path;
    EXPECT_EQ(c.response.aborts, 0) << path;
    Answer a;
    a.status = c.response.StatusCode();
    a.headers = test::SentHeaders(c.response);
    a.writes = c.response.writes.size();
    a.body = c.response.Body();
    // Chunk framing is removed before decompression because the compressed bytes are what was
    // split into chunks; the other order would inflate framing bytes.
    if (a.headers.Get("transfer-encoding") == "chunked") {
      std::string raw = std::move(a.body);
      EXPECT_TRUE(test::Dechunk(raw, a.body)) << path;
    }
    const std::string encoding = a.headers.Get("content-encoding");
    if (encoding == "gzip" || encoding == "deflate") {
      std::string compressed = std::move(a.body);
      EXPECT_TRUE(test::Inflate(compressed, encoding == "gzip" ? 31 : 15, a.body)) << path;
    }
    return a;
  }

 private:
  THttpDispatcher dispatcher_;
  TStaticModule* module_ = nullptr;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Covers index lookup with and without a trailing slash, doubled slashes, percent-decoding, an
// upper-case prefix, and a trailing slash after a file name; a folder with no index file is a 404
// with an empty body.
TEST(StaticModule, ServesFilesAndIndexFilesWithTheirContentTypes) {
  StaticServer server(FixtureRoot());
  struct Case {
    const char* path;
    int status;
    const char* file;  // expected body, from the fixture folder
    const char* content_type;
  } cases[] = {
      {"/qor", 200, "index.html", "text/html"},
      {"/qor/", 200, "index.html", "text/html"},
      {"/qor/index.html?x=1", 200, "index.html", "text/html"},
      {"/qor/sub", 200, "sub/index.htm", "text/html"},
      {"/qor/sub/", 200, "sub/index.htm", "text/html"},
      {"/qor/both/", 200, "both/index.html", "text/html"},
      {"/qor/App.JS", 200, "App.JS", "application/javascript"},
      {"/QOR/App.JS", 200, "App.JS", "application/javascript"},
      {"/qor/noext", 200, "noext", "application/octet-stream"},
      {"/qor/data.unknownext", 200, "data.unknownext", "application/octet-stream"},
      {"/qor/with%20space.txt", 200, "with space.txt", "text/plain"},
      {"/qor//sub//index.htm", 200, "sub/index.htm", "text/html"},
      {"/qor/empty.txt", 200, "empty.txt", "text/plain"},
      {"/qor/noindex/", 404, nullptr, nullptr},
      {"/qor/noindex", 404, nullptr, nullptr},
      {"/qor/missing.txt", 404, nullptr, nullptr},
      {"/qor/App.JS/", 200, "App.JS", "application/javascript"},
  };
  // Each row runs against the same server, so an earlier request can leave no state that changes a
  // later one.
  for (const Case& c : cases) {
    const Answer a = server.Request("GET", c.path);
    EXPECT_EQ(a.status, c.status) << c.path;
    if (c.file) {
      const std::string expected = ReadFile(FixtureRoot() + "/" + c.file);
      EXPECT_EQ(a.body, expected) << c.path;
      EXPECT_EQ(a.headers.Get("content-length"), std::to_string(expected.size())) << c.path;
      EXPECT_EQ(a.headers.Get("content-type"), c.content_type) << c.path;
      EXPECT_TRUE(a.headers.Exists("last-modified")) << c.path;
      EXPECT_EQ(a.headers.Get("cache-control"), "no-cache") << c.path << ": revalidated after a rebuild";
    } else {
      EXPECT_EQ(a.body, "") << c.path << ": nothing listed";
      EXPECT_EQ(a.headers.Get("content-length"), "0") << c.path;
    }
  }
}

// Method names are matched case-sensitively: "get" is refused like any unknown method, with the
// Allow header and an empty body.
TEST(StaticModule, OnlyGetAndHeadAreServed) {
  StaticServer server(FixtureRoot());
  for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS", "get", "BREW"}) {
    const Answer a = server.Request(method, "/qor/index.html");
    EXPECT_EQ(a.status, 405) << method;
    EXPECT_EQ(a.headers.Get("allow"), "GET, HEAD") << method;
    EXPECT_EQ(a.headers.Get("content-length"), "0") << method;
    EXPECT_EQ(a.writes, 0u) << method;
  }
}

// The HEAD asks for gzip, yet it gets no Content-Encoding and its Content-Length is the
// uncompressed size: a body that is never sent is not compressed.
TEST(StaticModule, HeadAnswersTheHeadersOfGetWithoutBody) {
  StaticServer server(FixtureRoot(), TFolderUrlMode::NoRedirect, /*compress=*/true);
  const Answer get = server.Request("GET", "/qor/index.html");
  const Answer head = server.Request("HEAD", "/qor/index.html", "gzip");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.writes, 0u);
  EXPECT_EQ(head.headers.Get("content-length"), std::to_string(ReadFile(FixtureRoot() + "/index.html").size()));
  EXPECT_EQ(head.headers.Get("content-type"), "text/html");
  EXPECT_EQ(head.headers.Get("last-modified"), get.headers.Get("last-modified"));
  EXPECT_FALSE(head.headers.Exists("content-encoding"));
}

TEST(StaticModule, LastModifiedIsTheFileTimeInHttpForm) {
  TempDir dir;
  const std::string file = dir.Write("root/dated.txt", "dated");
  const timespec times[2] = {{784111777, 0}, {784111777, 0}};  // Sun, 06 Nov 1994 08:49:37 UTC
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  StaticServer server((dir.Path() / "root").string());
  EXPECT_EQ(server.Request("GET", "/qor/dated.txt").headers.Get("last-modified"), "Sun, 06 Nov 1994 08:49:37 GMT");
  // The switch takes effect on the running module; the next answer for the same file carries no
  // Last-Modified.
  server.Module().SetLastModified(false);
  EXPECT_FALSE(server.Request("GET", "/qor/dated.txt").headers.Exists("last-modified"));
}

// Redirects keep the query string and build Location from the request's own host; a file URL like
// App.JS is never redirected.
TEST(StaticModule, FolderUrlModesRedirectOrServeTheIndex) {
  struct Case {
    TFolderUrlMode mode;
    const char* path;
    int status;
    const char* location;  // for 301
  } cases[] = {
      {TFolderUrlMode::RedirectToSlash, "/qor", 301, "http://localhost:2001/qor/"},
      {TFolderUrlMode::RedirectToSlash, "/qor/sub?x=1", 301, "http://localhost:2001/qor/sub/?x=1"},
      {TFolderUrlMode::RedirectToSlash, "/qor/sub/", 200, nullptr},
      {TFolderUrlMode::RedirectToSlash, "/qor/App.JS", 200, nullptr},
      {TFolderUrlMode::RedirectFromSlash, "/qor/sub/", 301, "http://localhost:2001/qor/sub"},
      {TFolderUrlMode::RedirectFromSlash, "/qor/sub/?x=1", 301, "http://localhost:2001/qor/sub?x=1"},
      {TFolderUrlMode::RedirectFromSlash, "/qor/sub", 200, nullptr},
      {TFolderUrlMode::NoRedirect, "/qor/sub", 200, nullptr},
      {TFolderUrlMode::NoRedirect, "/qor/sub/", 200, nullptr},
  };
  // A new server for each row, since the folder mode is given when the server is built.
  for (const Case& c : cases) {
    StaticServer server(FixtureRoot(), c.mode);
    const Answer a = server.Request("GET", c.path);
    EXPECT_EQ(a.status, c.status) << c.path << " mode " << static_cast<int>(c.mode);
    EXPECT_EQ(a.headers.Get("location"), c.location ? c.location : "") << c.path;
  }
}

// Each escape attempt, whether dot segments, encoded slashes or backslashes, a NUL, links leading
// out, or a FIFO, must give 404 with no body. Only the two links that stay inside are served.
TEST(StaticModule, NothingOutsideTheRootIsReachable) {
  TempDir dir;
  dir.Write("secret.txt", "secret");
  dir.Write("root/index.html", "root index");
  dir.Write("root/sub/a.txt", "inside");
  dir.Write("root/..\\secret.txt", "a file whose name holds a backslash");
  const fs::path root = dir.Path() / "root";
  // Relative link targets are resolved from the folder holding the link, so "sub/a.txt" stays
  // inside the root while "../secret.txt" leads out of it.
  fs::create_symlink("sub/a.txt", root / "inlink.txt");
  fs::create_directory_symlink("sub", root / "sublink");
  fs::create_symlink("../secret.txt", root / "outlink.txt");
  fs::create_symlink(dir.Path() / "secret.txt", root / "outabs.txt");
  fs::create_directory_symlink("..", root / "outdir");
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  StaticServer server(root.string());
  struct Case {
    const char* path;
    int status;
  } cases[] = {
      {"/qor/inlink.txt", 200},  // links that stay inside are followed
      {"/qor/sublink/a.txt", 200},
      {"/qor/../secret.txt", 404},
      {"/qor/sub/../../secret.txt", 404},
      {"/qor/sub/../a.txt", 404},
      {"/qor/./index.html", 404},
      {"/qor/%2e%2e/secret.txt", 404},
      {"/qor/%2E%2E/secret.txt", 404},
      {"/qor/..%2fsecret.txt", 404},
      {"/qor/sub%2fa.txt", 404},
      {"/qor/sub/%2e%2e%2f%2e%2e%2fsecret.txt", 404},
      {"/qor/%2fetc%2fpasswd", 404},
      {"/qor/..%5csecret.txt", 404},
      {"/qor/..\\secret.txt", 404},
      {"/qor/index.html%00", 404},
      {"/qor/index.html%00.txt", 404},
      {"/qor/outlink.txt", 404},
      {"/qor/outabs.txt", 404},
      {"/qor/outdir/secret.txt", 404},
      {"/qor/outdir/", 404},
      {"/qor/fifo", 404},
  };
  for (const Case& c : cases) {
    const Answer a = server.Request("GET", c.path);
    EXPECT_EQ(a.status, c.status) << c.path;
    if (c.status == 404) {
      EXPECT_EQ(a.body, "") << c.path;
    } else {
      EXPECT_EQ(a.body, "inside") << c.path;
    }
  }
}

// Fills the descriptor table for as long as it lives: the soft limit is
// lowered to just above the descriptors in use, and the rest taken.
class DescriptorsUsedUp {
 public:
  // The soft limit becomes the highest open descriptor plus 32 (e.g. highest 9 gives a limit of
  // 41), so the loop below fills the table after a few dozen opens rather than up to the system
  // limit.
  DescriptorsUsedUp() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    long highest = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::stol(entry.path().filename().string()));
    rlimit low = saved_;
    low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, static_cast<rlim_t>(highest + 32));
    ::setrlimit(RLIMIT_NOFILE, &low);
    // The loop stops at the first failed open; full_ is only true when that failure was EMFILE,
    // meaning the table and not something else ran out.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
    full_ = errno == EMFILE;
  }
  // Descriptors are closed before the old limit is restored; the restore only raises the soft
  // limit back up.
  ~DescriptorsUsedUp() {
    for (int fd : taken_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  bool Full() const { return full_; }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
  bool full_ = false;
};

// Out of descriptors, what is there cannot be opened now: a server error,
// so that a browser does not take it for gone. What is not there, or not
// below the root, stays 404; once descriptors are free all is served again.
// Both with the root folder held open from an earlier request and with a
// module that must open it first.
TEST(StaticModule, OutOfDescriptorsExistingFilesAreAServerErrorAndOnlyMissingOnes404) {
  // The sanitizers' own checks open descriptors (a pipe to probe memory)
  // and report false faults once the table is full.
  if (std::getenv("QOR_SANITIZED")) GTEST_SKIP() << "not under sanitizers: they need descriptors of their own";
  // The secret file sits next to the root so that a request getting out of the root would have
  // something real to find.
  TempDir dir;
  dir.Write("secret.txt", "secret");
  dir.Write("root/a.txt", "a");
  dir.Write("root/sub/b.txt", "b");
  dir.Write("root/sub/index.html", "index");
  // A 3 MiB file, so that running out of descriptors is also tested on a file large enough to be
  // copied in several blocks.
  dir.Write("root/big.bin", std::string(3 * 1048576, 'x'));
  const fs::path root = dir.Path() / "root";
  fs::create_symlink("../secret.txt", root / "outlink.txt");
  struct Case {
    const char* path;
    int status;  // while out of descriptors
    int later;   // once they are free again
  } cases[] = {
      {"/qor/a.txt", 500, 200},         {"/qor/sub/b.txt", 500, 200},     {"/qor/sub/", 500, 200},
      {"/qor/big.bin", 500, 200},       {"/qor/missing.txt", 404, 404},   {"/qor/sub/missing/", 404, 404},
      {"/qor/outlink.txt", 404, 404},   {"/qor/../secret.txt", 404, 404},
  };
  // Warm first: one request that succeeds before the table is full, so the module can already hold
  // its root open; cold second, with a fresh module that has not served anything yet.
  for (const bool warm : {true, false}) {
    StaticServer server(root.string());
    if (warm) {
      ASSERT_EQ(server.Request("GET", "/qor/a.txt").status, 200);
    }
    {
      DescriptorsUsedUp used_up;
      // Without a truly full table the 500 rows would prove nothing, so the test stops here.
      ASSERT_TRUE(used_up.Full());
      for (const Case& c : cases) {
        for (const char* method : {"GET", "HEAD"}) {
          EXPECT_EQ(server.Request(method, c.path).status, c.status) << method << " " << c.path << " warm " << warm;
        }
      }
    }
    // The DescriptorsUsedUp scope has ended, so everything must be served as before, showing that
    // the failures left no lasting state in the module.
    for (const Case& c : cases) {
      EXPECT_EQ(server.Request("GET", c.path).status, c.later) << c.path << " warm " << warm;
    }
  }
}

// SetRootDir is called while the module is in use, with no new dispatcher.
TEST(StaticModule, RootCanBeReplacedWhileServing) {
  TempDir dir;
  dir.Write("one/index.html", "one");
  dir.Write("two/index.html", "two");
  fs::create_directory_symlink("two", dir.Path() / "two-link");
  StaticServer server((dir.Path() / "one").string());
  EXPECT_EQ(server.Request("GET", "/qor/").body, "one");
  server.Module().SetRootDir((dir.Path() / "two-link").string());
  EXPECT_EQ(server.Request("GET", "/qor/").body, "two") << "a root that is itself a link";
  // The link pointed elsewhere, the root text unchanged.
  fs::remove(dir.Path() / "two-link");
  // The root text is unchanged but now answers with "one", so the link is followed again on each
  // request rather than resolved once when the root was set.
  fs::create_directory_symlink("one", dir.Path() / "two-link");
  EXPECT_EQ(server.Request("GET", "/qor/").body, "one") << "a root link pointed at another folder";
  server.Module().SetRootDir((dir.Path() / "gone").string());
  // A root folder that does not exist gives 404, not a server error.
  EXPECT_EQ(server.Request("GET", "/qor/").status, 404);
}

// With 1023 and 1024 bytes the two sides of the size threshold are tested; the random 3 MiB file
// gets past it too, so it is compressed even though random bytes barely shrink.
TEST(StaticModule, LargeFilesAreCompressedAsNegotiated) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
  } files[] = {
      {"1023.txt", test::SampleText(1023)},
      {"1024.txt", test::SampleText(1024)},
      {"5000.txt", test::SampleText(5000)},
      {"big.bin", test::RandomBytes(3 * 1048576 + 17)},  // several copy blocks
  };
  for (const Case& f : files) dir.Write(std::string("root/") + f.name, f.bytes);
  StaticServer server((dir.Path() / "root").string(), TFolderUrlMode::NoRedirect, /*compress=*/true);
  for (const char* accept : {"gzip, deflate", "deflate", "identity"}) {
    for (const Case& f : files) {
      const std::string label = std::string(f.name) + " / " + accept;
      const Answer a = server.Request("GET", std::string("/qor/") + f.name, accept);
      EXPECT_EQ(a.status, 200) << label;
      EXPECT_EQ(a.body, f.bytes) << label;
      // The expected outcome from the rule: e.g. 1024.txt with "gzip, deflate" is compressed and
      // gets gzip, while 1023.txt or "identity" is sent as is. A compressed answer has no
      // Content-Length.
      const bool compressed = f.bytes.size() >= 1024 && std::string(accept) != "identity";
      const std::string expected_encoding = !compressed ? "" : std::string(accept) == "deflate" ? "deflate" : "gzip";
      EXPECT_EQ(a.headers.Get("content-encoding"), expected_encoding) << label;
      EXPECT_EQ(a.headers.Exists("content-length"), !compressed) << label;
    }
  }
}

// Lookup uses only the text after the last dot of the file name, case-insensitively: "x.js.map"
// gives the .map type, a dot in a folder name ("dir.v1/noext") is ignored, and a trailing dot
// gives octet-stream.
TEST(StaticModule, ContentTypesComeFromTheTable) {
  TStaticModule module(kBase);
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"index.html", "text/html"},          {"a/b.HTM", "text/html"},
      {"App.JS", "application/javascript"}, {"x.json", "application/json"},
      {"x.js.map", "application/json"},     {"s.css", "text/css"},
      {"i.svg", "image/svg+xml"},           {"i.png", "image/png"},
      {"i.jpg", "image/jpeg"},              {"i.JPEG", "image/jpeg"},
      {"favicon.ico", "image/x-icon"},      {"f.woff", "application/font-woff"},
      {"f.woff2", "application/font-woff2"}, {"f.ttf", "application/x-font-ttf"},
      {"f.otf", "font/opentype"},           {"u.pas", "text/x-pascal"},
      {"r.txt", "text/plain"},              {"d.xml", "application/xml"},
      {"a.manifest", "text/cache-manifest"}, {"a.appcache", "text/cache-manifest"},
      {"a.ez", "application/andrew-inset"}, {"c.ice", "x-conference/x-cooltalk"},
      {"l.fe_launch", "application/vnd.denovo.fcselayout-link"},
      {"noext", "application/octet-stream"}, {"dir.v1/noext", "application/octet-stream"},
      {"x.unknownext", "application/octet-stream"}, {"trailing.", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(module.GetContentType(c.path), c.type) << c.path;
  std::set<std::string> types;
  // Each table key is stored lower case with a leading dot; the counts below show the table has
  // more extensions than distinct types, so several extensions share one type.
  for (const auto& [extension, type] : module.ContentTypes()) {
    EXPECT_EQ(extension, AsciiLower(extension));
    EXPECT_EQ(extension[0], '.') << extension;
    types.insert(type);
  }
  EXPECT_EQ(module.ContentTypes().size(), 1011u);
  EXPECT_EQ(types.size(), 782u);
}

// A content type set before the module runs is not replaced by the one looked up from the file's
// extension.
TEST(StaticModule, ContentTypeAlreadySetIsKept) {
  class PresetType : public THttpServerMiddleware {
   public:
    void ProcessRequest(THttpServerContext& context, const THttpServerProc& next) override {
      context.Response().SetContentType("text/x-custom");
      next(context);
    }
  };
  auto module = std::make_unique<TStaticModule>(kBase, FixtureRoot());
  module->AddMiddleware(std::make_shared<PresetType>());
  THttpDispatcher d;
  d.AddModule(std::move(module));
  RecordingContext c("GET", "http://localhost:2001/qor/App.JS");
  d.DispatchRequest(c);
  EXPECT_EQ(c.response.StatusCode(), 200);
  EXPECT_EQ(c.response.ContentType(), "text/x-custom");
}

// A subclass still meets every step: a file's answer comes from its
// CreateFileStream, a file only its IsFile knows of is opened by the base
// module on its own, and what the base module opened while looking at a
// path never outlives the request, whoever opens the file in the end.
TEST(StaticModule, OverriddenStepsAreUsedAndLeaveNoDescriptorOpen) {
  class Overridden : public TStaticModule {
   public:
    using TStaticModule::TStaticModule;

   protected:
    // Only names of more than four characters ending in ".ovr" are answered from memory; "a.ovr"
    // exists on disk with other bytes, which shows the disk copy is not used.
    std::unique_ptr<TStream> CreateFileStream(std::string_view path) override {
      if (path.size() > 4 && path.substr(path.size() - 4) == ".ovr")
        return std::make_unique<TMemoryStream>("made for " + std::string(path));
      return TStaticModule::CreateFileStream(path);
    }
    // "virtual.txt" passes the check without existing on disk; the base module then fails to open
    // it, which is answered with 500.
    bool IsFile(std::string_view path) override { return path == "virtual.txt" || TStaticModule::IsFile(path); }
  };
  TempDir dir;
  dir.Write("a.ovr", "on disk");
  dir.Write("plain.txt", "plain");
  dir.Write("sub/index.html", "index");
  auto module = std::make_unique<Overridden>(kBase, dir.Path().string());
  module->SetFolderUrlMode(TFolderUrlMode::NoRedirect);
  THttpDispatcher d;
  d.AddModule(std::move(module));
  struct Case {
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"/qor/a.ovr", 200, "made for a.ovr"},
      {"/qor/plain.txt", 200, "plain"},
      {"/qor/sub/", 200, "index"},
      {"/qor/virtual.txt", 500, nullptr},  // the base module finds no such file
      {"/qor/missing.txt", 404, ""},
  };
  // Counts entries of /proc/self/fd; the iterator's own descriptor is counted both times, so the
  // two counts can still be compared.
  auto descriptors = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()); };
  {
    // This warm-up runs before the baseline is counted, so the root descriptor the module keeps
    // open is already in before.
    RecordingContext warm("GET", "http://localhost:2001/qor/plain.txt");
    d.DispatchRequest(warm);  // the module keeps its root folder open from here on
  }
  const auto before = descriptors();
  // Even rounds use GET and odd rounds HEAD, so bodies are only checked on even rounds; twenty
  // rounds make a leak of one descriptor per request show up clearly.
  for (int round = 0; round < 20; ++round) {
    for (const Case& c : cases) {
      RecordingContext r(round % 2 ? "HEAD" : "GET", std::string("http://localhost:2001") + c.path);
      d.DispatchRequest(r);
      EXPECT_EQ(r.response.StatusCode(), c.status) << c.path;
      if (c.body && round % 2 == 0) {
        EXPECT_EQ(r.response.Body(), c.body) << c.path;
      }
    }
  }
  EXPECT_EQ(descriptors(), before);
}

// Rows: an empty root leaves the path as given, an empty path gives the root alone, and a root
// ending in a slash gets no second slash.
TEST(StaticModule, FullPathJoinsRootAndPath) {
  struct Case {
    const char* root;
    const char* path;
    const char* full;
  } cases[] = {
      {"", "a/b.txt", "a/b.txt"}, {"/srv", "", "/srv"}, {"/srv", "a/b.txt", "/srv/a/b.txt"},
      {"/srv/", "a", "/srv/a"},   {"/", "a", "/a"},
  };
  for (const Case& c : cases) {
    TStaticModule module(kBase, c.root);
    EXPECT_EQ(module.GetFullPath(c.path), c.full) << c.root << " + " << c.path;
  }
  TStaticModule module(kBase, "/srv");
  try {
    // The length argument keeps the NUL inside the string; built from the literal alone, the
    // string would end at "a".
    module.GetFullPath(std::string("a\0b", 3));
    ADD_FAILURE() << "NUL accepted";
  } catch (const EArgumentException& e) {
    EXPECT_EQ(e.Message(), "Invalid characters in path");
  }
}

}  // namespace
}  // namespace fulgo
