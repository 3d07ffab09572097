#include "platform/format.h"

namespace platform {

namespace {

// Walks a pattern once; Append is called for literal runs and arguments.
template <typename Str, typename View, typename Args, typename Append>
void FormatInto(const View& pattern, const Args& args, Append append) {
  qsizetype next = 0;
  const qsizetype n = static_cast<qsizetype>(pattern.size());
  qsizetype lit = 0;
  for (qsizetype i = 0; i < n; ++i) {
    if (pattern[i] != '%' || i + 1 >= n) continue;
    const auto c = pattern[i + 1];
    if (c == '%') {
      append(pattern, lit, i - lit + 1);  // keep one '%'
      lit = i + 2;
      ++i;
    } else if ((c == 's' || c == 'd') && next < static_cast<qsizetype>(args.size())) {
      append(pattern, lit, i - lit);
      append.arg(*(args.begin() + next++));
      lit = i + 2;
      ++i;
    }
  }
  append(pattern, lit, n - lit);
}

}  // namespace

QString FormatText(const QString& pattern, const QStringList& args) {
  QString out;
  out.reserve(pattern.size() + 16 * args.size());
  struct Append {
    QString& out;
    void operator()(const QString& p, qsizetype from, qsizetype len) { out += QStringView(p).mid(from, len); }
    void arg(const QString& a) { out += a; }
  } append{out};
  FormatInto<QString>(pattern, args, append);
  return out;
}

std::string FormatBytes(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(pattern.size() + 16 * args.size());
  struct Append {
    std::string& out;
    void operator()(std::string_view p, qsizetype from, qsizetype len) {
      out.append(p.substr(static_cast<size_t>(from), static_cast<size_t>(len)));
    }
    void arg(std::string_view a) { out.append(a); }
  } append{out};
  FormatInto<std::string>(pattern, args, append);
  return out;
}

}  // namespace platform
