// A fresh setup as a new user has it: no registry file, no address set, the
// desktop's default browser Chromium. QorPravikVcl builds the bundled
// example and opens its page there; Chromium (headless, started by the
// preview through the command its desktop entry names) shows the form, not
// a page of its own.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "harness.h"
#include "tests/common/files.h"
#include "tests/compiler/scoped_env.h"

namespace browsertest {
namespace {

using qor::web::test::ScopedEnv;
using testutil::ReadAll;
using testutil::WriteAll;

TEST(FreshSetupInBrowser, ThePreviewOpensItsPageWithNoAddressSet) {
  const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
  ASSERT_FALSE(chromium.isEmpty()) << "chromium is not installed (scripts/setup installs it)";
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const auto path = [&root](const char* ARel) { return root.path() + u'/' + QString::fromUtf8(ARel); };
  for (const char* d : {"run", "home", "tmp", "config", "data/applications", "dirs", "profile"}) {
    QDir().mkpath(path(d));
  }
  QFile::setPermissions(path("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QString project = path("project");
  testutil::CopyTree(QStringLiteral(QOR_FIXTURES_DIR "/livepreview/Project1"), project);
  // The framework's units through the project: no tool option is set.
  const QString dproj = project + QStringLiteral("/Project1.dproj");
  QByteArray options = ReadAll(dproj);
  options.replace("<QorWebOutputPath>",
                  "<QorWebSourcePaths>" QOR_FIXTURES_DIR "/rtl</QorWebSourcePaths><QorWebOutputPath>");
  WriteAll(dproj, options);

  // Chromium as the desktop's default browser, by a desktop entry whose
  // program runs it headless and keeps what it shows and what it was given.
  const QString program = path("chromium-headless");
  WriteAll(program, ("#!/bin/sh\n"
                     "printf '%s\\n' \"$@\" > '" + path("args") + "'\n"
                     "timeout 120 '" + chromium + "' --headless --no-sandbox --disable-gpu --no-first-run "
                     "--disable-background-networking --disable-component-update --disable-sync "
                     "--user-data-dir='" + path("profile") + "' --virtual-time-budget=5000 --dump-dom \"$@\" "
                     "> '" + path("dom.part") + "' 2> '" + path("chromium.log") + "'\n"
                     "mv '" + path("dom.part") + "' '" + path("dom.html") + "'\n")
                        .toUtf8());
  QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  WriteAll(path("data/applications/chromium.desktop"),
           ("[Desktop Entry]\nType=Application\nName=Chromium\nExec=" + program + " %U\n").toUtf8());
  WriteAll(path("config/mimeapps.list"), "[Default Applications]\nx-scheme-handler/http=chromium.desktop\n");
  const ScopedEnv env[] = {
      {"XDG_RUNTIME_DIR", QFile::encodeName(path("run"))},
      {"HOME", QFile::encodeName(path("home"))},
      {"TMPDIR", QFile::encodeName(path("tmp"))},
      {"XDG_CONFIG_HOME", QFile::encodeName(path("config"))},
      {"XDG_CONFIG_DIRS", QFile::encodeName(path("dirs"))},
      {"XDG_DATA_HOME", QFile::encodeName(path("data"))},
      {"XDG_DATA_DIRS", QFile::encodeName(path("dirs"))},
      {"XDG_CURRENT_DESKTOP", ""},
      {"QOR_REGISTRY_FILE", QFile::encodeName(path("no-registry.reg"))},
      {"QT_QPA_PLATFORM", "offscreen"},
  };
  qunsetenv("PAS2JS_OPTS");

  // The preview's first build opens the page.
  Child preview({QStringLiteral(QOR_BIN_DIR "/QorPravikVcl"), QStringLiteral("-projectfile"),
                 project + QStringLiteral("/Project1.dpr"), QStringLiteral("-unit"), QStringLiteral("Unit1")},
                path("preview.log"));
  ASSERT_TRUE(preview.Started());
  ASSERT_TRUE(WaitFor([&] { return QFile::exists(path("dom.html")); }, kProgress))
      << "Chromium showed nothing; preview log:\n"
      << preview.Tail() << "\nChromium was given:\n"
      << ReadAll(path("args")).toStdString();
  const QString page = project + QStringLiteral("/out-Unit1/Project1.html");
  EXPECT_EQ(ReadAll(path("args")), page.toUtf8() + '\n');
  const std::string dom = ReadAll(path("dom.html")).toStdString();
  EXPECT_NE(dom.find("Hello"), std::string::npos) << "the page shows:\n"
                                                  << dom << "\nChromium says:\n"
                                                  << ReadAll(path("chromium.log")).right(3000).toStdString();
  EXPECT_NE(dom.find("Click"), std::string::npos) << dom;
}

}  // namespace
}  // namespace browsertest
