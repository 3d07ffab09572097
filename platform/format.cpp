/*
 * The QString form of FormatBytes: the same FormatInto pass, with literal runs appended as views
 * of the pattern and each argument appended whole.
 */
#include "platform/format.h"

#include "platform/core/format_bytes.h"

namespace platform {

QString FormatText(const QString& pattern, const QStringList& args) {
  QString out;
  out.reserve(pattern.size() + 16 * args.size());
  struct Append {
    QString& out;
    void operator()(const QString& p, std::ptrdiff_t from, std::ptrdiff_t len) {
      out += QStringView(p).mid(from, len);
    }
    void arg(const QString& a) { out += a; }
  } append{out};
  detail::FormatInto(pattern, args, append);
  return out;
}

}  // namespace platform
