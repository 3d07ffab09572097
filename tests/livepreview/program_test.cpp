// QorPravikVcl as a program: starts hidden offscreen, takes an editor-content
// message (also a malformed one) and ends cleanly on message 18.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "livepreview/pk_controller.h"
#include "livepreview/pk_main.h"
#include "platform/process.h"
#include "platform/window_messages.h"
#include "sandbox.h"
#include "tests/common/pump_until.h"

namespace qor::pk {
namespace {

TEST(QorPravikVclProgram, StartsTakesMessagesAndEndsOnMessage18) {
  testing::Sandbox box;
  box.WriteRegistry();
  qputenv("QT_QPA_PLATFORM", "offscreen");
  platform::SpawnRequest request;
  request.Arguments = {QStringLiteral(QOR_BIN_DIR "/QorPravikVcl"), QStringLiteral("-projectfile"),
                       box.Path(QStringLiteral("none.dpr")), QStringLiteral("-unit"), QStringLiteral("Unit1"),
                       QStringLiteral("-noexecute")};
  pid_t pid = 0;
  ASSERT_EQ(platform::SpawnProcess(request, pid), 0);
  struct Reap {
    pid_t pid;
    bool done = false;
    ~Reap() {
      if (done) return;
      kill(pid, SIGKILL);
      int code = 0;
      platform::PollChild(pid, true, code);
    }
  } reap{pid};

  // The form's window class appears once the program runs.
  std::optional<platform::WindowHandle> window;
  ASSERT_TRUE(testutil::WaitUntil([&] { return (window = platform::FindWindow(QorPkMainWindowClass)).has_value(); }))
      << "no window of class TfrmQorPkMain";
  int code = -1;
  ASSERT_EQ(platform::PollChild(pid, false, code), platform::ChildState::Running);

  // Editor contents, good and malformed: answered with 0, the program lives on.
  EXPECT_EQ(platform::SendMessage(*window, {platform::WM_COPYDATA, CopyDataEditorContent,
                                            R"({"/p/a.dfm":["1/1/2024 0:00:00","A"]})"},
                                  testutil::kProgressMs),
            0);
  EXPECT_EQ(platform::SendMessage(*window, {platform::WM_COPYDATA, CopyDataEditorContent, "{\"/p\": [1,"}, testutil::kProgressMs), 0);
  EXPECT_EQ(platform::SendMessage(*window, {platform::WM_COPYDATA, CopyDataEditorContent, QByteArray()}, testutil::kProgressMs), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(platform::PollChild(pid, false, code), platform::ChildState::Running);

  // Message 18 ends it with exit code 0.
  EXPECT_EQ(platform::SendMessage(*window, {platform::WM_QUIT, 0, QByteArray()}, testutil::kProgressMs), 0);
  platform::ChildState state = platform::ChildState::Running;
  testutil::WaitUntil([&] { return (state = platform::PollChild(pid, false, code)) != platform::ChildState::Running; });
  ASSERT_EQ(state, platform::ChildState::Ended);
  reap.done = true;
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(platform::FindWindow(QorPkMainWindowClass).has_value()) << "the window class is given up";
}

}  // namespace
}  // namespace qor::pk
