// The build's folders, defines, private extensions and search paths from the
// project and tool options, their variables, the copy of a project's further
// files into the HTML output folder, and the start of the web-server program.
#pragma once

#include <functional>

#include <QString>
#include <QStringList>

#include "compiler/tools_api_intf.h"
#include "platform/exception.h"
#include "platform/paths.h"
#include "preprocessor/row_col_data.h"

namespace qor::web {

// A web-server program that was waited for and failed.
QOR_DECLARE_EXCEPTION(EQorCustomUtility, platform::Exception);

// Platform names put for "$(Platform)" and "$(PlatformQorWeb)".
inline const QString QorPlatformHtml = QStringLiteral("QorWeb");
inline const QString QorPlatformIntermediate = QStringLiteral("QorWebIntermediate");

// Used only through its class operations; keeps no state.
class TQorCustomUtility {
 public:
  // Non-strict split at semicolons (blanks and control characters end items too).
  static QStringList CreateDelimitedList(const QString& AText);
  // An empty list for strictly split paths.
  static QStringList CreatePathList() { return {}; }
  // Appends each strictly split item of AText that the list lacks (ignoring case).
  static void AddDelimited(QStringList& AList, const QString& AText);

  // The first file of the project's list with the extension (ignoring case).
  static QString GetProjectFileByExt(const IQorProjectPtr& AProject, const QString& AExt);
  static QString GetDprFile(const IQorProjectPtr& AProject) {
    return GetProjectFileByExt(AProject, QStringLiteral(".dpr"));
  }
  static bool IsForbidden(const QString& AFileName, const QStringList& AForbiddenFiles);
  // The service worker's file list: quoted, encoded names joined by ",\r\n  ".
  static QString GetFileListText(const QStringList& AList);
  // A relative file name as a URL path that the browser requests unchanged
  // (webpp::EncodeURLPath).
  static QString EncodeFileName(const QString& AText);

  // Appends the project's files that are special without .pas files.
  static void CalcFurtherFiles(const IQorProjectPtr& AProject, QStringList& AFurtherFiles,
                               const QStringList* APrivExts);
  // The project's .pas files in list order; empty for no project.
  static QStringList CalcPasFiles(const IQorProjectPtr& AProject);
  // Copies the further files into AHTMLPath (units into AUnitDestPath) and
  // writes the service worker with its file list.
  static void CopyFurtherFiles(const IQorProjectPtr& AProject, const QString& AHTMLPath,
                               const QString& AUnitDestPath, bool ASingleJS, const QStringList& AForbiddenFiles,
                               const QStringList* APrivExts, const QStringList* ACopyFiles,
                               const QStringList& AJSUnits, webpp::TQorContent& AServiceWorkerContent);
  static QString FixPathDelim(const QString& APath);

  // "VANTLELIB", "PAS2JS", then the project's QorWebDefines.
  static QStringList GetDefines(const IQorProjectPtr& AProject, const IQorBuildConfigurationPtr& AConfig);
  static QString GetHtmlDestPath(const QString& ABaseDir, const IQorProjectPtr& AProject,
                                 const IQorBuildConfigurationPtr& AConfig);
  static QString GetPPDestPath(const QString& ABaseDir, const IQorProjectPtr& AProject,
                               const IQorBuildConfigurationPtr& AConfig);
  static QStringList GetPrivExts(const IQorProjectPtr& AProject, const IQorBuildConfigurationPtr& AConfig);
  // Empty when either argument is missing.
  static QStringList GetSearchPaths(const IQorProjectPtr& AProject, const IQorBuildConfigurationPtr& AConfig);
  // Runs the web-server program and waits for its end; raises
  // EQorCustomUtility only when waiting was asked for and the program failed.
  // A program that has not ended after WebServerNoticeMs is named once to
  // ANotice, so that the user sees what the build waits for. What the
  // program leaves running (the server) keeps running and may write.
  static bool LaunchWebServer(const IQorProjectPtr& AProject, const IQorBuildConfigurationPtr& AConfig,
                              bool AForceWebServer, const QString& AHTMLDestPath, const QString& AUnit,
                              const std::function<void(const QString&)>& ANotice = {});
  static constexpr int WebServerNoticeMs = 3000;
  // $(ProjectName), $(PlatformQorWeb), $(Platform), $(Config).
  static QString ReplaceVariablesDelphi(const QString& AValue, const IQorProjectPtr& AProject,
                                        const IQorBuildConfigurationPtr& AConfig, bool APP);
  // $(DefaultURL), $(QorWebDir), $(OutputDir), $(ProjectName).
  static QString ReplaceVariablesQor(const IQorProjectPtr& AProject, const IQorBuildConfigurationPtr& AConfig,
                                     const QString& AValue, bool AQuoteIfNecessary, QString AHTMLDestPath,
                                     const QString& AUnit);
};

using platform::ExtractFileDir;
using platform::ExtractFileExt;
// The file name without folder and extension.
QString ExtractFileBaseName(const QString& AFileName);
bool SameText(const QString& A, const QString& B);

}  // namespace qor::web
