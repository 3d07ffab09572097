// A project folder, an output folder and the driver's parameters for a
// compile through the real compiler library. The library reads
// ~/.pas2js.cfg and $PAS2JS_OPTS: the fixture keeps both out of tests.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include "compiler/pas2js_nonide.h"
#include "preprocessor/parse_pas.h"

namespace qor::web::test {

inline const QString RtlDir = QStringLiteral(QOR_FIXTURES_DIR "/rtl");

class CompileFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.isValid() && work_.isValid());
    oldHome_ = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home_.path()));
    qunsetenv("PAS2JS_OPTS");
    map_ = std::make_unique<webpp::TQorRowColDataMetaList>(Project());
    params_.AHTMLOutputDir = Out();
    params_.AUnitSearchPaths = RtlDir;
    params_.ARootDir = Project();
    params_.ADprName = Dpr();
  }
  void TearDown() override { qputenv("HOME", oldHome_); }

  QString Project() const { return work_.filePath(QStringLiteral("proj")); }
  QString Out() const { return work_.filePath(QStringLiteral("out")); }
  QString Dpr() const { return Project() + QStringLiteral("/Project1.dpr"); }

  QTemporaryDir home_, work_;
  QByteArray oldHome_;
  std::unique_ptr<webpp::TQorRowColDataMetaList> map_;
  webpp::TQorFileNameStream page_;
  TQorPas2JSParams params_;
  QStringList log_;
};

// A compile of what a generator left in the map, as the work pipeline does
// after generating.
class GeneratedCompileFixture : public CompileFixture {
 protected:
  // False when the compile failed; the compiler's lines are in Log().
  bool Compile() {
    TQorWebCustomPas2JSNonIDE driver;
    try {
      driver.Execute(webUnits_, jsUnits_, &webpp::TQorWebPPParsePasDelphi::Class, page_, map_.get(), params_,
                     [this](const QString& line) { log_ << line; }, {});
      return true;
    } catch (const EQorWebIDEPas2JSCompiler&) {
      return false;
    }
  }
  QString Log() const { return log_.join(u'\n'); }

  QStringList webUnits_, jsUnits_;
};

}  // namespace qor::web::test
