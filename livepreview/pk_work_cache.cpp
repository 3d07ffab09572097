#include "livepreview/pk_work_cache.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <utility>

#include "platform/generated_file.h"

namespace qor::pk {

QByteArray TQorPkUnitCache::Fingerprint(const std::optional<QByteArray>& ABytes) {
  if (!ABytes) return QByteArray();
  // A leading byte keeps an empty text apart from no text at all.
  return QByteArray(1, 'T') + QCryptographicHash::hash(*ABytes, QCryptographicHash::Md5);
}

namespace {

std::optional<QByteArray> FileBytes(const QString& AFileName) {
  QFile file(AFileName);
  if (AFileName.isEmpty() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
  return file.readAll();
}

// The bytes of an include file, without the name it was found under.
std::optional<QByteArray> IncludeBytes(const webpp::TQorExecuteUnitOptions& AOptions, const QString& AFileName) {
  if (!AOptions.AGetIncludeContent) return std::nullopt;
  std::optional<webpp::TQorIncludeFile> file = AOptions.AGetIncludeContent(AFileName);
  if (!file) return std::nullopt;
  return std::move(file->Data);
}

}  // namespace

QByteArray TQorPkUnitCache::ReadInput(webpp::TQorWebPPExecuteUnitClass AClass, const Input& AInput,
                                      const webpp::TQorExecuteUnitOptions& AOptions) {
  switch (AInput.Source) {
    case Input::Kind::Source:
      return Fingerprint(FileBytes(AInput.FileName));
    case Input::Kind::Form: {
      // Which form file belongs to the unit may change too (one appears).
      const QString form = AClass->FindFormFile(AInput.FileName, QFileInfo(AInput.FileName).path(),
                                               AOptions.AFolderListings.get());
      const std::optional<QByteArray> bytes = FileBytes(form);
      return form.toUtf8() + '\n' + Fingerprint(bytes);
    }
    case Input::Kind::Editor:
      return Fingerprint(AOptions.AGetEditorContent ? AOptions.AGetEditorContent(AInput.FileName) : std::nullopt);
    case Input::Kind::Include:
      return Fingerprint(IncludeBytes(AOptions, AInput.FileName));
  }
  return QByteArray();
}

QByteArray TQorPkUnitCache::Settings(webpp::TQorWebPPExecuteUnitClass AClass,
                                     const webpp::TQorExecuteUnitOptions& AOptions) {
  QByteArray settings = QByteArray::number(reinterpret_cast<quintptr>(AClass), 16);
  settings += '\n' + AOptions.AHtmlDestPath.toUtf8();
  settings += '\n' + QByteArray(AOptions.ADebug ? "debug" : "release");
  settings += '\n' + AOptions.ADefines.join(u';').toUtf8();
  // Which inherited components are frames, read from the project's forms.
  settings += '\n' + AOptions.AFrameClasses.join(u';').toUtf8();
  return settings;
}

bool TQorPkUnitCache::Unchanged(webpp::TQorWebPPExecuteUnitClass AClass, const Entry& AEntry,
                                const webpp::TQorExecuteUnitOptions& AOptions) {
  if (AEntry.Settings != Settings(AClass, AOptions)) return false;
  for (const Input& input : AEntry.Inputs) {
    if (ReadInput(AClass, input, AOptions) != input.Fingerprint) return false;
  }
  return true;
}

void TQorPkUnitCache::Convert(webpp::TQorWebPPExecuteUnitClass AClass, const QString& AUnitName,
                              const webpp::TQorExecuteUnitOptions& AOptions, int& AHeight, int& AWidth) {
  const auto start = std::chrono::steady_clock::now();
  struct Timed {
    std::chrono::steady_clock::time_point Start;
    double& Total;
    ~Timed() { Total += std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count(); }
  } timed{start, FSeconds};
  // Written files and breakpoints are outside what an entry records.
  if (AOptions.ARowColMetaList == nullptr || !AOptions.AUnitDestPath.isEmpty() || AOptions.ABreakpoints != nullptr) {
    ++FConversions;
    AClass->Execute(AUnitName, AOptions, AHeight, AWidth);
    return;
  }
  if (const auto it = FEntries.find(AUnitName); it != FEntries.end() && Unchanged(AClass, it->second, AOptions)) {
    Entry& entry = it->second;
    entry.Build = FBuild;
    for (const auto& [name, result] : entry.Results) *AOptions.ARowColMetaList->Force(name) = result;
    // The files the conversion wrote (pictures) are written again where
    // they are gone or changed on disk.
    for (const auto& [file, bytes] : entry.Written) {
      platform::WriteGeneratedFile<webpp::EFCreateError>(file, bytes, platform::TGeneratedWrite::WhenChanged);
    }
    if (entry.HasSize) {
      AHeight = entry.Height;
      AWidth = entry.Width;
    }
    return;
  }
  FEntries.erase(AUnitName);

  // The files are fingerprinted before they are read, the editor contents
  // and includes as the conversion reads them: a change in between shows
  // at the next build.
  Entry entry;
  entry.Build = FBuild;
  entry.Settings = Settings(AClass, AOptions);
  for (const Input::Kind kind : {Input::Kind::Source, Input::Kind::Form}) {
    Input input{kind, AUnitName, {}};
    input.Fingerprint = ReadInput(AClass, input, AOptions);
    entry.Inputs.push_back(std::move(input));
  }
  webpp::TQorExecuteUnitOptions options = AOptions;
  options.AGetEditorContent = [&entry, &AOptions](const QString& AFileName) {
    std::optional<QByteArray> bytes = AOptions.AGetEditorContent ? AOptions.AGetEditorContent(AFileName) : std::nullopt;
    entry.Inputs.push_back(Input{Input::Kind::Editor, AFileName, Fingerprint(bytes)});
    return bytes;
  };
  // The include keeps the name it was found under: messages point there.
  options.AGetIncludeContent = [&entry, &AOptions](const QString& AFileName) {
    std::optional<webpp::TQorIncludeFile> file =
        AOptions.AGetIncludeContent ? AOptions.AGetIncludeContent(AFileName) : std::nullopt;
    entry.Inputs.push_back(Input{Input::Kind::Include, AFileName,
                                 Fingerprint(file ? std::optional<QByteArray>(file->Data) : std::nullopt)});
    return file;
  };
  // The conversion files its results in a list of its own first, so that
  // they are known by the names it gave them.
  webpp::TQorRowColDataMetaList results(AOptions.ARowColMetaList->DprPath());
  options.ARowColMetaList = &results;
  const int height = AHeight, width = AWidth;
  ++FConversions;
  platform::TGeneratedFileNotes written;
  AClass->Execute(AUnitName, options, AHeight, AWidth);
  entry.Written = written.Files();
  entry.HasSize = AHeight != height || AWidth != width || !AClass->FindFormFile(AUnitName, QFileInfo(AUnitName).path(), AOptions.AFolderListings.get()).isEmpty();
  entry.Height = AHeight;
  entry.Width = AWidth;
  for (const auto& [name, result] : results.Items()) {
    *AOptions.ARowColMetaList->Force(name) = *result;
    entry.Results.emplace_back(name, *result);
  }
  FEntries.emplace(AUnitName, std::move(entry));
}

webpp::TQorConvertUnit TQorPkUnitCache::ConvertFunction() {
  std::erase_if(FEntries, [this](const auto& AItem) { return AItem.second.Build < FBuild; });
  ++FBuild;
  return [this](webpp::TQorWebPPExecuteUnitClass AClass, const QString& AUnitName,
                const webpp::TQorExecuteUnitOptions& AOptions, int& AHeight, int& AWidth) {
    Convert(AClass, AUnitName, AOptions, AHeight, AWidth);
  };
}

void TQorPkBuildCache::KeepLibraryLoaded(const QString& ACompilerBin) {
  try {
    FLibrary.Acquire(web::TQorWebCustomPas2JS::CompilerLibraryPath(ACompilerBin));
  } catch (const web::ELibPas2Js&) {
    // The build's own load raises the same error where it is reported.
  }
}

}  // namespace qor::pk
