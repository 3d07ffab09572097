// Texts asked for with gzip, against the development web server and nginx
// (one worker per core, gzip level 6) on the same files over loopback, one
// server after the other:
// - a fresh text (never asked for before) and the same text again (our
//   server keeps a compressed copy of it): seconds to the first byte of the
//   body and to the whole answer, for 200 KB, 50 MB, 200 MB and 300 MB;
// - a client that gives up after 4 s without a byte and asks again, for a
//   fresh text of each size: the seconds and tries until one answer was
//   whole (at most 30 tries or 180 s).
// Each answer is inflated and its length checked against the file's.
//   bench_compressed_copies [largest size in MB, default 300]
// QOR_BENCH_PROGRAMS names another build's folder to measure, as for
// bench_http. The files (twice 550 MB at the default sizes) and our
// server's copies go into a temporary folder of the benchmark.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/common/web_servers.h"
#include "tests/common/free_port.h"

namespace {

using benchweb::Fail;
using Clock = std::chrono::steady_clock;

constexpr auto kSilence = std::chrono::seconds(4);
constexpr int kMostTries = 30;
constexpr auto kRetryLimit = std::chrono::seconds(180);

struct Size {
  const char* Name;
  qint64 Bytes;
};

// A script-like text with random names: a mebibyte of it, repeated with the
// line numbers going on, which costs zlib as much per byte as a text that
// never repeats (its window is 32 KiB).
void WriteText(const QString& path, qint64 bytes, unsigned seed) {
  std::mt19937 random(seed);
  auto name = [&random] {
    std::string n;
    for (int i = 0; i < 8; ++i) n += static_cast<char>('a' + random() % 26);
    return n;
  };
  std::vector<std::string> lines;
  std::size_t blockSize = 0;
  while (blockSize < 1024 * 1024) {
    lines.push_back(" = rtl.trunc(" + std::to_string(random() % 100000) + ") + \"" + name() + "\"; var " + name() + "\n");
    blockSize += lines.back().size() + 10;
  }
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) Fail("cannot write " + path);
  qint64 written = 0;
  long line = 0;
  std::string chunk;
  while (written < bytes) {
    chunk.clear();
    for (const std::string& l : lines) chunk += "  v" + std::to_string(line++) + l;
    const qint64 n = std::min<qint64>(static_cast<qint64>(chunk.size()), bytes - written);
    if (file.write(chunk.data(), n) != n) Fail("cannot write " + path);
    written += n;
  }
}

// One answer as it came.
struct Timing {
  double FirstByte = -1;  // seconds to the first byte of the body
  double Whole = -1;      // seconds to the whole answer; -1 when it never was whole
  qint64 Inflated = 0;
};

// The length of the inflated gzip body, -1 when it is not one whole stream.
qint64 InflatedLength(const std::string& body) {
  z_stream z{};
  if (inflateInit2(&z, 31) != Z_OK) return -1;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  z.avail_in = static_cast<uInt>(body.size());
  std::string out(1 << 20, '\0');
  qint64 total = 0;
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    result = inflate(&z, Z_NO_FLUSH);
    total += static_cast<qint64>(out.size() - z.avail_out);
    if (result == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  const bool ended = result == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return ended ? total : -1;
}

// The chunks of a chunked body joined; false when its last chunk is missing.
bool Dechunk(const std::string& raw, std::size_t at, std::string* joined) {
  for (;;) {
    const std::size_t line = raw.find("\r\n", at);
    if (line == std::string::npos) return false;
    const std::size_t size = std::strtoul(raw.c_str() + at, nullptr, 16);
    if (size == 0) return true;
    if (line + 2 + size + 2 > raw.size()) return false;
    joined->append(raw, line + 2, size);
    at = line + 2 + size + 2;
  }
}

// One GET of the text with gzip on a fresh connection, read until the
// server closes it, or until `silence` passes without a byte (0: never).
Timing Get(quint16 port, const QString& file, std::chrono::seconds silence) {
  Timing timing;
  const auto start = Clock::now();
  const int fd = benchweb::Connect(port, 0, 600);
  if (fd < 0) return timing;
  const std::string request = "GET /bench/" + file.toStdString() +
                              " HTTP/1.1\r\nHost: localhost\r\nAccept-Encoding: gzip\r\nConnection: close\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return timing;
  }
  std::string raw;
  std::size_t bodyAt = std::string::npos;
  bool ended = false;
  auto last = Clock::now();
  std::vector<char> buffer(1 << 20);
  while (!ended) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) {
      if (silence.count() > 0 && Clock::now() - last > silence) break;
      continue;
    }
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) {
      ended = n == 0;
      break;
    }
    last = Clock::now();
    raw.append(buffer.data(), static_cast<std::size_t>(n));
    if (bodyAt == std::string::npos) {
      const std::size_t end = raw.find("\r\n\r\n");
      if (end != std::string::npos) bodyAt = end + 4;
    }
    if (bodyAt != std::string::npos && raw.size() > bodyAt && timing.FirstByte < 0)
      timing.FirstByte = std::chrono::duration<double>(Clock::now() - start).count();
  }
  ::close(fd);
  if (!ended || bodyAt == std::string::npos || raw.rfind("HTTP/1.1 200", 0) != 0) return timing;
  const double whole = std::chrono::duration<double>(Clock::now() - start).count();
  std::string head = raw.substr(0, bodyAt);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string body;
  if (head.find("transfer-encoding: chunked") != std::string::npos) {
    if (!Dechunk(raw, bodyAt, &body)) return timing;
  } else {
    body = raw.substr(bodyAt);
  }
  raw.clear();
  raw.shrink_to_fit();
  timing.Inflated = InflatedLength(body);
  if (timing.Inflated >= 0) timing.Whole = whole;
  return timing;
}

void WaitServing(quint16 port, const char* who) {
  for (int i = 0; i < 100; ++i) {
    const int fd = benchweb::Connect(port, 0, 2);
    if (fd >= 0) {
      ::close(fd);
      return;
    }
    QThread::msleep(100);
  }
  Fail(QString("%1 does not answer on port %2").arg(who).arg(port));
}

QString Cell(double seconds) { return seconds < 0 ? QStringLiteral("never") : QString::number(seconds, 'f', 3); }

QString Ratio(double ours, double theirs) {
  if (ours < 0 || theirs <= 0) return QStringLiteral("-");
  return QString::number(ours / theirs, 'f', 1);
}

}  // namespace

int main(int argc, char** argv) {
  const qint64 largestMb = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  std::vector<Size> sizes;
  for (const Size& s : {Size{"200 KB", 200 * 1000}, Size{"50 MB", 50'000'000}, Size{"200 MB", 200'000'000},
                        Size{"300 MB", 300'000'000}})
    if (s.Bytes <= largestMb * 1'000'000) sizes.push_back(s);
  const QString bin = benchweb::ProgramsFolder();
  QTemporaryDir work;
  if (!work.isValid()) Fail("no temporary folder");
  const QString root = benchweb::MakeWorkFolder(work.path());
  // Our server keeps its copies in the benchmark's folder.
  QDir().mkpath(work.path() + "/copies");
  qputenv("TMPDIR", QFile::encodeName(work.path() + "/copies"));
  unsigned seed = 1;
  for (const Size& s : sizes)
    for (const char* kind : {"ours", "nginx"})
      for (const char* use : {"fresh", "retried"})
        WriteText(root + QString("/%1-%2-%3.txt").arg(use, kind).arg(s.Bytes), s.Bytes, seed++);

  const int cores = std::max(1, QThread::idealThreadCount());
  benchweb::Processes processes;
  const quint16 ourPort = testutil::FreePort();
  const quint16 nginxPort = testutil::FreePort();
  benchweb::StartOurs(processes, bin, work.path(), root, ourPort);
  benchweb::StartNginx(processes, work.path(), root, nginxPort, cores, 256);
  WaitServing(ourPort, "QorWebServer");
  WaitServing(nginxPort, "nginx");
  struct Server {
    const char* Name;
    const char* Kind;
    quint16 Port;
  };
  const Server servers[] = {{"QorWebServer", "ours", ourPort}, {"nginx", "nginx", nginxPort}};

  std::printf("Texts asked for with gzip on loopback, nginx with %d workers: seconds to the first byte of the body "
              "and to the whole answer; ratios ours / nginx\n",
              cores);
  std::printf("%-8s %-6s %12s %12s %12s %12s %8s %8s\n", "size", "text", "ours first", "ours whole", "nginx first",
              "nginx whole", "first x", "whole x");
  bool wrong = false;
  for (const Size& s : sizes) {
    Timing fresh[2], kept[2];
    for (int i = 0; i < 2; ++i) {
      const QString file = QString("fresh-%1-%2.txt").arg(servers[i].Kind).arg(s.Bytes);
      fresh[i] = Get(servers[i].Port, file, std::chrono::seconds(0));
      kept[i] = Get(servers[i].Port, file, std::chrono::seconds(0));
      for (const Timing& t : {fresh[i], kept[i]})
        if (t.Whole >= 0 && t.Inflated != s.Bytes) {
          std::fprintf(stderr, "%s: %s inflated to %lld bytes\n", servers[i].Name, s.Name,
                       static_cast<long long>(t.Inflated));
          wrong = true;
        }
    }
    for (int k = 0; k < 2; ++k) {
      const Timing* t = k == 0 ? fresh : kept;
      std::printf("%-8s %-6s %12s %12s %12s %12s %8s %8s\n", s.Name, k == 0 ? "fresh" : "kept",
                  qPrintable(Cell(t[0].FirstByte)), qPrintable(Cell(t[0].Whole)), qPrintable(Cell(t[1].FirstByte)),
                  qPrintable(Cell(t[1].Whole)), qPrintable(Ratio(t[0].FirstByte, t[1].FirstByte)),
                  qPrintable(Ratio(t[0].Whole, t[1].Whole)));
      std::fflush(stdout);
    }
  }

  std::printf("\nA client that gives up after %d s without a byte and asks again, fresh texts: seconds and tries "
              "until an answer was whole (at most %d tries or %d s)\n",
              static_cast<int>(kSilence.count()), kMostTries, static_cast<int>(kRetryLimit.count()));
  std::printf("%-8s %12s %8s %12s %8s %8s\n", "size", "ours", "tries", "nginx", "tries", "x");
  for (const Size& s : sizes) {
    double seconds[2];
    int tries[2];
    for (int i = 0; i < 2; ++i) {
      const QString file = QString("retried-%1-%2.txt").arg(servers[i].Kind).arg(s.Bytes);
      const auto start = Clock::now();
      seconds[i] = -1;
      tries[i] = 0;
      while (tries[i] < kMostTries && Clock::now() - start < kRetryLimit) {
        ++tries[i];
        const Timing t = Get(servers[i].Port, file, kSilence);
        if (t.Whole >= 0 && t.Inflated == s.Bytes) {
          seconds[i] = std::chrono::duration<double>(Clock::now() - start).count();
          break;
        }
      }
    }
    std::printf("%-8s %12s %8d %12s %8d %8s\n", s.Name, qPrintable(Cell(seconds[0])), tries[0],
                qPrintable(Cell(seconds[1])), tries[1], qPrintable(Ratio(seconds[0], seconds[1])));
    std::fflush(stdout);
  }
  return wrong ? 1 : 0;
}
