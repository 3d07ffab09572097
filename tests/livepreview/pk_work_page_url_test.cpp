// The browser is opened on the page by the same URL that the web app's
// manifest and offline cache give it, whatever characters its name holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "livepreview/pk_work.h"
#include "sandbox.h"

namespace qor::pk {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ReadAll;
using testing::Sandbox;
using testing::WriteAll;

TEST(PkWorkPageUrl, TheBrowserGetsThePageAsTheWebAppNamesIt) {
  Sandbox box;
  box.WriteRegistry(QStringLiteral("\"DefaultURL\"=\"http://localhost:2001/qor\"\r\n"));
  box.AddFake(QStringLiteral("bin/chrome"));
  const QString page = QStringLiteral("Pa ge#1.html");
  ASSERT_TRUE(QFile::rename(box.Project() + QStringLiteral("/Project1.html"), box.Project() + u'/' + page));
  const QString dproj = box.Project() + QStringLiteral("/Project1.dproj");
  QByteArray options = ReadAll(dproj);
  ASSERT_TRUE(options.contains("<QorWebHTMLFile>Project1.html</QorWebHTMLFile>"));
  options.replace("<QorWebHTMLFile>Project1.html</QorWebHTMLFile>",
                  "<QorWebHTMLFile>" + page.toUtf8() + "</QorWebHTMLFile><QorWebPWA>2</QorWebPWA>");
  WriteAll(dproj, options);

  TQorPkFileDict files;
  TQorPkContentDict contents;
  web::TQorBrowserEnum browser = web::TQorBrowserEnum::tbnChrome;
  QStringList log;
  ASSERT_TRUE(TQorPkWork::Class.Execute(box.Dpr(), QStringLiteral("Unit1"), true, files, contents, browser,
                                        [&](const QString& ALine) { log << ALine; }, {}))
      << log.join(u'\n').toStdString();

  const QString encoded = QStringLiteral("Pa%20ge%231.html");
  const QList<testing::Start> starts = box.WaitForStarts(1);
  ASSERT_EQ(starts.size(), 1);
  EXPECT_THAT(starts[0].Args, ElementsAre(QStringLiteral("http://localhost:2001/qor-Unit1/") + encoded));
  const auto manifest = nlohmann::json::parse(ReadAll(box.Out() + QStringLiteral("/Manifest.json")).toStdString(),
                                              nullptr, false, true);
  ASSERT_TRUE(manifest.is_object());
  EXPECT_EQ(manifest.value("start_url", ""), encoded.toStdString());
  EXPECT_THAT(ReadAll(box.Out() + QStringLiteral("/ServiceWorker.js")).toStdString(),
              HasSubstr('"' + encoded.toStdString() + '"'));
}

}  // namespace
}  // namespace qor::pk
