// Generated units must be valid Pascal: Free Pascal's own parser
// (fpparse_check, built from fcl-passrc) reads them as the compiler would.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "tests/common/pump_until.h"

namespace qor::webpp::testing {

// AName is the file name the text is checked under; include directives that
// the generated text keeps are looked up in AIncludeFolder (the source unit's
// folder), as the compiler does.
inline ::testing::AssertionResult ParsesWithFreePascal(const QByteArray& AText, const QString& AName,
                                                       const QString& AIncludeFolder = QString()) {
  QTemporaryDir dir;
  if (!dir.isValid()) return ::testing::AssertionFailure() << "no temporary folder";
  const QString file = dir.filePath(AName);
  {
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || f.write(AText) != AText.size()) {
      return ::testing::AssertionFailure() << "cannot write " << file.toStdString();
    }
  }
  QProcess check;
  check.setProcessChannelMode(QProcess::MergedChannels);
  QStringList args{QStringLiteral("-dPAS2JS"), QStringLiteral("-dVANTLELIB"), QStringLiteral("-dHOTRELOAD")};
  if (!AIncludeFolder.isEmpty()) args << QStringLiteral("-Fi") + AIncludeFolder + u'/';
  args << file;
  check.start(QStringLiteral(QOR_FPPARSE_CHECK), args);
  if (!check.waitForFinished(testutil::kProgressMs)) return ::testing::AssertionFailure() << "fpparse_check did not finish";
  if (check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << AName.toStdString() << " does not parse: "
                                       << check.readAll().toStdString() << "\n--- text ---\n"
                                       << AText.toStdString();
}

}  // namespace qor::webpp::testing
