// The tray program's form logic without widgets: the change check once a
// second, "Show Preview", the unsaved editor contents another process sends,
// and the log lines. The form shows and forwards; tests drive this class
// through a view of their own.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>

#include "compiler/pas2js.h"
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
  // Inserts the line on top and scrolls there.
  virtual void InsertLogLine(const QString& ALine) = 0;
  // Lets the application handle pending events.
  virtual void ProcessMessages() = 0;
};

// The date-time text of the editor-content message (month/day/year, then
// hours:minutes:seconds) as a date-time of the UTC clock; EConvertError
// when it is not one.
QDateTime ParseInvariantDateTime(const QString& AText);

class TQorPkController : public QObject {
  Q_OBJECT
 public:
  explicit TQorPkController(IQorPkView& AView, QObject* AParent = nullptr);

  // Fills the view from the command line and starts the timer unless -noexecute.
  void Init();
  void UpdateCaption();
  // A check or build; nothing while one is under way.
  void CheckAndPreview(bool AForce);
  void Preview();
  bool SourcesChanged(const QString& AProjectFile);
  // Replaces the editor contents with the JSON text's (empty for a text
  // that is not a JSON object); EConvertError for a bad date-time text.
  void LoadEditorContent(const QString& AJSON);
  // A WM_COPYDATA message: dwData 72 keeps the text and posts its
  // application. The result is always 0.
  std::int64_t CopyData(std::uint32_t ADwData, const QByteArray& AData);

  webpp::TQorGetEditorContent GetEditorContent();
  web::TQorLogProc GetLog();

  // The timer's handler: attached while no check runs; detaching stops it.
  bool GetTimerEvent() const { return FTimerEvent; }
  void SetTimerEvent(bool AAttached);
  void SetTimerEnabled(bool AEnabled);
  bool TimerEnabled() const { return FTimerEnabled; }
  bool TimerActive() const { return FTimer.isActive(); }
  QTimer& Timer() { return FTimer; }

  TQorPkContentDict& ContentDict() { return FContentDict; }
  TQorPkFileDict& FileDict() { return FFileDict; }
  const QString& PendingJSON() const { return FJSON; }

 signals:
  // An error that no step handles, for the form to show as the desktop shows
  // an unhandled exception (the trace log has it already).
  void UnhandledException(const QString& AClassName, const QString& AMessage);

 public slots:
  void DoTimer();
  // WM_APPLYEDITORCONTENT.
  void ApplyEditorContent();
  // "Show Preview".
  void ShowPreview();

 private:
  // Runs a slot's work; an exception goes to the trace log and is reported
  // by UnhandledException.
  template <class F>
  void Guarded(F&& AWork);

  IQorPkView& FView;
  TQorPkContentDict FContentDict;
  TQorPkFileDict FFileDict;
  TQorPkBuildCache FBuildCache;
  QString FJSON;
  QTimer FTimer;
  bool FTimerEvent = false;
  bool FTimerEnabled = true;
};

}  // namespace qor::pk
