#include "livepreview/pk_controller.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include "compiler/browser_enum.h"
#include "compiler/log.h"
#include "compiler/resources.h"
#include "livepreview/pk_switches.h"
#include "livepreview/pk_work.h"
#include "platform/format.h"

namespace qor::pk {

QDateTime ParseInvariantDateTime(const QString& AText) {
  static const QRegularExpression kPattern(QStringLiteral(
      R"(^\s*(\d{1,2})/(\d{1,2})/(\d{1,4})(?:\s+(\d{1,2}):(\d{1,2})(?::(\d{1,2})(?:\.(\d{1,3}))?)?)?\s*$)"));
  const QRegularExpressionMatch m = kPattern.match(AText);
  const auto number = [&m](int AGroup) { return m.captured(AGroup).isEmpty() ? 0 : m.captured(AGroup).toInt(); };
  if (m.hasMatch()) {
    const QDate date(number(3), number(1), number(2));
    const QTime time(number(4), number(5), number(6), number(7));
    if (date.isValid() && time.isValid()) return QDateTime(date, time, Qt::UTC);
  }
  throw EConvertError(
      platform::Utf8(platform::FormatText(QStringLiteral("'%s' is not a valid date and time"), {AText})));
}

std::optional<QByteArray> EditorContentOf(const TQorPkContentDict& AContentDict, const QString& AFileName) {
  const auto it = AContentDict.find(AFileName);
  if (it == AContentDict.end()) return std::nullopt;
  // Used only when later than the file on disk.
  const QFileInfo info(AFileName);
  if (info.exists() && !(it->second.Date > info.lastModified().toUTC())) return std::nullopt;
  // UTF-8 without byte-order mark, so that no character is lost.
  return it->second.Text.toUtf8();
}

TQorPkController::TQorPkController(IQorPkView& AView, QObject* AParent)
    : QObject(AParent),
      FView(AView),
      FLogLines(std::make_shared<TQorPkLogLines>(
          [this] { QMetaObject::invokeMethod(this, &TQorPkController::FlushLog, Qt::QueuedConnection); })),
      FBuild(std::make_unique<TBuildState>()) {
  FTimer.setInterval(1000);
  connect(&FTimer, &QTimer::timeout, this, &TQorPkController::DoTimer);
  if (const QString notice = FBuildThread.StackNotice(); !notice.isEmpty()) TraceLog(notice);
}

TQorPkController::~TQorPkController() {
  // Lines that come later (from a build being ended, or a watcher of one)
  // have no window to go to.
  FLogLines->Detach();
  // What the builds kept goes on the build thread: the compiler library is
  // let go where it was loaded and called.
  FBuildThread.Stop([this] { FBuild.reset(); });
}

template <class F>
void TQorPkController::Guarded(F&& AWork) {
  QString className, message;
  try {
    AWork();
    return;
  } catch (const platform::Exception& e) {
    className = QString::fromLatin1(e.ClassName());
    message = QString::fromStdString(e.Message());
  } catch (const std::exception& e) {
    className = QStringLiteral("Exception");
    message = QString::fromStdString(e.what());
  }
  // Not into the memo: the next build clears it before anyone reads it.
  TraceLog(platform::FormatText(QStringLiteral("%s: %s"), {className, message}));
  emit UnhandledException(className, message);
}

void TQorPkController::TraceLog(const QString& AText) {
  FBuildThread.Post([AText] { web::TQorWebCustomLog::Log(AText); });
}

void TQorPkController::Init() {
  QStringList names;
  web::TQorBrowserEnumHelper::FillStrings(names);
  FView.FillBrowsers(names);
  FView.SetBrowserIndex(0);
  FView.SetProjectFileText(TQorPravikSwitches::ProjectFile());
  FView.SetUnitText(TQorPravikSwitches::UnitName());
  FView.SetLaunchBrowserChecked(true);
  UpdateCaption();
  SetTimerEvent(true);
  SetTimerEnabled(!TQorPravikSwitches::NoExecute());
}

void TQorPkController::UpdateCaption() {
  FView.SetCaption(QStringLiteral("Qor Pravik ") + FView.ProjectFileText() + u' ' + FView.UnitText());
}

void TQorPkController::SetTimerEvent(bool AAttached) {
  FTimerEvent = AAttached;
  if (FTimerEvent && FTimerEnabled) {
    FTimer.start();
  } else {
    FTimer.stop();
  }
}

void TQorPkController::SetTimerEnabled(bool AEnabled) {
  FTimerEnabled = AEnabled;
  if (FTimerEvent && FTimerEnabled) {
    FTimer.start();
  } else {
    FTimer.stop();
  }
}

void TQorPkController::CheckAndPreview(bool AForce) {
  // A check or build is under way when the handler is detached.
  if (!FTimerEvent) return;
  SetTimerEvent(false);
  FBusy = true;
  // Everything the build reads from the window, taken now; the editor
  // contents as they are, so that a message applied meanwhile changes
  // nothing under the build (the next check sees it).
  TRequest request;
  request.Force = AForce;
  request.ProjectFile = FView.ProjectFileText();
  request.Unit = FView.UnitText();
  request.BrowserIndex = FView.BrowserIndex();
  request.Launch = FView.LaunchBrowserChecked();
  request.LaunchChanges = FLaunchChanges;
  request.Content = std::make_shared<const TQorPkContentDict>(FContentDict);
  FBuildThread.Post([this, request] {
    const auto ended = std::make_shared<std::atomic<bool>>(false);
    const TOutcome outcome = Preview(request, BuildLog(ended));
    ended->store(true);
    QMetaObject::invokeMethod(this, [this, outcome] { PreviewDone(outcome); }, Qt::QueuedConnection);
  });
}

TQorPkController::TOutcome TQorPkController::Preview(const TRequest& ARequest, const web::TQorLogProc& ALog) {
  TOutcome outcome;
  const TQorPkContentDict& content = *ARequest.Content;
  const webpp::TQorGetEditorContent editor = [content = ARequest.Content](const QString& AFileName) {
    return EditorContentOf(*content, AFileName);
  };
  try {
    if (!ARequest.Force &&
        !TQorPkWork::SourcesChanged(ARequest.ProjectFile, FBuild->FileDict, content, ALog, editor)) {
      return outcome;
    }
    outcome.Built = true;
    outcome.LaunchUsed = ARequest.Launch;
    outcome.LaunchChanges = ARequest.LaunchChanges;
    FLogLines->Clear();
    // With every build's lines, as long as it holds.
    if (const QString notice = FBuildThread.StackNotice(); !notice.isEmpty()) ALog(notice);
    outcome.Browser =
        ARequest.BrowserIndex < web::TQorBrowserEnumHelper::ToInteger(web::TQorBrowserEnumHelper::Low())
            ? web::TQorBrowserEnum::tbnNull
            : static_cast<web::TQorBrowserEnum>(ARequest.BrowserIndex);
    outcome.Compiled = TQorPkWork::Class.Execute(ARequest.ProjectFile, ARequest.Unit, ARequest.Launch,
                                                 FBuild->FileDict, content, outcome.Browser, ALog, editor,
                                                 &FBuild->Cache);
  } catch (const platform::Exception& e) {
    outcome.Failed = true;
    outcome.ErrorClass = QString::fromLatin1(e.ClassName());
    outcome.ErrorMessage = QString::fromStdString(e.Message());
  } catch (const std::exception& e) {
    outcome.Failed = true;
    outcome.ErrorClass = QStringLiteral("Exception");
    outcome.ErrorMessage = QString::fromStdString(e.what());
  }
  if (outcome.Failed) {
    web::TQorWebCustomLog::Log(QStringLiteral("%s: %s"), {outcome.ErrorClass, outcome.ErrorMessage});
  }
  return outcome;
}

void TQorPkController::PreviewDone(const TOutcome& AOutcome) {
  FBusy = false;
  FlushLog();
  if (AOutcome.Built) {
    // The web server and the browsers start again only when the user ticks
    // the box; also after a build that raised. A build unticks only the
    // tick it took: one the user gave while it ran is for the next build.
    if (AOutcome.LaunchUsed && AOutcome.LaunchChanges == FLaunchChanges) FView.SetLaunchBrowserChecked(false);
    if (!AOutcome.Failed) {
      FView.SetBrowserIndex(web::TQorBrowserEnumHelper::ToInteger(AOutcome.Browser));
      if (AOutcome.Compiled) GetLog()(web::TextCompiledSuccessfully());
      FlushLog();
      UpdateCaption();
    }
    // From the first build on the change check runs, also after one that
    // raised (a project that cannot be read is built again when one of
    // its files changes, with -noexecute too).
    SetTimerEnabled(true);
  }
  // The next tick comes one interval after the end of this check.
  SetTimerEvent(true);
  if (AOutcome.Failed) emit UnhandledException(AOutcome.ErrorClass, AOutcome.ErrorMessage);
}

void TQorPkController::FlushLog() {
  QStringList lines;
  QStringList lateErrors;
  for (TQorPkLogLines::TEntry& entry : FLogLines->Take()) {
    switch (entry.Kind) {
      case TQorPkLogLines::TEntry::TKind::Clear:
        lines.clear();
        FView.ClearLog();
        break;
      case TQorPkLogLines::TEntry::TKind::LateError:
        lateErrors << entry.Text;
        lines << std::move(entry.Line);
        break;
      case TQorPkLogLines::TEntry::TKind::Line:
        lines << std::move(entry.Line);
        break;
    }
  }
  if (!lines.isEmpty()) FView.InsertLogLines(lines);
  // As the build's own failures are shown.
  for (const QString& error : lateErrors) emit UnhandledException(QStringLiteral("EQorProcess"), error);
}

void TQorPkController::LoadEditorContent(const QString& AJSON) {
  using nlohmann::json;
  FContentDict.clear();
  const QByteArray text = AJSON.toUtf8();
  const json value = json::parse(text.begin(), text.end(), nullptr, false);
  if (!value.is_object()) return;
  for (const auto& [name, member] : value.items()) {
    if (!member.is_array() || member.size() < 2 || !member[1].is_string() || !member[0].is_string()) continue;
    const QDateTime date = ParseInvariantDateTime(QString::fromStdString(member[0].get<std::string>()));
    FContentDict[QString::fromStdString(name)] =
        TQorPkEditorContent{QString::fromStdString(member[1].get<std::string>()), date};
  }
}

std::int64_t TQorPkController::CopyData(std::uint32_t ADwData, const QByteArray& AData) {
  if (ADwData != CopyDataEditorContent) return 0;
  FJSON = QString::fromUtf8(AData);
  QMetaObject::invokeMethod(this, &TQorPkController::ApplyEditorContent, Qt::QueuedConnection);
  return 0;
}

void TQorPkController::ApplyEditorContent() {
  Guarded([this] {
    LoadEditorContent(FJSON);
    // A text that is no JSON object empties the editor contents; say why.
    if (FContentDict.empty() && !FJSON.trimmed().isEmpty()) {
      const QByteArray text = FJSON.toUtf8();
      if (!nlohmann::json::parse(text.begin(), text.end(), nullptr, false).is_object()) {
        GetLog()(QStringLiteral("The editor content is not a JSON object."));
      }
    }
    FJSON.clear();
    CheckAndPreview(false);
  });
}

void TQorPkController::DoTimer() {
  Guarded([this] { CheckAndPreview(false); });
}

void TQorPkController::ShowPreview() {
  Guarded([this] { CheckAndPreview(true); });
}

webpp::TQorGetEditorContent TQorPkController::GetEditorContent() {
  return [this](const QString& AFileName) { return EditorContentOf(FContentDict, AFileName); };
}

web::TQorLogProc TQorPkController::BuildLog(std::shared_ptr<const std::atomic<bool>> AEnded) {
  return [lines = FLogLines, ended = std::move(AEnded)](const QString& AText) {
    lines->Add(AText, ended->load() ? TQorPkLogLines::TEntry::TKind::LateError : TQorPkLogLines::TEntry::TKind::Line);
  };
}

web::TQorLogProc TQorPkController::GetLog() {
  return [lines = FLogLines](const QString& AText) { lines->Add(AText); };
}

}  // namespace qor::pk
