// A setup that names no library folder, or only folders that do not exist,
// is told what to set, once for a launch of the preview: the settings file
// looked for and the setting.
#include <gtest/gtest.h>

#include "compiler/resources.h"
#include "livepreview/pk_work.h"
#include "platform/format.h"
#include "sandbox.h"
#include "tests/compiler/qstring_printer.h"

namespace qor::pk {
namespace {

using testing::Sandbox;
using testing::WriteAll;

const QString kKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\QorSoftware\\Qor Vantle");

TEST(PkWorkSettings, ASetupWithoutLibraryFoldersIsToldWhatToSet) {
  struct Case {
    const char* name;
    const char* values;  // of the tool options' key; nullptr: no settings file
    bool compiles;
    QString says;  // <file> stands for the settings file
  };
  const QString noFile = web::TextNoSettingsFile();
  const QString noPaths = web::TextNoLibraryPaths();
  const QString missing = web::TextLibraryPathsMissing();
  const Case cases[] = {
      {"a fresh setup", nullptr, false, platform::FormatText(noFile, {QStringLiteral("<file>"), kKey})},
      {"a settings file without LibraryPaths", "\"DefaultURL\"=\"http://localhost:2001/qor\"\r\n", false,
       platform::FormatText(noPaths, {QStringLiteral("<file>"), kKey})},
      {"LibraryPaths of no folder", "\"LibraryPaths\"=\" ; \"\r\n", false,
       platform::FormatText(noPaths, {QStringLiteral("<file>"), kKey})},
      {"LibraryPaths of folders that do not exist", "\"LibraryPaths\"=\"/nonexistent/rtl; /nonexistent/lib\"\r\n", false,
       platform::FormatText(missing, {QStringLiteral("<file>"), kKey, QStringLiteral("/nonexistent/rtl;/nonexistent/lib")})},
      // Folders in double quotes, as the compiler reads them: one may hold
      // a semicolon, and the note writes them so again.
      {"LibraryPaths of quoted folders that do not exist",
       "\"LibraryPaths\"=\"\\\"/nonexistent/qor lib\\\";\\\"/nonexistent/a;b\\\"\"\r\n", false,
       platform::FormatText(missing, {QStringLiteral("<file>"), kKey,
                                      QStringLiteral("\"/nonexistent/qor lib\";\"/nonexistent/a;b\"")})},
      {"LibraryPaths set", "\"LibraryPaths\"=\"" QOR_FIXTURES_DIR "/rtl\"\r\n", true, QString()},
      {"LibraryPaths with a folder that does not exist beside one that does",
       "\"LibraryPaths\"=\"/nonexistent/rtl;" QOR_FIXTURES_DIR "/rtl\"\r\n", true, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    // The file where a new user's programs look for it.
    qunsetenv("QOR_REGISTRY_FILE");
    const QString file = box.Path(QStringLiteral("xdg/config/QorVantle/registry.reg"));
    if (c.values != nullptr) {
      WriteAll(file, QByteArray("Windows Registry Editor Version 5.00\r\n\r\n"
                                "[HKEY_CURRENT_USER\\Software\\QorSoftware\\Qor Vantle]\r\n") +
                         c.values);
    }
    box.AddFake(QStringLiteral("bin/xdg-open"));

    TQorPkFileDict files;
    TQorPkContentDict contents;
    QStringList log;
    bool compiled = false;
    qsizetype launchLines = 0;  // of the first build
    // The first build opens the page; the next two are rebuilds.
    for (int build = 0; build < 3; ++build) {
      TQorBrowserEnum browser = TQorBrowserEnum::tbnNull;
      try {
        compiled = TQorPkWork::Class.Execute(box.Dpr(), QStringLiteral("Unit1"), build == 0, files, contents, browser,
                                             [&](const QString& ALine) { log << ALine; }, {});
      } catch (const std::exception& e) {
        log << QString::fromUtf8(e.what());
        compiled = false;
      }
      if (build == 0) launchLines = log.size();
    }
    const QString all = log.join(u'\n');
    EXPECT_EQ(compiled, c.compiles) << all.toStdString();
    // The window shows the newest line first: the note stands above the
    // compiler's errors it explains, not below its long command line.
    if (!c.says.isEmpty()) {
      const qsizetype noteAt = log.indexOf(QString(c.says).replace(QStringLiteral("<file>"), file));
      qsizetype errorAt = -1;
      for (qsizetype i = 0; i < launchLines; ++i) {
        if (log[i].contains(QStringLiteral("can't find unit \"System\""))) errorAt = i;
      }
      EXPECT_GT(errorAt, -1) << all.toStdString();
      EXPECT_GT(noteAt, errorAt) << all.toStdString();
    }
    QStringList told;
    for (const QString& line : log) {
      if (line.startsWith(noFile.left(noFile.indexOf(u'['))) || line.startsWith(noPaths.left(noPaths.indexOf(u'['))) ||
          line.startsWith(missing.left(missing.indexOf(u'[')))) {
        told << line;
      }
    }
    EXPECT_EQ(told, c.says.isEmpty() ? QStringList() : QStringList{QString(c.says).replace(QStringLiteral("<file>"), file)})
        << all.toStdString();
  }
}

}  // namespace
}  // namespace qor::pk
