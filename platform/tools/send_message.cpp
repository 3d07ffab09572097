// QorSendMessage: sends a WM_COPYDATA window message to the window of a
// class and prints the result, for scripts and tests.
//   QorSendMessage [-timeout <ms>] [-post] [-message <n>] <windowclass> <dwData> <file-with-bytes|->
// The message number defaults to WM_COPYDATA.
#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "platform/window_messages.h"

namespace {

// Exit status 2 marks a command line or input that cannot be used; 1 marks a missing window or a
// failed send.
int Usage() {
  std::fputs(
      "Usage: QorSendMessage [-timeout <ms>] [-post] [-message <n>] <windowclass> <dwData> <file-with-bytes|->\n",
      stderr);
  return 2;
}

bool ReadNumber(const QString& text, qulonglong limit, qulonglong& value) {
  bool ok = false;
  // Text with a "0x" or "0X" prefix is read as hex, anything else as decimal, so "0x4A" and "74"
  // both give 74; a value above limit counts as a bad number.
  value = text.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive) ? text.mid(2).toULongLong(&ok, 16)
                                                                      : text.toULongLong(&ok, 10);
  return ok && value <= limit;
}

enum class ReadResult { Whole, TooLarge, Failed };

// Reads AFd to its end into ABytes, at most ALimit bytes.
ReadResult ReadToEnd(int AFd, std::size_t ALimit, QByteArray& ABytes) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(AFd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadResult::Failed;
    if (n == 0) return ReadResult::Whole;
    // The check comes before the append, so input of exactly ALimit bytes still reads whole, while
    // one byte more stops reading and yields TooLarge.
    if (static_cast<std::size_t>(ABytes.size()) + static_cast<std::size_t>(n) > ALimit) return ReadResult::TooLarge;
    ABytes.append(buffer, n);
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  int timeoutMs = 60000;
  bool post = false;
  std::uint32_t messageNumber = platform::WM_COPYDATA;
  // A lone "-" ends the options, since it names standard input, and so does the first argument
  // without a dash; a window class starting with '-' is therefore taken as an option and ends in
  // Usage.
  while (!args.isEmpty() && args.first().startsWith(u'-') && args.first() != QStringLiteral("-")) {
    const QString option = args.takeFirst();
    qulonglong value = 0;
    if (option == QStringLiteral("-post")) {
      post = true;
    } else if (option == QStringLiteral("-timeout") && !args.isEmpty() && ReadNumber(args.takeFirst(), 86400000, value)) {
      timeoutMs = static_cast<int>(value);
    } else if (option == QStringLiteral("-message") && !args.isEmpty() && ReadNumber(args.takeFirst(), 0xFFFFFFFFull, value)) {
      messageNumber = static_cast<std::uint32_t>(value);
    } else {
      return Usage();
    }
  }
  if (args.size() != 3) return Usage();
  qulonglong dwData = 0;
  // The limit keeps the later narrowing to 32 bits exact.
  if (!ReadNumber(args[1], 0xFFFFFFFFull, dwData)) return Usage();
  try {
    // The whole input, to its end, or a loud failure: a message cut short
    // would arrive as a different message.
    const bool fromStdin = args[2] == QStringLiteral("-");
    const int fd = fromStdin ? STDIN_FILENO : open(QFile::encodeName(args[2]).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::fprintf(stderr, "Cannot read %s: %s\n", qPrintable(args[2]), std::strerror(errno));
      return 2;
    }
    QByteArray bytes;
    const ReadResult read = ReadToEnd(fd, platform::kMaxWindowMessageBytes, bytes);
    // Standard input is not ours to close.
    if (!fromStdin) close(fd);
    if (read == ReadResult::Failed) {
      std::fprintf(stderr, "Cannot read %s: %s\n", qPrintable(args[2]), std::strerror(errno));
      return 2;
    }
    if (read == ReadResult::TooLarge) {
      std::fprintf(stderr, "The message from %s is larger than the %zu bytes allowed\n", qPrintable(args[2]),
                   static_cast<std::size_t>(platform::kMaxWindowMessageBytes));
      return 2;
    }
    // FindWindow throws for a class name it refuses, which the catch below turns into exit status
    // 1.
    const std::optional<platform::WindowHandle> window = platform::FindWindow(args[0]);
    if (!window) {
      std::fprintf(stderr, "No window of class %s\n", qPrintable(args[0]));
      return 1;
    }
    const platform::WindowMessage message{messageNumber, static_cast<std::uint32_t>(dwData), bytes};
    // A posted message takes no answer, and -timeout has no effect here.
    if (post) {
      if (!platform::PostMessage(*window, message)) {
        std::fprintf(stderr, "The message could not be posted to %s\n", qPrintable(args[0]));
        return 1;
      }
      return 0;
    }
    // The owner's 64-bit result is printed as signed decimal.
    std::printf("%lld\n", static_cast<long long>(platform::SendMessage(*window, message, timeoutMs)));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
