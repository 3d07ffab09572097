#include "livepreview/pk_work.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include "compiler/browsers.h"
#include "compiler/delimited_text.h"
#include "compiler/process.h"
#include "compiler/project_options.h"
#include "compiler/resources.h"
#include "compiler/tools_api_impl.h"
#include "compiler/tools_options.h"
#include "compiler/tools_options_delphi.h"
#include "compiler/utility.h"
#include "platform/format.h"
#include "platform/generated_file.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "preprocessor/execute_dpr.h"
#include "preprocessor/used_file.h"

namespace qor::pk {

const TQorPkWork TQorPkWork::Class;

namespace {

using web::TQorBoolEnum;
using web::TQorCustomUtility;

const QString kHotreloadFile = QStringLiteral("QorHotreloadVersion.json");

bool FileExists(const QString& AFileName) { return QFileInfo(AFileName).isFile(); }

void Log(const TQorLogProc& ALog, const QString& AText) {
  if (ALog) ALog(AText);
}

// Makes the tool options readable for this step and releases them after, so
// that the pipeline and the next build read them anew.
struct ToolOptionsScope {
  ToolOptionsScope() {
    web::TQorOptionsDataDelphi::RegisterClass();
    web::GetOptionsData();
  }
  ~ToolOptionsScope() { web::FreeOptionsData(); }
};

web::IQorBuildConfigurationPtr DefaultConfiguration(const web::IQorProjectPtr& AProject) {
  const web::IQorProjectOptionsConfigurationsPtr configs = AProject->GetConfigurations();
  if (!configs) return nullptr;
  if (web::IQorBuildConfigurationPtr active = configs->GetActiveConfiguration()) return active;
  return configs->GetConfigurationCount() > 0 ? configs->GetConfiguration(0) : nullptr;
}

// What a setup that names no library folder, or only folders that do not
// exist, is told; empty when one is named that may exist: without them the
// compiler finds not even the unit System, and says only that.
QString LibraryPathsNotice() {
  const QString file = platform::Registry::FileName();
  const QString key = QStringLiteral("HKEY_CURRENT_USER") + web::QorToolsOptionsKey;
  QStringList missing;
  bool named = false;
  // Split as the compiler splits them: a folder in double quotes may hold a
  // semicolon.
  for (const QString& folder : web::SplitDelimited(web::GetOptionsData().WebSourcePathsMod(), true)) {
    const QString path = folder.trimmed();
    if (path.isEmpty()) continue;
    named = true;
    // A relative folder is the compiler's to resolve.
    if (const QFileInfo info(path); info.isRelative() || info.isDir()) return {};
    missing << path;
  }
  if (named) return platform::FormatText(web::TextLibraryPathsMissing(), {file, key, web::JoinDelimited(missing)});
  return platform::FormatText(QFileInfo::exists(file) ? web::TextNoLibraryPaths() : web::TextNoSettingsFile(),
                              {file, key});
}

// A line said when it goes out of scope, also when an exception passes.
struct SayAtEnd {
  const TQorLogProc& Sink;
  QString Text;
  ~SayAtEnd() {
    if (Text.isEmpty()) return;
    try {
      Log(Sink, Text);
    } catch (...) {
      // The exception that passes, or the build's result, is what counts.
    }
  }
};

// Whether the program is ending: the build still finishes its compile and
// puts its output in place, but starts nothing the user would then see.
bool Ending() {
  const web::TQorProcessCancellation* cancellation = web::TQorProcessCancellation::Current();
  return cancellation != nullptr && cancellation->Cancelled();
}

}  // namespace

web::TQorPas2JSClass TQorPkWork::GetPas2JSClass() const {
  return [](std::any AData) { return std::make_unique<TQorPkPas2JS>(std::move(AData)); };
}

webpp::TQorWebPPExecuteDprClass TQorPkWork::GetExecuteDprClass(const QString&) const {
  return &webpp::TQorWebPPExecuteDprDelphiPreview::Class;
}

QDateTime TQorPkWork::CurrentFileDate(const QString& AFileName, const TQorPkContentDict& AContentDict) {
  const QFileInfo info(AFileName);
  QDateTime date = info.exists() ? info.lastModified().toUTC() : ZeroDateTime();
  const auto it = AContentDict.find(AFileName);
  if (it != AContentDict.end() && it->second.Date >= date) date = it->second.Date;
  return date;
}

bool TQorPkWork::Execute(const QString& AProjectFile, const QString& AUnit, bool ALaunchBrowserAndServer,
                         TQorPkFileDict& AFileDict, const TQorPkContentDict& AContentDict, TQorBrowserEnum& ABrowser,
                         const TQorLogProc& ALog, const webpp::TQorGetEditorContent& AGetEditorContent,
                         TQorPkBuildCache* ACache) const {
  using enum web::TQorBrowserEnum;
  // Nothing to build without the project file or its editor content.
  const bool hasContent = AGetEditorContent && AGetEditorContent(AProjectFile).has_value();
  if (!FileExists(AProjectFile) && !hasContent) return false;
  // The dates first, of the project, its options file beside it and every
  // file recorded before: a project that cannot be read is built again when
  // one of its files changes, not on every check.
  AFileDict.try_emplace(AProjectFile);
  AFileDict.try_emplace(webpp::ResolvePathCase(web::ChangePathExt(AProjectFile, QStringLiteral(".dproj"))));
  for (auto& [fileName, date] : AFileDict) date = CurrentFileDate(fileName, AContentDict);
  QString url;
  // The setting the page's address was made from, as the log names it;
  // empty when none is set and the browsers get the page's file.
  QString urlSetting;
  QString htmlOutputDir;
  // Once for every launch, as what the browsers get is said; last, however
  // the build ends: the window shows the newest line first, so the note
  // stands above the compiler's errors it explains.
  SayAtEnd settingsNotice{ALog, {}};
  {
    ToolOptionsScope tools;
    if (ALaunchBrowserAndServer) settingsNotice.Text = LibraryPathsNotice();
    web::IQorProjectPtr project;
    try {
      project = web::LoadProject(AProjectFile, AGetEditorContent);
    } catch (const platform::Exception& e) {
      // In the log too, where it stays while the project is not built again.
      Log(ALog, QString::fromStdString(e.Message()));
      throw;
    }
    const web::IQorBuildConfigurationPtr config = DefaultConfiguration(project);
    // The dates of the files the project lists; those recorded before that
    // it no longer lists (a form file is listed only while it exists) keep
    // theirs: a file that went away is a change once, not at every check.
    QStringList files;
    project->GetFiles(files);
    for (const QString& f : files) {
      if (AFileDict.find(f) == AFileDict.end()) AFileDict[f] = CurrentFileDate(f, AContentDict);
    }
    web::TQorProjectOptions options(project, config);
    const QString pageFile = web::ExtractFileName(TQorCustomUtility::FixPathDelim(options.HTMLFile().ValueTotal()));
    if (ABrowser == tbnNull) ABrowser = options.Browser().ValueTotal();
    if (ABrowser == tbnNull) ABrowser = web::GetOptionsData().Browser();
    if (ABrowser == tbnNull) ABrowser = tbnDefault;
    // The page's address: the project's, else the tool options' address
    // with the unit's name, else the page the build writes.
    url = options.URL().ValueTotal();
    if (!url.isEmpty()) {
      urlSetting = QStringLiteral("QorURL [") + url + u']';
    } else if (const QString defaultUrl = web::GetOptionsData().DefaultURL(); !defaultUrl.isEmpty()) {
      urlSetting = QStringLiteral("DefaultURL [") + defaultUrl + u']';
      url = web::GetOptionsData().DefaultURLMod(AUnit);
    }
    htmlOutputDir = TQorCustomUtility::GetHtmlDestPath(web::ExtractFileDir(project->GetFileName()), project, config) +
                    u'-' + AUnit;
    if (urlSetting.isEmpty()) {
      url = QFileInfo(web::CombinePath(htmlOutputDir, pageFile)).absoluteFilePath();
    } else {
      url = TQorCustomUtility::ReplaceVariablesDelphi(url, project, config, false);
      // The page is named as the manifest and the offline cache name it.
      url = IncludeTrailingSlash(url) + TQorCustomUtility::EncodeFileName(pageFile);
    }
    // The compiler library the pipeline loads, kept loaded between builds.
    if (ACache != nullptr) ACache->KeepLibraryLoaded(web::GetOptionsData().WebCompilerBin());
    // A web server that fails is reported; the build goes on.
    if (ALaunchBrowserAndServer && !Ending()) {
      try {
        TQorCustomUtility::LaunchWebServer(project, config, true, htmlOutputDir, AUnit,
                                           [&ALog](const QString& ANotice) { Log(ALog, ANotice); });
      } catch (const platform::Exception& e) {
        // The whole message: what() would end it at a NUL it may hold.
        Log(ALog, QString::fromStdString(e.Message()));
      } catch (const std::exception& e) {
        Log(ALog, QString::fromStdString(e.what()));
      }
    }
  }
  // The pipeline with the preview classes.
  web::TQorWorkParams params;
  params.AProjectFile = AProjectFile;
  params.AHTMLOutputDir = htmlOutputDir;
  params.ADefines = QStringLiteral("HOTRELOAD");
  params.AUnit = AUnit;
  params.AParseDprojFile = true;
  params.ALanguage = web::TQorCustomLanguage::tilEnglish;
  params.AData = TQorPkBuildData{&AContentDict, ACache != nullptr ? &ACache->CompiledUnits() : nullptr};
  params.ALog = ALog;
  params.AGetEditorContent = AGetEditorContent;
  if (ACache != nullptr) params.AConvertUnit = ACache->Units().ConvertFunction();
  // What the build writes, the counter last, is put in place together once
  // all of it is written: a build that fails leaves the last good output.
  platform::TGeneratedFileSet output;
  bool compiled = false;
  try {
    compiled = Execute(params);
  } catch (const web::EQorWebIDEPas2JSCompiler& e) {
    Log(ALog, QString::fromStdString(e.Message()));
    return false;
  }
  UpdateHotreloadVersion(htmlOutputDir);
  output.Commit<webpp::EFCreateError>();
  if (ALaunchBrowserAndServer && !Ending()) {
    // Once for every launch, not at every build: what the browsers get
    // when no address is set, or when the one set cannot be one.
    if (urlSetting.isEmpty()) {
      Log(ALog, platform::FormatText(web::TextPageOpensAsFile(), {url}));
    } else if (!web::IsUrl(url) && !FileExists(url)) {
      Log(ALog, platform::FormatText(web::TextPageAddressNeither(), {url, urlSetting, web::AddressArgument(url)}));
    }
    try {
      LaunchBrowser(url, ABrowser, ALog);
    } catch (const std::exception& e) {
      // The build itself succeeded: say so, then why no page shows, in the
      // log as in the error that goes on.
      if (compiled) Log(ALog, web::TextCompiledSuccessfully());
      Log(ALog, QString::fromUtf8(e.what()));
      throw;
    }
  }
  return compiled;
}

bool TQorPkWork::SourcesChanged(const QString& AProjectFile, const TQorPkFileDict& AFileDict,
                                const TQorPkContentDict& AContentDict, const TQorLogProc& ALog,
                                const webpp::TQorGetEditorContent&) {
  if (!FileExists(AProjectFile) && AContentDict.find(AProjectFile) == AContentDict.end()) {
    Log(ALog, platform::FormatText(web::TextFileNotFound(), {AProjectFile}));
    return false;
  }
  // No build yet.
  if (AFileDict.empty()) return true;
  // A unit's source alone starts no build. A missing file has the date 0,
  // so it counts as changed when it appears or disappears, not on every check.
  for (const auto& [fileName, recorded] : AFileDict) {
    const QString ext = web::ExtractFileExt(fileName);
    if (web::SameText(ext, QStringLiteral(".pas")) || web::SameText(ext, QStringLiteral(".res"))) continue;
    if (CurrentFileDate(fileName, AContentDict) != recorded) {
      Log(ALog, platform::FormatText(web::TextFileChanged(), {fileName}));
      return true;
    }
  }
  return false;
}

void TQorPkWork::UpdateHotreloadVersion(const QString& AHTMLOutputDir) {
  using nlohmann::ordered_json;
  const QString fileName = web::CombinePath(AHTMLOutputDir, kHotreloadFile);
  qint64 counter = 0;
  ordered_json object = ordered_json::value_t::discarded;
  QFile in(fileName);
  if (in.open(QIODevice::ReadOnly)) {
    const QByteArray text = QString::fromUtf8(in.readAll()).toUtf8();
    object = ordered_json::parse(text.begin(), text.end(), nullptr, false);
    if (object.is_object()) {
      const auto it = object.find("version");
      if (it != object.end()) {
        if (it->is_string()) {
          bool ok = false;
          counter = QString::fromStdString(it->get<std::string>()).toLongLong(&ok);
          if (!ok) counter = 0;
        }
        // A version that is no string is not read; it gives way to the new one.
        object.erase(it);
      }
    }
  }
  ++counter;
  if (!object.is_object()) object = ordered_json::object();
  object["version"] = std::to_string(counter);
  const std::string data = object.dump(-1, ' ', true);
  QDir().mkpath(AHTMLOutputDir);
  platform::WriteGeneratedFile<webpp::EFCreateError>(fileName, QByteArrayView(data.data(), qsizetype(data.size())));
}

void TQorPkWork::LaunchBrowser(const QString& AURL, TQorBrowserEnum ABrowser, const TQorLogProc& ALog) {
  // Every browser of All that is installed starts; those that could not
  // start are named together. The default browser's opener answers later,
  // on its own thread: its failure goes to the log then.
  web::TQorOpenerAnswer onLateFailure;
  if (ALog) onLateFailure = [log = ALog](const QString& AFailure) { log(AFailure); };
  const QString failures = web::LaunchBrowsers(ABrowser, AURL, false, onLateFailure);
  if (!failures.isEmpty()) throw web::EQorProcess(platform::Utf8(failures));
}

void TQorPkWork::RunProcess(const QString& ACommand, const QString& AParameters) {
  web::StartCommand(ACommand + u' ' + AParameters, web::TShowWindowOptions::swoShowNormal);
}

void TQorPkWork::ShellOpen(const QString& AFileName, const QString& AParameters) {
  web::ShellExecuteOpen(AFileName, AParameters);
}

QString TQorPkWork::IncludeTrailingSlash(const QString& AText) { return platform::IncludeTrailingSlash(AText); }

bool TQorPkWork::EndsWithSlash(const QString& AText, int AIndex) {
  return AIndex >= 1 && AIndex <= AText.size() && AText[AIndex - 1] == u'/';
}

}  // namespace qor::pk
