// The development web server against nginx on the same files, both on
// loopback in one run, measured with wrk (4 threads, median of the rounds):
// requests per second and their ratio, the 99th-percentile latencies, and
// each server's processor time (user and system, from /proc) per request.
//   bench_http [seconds per round, default 10] [rounds, default 3] [case filter]
// A case filter runs only the cases whose title holds it ("gzip").
// QOR_BENCH_PROGRAMS names another folder with QorWebServer and
// QorSendMessage to measure (another build), else this build's are.
// Our server is the real program with its window's request log on (offscreen
// platform), told by window message to serve the folder, as a user's tool
// would; nginx runs with one worker per core, access log off, gzip level 6.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/common/median.h"
#include "bench/common/web_servers.h"
#include "tests/common/free_port.h"

namespace {

using bench::Median;

struct Case {
  const char* Title;
  const char* File;
  int Connections;
  bool Gzip;
};

const Case kCases[] = {
    {"1.4 KB, keep-alive, 64 connections", "small.html", 64, false},
    {"1.4 KB, keep-alive, 512 connections", "small.html", 512, false},
    {"1 MiB, 64 connections", "big.bin", 64, false},
    {"270 KB text, gzip, 64 connections", "text.txt", 64, true},
};

struct Round {
  double RequestsPerSecond = 0;
  double P99Ms = 0;
  double CpuUsPerRequest = 0;  // the server's processor time (user and system) per request
  QString Problem;  // errors or non-2xx answers wrk saw
};

using benchweb::Fail;
using benchweb::WriteFile;
using testutil::FreePort;

// The three bodies: a small page, a binary file and a compressible text.
void MakeFiles(const QString& dir) {
  QByteArray page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Bench</title></head><body>\n";
  while (page.size() < 1400 - 16) page += "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit.</p>\n";
  page.truncate(1400 - 15);
  page += "</body></html>\n";
  WriteFile(dir + "/small.html", page);

  std::mt19937 random(42);
  QByteArray binary(1024 * 1024, '\0');
  for (char& c : binary) c = static_cast<char>(random());
  WriteFile(dir + "/big.bin", binary);

  QByteArray text;
  for (int i = 0; text.size() < 270 * 1024; ++i)
    text += "function item" + QByteArray::number(i) + "(value) { return rtl.trunc(value * " +
            QByteArray::number(i % 97) + ") + \"text " + QByteArray::number(random() % 1000) + "\"; }\n";
  text.truncate(270 * 1024);
  WriteFile(dir + "/text.txt", text);
}

// One GET on a fresh connection; the status and whether the answer was gzip.
bool Probe(quint16 port, const char* path, bool gzip, int* status, bool* gzipped) {
  const int fd = benchweb::Connect(port, 0, 5);
  if (fd < 0) return false;
  std::string request = std::string("GET /bench/") + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" +
                        (gzip ? "Accept-Encoding: gzip\r\n" : "") + "\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (head.size() < 12) return false;
  *status = std::atoi(head.c_str() + 9);
  QString lower = QString::fromLatin1(head.data(), static_cast<int>(head.size())).toLower();
  *gzipped = lower.contains("content-encoding: gzip");
  return true;
}

void WaitServing(quint16 port, const QString& who) {
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    bool gzipped = false;
    if (Probe(port, "small.html", false, &status, &gzipped) && status == 200) return;
    QThread::msleep(100);
  }
  Fail(who + " does not answer on port " + QString::number(port));
}

void CheckAnswers(quint16 port, const QString& who) {
  for (const Case& c : kCases) {
    int status = 0;
    bool gzipped = false;
    if (!Probe(port, c.File, c.Gzip, &status, &gzipped) || status != 200 || gzipped != c.Gzip)
      Fail(who + " answers " + c.File + " with status " + QString::number(status) +
           (gzipped ? " (gzip)" : " (not gzip)"));
  }
}

double ToMs(const QString& number, const QString& unit) {
  double v = number.toDouble();
  if (unit == "us") return v / 1000;
  if (unit == "s") return v * 1000;
  if (unit == "m") return v * 60000;
  return v;
}

// Processor seconds (user and system) a process and its children have used
// so far, from /proc.
double CpuSeconds(qint64 pid) {
  double total = 0;
  QFile stat(QString("/proc/%1/stat").arg(pid));
  if (stat.open(QIODevice::ReadOnly)) {
    // The fields after the command name, which ends with the last ')'.
    QByteArray text = stat.readAll();
    QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 12) total += (fields[11].toDouble() + fields[12].toDouble()) / sysconf(_SC_CLK_TCK);
  }
  for (const QString& task : QDir(QString("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile children(QString("/proc/%1/task/%2/children").arg(pid).arg(task));
    if (!children.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& child : children.readAll().split(' '))
      if (!child.trimmed().isEmpty()) total += CpuSeconds(child.trimmed().toLongLong());
  }
  return total;
}

Round RunWrk(quint16 port, const Case& c, int seconds, qint64 serverPid) {
  const double cpuBefore = CpuSeconds(serverPid);
  QStringList args = {"-t4", "-c" + QString::number(c.Connections), "-d" + QString::number(seconds) + "s",
                      "--timeout", "10s", "--latency"};
  if (c.Gzip) args << "-H" << "Accept-Encoding: gzip";
  args << QString("http://127.0.0.1:%1/bench/%2").arg(port).arg(c.File);
  QProcess wrk;
  wrk.setProcessChannelMode(QProcess::MergedChannels);
  wrk.start("wrk", args);
  if (!wrk.waitForStarted(10000)) Fail("wrk cannot be started (scripts/setup installs it)");
  wrk.waitForFinished((seconds + 60) * 1000);
  const double cpu = CpuSeconds(serverPid) - cpuBefore;
  QString out = QString::fromLocal8Bit(wrk.readAll());
  Round round;
  auto rps = QRegularExpression(R"(Requests/sec:\s+([\d.]+))").match(out);
  auto p99 = QRegularExpression(R"(\n\s*99%\s+([\d.]+)(us|ms|s|m)\b)").match(out);
  if (!rps.hasMatch() || !p99.hasMatch()) Fail("unexpected wrk output:\n" + out);
  round.RequestsPerSecond = rps.captured(1).toDouble();
  round.P99Ms = ToMs(p99.captured(1), p99.captured(2));
  auto requests = QRegularExpression(R"((\d+) requests in)").match(out);
  if (requests.hasMatch() && requests.captured(1).toDouble() > 0)
    round.CpuUsPerRequest = cpu * 1e6 / requests.captured(1).toDouble();
  for (const char* problem : {"Socket errors", "Non-2xx"}) {
    auto m = QRegularExpression(QString(problem) + "[^\n]*").match(out);
    if (m.hasMatch()) round.Problem += m.captured(0).trimmed() + "; ";
  }
  return round;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const QString filter = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
  const QString bin = benchweb::ProgramsFolder();

  QTemporaryDir work;
  if (!work.isValid()) Fail("no temporary folder");
  const QString root = benchweb::MakeWorkFolder(work.path());
  MakeFiles(root);

  const quint16 ourPort = FreePort();
  const quint16 nginxPort = FreePort();
  benchweb::Processes processes;
  const qint64 ourPid = benchweb::StartOurs(processes, bin, work.path(), root, ourPort);
  const int cores = std::max(1, QThread::idealThreadCount());
  const qint64 nginxPid = benchweb::StartNginx(processes, work.path(), root, nginxPort, cores, 4096);

  WaitServing(ourPort, "QorWebServer");
  WaitServing(nginxPort, "nginx");
  CheckAnswers(ourPort, "QorWebServer");
  CheckAnswers(nginxPort, "nginx");

  std::printf("HTTP on loopback, wrk -t4, %d s per round, median of %d rounds; nginx with %d workers\n", seconds,
              rounds, cores);
  std::printf("%-38s %12s %12s %7s %10s %10s %7s %11s %11s\n", "case", "ours req/s", "nginx req/s", "ratio",
              "ours p99", "nginx p99", "p99 x", "ours CPU/r", "nginx CPU/r");
  bool goals = true;
  for (const Case& c : kCases) {
    if (!QString(c.Title).contains(filter, Qt::CaseInsensitive)) continue;
    std::vector<double> ourRps, ourP99, nginxRps, nginxP99, ourCpu, nginxCpu;
    QString problems;
    // Alternating rounds, so drift on the machine touches both alike.
    for (int r = 0; r < rounds; ++r) {
      Round ours = RunWrk(ourPort, c, seconds, ourPid);
      Round theirs = RunWrk(nginxPort, c, seconds, nginxPid);
      ourRps.push_back(ours.RequestsPerSecond);
      ourP99.push_back(ours.P99Ms);
      nginxRps.push_back(theirs.RequestsPerSecond);
      nginxP99.push_back(theirs.P99Ms);
      ourCpu.push_back(ours.CpuUsPerRequest);
      nginxCpu.push_back(theirs.CpuUsPerRequest);
      if (!ours.Problem.isEmpty()) problems += "ours: " + ours.Problem;
      if (!theirs.Problem.isEmpty()) problems += "nginx: " + theirs.Problem;
    }
    const double ratio = Median(ourRps) / Median(nginxRps);
    const double p99Ratio = Median(ourP99) / std::max(1e-6, Median(nginxP99));
    goals = goals && ratio >= 1.0 && p99Ratio <= 2.0;
    std::printf("%-38s %12.0f %12.0f %6.2fx %8.2fms %8.2fms %6.2fx %9.1fus %9.1fus\n", c.Title, Median(ourRps),
                Median(nginxRps), ratio, Median(ourP99), Median(nginxP99), p99Ratio, Median(ourCpu), Median(nginxCpu));
    if (!problems.isEmpty()) std::printf("  %s\n", qPrintable(problems));
    std::fflush(stdout);
  }
  std::printf("goals (each ratio >= 1.0x, p99 at most 2x nginx's): %s\n", goals ? "met" : "not met");
  return 0;
}
