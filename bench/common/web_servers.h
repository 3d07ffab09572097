// The development web server and nginx serving the same folder on loopback,
// for the benchmarks that compare them. Our server is the real program with
// its window's request log on (offscreen platform), told by window message
// to serve the folder, as a user's tool would; nginx runs with one worker per
// core, access log off, sendfile, gzip level 6 for text files.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace benchweb {

// A loopback client socket, connected; -1 when that failed. A receive
// buffer above 0 is set before the connect, so that the window stays small;
// a segment size above 0 too, as over a real link (the kernel then takes
// in much less of an answer).
inline int Connect(quint16 port, int receiveBuffer, int timeoutSeconds = 30, int segment = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  if (segment > 0) ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
  timeval tv{timeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

[[noreturn]] inline void Fail(const QString& message) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, qPrintable(message));
  std::exit(1);
}

inline void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) Fail("cannot write " + path);
  file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
}

// The add-server window message: operation 0, start 1, then the base URL and
// the root folder, each as a 32-bit count and UTF-8 bytes.
inline QByteArray AddServerPayload(const QString& baseUrl, const QString& root) {
  QByteArray payload("\x00\x01", 2);
  for (const QString& text : {baseUrl, root}) {
    QByteArray utf8 = text.toUtf8();
    quint32 n = static_cast<quint32>(utf8.size());
    for (int i = 0; i < 4; ++i) payload += static_cast<char>((n >> (8 * i)) & 0xFF);
    payload += utf8;
  }
  return payload;
}

// The programs started, ended when this goes.
class Processes {
 public:
  Processes() = default;
  Processes(const Processes&) = delete;
  Processes& operator=(const Processes&) = delete;
  ~Processes() {
    for (QProcess* p : list_) {
      p->terminate();
      if (!p->waitForFinished(5000)) p->kill();
      p->waitForFinished(2000);
      delete p;
    }
  }
  QProcess* Start(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                  const QString& log) {
    auto* p = new QProcess;
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->setStandardOutputFile(log);
    p->start(program, args);
    if (!p->waitForStarted(10000)) Fail(program + " cannot be started");
    list_.push_back(p);
    return p;
  }

 private:
  std::vector<QProcess*> list_;
};

// A work folder for both servers: `www` (the files, under /bench/), `run`,
// `home`. Fails when it cannot be made.
inline QString MakeWorkFolder(const QString& path) {
  const QString root = path + "/www";
  QDir().mkpath(root);
  QDir().mkpath(path + "/run");
  QDir().mkpath(path + "/home");
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                  QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
  QFile::setPermissions(path + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return root;
}

// The folder of the programs to measure: QOR_BENCH_PROGRAMS (another build,
// to compare two builds in alternating runs), else this build's.
inline QString ProgramsFolder() {
  return qEnvironmentVariableIsEmpty("QOR_BENCH_PROGRAMS") ? QStringLiteral(QOR_BIN_DIR)
                                                           : qEnvironmentVariable("QOR_BENCH_PROGRAMS");
}

// Starts QorWebServer from `bin` and has it serve `root` at /bench on `port`;
// its process id.
inline qint64 StartOurs(Processes& processes, const QString& bin, const QString& work, const QString& root,
                        quint16 port) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("XDG_RUNTIME_DIR", work + "/run");
  env.insert("HOME", work + "/home");
  const qint64 pid = processes.Start(bin + "/QorWebServer", {}, env, work + "/webserver.log")->processId();
  QFile payload(work + "/add.bin");
  if (!payload.open(QIODevice::WriteOnly)) Fail("cannot write the message");
  payload.write(AddServerPayload(QString("http://+:%1/bench").arg(port), root));
  payload.close();
  for (int i = 0; i < 50; ++i) {
    QProcess send;
    send.setProcessEnvironment(env);
    send.start(bin + "/QorSendMessage", {"-timeout", "5000", "TQorWebServerForm", "132", payload.fileName()});
    send.waitForFinished(10000);
    if (send.exitCode() == 0 && send.readAllStandardOutput().trimmed() == "0") return pid;
    QThread::msleep(200);
  }
  Fail("the web server did not take the server");
}

// Starts nginx serving `root` at /bench/ on `port` with `workers` workers
// and room for `connections` connections each; its (master's) process id.
inline qint64 StartNginx(Processes& processes, const QString& work, const QString& root, quint16 port, int workers,
                         int connections) {
  QString nginx = QStandardPaths::findExecutable("nginx", {"/usr/sbin", "/usr/local/sbin"});
  if (nginx.isEmpty()) nginx = QStandardPaths::findExecutable("nginx");
  if (nginx.isEmpty()) Fail("nginx is not installed (scripts/setup installs nginx-light)");
  const QString conf = work + "/nginx.conf";
  QFile confFile(conf);
  if (!confFile.open(QIODevice::WriteOnly)) Fail("cannot write nginx.conf");
  confFile.write(QString("daemon off;\nmaster_process on;\nworker_processes %1;\nworker_rlimit_nofile %5;\n"
                         "pid %2/nginx.pid;\nerror_log %2/nginx-error.log;\n"
                         "events { worker_connections %6; }\n"
                         "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  keepalive_requests 1000000;\n"
                         "  keepalive_timeout 120s;\n"
                         "  client_body_temp_path %2/body;\n  proxy_temp_path %2/proxy;\n"
                         "  fastcgi_temp_path %2/fastcgi;\n  uwsgi_temp_path %2/uwsgi;\n  scgi_temp_path %2/scgi;\n"
                         "  types { text/html html; text/plain txt; application/octet-stream bin; }\n"
                         "  gzip on;\n  gzip_comp_level 6;\n  gzip_min_length 1024;\n  gzip_types text/plain;\n"
                         "  server {\n    listen 127.0.0.1:%3 backlog=4096;\n    location /bench/ { alias %4/; }\n"
                         "  }\n}\n")
                     .arg(workers)
                     .arg(work)
                     .arg(port)
                     .arg(root)
                     .arg(2 * connections + 64)
                     .arg(connections)
                     .toUtf8());
  confFile.close();
  return processes.Start(nginx, {"-p", work, "-c", conf}, QProcessEnvironment::systemEnvironment(),
                         work + "/nginx.log")
      ->processId();
}

}  // namespace benchweb
