// The tray program's form logic without widgets: the change check once a
// second, "Show Preview", the unsaved editor contents another process sends,
// and the log lines. Checks and builds run on the build thread, so that the
// window answers while they run; what they read from the window is taken
// before they start, and their outcome comes back to the window's thread.
// The form shows and forwards; tests drive this class through a view of
// their own.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "compiler/browser_enum.h"
#include "compiler/pas2js.h"
#include "livepreview/pk_build_thread.h"
#include "livepreview/pk_log_lines.h"
#include "livepreview/pk_pas2js.h"
#include "livepreview/pk_work_cache.h"
#include "platform/exception.h"
#include "preprocessor/parse_custom.h"

namespace qor::pk {

// A date-time text of an editor-content message that does not convert.
QOR_DECLARE_EXCEPTION(EConvertError, platform::Exception);

// The dwData of the editor-content message.
inline constexpr std::uint32_t CopyDataEditorContent = 72;

// What the logic needs of the form.
class IQorPkView {
 public:
  virtual ~IQorPkView() = default;
  virtual void FillBrowsers(const QStringList& ANames) = 0;
  // -1 when no entry is selected (as after typing into the box).
  virtual int BrowserIndex() const = 0;
  virtual void SetBrowserIndex(int AIndex) = 0;
  virtual bool LaunchBrowserChecked() const = 0;
  virtual void SetLaunchBrowserChecked(bool AChecked) = 0;
  virtual QString ProjectFileText() const = 0;
  virtual void SetProjectFileText(const QString& AText) = 0;
  virtual QString UnitText() const = 0;
  virtual void SetUnitText(const QString& AText) = 0;
  virtual void SetCaption(const QString& AText) = 0;
  virtual void ClearLog() = 0;
  // Puts the lines, oldest first, on top of the log in one edit (the last
  // one topmost) and scrolls there.
  virtual void InsertLogLines(const QStringList& ALines) = 0;
};

// The date-time text of the editor-content message (month/day/year, then
// hours:minutes:seconds) as a date-time of the UTC clock; EConvertError
// when it is not one.
QDateTime ParseInvariantDateTime(const QString& AText);

// The unsaved editor text of the file as the build reads it: only when it is
// later than the file on disk (or the file does not exist), in UTF-8.
std::optional<QByteArray> EditorContentOf(const TQorPkContentDict& AContentDict, const QString& AFileName);

class TQorPkController : public QObject {
  Q_OBJECT
 public:
  explicit TQorPkController(IQorPkView& AView, QObject* AParent = nullptr);
  // Ends the build thread: a child process that a build waits on is killed.
  ~TQorPkController() override;

  // Fills the view from the command line and starts the timer unless -noexecute.
  void Init();
  void UpdateCaption();
  // A check, and a build when a watched file changed or AForce, on the build
  // thread; nothing while one is under way.
  void CheckAndPreview(bool AForce);
  // Whether a check or build is under way.
  bool Busy() const { return FBusy; }
  // Replaces the editor contents with the JSON text's (empty for a text
  // that is not a JSON object); EConvertError for a bad date-time text.
  void LoadEditorContent(const QString& AJSON);
  // A WM_COPYDATA message: dwData 72 keeps the text and posts its
  // application. The result is always 0.
  std::int64_t CopyData(std::uint32_t ADwData, const QByteArray& AData);

  // Over the window's editor contents.
  webpp::TQorGetEditorContent GetEditorContent();
  // Appends to the log memo; may be called from any thread.
  web::TQorLogProc GetLog();
  // The log procedure a build hands on. What reaches it once AEnded is set
  // is a failure of the build that could not be awaited (a browser's opener
  // that fails later, from a thread of its own): shown in the log and, as
  // the build's failures are, in the error box.
  web::TQorLogProc BuildLog(std::shared_ptr<const std::atomic<bool>> AEnded);
  // A line of the trace log, written on the build thread, which owns the
  // tool options the trace reads.
  void TraceLog(const QString& AText);

  // The timer's handler: attached while no check runs; detaching stops it.
  bool GetTimerEvent() const { return FTimerEvent; }
  void SetTimerEvent(bool AAttached);
  void SetTimerEnabled(bool AEnabled);
  bool TimerEnabled() const { return FTimerEnabled; }
  bool TimerActive() const { return FTimer.isActive(); }
  QTimer& Timer() { return FTimer; }

  TQorPkContentDict& ContentDict() { return FContentDict; }
  // The dates the last build recorded: the build thread's; read them only
  // while nothing is Busy.
  TQorPkFileDict& FileDict() { return FBuild->FileDict; }
  const QString& PendingJSON() const { return FJSON; }

 signals:
  // An error that no step handles, for the form to show as the desktop shows
  // an unhandled exception (the trace log has it already).
  void UnhandledException(const QString& AClassName, const QString& AMessage);

 public slots:
  void DoTimer();
  // WM_APPLYEDITORCONTENT.
  void ApplyEditorContent();
  // "Launch Browser:" changed by the user: a build under way leaves it as
  // the user set it.
  void LaunchBrowserChanged() { ++FLaunchChanges; }
  // "Show Preview".
  void ShowPreview();

 private:
  // What a check and build read from the window, taken before they start.
  struct TRequest {
    bool Force = false;
    QString ProjectFile;
    QString Unit;
    int BrowserIndex = -1;
    bool Launch = false;
    // The changes of "Launch Browser:" counted when the tick was taken.
    std::uint64_t LaunchChanges = 0;
    std::shared_ptr<const TQorPkContentDict> Content;
  };
  // What comes back.
  struct TOutcome {
    bool Built = false;  // not only checked
    // The build took a tick of "Launch Browser:", counted by LaunchChanges.
    bool LaunchUsed = false;
    std::uint64_t LaunchChanges = 0;
    bool Compiled = false;
    web::TQorBrowserEnum Browser = web::TQorBrowserEnum::tbnNull;
    bool Failed = false;
    QString ErrorClass;
    QString ErrorMessage;
  };
  // What the builds keep between them; only the build thread touches it.
  struct TBuildState {
    TQorPkFileDict FileDict;
    TQorPkBuildCache Cache;
  };

  // On the build thread: the check and, when due, the build.
  TOutcome Preview(const TRequest& ARequest, const web::TQorLogProc& ALog);
  // On the window's thread, once the build thread is done.
  void PreviewDone(const TOutcome& AOutcome);
  // Shows the log lines queued so far.
  void FlushLog();
  // Runs a slot's work; an exception goes to the trace log and is reported
  // by UnhandledException.
  template <class F>
  void Guarded(F&& AWork);

  IQorPkView& FView;
  TQorPkContentDict FContentDict;
  QString FJSON;
  QTimer FTimer;
  bool FTimerEvent = false;
  bool FTimerEnabled = true;
  bool FBusy = false;
  std::uint64_t FLaunchChanges = 0;
  std::shared_ptr<TQorPkLogLines> FLogLines;
  std::unique_ptr<TBuildState> FBuild;
  TQorPkBuildThread FBuildThread;
};

}  // namespace qor::pk
