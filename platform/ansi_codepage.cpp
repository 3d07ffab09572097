// iconv conversions between text and the configured ANSI code page.
#include "platform/ansi_codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace platform {
namespace {

constexpr const char* kDefaultCodePage = "WINDOWS-1252";

// Closes the descriptor on every way out.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

QByteArray CodePage() {
  const char* configured = std::getenv("QOR_ANSI_CODEPAGE");
  if (configured == nullptr || *configured == '\0') return kDefaultCodePage;
  // A name iconv does not know falls back to the default.
  Iconv probe("UTF-16LE", configured);
  return probe.ok() ? QByteArray(configured) : QByteArray(kDefaultCodePage);
}

// Whether the code page leaves the byte undefined (decoding then keeps the
// byte's value as the code point, so encoding must give the byte back).
bool ByteUndefined(const QByteArray& codePage, unsigned char byte) {
  Iconv cd("UTF-16LE", codePage.constData());
  if (!cd.ok()) return false;
  char in[1] = {static_cast<char>(byte)};
  char16_t out[2];
  char* inPtr = in;
  char* outPtr = reinterpret_cast<char*>(out);
  size_t inLeft = 1;
  size_t outLeft = sizeof(out);
  return iconv(cd.get(), &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1);
}

}  // namespace

QString AnsiCodePageName() { return QString::fromLatin1(CodePage()); }

QString AnsiToString(QByteArrayView bytes) {
  if (bytes.isEmpty()) return {};
  Iconv cd("UTF-16LE", CodePage().constData());
  if (!cd.ok()) return QString::fromLatin1(bytes.data(), bytes.size());
  QString result;
  result.reserve(bytes.size());
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = static_cast<size_t>(bytes.size());
  std::vector<char16_t> buffer(4096);
  while (inLeft > 0) {
    char* out = reinterpret_cast<char*>(buffer.data());
    size_t outLeft = buffer.size() * sizeof(char16_t);
    const size_t rc = iconv(cd.get(), &in, &inLeft, &out, &outLeft);
    const size_t produced = (buffer.size() * sizeof(char16_t) - outLeft) / sizeof(char16_t);
    result.append(reinterpret_cast<const QChar*>(buffer.data()), static_cast<qsizetype>(produced));
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
      // An undefined byte (or a cut multi-byte sequence) becomes the code
      // point of the same value.
      result.append(QChar(static_cast<unsigned char>(*in)));
      ++in;
      --inLeft;
      iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    }
  }
  return result;
}

QByteArray StringToAnsi(const QString& text) {
  if (text.isEmpty()) return {};
  const QByteArray codePage = CodePage();
  Iconv cd(codePage.constData(), "UTF-16LE");
  if (!cd.ok()) return text.toLatin1();
  QByteArray result;
  result.reserve(text.size());
  char* in = reinterpret_cast<char*>(const_cast<QChar*>(text.constData()));
  size_t inLeft = static_cast<size_t>(text.size()) * sizeof(char16_t);
  std::vector<char> buffer(4096);
  while (inLeft > 0) {
    char* out = buffer.data();
    size_t outLeft = buffer.size();
    const size_t rc = iconv(cd.get(), &in, &inLeft, &out, &outLeft);
    result.append(buffer.data(), static_cast<qsizetype>(buffer.size() - outLeft));
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
      // A character the code page lacks becomes "?"; a surrogate pair counts
      // as one character, a lone surrogate as one.
      const char16_t unit = *reinterpret_cast<const char16_t*>(in);
      size_t skip = sizeof(char16_t);
      if (QChar::isHighSurrogate(unit) && inLeft >= 2 * sizeof(char16_t) &&
          QChar::isLowSurrogate(*reinterpret_cast<const char16_t*>(in + sizeof(char16_t))))
        skip = 2 * sizeof(char16_t);
      if (unit < 0x100 && ByteUndefined(codePage, static_cast<unsigned char>(unit)))
        result.append(static_cast<char>(unit));
      else
        result.append('?');
      in += skip;
      inLeft -= skip;
      iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    }
  }
  return result;
}

}  // namespace platform
