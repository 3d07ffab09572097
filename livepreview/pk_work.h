// The live preview's build step and change check: records the dates of the
// project's files, starts the web-server program, runs the work pipeline
// with the preview classes, increments the hot-reload counter and opens the
// page in the chosen browsers.
#pragma once

#include <QString>

#include "compiler/browser_enum.h"
#include "compiler/pas2js.h"
#include "compiler/work.h"
#include "livepreview/pk_pas2js.h"
#include "livepreview/pk_work_cache.h"
#include "preprocessor/parse_custom.h"

namespace qor::pk {

using web::TQorBrowserEnum;
using web::TQorLogProc;

class TQorPkWork : public web::TQorWebCustomWork {
 public:
  static const TQorPkWork Class;

  constexpr TQorPkWork() = default;

  web::TQorPas2JSClass GetPas2JSClass() const override;
  webpp::TQorWebPPExecuteDprClass GetExecuteDprClass(const QString& AProjectFile) const override;
  bool UseCoInitialize() const override { return false; }

  using web::TQorWebCustomWork::Execute;
  // One preview build. Returns true when the project was compiled; false
  // when there was nothing to build or the compile failed (then logged).
  // ACache, when given, carries what earlier builds left, so that only what
  // changed is converted and compiled again. The browsers get the page at
  // the project's QorURL, else at the tool option DefaultURL with the unit's
  // name, else its file in the output folder; the log says so with the
  // launch when no address is set or the one set is neither a URL nor an
  // existing file, and when the tool options name no library folder (which
  // settings file was read, or that none was found).
  bool Execute(const QString& AProjectFile, const QString& AUnit, bool ALaunchBrowserAndServer,
               TQorPkFileDict& AFileDict, const TQorPkContentDict& AContentDict, TQorBrowserEnum& ABrowser,
               const TQorLogProc& ALog, const webpp::TQorGetEditorContent& AGetEditorContent,
               TQorPkBuildCache* ACache = nullptr) const;
  // Whether a watched file changed since the last build (true before the first).
  static bool SourcesChanged(const QString& AProjectFile, const TQorPkFileDict& AFileDict,
                             const TQorPkContentDict& AContentDict, const TQorLogProc& ALog,
                             const webpp::TQorGetEditorContent& AGetEditorContent);
  // Increments the counter in QorHotreloadVersion.json of the folder.
  static void UpdateHotreloadVersion(const QString& AHTMLOutputDir);
  // Opens the page (All: in every installed browser) without waiting;
  // raises EQorProcess naming, once, what could not open it. A failure of
  // the desktop's opener that comes later goes to ALog, from another thread.
  static void LaunchBrowser(const QString& AURL, TQorBrowserEnum ABrowser, const TQorLogProc& ALog = {});
  // Starts the command with the parameters, without waiting.
  static void RunProcess(const QString& ACommand, const QString& AParameters);
  static void ShellOpen(const QString& AFileName, const QString& AParameters);
  static QString IncludeTrailingSlash(const QString& AText);
  static bool EndsWithSlash(const QString& AText, int AIndex);

  // The date the change check compares: the file's UTC last-write time (0
  // when missing), or its editor text's date when that is not earlier.
  static QDateTime CurrentFileDate(const QString& AFileName, const TQorPkContentDict& AContentDict);
};

}  // namespace qor::pk
