// An absolute or server-relative URI split into its parts, each both as
// written and percent-decoded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/exception.h"

namespace fulgo {

// A URI that a module is built on does not decode.
QOR_DECLARE_EXCEPTION(EUriError, platform::Exception);

class TUri {
 public:
  // Parses any text without raising. Parts whose escapes do not decode to
  // UTF-8 leave Valid() false (their decoded form empty, see DecodeError()).
  explicit TUri(std::string_view uri = {});

  TUri Clone() const { return TUri(FUri); }
  // Letters followed by "://" at the start of s.
  static bool HasScheme(std::string_view s);
  static std::string PercentDecode(std::string_view s);
  static std::string PercentEncode(std::string_view s);

  const std::string& Scheme() const { return FScheme; }
  const std::string& Fragment() const { return FFragment; }
  const std::string& OriginalFragment() const { return FOriginalFragment; }
  const std::string& Query() const { return FQuery; }
  const std::string& OriginalQuery() const { return FOriginalQuery; }
  const std::string& Host() const { return FHost; }
  const std::string& Path() const { return FPath; }
  const std::string& OriginalPath() const { return FOriginalPath; }
  const std::string& UserInfo() const { return FUserInfo; }
  // A port above 65535 stays above it (saturated at INT_MAX), so that a
  // server refuses it; PortValid() says whether it can serve.
  int Port() const { return FPort; }
  // Whether the authority has a colon after the host, so that the URL names
  // a port (perhaps an empty or a wrong one).
  bool PortNamed() const { return FPortNamed; }
  // The text after the host's colon as written; empty without a colon.
  const std::string& PortText() const { return FPortText; }
  // Whether the port can be listened on. A port the URL names must be
  // written as decimal digits of a number from 1 to 65535: an empty text or
  // zero is no port, though Port() gives the scheme's default for them. A
  // URL that names none takes the scheme's default.
  bool PortValid() const;
  const std::string& OriginalUri() const { return FUri; }
  const std::vector<std::string>& Segments() const { return FSegments; }
  std::string Authority() const;

  bool Valid() const { return FDecodeError.empty(); }
  const std::string& DecodeError() const { return FDecodeError; }

 private:
  std::string FScheme;
  std::string FFragment;
  std::string FOriginalFragment;
  std::string FQuery;
  std::string FOriginalQuery;
  std::string FHost;
  std::string FPath;
  std::string FOriginalPath;
  std::string FUserInfo;
  int FPort = 0;
  bool FPortNamed = false;
  std::string FPortText;
  std::string FUri;
  std::vector<std::string> FSegments;
  std::string FDecodeError;
};

}  // namespace fulgo
