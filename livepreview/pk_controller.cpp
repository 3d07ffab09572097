#include "livepreview/pk_controller.h"

#include <QFileInfo>
#include <QLocale>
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

TQorPkController::TQorPkController(IQorPkView& AView, QObject* AParent) : QObject(AParent), FView(AView) {
  FTimer.setInterval(1000);
  connect(&FTimer, &QTimer::timeout, this, &TQorPkController::DoTimer);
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
  web::TQorWebCustomLog::Log(QStringLiteral("%s: %s"), {className, message});
  emit UnhandledException(className, message);
}

void TQorPkController::Init() {
  // 1.
  QStringList names;
  web::TQorBrowserEnumHelper::FillStrings(names);
  FView.FillBrowsers(names);
  FView.SetBrowserIndex(0);
  // 2.-4.
  FView.SetProjectFileText(TQorPravikSwitches::ProjectFile());
  FView.SetUnitText(TQorPravikSwitches::UnitName());
  FView.SetLaunchBrowserChecked(true);
  UpdateCaption();
  // 5., 6.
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
  // 1., 2. A check or build is under way when the handler is detached.
  if (!FTimerEvent) return;
  SetTimerEvent(false);
  struct Reattach {
    TQorPkController* Self;
    ~Reattach() { Self->SetTimerEvent(true); }
  } reattach{this};
  // 3.
  if (AForce || SourcesChanged(FView.ProjectFileText())) Preview();
}

bool TQorPkController::SourcesChanged(const QString& AProjectFile) {
  return TQorPkWork::SourcesChanged(AProjectFile, FFileDict, FContentDict, GetLog(), GetEditorContent());
}

void TQorPkController::Preview() {
  // 1.
  FView.ClearLog();
  FView.ProcessMessages();
  // 2., 3.
  const int index = FView.BrowserIndex();
  web::TQorBrowserEnum browser = index < web::TQorBrowserEnumHelper::ToInteger(web::TQorBrowserEnumHelper::Low())
                                     ? web::TQorBrowserEnum::tbnNull
                                     : static_cast<web::TQorBrowserEnum>(index);
  const bool launch = FView.LaunchBrowserChecked();
  // 4.
  bool compiled = false;
  try {
    compiled = TQorPkWork::Class.Execute(FView.ProjectFileText(), FView.UnitText(), launch, FFileDict, FContentDict,
                                         browser, GetLog(), GetEditorContent(), &FBuildCache);
  } catch (...) {
    // A build that raised starts no web server or browser on the next check.
    FView.SetLaunchBrowserChecked(false);
    throw;
  }
  // 5.-9.
  FView.SetLaunchBrowserChecked(false);
  FView.SetBrowserIndex(web::TQorBrowserEnumHelper::ToInteger(browser));
  if (compiled) GetLog()(web::TextCompiledSuccessfully());
  UpdateCaption();
  SetTimerEnabled(true);
}

void TQorPkController::LoadEditorContent(const QString& AJSON) {
  using nlohmann::json;
  // 1., 2.
  FContentDict.clear();
  const QByteArray text = AJSON.toUtf8();
  const json value = json::parse(text.begin(), text.end(), nullptr, false);
  if (!value.is_object()) return;
  // 3.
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
  return [this](const QString& AFileName) -> std::optional<QByteArray> {
    // 1.
    const auto it = FContentDict.find(AFileName);
    if (it == FContentDict.end()) return std::nullopt;
    // 2. Used only when later than the file on disk.
    const QFileInfo info(AFileName);
    if (info.exists() && !(it->second.Date > info.lastModified().toUTC())) return std::nullopt;
    // 3. UTF-8 without byte-order mark, so that no character is lost.
    return it->second.Text.toUtf8();
  };
}

web::TQorLogProc TQorPkController::GetLog() {
  return [this](const QString& AText) {
    const QLocale locale = QLocale::system();
    FView.InsertLogLine(locale.toString(QDateTime::currentDateTime(), QLocale::ShortFormat) + QStringLiteral(": ") +
                        AText);
    FView.ProcessMessages();
  };
}

}  // namespace qor::pk
