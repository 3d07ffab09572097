// The work behind the main window, without a window: the server list and
// its rows, the add dialog's steps, the server-operation message, the memo
// lines and the hand-over of request lines to the user-interface thread.
#include "webserver/controller.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <atomic>
#include <climits>
#include <future>
#include <thread>

#include "tests/common/listening_ports.h"
#include "tests/webserver/helpers.h"
#include "webserver/umessage.h"

namespace webserver {
namespace {

using test::EnsureApp;
using test::Fetch;
using test::PumpUntil;
using test::Site;

constexpr int kTrueCount = INT_MIN;

// A server-operation payload; the counts are the texts' own unless given.
QByteArray Operation(int op, int start, const QByteArray& url, const QByteArray& root, int urlCount = kTrueCount,
                     int rootCount = kTrueCount) {
  QByteArray bytes;
  bytes.append(char(op)).append(char(start));
  auto count = [&](int n) {
    for (int i = 0; i < 4; ++i) bytes.append(char((static_cast<unsigned>(n) >> (8 * i)) & 0xFF));
  };
  count(urlCount == kTrueCount ? int(url.size()) : urlCount);
  bytes.append(url);
  count(rootCount == kTrueCount ? int(root.size()) : rootCount);
  bytes.append(root);
  return bytes;
}

platform::WindowMessage CopyData(const QByteArray& data, std::uint32_t dwData = 132) {
  return {platform::WM_COPYDATA, dwData, data};
}

// The message text of each memo line, after checking the line's shape.
QStringList Messages(const QStringList& lines) {
  static const QRegularExpression shape(
      QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} \\[INFO\\] (.*)$"),
      QRegularExpression::DotMatchesEverythingOption);
  QStringList messages;
  for (const QString& line : lines) {
    const auto match = shape.match(line);
    EXPECT_TRUE(match.hasMatch()) << line.toStdString();
    messages << match.captured(1);
  }
  return messages;
}

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApp();
    controller_ = std::make_unique<TWebServerController>([this](const QStringList& lines) { lines_ << lines; });
    controller_->SetConfirm([this](const QString& title, const QString& message, TDialogButton button) {
      asked_ << title + "|" + message + "|" + (button == TDialogButton::bYes ? "Yes" : "No");
      return answer_;
    });
  }
  void TearDown() override { controller_.reset(); }

  QString Cell(int row, int column) const { return controller_->Servers().item(row, column)->text(); }
  QString Url(std::uint16_t port, const QString& path = "/qor") const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
  }

  Site site_;
  QStringList lines_;
  QStringList asked_;
  bool answer_ = true;
  std::unique_ptr<TWebServerController> controller_;
};

TEST_F(ControllerTest, TheLogLineShape) {
  const QDateTime at(QDate(2024, 3, 9), QTime(7, 5, 4, 32));
  EXPECT_EQ(FormatLogLine(at, QStringLiteral("Server added: x")),
            QStringLiteral("2024-03-09 07:05:04.032 [INFO] Server added: x"));
  const QDateTime before = QDateTime::currentDateTime();
  controller_->Log(QStringLiteral("hello"));
  const QDateTime after = QDateTime::currentDateTime();
  EXPECT_EQ(Messages(lines_), QStringList{QStringLiteral("hello")});
  // The memo's lines carry the local time in the same shape.
  ASSERT_FALSE(lines_.isEmpty());
  const QDateTime shown = QDateTime::fromString(lines_.last().left(23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
  ASSERT_TRUE(shown.isValid()) << lines_.last().toStdString();
  EXPECT_EQ(lines_.last().mid(23), QStringLiteral(" [INFO] hello"));
  EXPECT_LE(before, shown);
  EXPECT_LE(shown, after);
}

TEST_F(ControllerTest, TheAddDialogOffersDefaultsAndUpdatesOnlyWhenConfirmed) {
  TWebServerConfig offered;
  controller_->SetShowConfigDialog([&](TWebServerConfig& config) {
    offered = config;
    return false;  // cancelled
  });
  controller_->AddServerWithDialog(QStringLiteral("/opt/qor"));
  EXPECT_EQ(offered.ServerUrl(), QStringLiteral("http://+:2001/qor"));
  EXPECT_EQ(offered.Root(), QStringLiteral("/opt/qor/"));
  EXPECT_TRUE(offered.StartServer());
  EXPECT_EQ(controller_->Servers().rowCount(), 0);

  const std::uint16_t port = loopback::FreePort();
  QString root = QString::fromStdString(site_.Root());
  controller_->SetShowConfigDialog([&](TWebServerConfig& config) {
    config.SetServerUrl(Url(port));
    config.SetRoot(root);
    return true;
  });
  controller_->AddServerWithDialog(QStringLiteral("/opt/qor"));
  ASSERT_EQ(controller_->Servers().rowCount(), 1);
  EXPECT_EQ(Cell(0, 0), Url(port));
  EXPECT_EQ(Cell(0, 1), root);
  EXPECT_EQ(Cell(0, 2), QStringLiteral("Running"));
  EXPECT_TRUE(asked_.isEmpty());

  // The same URL in other letters: asked; No changes nothing, Yes the root.
  root = QStringLiteral("/elsewhere/");
  controller_->SetShowConfigDialog([&](TWebServerConfig& config) {
    config.SetServerUrl(Url(port, "/QOR"));
    config.SetRoot(root);
    config.SetStartServer(false);
    return true;
  });
  answer_ = false;
  controller_->AddServerWithDialog(QString());
  EXPECT_EQ(Cell(0, 1), QString::fromStdString(site_.Root()));
  answer_ = true;
  controller_->AddServerWithDialog(QString());
  EXPECT_EQ(Cell(0, 1), root);  // the server's row, though its caption differs in case
  EXPECT_EQ(controller_->Servers().rowCount(), 1);
  const QString question = QStringLiteral("Confirmation|Server %1 already exists. Update the root dir?|Yes").arg(Url(port, "/QOR"));
  EXPECT_EQ(asked_, (QStringList{question, question}));
  EXPECT_EQ(Messages(lines_), (QStringList{"Server added: " + Url(port), "Server running: " + Url(port),
                                           "Root dir updated: " + Url(port) + " (/elsewhere/)"}));
}

TEST_F(ControllerTest, RowsAreSortedAndFollowStartStopAndRemove) {
  const std::uint16_t port = loopback::FreePort();
  const QString root = QString::fromStdString(site_.Root());
  controller_->SetupServer(Url(port, "/b"), root, false);
  controller_->SetupServer(Url(port, "/A"), root, false);
  controller_->SetupServer(Url(port, "/c"), root, true);
  ASSERT_EQ(controller_->Servers().rowCount(), 3);
  EXPECT_EQ(Cell(0, 0), Url(port, "/A"));
  EXPECT_EQ(Cell(1, 0), Url(port, "/b"));
  EXPECT_EQ(Cell(2, 0), Url(port, "/c"));
  EXPECT_EQ(Cell(2, 2), QStringLiteral("Running"));
  EXPECT_EQ(Cell(0, 2), QStringLiteral("Stopped"));

  // Enabling rules.
  EXPECT_FALSE(controller_->CanRemove(QString()));
  EXPECT_FALSE(controller_->CanStart(QString()));
  EXPECT_FALSE(controller_->CanStop(QString()));
  EXPECT_TRUE(controller_->CanStart(Url(port, "/A")));
  EXPECT_FALSE(controller_->CanStop(Url(port, "/A")));
  EXPECT_FALSE(controller_->CanStart(Url(port, "/c")));
  EXPECT_TRUE(controller_->CanStop(Url(port, "/c")));
  EXPECT_TRUE(controller_->CanRemoveAll());

  controller_->StartServerItem(Url(port, "/A"));
  EXPECT_EQ(Cell(0, 2), QStringLiteral("Running"));
  EXPECT_EQ(test::FetchPumping(port, "GET", "/A/small.txt").Body, "small");
  controller_->StopServerItem(Url(port, "/c"));
  EXPECT_EQ(Cell(2, 2), QStringLiteral("Stopped"));

  answer_ = false;
  controller_->ConfirmRemoveServer(Url(port, "/b"));
  EXPECT_EQ(controller_->Servers().rowCount(), 3);
  answer_ = true;
  controller_->ConfirmRemoveServer(Url(port, "/b"));
  EXPECT_EQ(controller_->Servers().rowCount(), 2);
  EXPECT_FALSE(controller_->ServerManager().ContainsServer(Url(port, "/b").toStdString()));

  answer_ = false;
  controller_->RemoveAllServers();
  EXPECT_EQ(controller_->Servers().rowCount(), 2);
  answer_ = true;
  controller_->RemoveAllServers();
  EXPECT_EQ(controller_->Servers().rowCount(), 0);
  EXPECT_FALSE(controller_->CanRemoveAll());
  EXPECT_EQ(test::FetchPumping(port, "GET", "/A/small.txt").Status, 0);
  const QString removeB = QStringLiteral("Confirmation|Remove Server on BaseUrl %1?|Yes").arg(Url(port, "/b"));
  const QString removeAll = QStringLiteral("Confirmation|Remove all existing servers?|No");
  EXPECT_EQ(asked_, (QStringList{removeB, removeB, removeAll, removeAll}));
  const QStringList messages = Messages(lines_);
  EXPECT_TRUE(messages.contains("Server removed: " + Url(port, "/b")));
  EXPECT_EQ(messages.last(), QStringLiteral("All severs removed."));
}

TEST_F(ControllerTest, TheServerOperationMessage) {
  const std::uint16_t port = loopback::FreePort();
  const QByteArray url = Url(port).toUtf8();
  const QByteArray root = QByteArray::fromStdString(site_.Root());
  const QString readError = QStringLiteral("Message processing error: (EReadError) Stream read error");
  struct Case {
    const char* name;
    platform::WindowMessage message;
    std::int64_t result;
    QStringList messages;  // new memo lines
    int rows;
  };
  const Case cases[] = {
      {"other dwData", CopyData(Operation(0, 1, url, root), 131), 0, {}, 0},
      {"other message", {platform::WM_QUIT, 132, Operation(0, 1, url, root)}, 0, {}, 0},
      {"operation 1 does nothing", CopyData(Operation(1, 1, url, root)), 0, {}, 0},
      {"empty", CopyData(QByteArray()), 1, {readError}, 0},
      {"one byte", CopyData(QByteArray(1, '\0')), 1, {readError}, 0},
      {"count cut", CopyData(Operation(0, 1, url, root).left(4)), 1, {readError}, 0},
      {"url longer than sent", CopyData(Operation(0, 1, url, root, 4000)), 1, {readError}, 0},
      {"negative count", CopyData(Operation(0, 1, url, root, -2)), 1, {readError}, 0},
      {"root longer than sent", CopyData(Operation(0, 1, url, root, kTrueCount, 1 << 30)), 1, {readError}, 0},
      {"add and start", CopyData(Operation(0, 1, url, root) + "trailing bytes"), 0,
       {"Server added: " + Url(port), "Server running: " + Url(port)}, 1},
      {"same again", CopyData(Operation(0, 1, url, root)), 0, {}, 1},
      {"new root", CopyData(Operation(0, 0, url.toUpper(), "/tmp/")), 0,
       {"Root dir updated: " + Url(port) + " (/tmp/)"}, 1},
  };
  for (const Case& c : cases) {
    lines_.clear();
    EXPECT_EQ(controller_->WMCopyData(c.message), c.result) << c.name;
    EXPECT_EQ(Messages(lines_).join(u'|').toStdString(), c.messages.join(u'|').toStdString()) << c.name;
    EXPECT_EQ(controller_->Servers().rowCount(), c.rows) << c.name;
  }
  EXPECT_EQ(Cell(0, 1), QStringLiteral("/tmp/"));
  EXPECT_EQ(Cell(0, 2), QStringLiteral("Running"));

  // A server that cannot start: listed, stopped, result 1 with the error.
  lines_.clear();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const std::uint16_t busy = loopback::FreePort();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(busy);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::listen(fd, 1);
  EXPECT_EQ(controller_->WMCopyData(CopyData(Operation(0, 1, Url(busy).toUtf8(), root))), 1);
  ::close(fd);
  const QStringList messages = Messages(lines_);
  ASSERT_EQ(messages.size(), 2);
  EXPECT_EQ(messages[0], "Server added: " + Url(busy));
  EXPECT_TRUE(messages[1].startsWith(QStringLiteral("Message processing error: ("))) << messages[1].toStdString();
  EXPECT_EQ(controller_->Servers().rowCount(), 2);
  EXPECT_FALSE(controller_->ServerManager().ServerIsRunning(Url(busy).toStdString()));
}

// A URL whose port no socket can have, by the message or by the dialog: the
// start fails with the port named, nothing listens, the row says Stopped.
TEST_F(ControllerTest, APortThatCannotBeListenedOnIsNoStart) {
  const QByteArray root = QByteArray::fromStdString(site_.Root());
  for (const QString& port : {QStringLiteral("65536"), QStringLiteral("99999"), QStringLiteral("2001abc")}) {
    for (const bool byMessage : {true, false}) {
      SCOPED_TRACE((port + (byMessage ? " by message" : " by dialog")).toStdString());
      const QString url = QStringLiteral("http://+:%1/qor").arg(port);
      const QString says =
          QStringLiteral("The URL %1 names the port \"%2\", which is not a port number from 1 to 65535.").arg(url, port);
      const std::set<int> before = testutil::ListeningPorts();
      lines_.clear();
      if (byMessage) {
        EXPECT_EQ(controller_->WMCopyData(CopyData(Operation(0, 1, url.toUtf8(), root))), 1);
        EXPECT_EQ(Messages(lines_), (QStringList{"Server added: " + url,
                                                 "Message processing error: (EHttpSysServerException) " + says}));
      } else {
        controller_->SetShowConfigDialog([&](TWebServerConfig& config) {
          config.SetServerUrl(url);
          config.SetRoot(QString::fromUtf8(root));
          return true;
        });
        try {
          controller_->AddServerWithDialog(QString());
          ADD_FAILURE() << "the start did not fail";
        } catch (const platform::Exception& e) {
          EXPECT_EQ(QString::fromStdString(e.Message()), says);
        }
        EXPECT_EQ(Messages(lines_), QStringList{"Server added: " + url});
      }
      EXPECT_EQ(testutil::ListeningPorts(), before) << "something listens after the failed start";
      ASSERT_EQ(controller_->Servers().rowCount(), 1);
      EXPECT_EQ(Cell(0, 0), url);
      EXPECT_EQ(Cell(0, 2), QStringLiteral("Stopped"));
      EXPECT_FALSE(controller_->CanStop(url));
      controller_->ConfirmRemoveServer(url);
      ASSERT_EQ(controller_->Servers().rowCount(), 0);
    }
  }
}

TEST_F(ControllerTest, RequestsAreAnsweredWithoutWaitingForTheWindowAndTheirLinesFollow) {
  const std::uint16_t port = loopback::FreePort();
  controller_->SetupServer(Url(port), QString::fromStdString(site_.Root()), true);
  lines_.clear();
  // This thread is the window's and takes no events meanwhile.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Fetch(port, "GET", "/qor/small.txt?" + std::to_string(i)).Status, 200);
  EXPECT_TRUE(lines_.isEmpty());
  ASSERT_TRUE(PumpUntil([&] { return lines_.size() == 5; }));
  QStringList expected;
  for (int i = 0; i < 5; ++i) expected << "200 GET " + Url(port) + "/small.txt?" + QString::number(i);
  EXPECT_EQ(Messages(lines_), expected);
}

// With the log's queue full and the window's thread not taking it, a request
// waits for room; stopping the server or closing the window then does not
// wait for that request, which is answered. The log keeps the newest lines.
TEST_F(ControllerTest, AFullLogDoesNotHoldUpAStopOrTheEnd) {
  constexpr int kQueued = 3;
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "closing the window" : "stopping the server");
    lines_.clear();
    controller_ = std::make_unique<TWebServerController>([this](const QStringList& lines) { lines_ << lines; },
                                                         nullptr, kQueued);
    const std::uint16_t port = loopback::FreePort();
    controller_->SetupServer(Url(port), QString::fromStdString(site_.Root()), true);
    lines_.clear();
    const std::shared_ptr<TUiLineSink> sink = controller_->LogSink();
    auto fetched = std::async(std::launch::async, [&] {
      std::vector<int> statuses;
      for (int i = 0; i <= kQueued; ++i) statuses.push_back(Fetch(port, "GET", "/qor/small.txt?" + std::to_string(i)).Status);
      return statuses;
    });
    EXPECT_EQ(fetched.wait_for(std::chrono::milliseconds(700)), std::future_status::timeout)
        << "the last request did not wait for room";
    EXPECT_EQ(sink->Waiting(), static_cast<std::size_t>(kQueued));
    QElapsedTimer timer;
    timer.start();
    if (close)
      controller_.reset();
    else
      controller_->StopServerItem(Url(port));
    EXPECT_LT(timer.elapsed(), 5000);  // not the pool's 20 s
    ASSERT_EQ(fetched.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(fetched.get(), std::vector<int>(kQueued + 1, 200));
    // The line that found the queue full took the oldest one's place.
    EXPECT_EQ(sink->Dropped(), 1u);
    QStringList expected;
    for (int i = 1; i <= kQueued; ++i) expected << "200 GET " + Url(port) + "/small.txt?" + QString::number(i);
    if (!close) expected << "Server stopped: " + Url(port);
    EXPECT_EQ(Messages(lines_), expected);
  }
}

TEST(UiLineSinkTest, LinesOfManyThreadsArriveInOrderAndCompleteWithoutTheirSendersWaiting) {
  EnsureApp();
  QObject context;
  QStringList shown;
  std::vector<QStringList> batches;
  auto sink = std::make_shared<TUiLineSink>(&context, [&](const QStringList& lines) {
    shown << lines;
    batches.push_back(lines);
  });
  // Every sender returns while this thread takes no events.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) sink->Send(QStringLiteral("%1:%2").arg(t).arg(i));
    });
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(shown.isEmpty());
  EXPECT_EQ(sink->Waiting(), 100u);
  // Shown in one step.
  QCoreApplication::processEvents();
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(shown.size(), 100);
  for (int t = 0; t < 4; ++t) {
    int last = -1;
    for (const QString& line : shown)
      if (line.startsWith(QString::number(t) + ":")) {
        const int i = line.section(u':', 1).toInt();
        EXPECT_EQ(i, last + 1);
        last = i;
      }
    EXPECT_EQ(last, 24);
  }
  // After Close nothing waits and nothing more is shown.
  sink->Close();
  std::thread([&] { sink->Send(QStringLiteral("dropped")); }).join();
  sink->Send(QStringLiteral("dropped too"));
  QCoreApplication::processEvents();
  EXPECT_EQ(shown.size(), 100);
}

// A stalled window: senders wait at the bound (of lines, and of characters)
// and the queue does not grow; once the window takes lines every line comes,
// in order. While a release is alive the senders go on and the oldest lines
// make room.
TEST(UiLineSinkTest, AStalledWindowMakesSendersWaitAtTheBoundAndAReleaseLetsThemOn) {
  EnsureApp();
  struct Case {
    const char* name;
    std::size_t maxLines;
    std::size_t maxChars;
    int lineLength;
    std::size_t held;  // lines the queue takes before senders wait
  } cases[] = {
      {"lines", 10, 1000000, 4, 10},
      {"characters", 1000, 100, 20, 5},
      {"a line longer than the bound goes alone", 1000, 10, 20, 1},
  };
  constexpr int kThreads = 3, kPerThread = 12;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QObject context;
    QStringList shown;
    auto sink = std::make_shared<TUiLineSink>(
        &context, [&](const QStringList& lines) { shown << lines; }, c.maxLines, c.maxChars);
    auto line = [&](int t, int i) { return QStringLiteral("%1:%2:").arg(t).arg(i, 2, 10, QLatin1Char('0')).leftJustified(c.lineLength, u'x'); };
    std::atomic<int> sent{0};
    auto send = [&](int t) {
      for (int i = 0; i < kPerThread; ++i) {
        sink->Send(line(t, i));
        ++sent;
      }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(send, t);
    QElapsedTimer timer;
    timer.start();
    while (sink->Waiting() < c.held && timer.elapsed() < 5000) QThread::msleep(5);
    QThread::msleep(200);
    EXPECT_EQ(sink->Waiting(), c.held);
    EXPECT_EQ(sent.load(), static_cast<int>(c.held));
    // Taking the lines lets the senders on; every line comes.
    ASSERT_TRUE(PumpUntil([&] { return shown.size() == kThreads * kPerThread; }));
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(sink->Dropped(), 0u);
    for (int t = 0; t < kThreads; ++t) {
      QStringList own;
      for (const QString& l : shown)
        if (l.startsWith(QString::number(t) + ":")) own << l;
      QStringList expected;
      for (int i = 0; i < kPerThread; ++i) expected << line(t, i);
      EXPECT_EQ(own, expected) << t;
    }

    // Full again, with a sender waiting; a release lets it and later ones on
    // without the window, the queue keeping the newest lines.
    shown.clear();
    sent = 0;
    std::thread waiting([&] { send(0); });
    timer.restart();
    while (sink->Waiting() < c.held && timer.elapsed() < 5000) QThread::msleep(5);
    QThread::msleep(100);
    EXPECT_EQ(sent.load(), static_cast<int>(c.held));
    {
      TUiLineSink::TRelease release(sink);
      waiting.join();
      std::thread([&] { send(1); }).join();
      EXPECT_EQ(sink->Waiting(), c.held);
    }
    EXPECT_EQ(sink->Dropped(), 2 * kPerThread - c.held);
    QCoreApplication::processEvents();
    QStringList newest;
    for (int i = kPerThread - static_cast<int>(c.held); i < kPerThread; ++i) newest << line(1, i);
    EXPECT_EQ(shown, newest);
    sink->Close();
  }
}

TEST(UiLineSinkTest, LinesSentWhileABatchIsAppendedFollowWithoutAWakeAndNoneIsStranded) {
  EnsureApp();
  QObject context;
  std::vector<QStringList> batches;
  std::shared_ptr<TUiLineSink> sink;
  constexpr int kLines = 10;
  // Every append has another thread send the next line meanwhile.
  sink = std::make_shared<TUiLineSink>(&context, [&](const QStringList& lines) {
    batches.push_back(lines);
    const int next = static_cast<int>(batches.size());
    if (next < kLines) std::thread([&, next] { sink->Send(QString::number(next)); }).join();
  });
  std::thread([&] { sink->Send(QStringLiteral("0")); }).join();
  QCoreApplication::processEvents();
  // Taken by further rounds of the one flush, not each by a flush of its own.
  EXPECT_GE(batches.size(), 2u);
  // The rounds are bounded, and what came after the last one is flushed anew.
  ASSERT_TRUE(PumpUntil([&] { return batches.size() == kLines; }));
  QStringList shown;
  for (const QStringList& batch : batches) shown << batch;
  QStringList expected;
  for (int i = 0; i < kLines; ++i) expected << QString::number(i);
  EXPECT_EQ(shown, expected);
  sink->Close();
}

TEST(UiLineSinkTest, MessagesBecomeLogLinesStampedWhenSentAndKeepTheirPlaceAmongTexts) {
  EnsureApp();
  QObject context;
  QStringList shown;
  auto sink = std::make_shared<TUiLineSink>(&context, [&](const QStringList& lines) { shown << lines; });
  const std::string longMessage(300, 'x');
  const QDateTime before = QDateTime::currentDateTime();
  std::thread([&] {
    sink->SendMessage("GET /caf\xC3\xA9");
    sink->Send(QStringLiteral("plain"));
    sink->SendMessage(longMessage);
  }).join();
  const QDateTime after = QDateTime::currentDateTime();
  QThread::msleep(30);
  const QDateTime flushed = QDateTime::currentDateTime();
  QCoreApplication::processEvents();
  ASSERT_EQ(shown.size(), 3);
  EXPECT_EQ(shown[0].mid(23), QStringLiteral(" [INFO] GET /caf\u00E9"));
  EXPECT_EQ(shown[1], QStringLiteral("plain"));
  EXPECT_EQ(shown[2].mid(23), QStringLiteral(" [INFO] ") + QString::fromStdString(longMessage));
  for (int i : {0, 2}) {
    const QDateTime stamp = QDateTime::fromString(shown[i].left(23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    ASSERT_TRUE(stamp.isValid()) << shown[i].toStdString();
    EXPECT_LE(before.addMSecs(-1), stamp);
    EXPECT_LE(stamp, after) << "the time of the send, not of the showing";
    EXPECT_LT(stamp, flushed);
  }
  sink->Close();
}

}  // namespace
}  // namespace webserver
