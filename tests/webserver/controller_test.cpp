// The work behind the main window, without a window: the server list and
// its rows, the add dialog's steps, the server-operation message, the memo
// lines and the hand-over of request lines to the user-interface thread.
#include "webserver/controller.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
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

// Every line of a memo, as shown.
QStringList MemoLines(const TLogView& memo) {
  QStringList lines;
  for (qsizetype i = 0; i < memo.LineCount(); ++i) lines << memo.Line(i);
  return lines;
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
  struct Rule {
    int row;
    bool remove, start, stop;
  };
  for (const Rule& rule : {Rule{-1, false, false, false}, Rule{0, true, true, false}, Rule{2, true, false, true}}) {
    SCOPED_TRACE(rule.row);
    const TWebServerController::TActionsEnabled enabled = controller_->ActionsEnabled(rule.row);
    EXPECT_EQ(enabled.Remove, rule.remove);
    EXPECT_EQ(enabled.Start, rule.start);
    EXPECT_EQ(enabled.Stop, rule.stop);
    EXPECT_TRUE(enabled.RemoveAll);
  }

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
  EXPECT_FALSE(controller_->ActionsEnabled(-1).RemoveAll);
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

// Whether this process may listen on the port on every interface now (it is
// free, and the user may have it).
bool CanListenOn(int port) {
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // As the service binds: connections of an earlier run may linger.
  int one = 1;
  ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool free = ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(probe);
  return free;
}

// Every spelling of a port, by the message and by the dialog. A port that no
// socket can have fails the start with the port named and nothing listens:
// an empty or zero port is not taken for the scheme's default. Any other
// serves on the port it names, or on the default where it names none.
TEST_F(ControllerTest, APortIsServedAsWrittenOrNotAtAll) {
  struct Case {
    const char* text;  // after the host's colon; null: no colon
    int port;          // where it serves; 0: refused
  };
  const Case cases[] = {
      {nullptr, 80}, {"80", 80}, {"1", 1}, {"065535", 65535}, {"65535", 65535},
      {"", 0},       {"0", 0},   {"00000", 0}, {"65536", 0},    {"99999", 0},
      {"2001abc", 0}, {"-1", 0}, {"+80", 0},  {" 80", 0},      {"80 ", 0},
      {"%38%30", 0},
  };
  const QByteArray root = QByteArray::fromStdString(site_.Root());
  int served = 0;
  for (const Case& c : cases) {
    for (const bool byMessage : {true, false}) {
      const QString url = c.text ? QStringLiteral("http://+:%1/qor").arg(QString::fromUtf8(c.text))
                                 : QStringLiteral("http://+/qor");
      SCOPED_TRACE((url + (byMessage ? " by message" : " by dialog")).toStdString());
      if (c.port != 0 && !CanListenOn(c.port)) continue;  // taken, or not this user's to have
      const QString says = QStringLiteral("The URL %1 names the port \"%2\", which is not a port number from 1 to 65535.")
                               .arg(url, QString::fromUtf8(c.text ? c.text : ""));
      const std::set<int> before = testutil::ListeningPorts();
      lines_.clear();
      QString error;
      if (byMessage) {
        EXPECT_EQ(controller_->WMCopyData(CopyData(Operation(0, 1, url.toUtf8(), root))), c.port ? 0 : 1);
      } else {
        controller_->SetShowConfigDialog([&](TWebServerConfig& config) {
          config.SetServerUrl(url);
          config.SetRoot(QString::fromUtf8(root));
          return true;
        });
        try {
          controller_->AddServerWithDialog(QString());
        } catch (const platform::Exception& e) {
          error = QString::fromStdString(e.Message());
        }
      }
      ASSERT_EQ(controller_->Servers().rowCount(), 1);
      EXPECT_EQ(Cell(0, 0), url);
      if (c.port == 0) {
        if (!byMessage) {
          EXPECT_EQ(error, says);
        }
        QStringList expected{"Server added: " + url};
        if (byMessage) expected << "Message processing error: (EHttpSysServerException) " + says;
        EXPECT_EQ(Messages(lines_), expected);
        EXPECT_EQ(testutil::ListeningPorts(), before) << "something listens after the failed start";
        EXPECT_EQ(Cell(0, 2), QStringLiteral("Stopped"));
        EXPECT_FALSE(controller_->ActionsEnabled(0).Stop);
      } else {
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_EQ(Messages(lines_), (QStringList{"Server added: " + url, "Server running: " + url}));
        std::set<int> now = testutil::ListeningPorts();
        EXPECT_TRUE(now.count(c.port)) << "not listening on " << c.port;
        for (int port : before) now.erase(port);
        EXPECT_EQ(now, std::set<int>{c.port}) << "listening on another port";
        EXPECT_EQ(Fetch(static_cast<std::uint16_t>(c.port), "GET", "/qor/small.txt").Body, "small");
        EXPECT_EQ(Cell(0, 2), QStringLiteral("Running"));
        ++served;
      }
      controller_->ConfirmRemoveServer(url);
      ASSERT_EQ(controller_->Servers().rowCount(), 0);
    }
  }
  // 65535 is usually free; where nothing could be tried the test says so.
  if (served == 0) GTEST_SKIP() << "no accepted port was free to listen on";
}

// A folder path of Length bytes whose names have at most Name bytes.
QString LongPath(int Length, int Name = 255) {
  return (u'/' + QString(Name, u'd')).repeated(Length / (Name + 1) + 1).left(Length);
}

// A root folder that no path can be, or a URL far longer than any request,
// sent by message or given in the dialog, for a new server or for one
// listed: a short error at once, and nothing is kept or shown of it.
// Texts just within the bounds are taken.
TEST_F(ControllerTest, ARootOrURLBeyondWhatAPathOrRequestCanBeIsRefusedAtOnce) {
  const QString url = Url(loopback::FreePort());
  const QString root = QString::fromStdString(site_.Root());
  const QString huge = LongPath(15 << 20);
  struct Case {
    const char* name;
    QString url;
    QString root;
    const char* says;  // the start of the error; null: taken
  };
  const Case cases[] = {
      {"a root of 15 MB", url, huge, "The root folder \"/ddd"},
      {"a root of PATH_MAX bytes", url, LongPath(4096), "The root folder \"/ddd"},
      {"a root with a name of 256 bytes", url, "/tmp/" + QString(256, u'n') + "/", "The root folder \"/tmp/nnn"},
      {"a root of 4095 characters in 12286 bytes", url, "/" + QString(4095, QChar(0x4E2D)), "The root folder \"/\u4E2D"},
      {"a URL of 15 MB", "http://+:2001/" + huge, root, "The URL \"http://+:2001//ddd"},
      {"a URL of 8 KiB and one byte", "http://+:2001/" + QString(8193 - 14, u'u'), root, "The URL \"http://+:2001/uuu"},
      {"a root of 4095 bytes", url, LongPath(4095), nullptr},
      {"a root with a name of 255 bytes", url, "/tmp/" + QString(255, u'n') + "/", nullptr},
      {"a URL of 8 KiB", "http://+:2001/" + QString(8192 - 14, u'u'), root, nullptr},
  };
  for (const Case& c : cases) {
    for (const bool listed : {false, true}) {
      for (const bool byMessage : {true, false}) {
        SCOPED_TRACE(std::string(c.name) + (listed ? ", listed" : ", new") + (byMessage ? ", by message" : ", by dialog"));
        const QString old = QStringLiteral("/srv/old/");
        if (listed) {
          if (c.url != url) continue;  // a URL too long is never listed
          if (c.root.size() > (1 << 20)) continue;  // the shorter roots show it, sooner
          controller_->SetupServer(url, old, false);
        }
        lines_.clear();
        QString error;
        QElapsedTimer timer;
        timer.start();
        if (byMessage) {
          const std::int64_t result = controller_->WMCopyData(CopyData(Operation(0, 0, c.url.toUtf8(), c.root.toUtf8())));
          EXPECT_EQ(result, c.says ? 1 : 0);
        } else {
          controller_->SetShowConfigDialog([&](TWebServerConfig& config) {
            config.SetServerUrl(c.url);
            config.SetRoot(c.root);
            config.SetStartServer(false);
            return true;
          });
          try {
            controller_->AddServerWithDialog(QString());
          } catch (const platform::Exception& e) {
            error = QString::fromStdString(e.Message());
          }
        }
        EXPECT_LT(timer.elapsed(), 30000);
        if (c.says) {
          if (byMessage) {
            ASSERT_EQ(lines_.size(), 1);
            const QString prefix = QStringLiteral("Message processing error: (EServerException) ");
            const QString line = Messages(lines_).value(0);
            EXPECT_TRUE(line.startsWith(prefix)) << line.left(200).toStdString();
            error = line.mid(prefix.size());
          }
          EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.says))) << error.left(200).toStdString();
          EXPECT_LT(error.size(), 200) << "the whole text is in the message";
          EXPECT_FALSE(error.contains(QChar(QChar::ReplacementCharacter))) << "cut inside a character";
          EXPECT_TRUE(error.contains(QStringLiteral(" bytes"))) << error.toStdString();
          EXPECT_EQ(controller_->Servers().rowCount(), listed ? 1 : 0);
          if (listed) {
            EXPECT_EQ(Cell(0, 1), old);
          }
        } else {
          EXPECT_TRUE(error.isEmpty()) << error.toStdString();
          ASSERT_EQ(controller_->Servers().rowCount(), 1);
          EXPECT_EQ(Cell(0, 0), listed ? url : c.url);
          EXPECT_EQ(Cell(0, 1), c.root);
          EXPECT_EQ(Messages(lines_).value(0),
                    listed ? "Root dir updated: " + url + " (" + c.root + ")" : "Server added: " + c.url);
        }
        if (controller_->Servers().rowCount() > 0) controller_->ConfirmRemoveServer(Cell(0, 0));
        ASSERT_EQ(controller_->Servers().rowCount(), 0);
      }
    }
  }
}

// A root folder or base URL holding a NUL, sent by message: refused with
// the text before it named, neither listed nor serving what the text before
// the NUL names; a listed server keeps its root and serves it.
TEST_F(ControllerTest, ATextHoldingANulIsRefused) {
  const std::uint16_t port = loopback::FreePort();
  const QByteArray url = Url(port).toUtf8();
  Site other;
  other.Write("small.txt", "other");
  const QByteArray root = QByteArray::fromStdString(site_.Root());
  const QByteArray otherRoot = QByteArray::fromStdString(other.Root());
  const QString says = QStringLiteral("Message processing error: (EServerException) ");
  struct Case {
    const char* name;
    QByteArray url;
    QByteArray root;
    QString error;
  };
  const Case cases[] = {
      {"a root", url, otherRoot + QByteArray("\0/x", 3),
       says + "The root folder holds a NUL character after \"" + otherRoot + "\"; a folder path cannot hold one."},
      {"a root beginning with it", url, QByteArray("\0", 1) + root,
       says + "The root folder holds a NUL character after \"\"; a folder path cannot hold one."},
      {"a URL", url + QByteArray("\0/x", 3), otherRoot,
       says + "The URL holds a NUL character after \"" + url + "\"; a base URL cannot hold one."},
  };
  for (const bool listed : {false, true}) {
    if (listed) {
      ASSERT_EQ(controller_->WMCopyData(CopyData(Operation(0, 1, url, root))), 0);
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (listed ? ", listed" : ", new"));
      lines_.clear();
      EXPECT_EQ(controller_->WMCopyData(CopyData(Operation(0, 1, c.url, c.root))), 1);
      EXPECT_EQ(Messages(lines_), QStringList{c.error});
      EXPECT_EQ(controller_->Servers().rowCount(), listed ? 1 : 0);
      EXPECT_EQ(test::FetchPumping(port, "GET", "/qor/small.txt").Body, listed ? "small" : "");
      // Its log line, before the next case's.
      if (listed) {
        EXPECT_TRUE(PumpUntil([&] { return lines_.size() == 2; }));
      }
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

// With the window's thread taking no events, many more requests than the
// log's bound are answered, found or not, each without waiting for it;
// stopping the server or closing the window then waits for nothing either.
// Once the window takes the lines, its memo shows the newest of them, as
// many as its bound.
TEST_F(ControllerTest, AStalledWindowHoldsUpNoRequestAndItsMemoShowsTheNewestLines) {
  constexpr int kBound = 20, kRequests = 10 * kBound;
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "closing the window" : "stopping the server");
    TLogView memo;
    SetUpLogMemo(&memo, kBound);
    controller_ = std::make_unique<TWebServerController>(
        [&memo](const QStringList& lines) { AppendLogLines(&memo, lines); }, nullptr, kBound);
    controller_->LogSink()->SetDropShown([&memo] { DropLogLines(&memo); });
    const std::uint16_t port = loopback::FreePort();
    controller_->SetupServer(Url(port), QString::fromStdString(site_.Root()), true);
    const std::shared_ptr<TUiLineSink> sink = controller_->LogSink();
    auto path = [](int i) { return QStringLiteral("/%1?%2").arg(i % 5 == 0 ? "missing" : "small.txt").arg(i); };
    auto fetched = std::async(std::launch::async, [&] {
      std::vector<int> statuses;
      for (int i = 0; i < kRequests; ++i) statuses.push_back(Fetch(port, "GET", "/qor" + path(i).toStdString()).Status);
      return statuses;
    });
    // Generous: a request that waited for the window would never end.
    ASSERT_EQ(fetched.wait_for(std::chrono::seconds(120)), std::future_status::ready)
        << "the requests waited for the window";
    const std::vector<int> statuses = fetched.get();
    for (int i = 0; i < kRequests; ++i) EXPECT_EQ(statuses[i], i % 5 == 0 ? 404 : 200) << i;
    EXPECT_EQ(sink->Waiting(), static_cast<std::size_t>(kBound));
    EXPECT_EQ(sink->Dropped(), static_cast<std::size_t>(kRequests - kBound));
    QStringList expected;
    for (int i = kRequests - kBound; i < kRequests; ++i)
      expected << QStringLiteral("%1 GET %2%3").arg(i % 5 == 0 ? 404 : 200).arg(Url(port), path(i));
    if (close) {
      controller_.reset();  // takes what is queued, then closes the log
    } else {
      controller_->StopServerItem(Url(port));
      expected.removeFirst();
      expected << "Server stopped: " + Url(port);
    }
    EXPECT_EQ(Messages(MemoLines(memo)), expected);
    controller_.reset();
  }
}

// The window's thread held inside an append of one of its own lines (a slow
// widget): requests are answered meanwhile, their lines queued without
// waiting for it, and they follow in order once it returns.
TEST_F(ControllerTest, RequestsAreAnsweredWhileTheWindowIsInsideAnAppend) {
  constexpr int kRequests = 20;
  const std::uint16_t port = loopback::FreePort();
  std::atomic<int> answered{0};
  std::vector<int> statuses(kRequests);
  std::thread requests;
  int answeredWhileHeld = 0;
  controller_ = std::make_unique<TWebServerController>([&](const QStringList& lines) {
    lines_ << lines;
    if (requests.joinable() || !lines.last().contains(QStringLiteral("Server running"))) return;
    requests = std::thread([&] {
      for (int i = 0; i < kRequests; ++i) {
        statuses[i] = Fetch(port, "GET", "/qor/small.txt?" + std::to_string(i)).Status;
        ++answered;
      }
    });
    // Held until the requests are answered, or for far longer than they take.
    QElapsedTimer held;
    held.start();
    while (answered < kRequests && held.elapsed() < 30000) QThread::msleep(2);
    answeredWhileHeld = answered;
  });
  controller_->SetupServer(Url(port), QString::fromStdString(site_.Root()), true);
  requests.join();
  EXPECT_EQ(answeredWhileHeld, kRequests) << "requests waited for the window's append";
  EXPECT_EQ(statuses, std::vector<int>(kRequests, 200));
  ASSERT_TRUE(PumpUntil([&] { return lines_.size() == 2 + kRequests; }));
  QStringList expected{"Server added: " + Url(port), "Server running: " + Url(port)};
  for (int i = 0; i < kRequests; ++i) expected << "200 GET " + Url(port) + "/small.txt?" + QString::number(i);
  EXPECT_EQ(Messages(lines_), expected);
}

// Ends the test program with a message when it is not let go within the
// bound: a thread that deadlocked on itself cannot be brought back.
class DeadlockWatch {
 public:
  DeadlockWatch(const char* what, std::chrono::seconds bound)
      : thread_([this, what, bound] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!released_.wait_for(lock, bound, [this] { return done_; })) {
            std::fprintf(stderr, "deadlock: %s\n", what);
            std::abort();
          }
        }) {}
  ~DeadlockWatch() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    released_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool done_ = false;
  std::thread thread_;
};

// An append that logs, on the window's thread (through the manager's
// logger, as a failure report would): its line shows at once after the
// lines being appended, and a request thread's line queued meanwhile keeps
// its place.
TEST_F(ControllerTest, AnAppendThatLogsShowsItsLineAfterTheOneAppended) {
  std::thread other;
  controller_ = std::make_unique<TWebServerController>([&](const QStringList& lines) {
    lines_ << lines;
    if (lines.last().endsWith(QStringLiteral("] outer"))) {
      other = std::thread([&] { controller_->Log(QStringLiteral("from a request thread")); });
      other.join();
      controller_->Log(QStringLiteral("from within the append"));
    }
  });
  DeadlockWatch watch("a line logged from within an append", std::chrono::seconds(60));
  controller_->Log(QStringLiteral("outer"));
  EXPECT_EQ(Messages(lines_), (QStringList{"outer", "from a request thread", "from within the append"}));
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

// A stalled window: senders never wait, however many lines come, and the
// queue keeps no more than the bounds. Once the window takes the lines, the
// memo shows exactly what a memo of the same bounds shows that got every
// line at once: the lines that made room are the ones it would drop anyway
// (by lines, by characters, with line breaks and wide characters, and past
// what the memo held before the stall).
TEST(UiLineSinkTest, AStalledWindowHoldsUpNoSenderAndTheMemoShowsWhatItWould) {
  EnsureApp();
  struct Case {
    const char* name;
    int maxLines;
    qsizetype maxChars;
    std::function<QString(int)> line;
    bool messages;  // sent as log messages, stamped when shown
  } cases[] = {
      {"lines", 10, 1000000, [](int i) { return QStringLiteral("line %1").arg(i); }, false},
      {"characters", 1000, 100, [](int i) { return QStringLiteral("%1:").arg(i).leftJustified(7 + i % 13, u'x'); }, false},
      {"line breaks", 1000, 40, [](int i) { return QStringLiteral("%1\r\nnext\nlast").arg(i); }, false},
      {"lines longer than the bound", 1000, 10, [](int i) { return QStringLiteral("%1:").arg(i).leftJustified(20, u'x'); }, false},
      {"wide characters", 1000, 60, [](int i) { return QStringLiteral("%1:\u00e9\u4e2d\U0001F600").arg(i); }, false},
      {"messages", 7, 1000000, [](int i) { return QStringLiteral("GET /%1").arg(i); }, true},
      {"messages by characters", 1000, 200, [](int i) { return QStringLiteral("GET /\u00e9/%1").arg(i); }, true},
  };
  constexpr int kBefore = 5, kLines = 2000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QObject context;
    TLogView memo;
    SetUpLogMemo(&memo, c.maxLines, c.maxChars);
    auto sink = std::make_shared<TUiLineSink>(
        &context, [&](const QStringList& lines) { AppendLogLines(&memo, lines); }, c.maxLines, c.maxChars);
    sink->SetDropShown([&] { DropLogLines(&memo); });
    auto send = [&](int i) {
      if (c.messages)
        sink->SendMessage(c.line(i).toStdString());
      else
        sink->Send(c.line(i));
    };
    // Some lines shown before the stall.
    std::thread([&] {
      for (int i = 0; i < kBefore; ++i) send(i);
    }).join();
    ASSERT_TRUE(PumpUntil([&] { return sink->Waiting() == 0; }));
    const std::size_t droppedBefore = sink->Dropped();
    // The window takes no events meanwhile: if a sender waited for it, the
    // sending would not end.
    std::atomic<int> sent{kBefore};
    std::thread sender([&] {
      for (int i = kBefore; i < kLines; ++i) {
        send(i);
        ++sent;
      }
    });
    QElapsedTimer timer;
    timer.start();
    while (sent < kLines && timer.elapsed() < 120000) QThread::msleep(5);
    EXPECT_EQ(sent.load(), kLines) << "a sender waited for the window";
    if (sent < kLines) PumpUntil([&] { return sent == kLines; }, 120000);  // lets it end
    sender.join();
    EXPECT_LE(sink->Waiting(), static_cast<std::size_t>(c.maxLines));
    EXPECT_EQ(sink->Waiting() + sink->Dropped() - droppedBefore, static_cast<std::size_t>(kLines - kBefore));
    EXPECT_GT(sink->Dropped(), droppedBefore);
    ASSERT_TRUE(PumpUntil([&] { return sink->Waiting() == 0; }));
    // The oracle: a memo of the same bounds given every line. Stamps differ
    // from one memo to the other; the rest of each line must not.
    TLogView whole;
    SetUpLogMemo(&whole, c.maxLines, c.maxChars);
    QStringList all;
    for (int i = 0; i < kLines; ++i) all << (c.messages ? FormatLogLine(QDateTime::currentDateTime(), c.line(i)) : c.line(i));
    AppendLogLines(&whole, all);
    auto unstamped = [&](QStringList lines) {
      if (c.messages)
        for (QString& line : lines) line = line.mid(23);
      return lines;
    };
    EXPECT_EQ(unstamped(MemoLines(memo)), unstamped(MemoLines(whole)));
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
