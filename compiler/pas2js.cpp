#include "compiler/pas2js.h"
#include "platform/paths.h"

#include <gumbo.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "compiler/delimited_text.h"
#include "compiler/log.h"
#include "compiler/process.h"
#include "compiler/resources.h"
#include "platform/format.h"
#include "platform/generated_file.h"
#include "platform/process.h"
#include "preprocessor/execute_dpr.h"

namespace qor::web {

namespace {

// The file name alone, with its extension replaced.
QString ScriptName(const QString& AFileName, const QString& AExt) {
  return platform::ChangeFileExt(platform::ExtractFileName(AFileName), AExt);
}

}  // namespace

using webpp::TQorFileNameStream;
using webpp::TQorRowColDataList;
using webpp::TQorRowColDataMetaList;

namespace {

const QString kHiddenMessagesDefault = QStringLiteral("026,5024,3021,5023,4501");

QString ProgramFileName() { return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(); }

// The lines of a text as a string list takes them: CR, LF or CRLF end a
// line; a line end at the very end adds no empty line.
QStringList SplitLines(const QString& AText) {
  QStringList lines;
  qsizetype start = 0;
  const qsizetype n = AText.size();
  for (qsizetype i = 0; i < n; ++i) {
    if (AText[i] != u'\r' && AText[i] != u'\n') continue;
    lines.append(AText.mid(start, i - start));
    if (AText[i] == u'\r' && i + 1 < n && AText[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  if (start < n) lines.append(AText.mid(start));
  return lines;
}

// A part of a command text in double quotes, as the command forms write
// paths; a part holding a double quote gets the launcher's own quoting.
QString QuotePart(const QString& APart) {
  if (!APart.contains(u'"')) return u'"' + APart + u'"';
  try {
    return platform::QuoteCommandArgument(APart);
  } catch (const platform::ECommandArgument& e) {
    throw EQorWebIDEPas2JS(e.Message());
  }
}

// A program path found by "where": unchanged unless it needs quoting.
QString CommandPath(const QString& APath) {
  try {
    return platform::QuoteCommandArgument(APath);
  } catch (const platform::ECommandArgument& e) {
    throw EQorWebIDEPas2JS(e.Message());
  }
}

void WriteFileBytes(const QString& AFileName, const QByteArray& ABytes) {
  platform::WriteGeneratedFile<EInOutError>(AFileName, ABytes);
}

// Copies over an existing target, which stays whole until the copy is
// complete (a full disk leaves the last good one) and is not written again
// when it holds the bytes already; a file is never copied onto itself.
void CopyFileOverwriting(const QString& ASource, const QString& ATarget) {
  const QFileInfo source(ASource), target(ATarget);
  if (target.exists() && source.canonicalFilePath() == target.canonicalFilePath()) return;
  QFile file(ASource);
  QString error;
  if (!file.open(QIODevice::ReadOnly)) {
    error = file.errorString();
  } else {
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
      error = file.errorString();
    } else {
      platform::TryWriteGeneratedFile(ATarget, bytes, platform::TGeneratedWrite::WhenChanged, error);
    }
  }
  if (!error.isEmpty()) {
    throw EInOutError(platform::Utf8(
        platform::FormatText(QStringLiteral("Cannot copy file \"%s\" to \"%s\". %s"), {ASource, ATarget, error})));
  }
}

// A fingerprint of a file's content; empty when it cannot be read.
QByteArray FileFingerprint(const QString& AFileName) {
  QFile file(AFileName);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  return QByteArray(1, 'F') + QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5);
}

// Whether a generated text names the file (as an include directive does).
bool MentionsFile(const QByteArray& AText, const QString& AFileName) {
  const QByteArray name = platform::ExtractFileName(AFileName).toUtf8();
  return QByteArrayView(AText).indexOf(name) >= 0 || AText.toLower().contains(name.toLower());
}

// Attributes as the library expects them from a directory listing.
std::int32_t FileAttributes(const QFileInfo& AInfo) {
  constexpr std::int32_t kReadOnly = 0x01, kDirectory = 0x10, kNormal = 0x80;
  const bool readOnly = !AInfo.isWritable();
  if (AInfo.isDir()) return kDirectory | (readOnly ? kReadOnly : 0);
  return readOnly ? kReadOnly : kNormal;
}

// Whether the loaded library hands every file it writes to the write
// callback, as ours says by an entry point of its own.
bool WritesEveryFileToCallBack(const QString& APath) {
  try {
    GetPas2JSProc("QorPas2JSWritesEveryFile", APath);
    return true;
  } catch (const ELibPas2Js&) {
    return false;
  }
}

std::int32_t PackedDateTime(const QDateTime& ATime) {
  const qint64 secs = ATime.isValid() ? ATime.toSecsSinceEpoch() : 0;
  return static_cast<std::int32_t>(std::clamp<qint64>(secs, INT32_MIN, INT32_MAX));
}

// Sort key of a JavaScript name in the page's script order.
int ScriptSortKey(const QString& AName, const QString& AProjectJS, int APosition) {
  if (AName.compare(u"RTL.js", Qt::CaseInsensitive) == 0) return -4;
  if (AName.compare(u"qor.js", Qt::CaseInsensitive) == 0) return -3;
  if (AName.compare(AProjectJS, Qt::CaseInsensitive) == 0) return -2;
  if (AName.compare(u"system.js", Qt::CaseInsensitive) == 0) return -1;
  return APosition;
}

// A match of at least one character anywhere in the text.
bool MatchesNotEmpty(const QRegularExpression& ARegExp, const QString& AText) {
  QRegularExpressionMatchIterator it = ARegExp.globalMatch(AText);
  while (it.hasNext()) {
    if (it.next().capturedLength() > 0) return true;
  }
  return false;
}

}  // namespace

// --- Dictionaries ------------------------------------------------------------

const TQorUnitData& TQorUnitDict::Force(const QString& AFileName, const QDateTime& AFileAge,
                                        std::int64_t AFileSize) {
  return FItems.try_emplace(AFileName, TQorUnitData{AFileAge, AFileName, AFileSize}).first->second;
}

TQorFolderDict::TQorFolderDict()
    : FItems(webpp::MakeStringDictionary<std::unique_ptr<TQorUnitDict>>(webpp::TQorComparerFactory::GetFolder())) {}

TQorUnitDict* TQorFolderDict::Find(const QString& AFolder) const {
  const auto it = FItems.find(AFolder);
  return it == FItems.end() ? nullptr : it->second.get();
}

TQorUnitDict& TQorFolderDict::Force(const QString& AFolder) {
  auto& slot = FItems[AFolder];
  if (!slot) slot = std::make_unique<TQorUnitDict>();
  return *slot;
}

bool TQorFolderDict::HasUnit(const QString& AFileName) const {
  const TQorUnitDict* units = Find(QFileInfo(AFileName).path());
  return units != nullptr && units->Contains(AFileName);
}

bool TQorCompiledUnits::Matches(const QString& AScript, const QByteArray& AFingerprint) const {
  const auto it = FItems.find(AScript);
  return it != FItems.end() && it->second == AFingerprint;
}

void TQorCompiledUnits::Store(const QString& AScript, const QByteArray& AFingerprint) {
  FItems[AScript] = AFingerprint;
}

// --- Versions and lists ------------------------------------------------------

TQorElectronVersion ParseElectronVersion(const QString& AText) {
  static const QRegularExpression separators(QStringLiteral("[. ]"));
  const QStringList parts = AText.split(separators);
  const auto part = [&parts](int i) {
    bool ok = false;
    const int value = i < parts.size() ? parts[i].toInt(&ok) : 0;
    return ok ? value : 0;
  };
  TQorElectronVersion version;
  version.Major = part(0);
  version.Minor = part(1);
  version.Release = part(2);
  return version;
}

QString FormatVersionSuffix(const TQorElectronVersion& AVersion) {
  return platform::FormatText(QStringLiteral("_%d_%d_%d"), {QString::number(AVersion.Major),
                                                           QString::number(AVersion.Minor),
                                                           QString::number(AVersion.Release)});
}

bool IsVersionGreater(const TQorElectronVersion& A, const TQorElectronVersion& B) {
  if (A.Major != B.Major) return A.Major > B.Major;
  if (A.Minor != B.Minor) return A.Minor > B.Minor;
  return A.Release > B.Release;
}

bool IsVersionDifferent(const TQorElectronVersion& A, const TQorElectronVersion& B) {
  return A.Major != B.Major || A.Minor != B.Minor || A.Release != B.Release;
}

QStringList CreateDefineList(const QString& AText) { return SplitDelimited(AText, false); }

void AddDelimited(QStringList& AList, const QString& AText) {
  if (AText.isEmpty()) return;
  for (const QString& item : SplitDelimited(AText, true)) {
    if (!AList.contains(item, Qt::CaseInsensitive)) AList.append(item);
  }
}

QString JoinStrictDelimited(const QStringList& AList) {
  QStringList parts;
  for (const QString& item : AList) {
    if (item.contains(u';') || item.contains(u'"')) {
      parts.append(u'"' + QString(item).replace(u'"', QStringLiteral("\"\"")) + u'"');
    } else {
      parts.append(item);
    }
  }
  return parts.join(u';');
}

QString JoinDisplayDelimited(const QStringList& AList) {
  QStringList parts;
  for (const QString& item : AList) {
    const bool quote = std::any_of(item.begin(), item.end(), [](QChar c) { return c.unicode() <= u' ' || c == u'"'; });
    parts.append(quote ? u'"' + QString(item).replace(u'"', QStringLiteral("\"\"")) + u'"' : item);
  }
  return parts.join(u' ');
}

// --- Driver ------------------------------------------------------------------

TQorWebCustomPas2JS::TQorWebCustomPas2JS(std::any AData) : FData(std::move(AData)) {}

TQorWebCustomPas2JS::~TQorWebCustomPas2JS() = default;

std::unique_ptr<TQorFolderDict> TQorWebCustomPas2JS::CreateFolderDict() { return std::make_unique<TQorFolderDict>(); }

TQorFolderDict& TQorWebCustomPas2JS::FolderDict() {
  if (!FFolderDict) FFolderDict = CreateFolderDict();
  if (!FFolderDict) FFolderDict = std::make_unique<TQorFolderDict>();
  return *FFolderDict;
}

QString TQorWebCustomPas2JS::GetKindName(int AKind) {
  switch (AKind) {
    case qmkHint:
      return TextHint();
    case qmkWarning:
      return TextWarning();
    case qmkError:
      return TextError();
    case qmkFatal:
      return TextFatalError();
    case qmkInfo:
      return TextInfo();
    default:
      return QString();
  }
}

QString TQorWebCustomPas2JS::CompilerLibraryPath(const QString& ACompilerBin) {
  return QFileInfo(ACompilerBin).isFile() ? ACompilerBin : QString();
}

Pas2JSHandle TQorWebCustomPas2JS::Init(TQorRowColDataMetaList* ARowColMetaList, const QString& ACompilerBin,
                                       const TQorCompilerMessageProc& ALog) {
  const QString path = CompilerLibraryPath(ACompilerBin);
  TQorWebCustomLog::Log(QStringLiteral("TQorWebCustomPas2JS.Init [%s]"), {path});
  LoadPas2JSLibrary(path);
  Pas2JSHandle handle = GetPas2JSCompiler();
  FLog = ALog;
  FRowColMetaList = ARowColMetaList;
  FolderDict();
  // Every file our build of the library writes (scripts, maps, resource
  // files, precompiled units) comes to the write callback, so that it joins
  // the build's other output and is put in place with it. A library of
  // another build would hand the callback the scripts alone and then skip
  // their maps: it writes its files itself.
  if (WritesEveryFileToCallBack(path)) SetPas2JSWriteJSCallBack(handle, &Pas2JSWriteJSCallBack, this);
  SetPas2JSCompilerLogCallBack(handle, &Pas2JSCompilerLogCallBack, this);
  SetPas2JSReadPasCallBack(handle, &Pas2JSReadPasCallBack, this, 0);
  SetPas2JSReadDirCallBack(handle, &Pas2JSReadDirCallBack, this);
  return handle;
}

void TQorWebCustomPas2JS::FreeCompiler(Pas2JSHandle AHandle) {
  FreePas2JSCompiler(AHandle);
  FreePas2JSLibrary();
}

void TQorWebCustomPas2JS::Pas2JSReadPasCallBack(void* AData, const char* AFileName, std::int32_t, char* ABuffer,
                                                std::int32_t* ALength) noexcept {
  auto* self = static_cast<TQorWebCustomPas2JS*>(AData);
  std::int32_t length = *ALength;
  try {
    self->ReadPas(QString::fromUtf8(AFileName), ABuffer, length);
  } catch (...) {
    if (!self->FCallbackError) self->FCallbackError = std::current_exception();
    length = 0;
  }
  *ALength = length;
}

const TQorRowColDataList* TQorWebCustomPas2JS::GeneratedSource(const QString& AFileName) const {
  if (FRowColMetaList == nullptr) return nullptr;
  if (const TQorRowColDataList* source = FRowColMetaList->Find(AFileName)) return source;
  // The conversion files a unit's text under the .pas name, whatever the
  // project calls its file (Unit3 in 'Unit3.pp'); the compiler asks for it
  // by the project's name. Other files (includes) are never units' texts.
  const QString ext = platform::ExtractFileExt(AFileName);
  if (ext.compare(u".pp", Qt::CaseInsensitive) != 0 && ext.compare(u".p", Qt::CaseInsensitive) != 0) return nullptr;
  return FRowColMetaList->Find(platform::ChangeFileExt(AFileName, QStringLiteral(".pas")));
}

void TQorWebCustomPas2JS::ReadPas(const QString& AFileName, char* ABuffer, std::int32_t& ALength) {
  if (!FCompiledFileSet.contains(AFileName)) {
    FCompiledFileSet.insert(AFileName);
    FCompiledFiles.append(AFileName);
  }
  const TQorRowColDataList* source = GeneratedSource(AFileName);
  if (source == nullptr) {
    // A library file of the framework goes beside the page.
    const QString bare = ExtractFileName(AFileName);
    if (FIncludedFiles.contains(bare) && !FHTMLOutputDir.isEmpty() && QFileInfo(AFileName).isFile()) {
      CopyFileOverwriting(AFileName, platform::CombinePath(FHTMLOutputDir, bare));
    }
    // An include the generator did not expand: its content decides, with
    // the units' texts, which units are compiled again next time.
    static const QStringList kOwnFiles = {QStringLiteral(".pas"), QStringLiteral(".pp"), QStringLiteral(".p"),
                                          QStringLiteral(".js"), QStringLiteral(".pju")};
    if (!kOwnFiles.contains(platform::ExtractFileExt(AFileName), Qt::CaseInsensitive)) {
      FReadIncludes.emplace_back(AFileName, FileFingerprint(AFileName));
    }
    // Nothing from memory: the library reads the file itself.
    ALength = 0;
    return;
  }
  qsizetype& position = FReadPositions[source];
  const QByteArray& text = source->Stream();
  const qsizetype n = std::clamp<qsizetype>(std::min<qsizetype>(ALength, text.size() - position), 0, INT32_MAX);
  if (n > 0) std::copy_n(text.constData() + position, n, ABuffer);
  position += n;
  ALength = static_cast<std::int32_t>(n);
}

void TQorWebCustomPas2JS::Pas2JSWriteJSCallBack(void* AData, const char* AFileName, std::int32_t AFileNameLength,
                                                const char* AFileData, std::int32_t AFileDataLength) noexcept {
  auto* self = static_cast<TQorWebCustomPas2JS*>(AData);
  try {
    self->WriteFile(QString::fromUtf8(AFileName, std::max<std::int32_t>(AFileNameLength, 0)),
                    QByteArrayView(AFileData, std::max<std::int32_t>(AFileDataLength, 0)));
  } catch (...) {
    if (!self->FCallbackError) self->FCallbackError = std::current_exception();
  }
}

void TQorWebCustomPas2JS::WriteFile(const QString& AFileName, QByteArrayView AData) {
  // After a failed write the run fails anyway: nothing more is written.
  if (FCallbackError) return;
  platform::WriteGeneratedFile<EInOutError>(AFileName, AData);
}

bool TQorWebCustomPas2JS::Pas2JSReadDirCallBack(void* AData, Pas2JSDirectoryHandle ADir,
                                                const char* AFolder) noexcept {
  auto* self = static_cast<TQorWebCustomPas2JS*>(AData);
  try {
    self->ReadDir(ADir, QString::fromUtf8(AFolder));
  } catch (...) {
    if (!self->FCallbackError) self->FCallbackError = std::current_exception();
  }
  return true;
}

void TQorWebCustomPas2JS::ReadDir(Pas2JSDirectoryHandle ADir, const QString& AFolder) {
  TQorFolderDict& folderDict = FolderDict();
  const QDir dir(AFolder);
  if (!AFolder.isEmpty() && dir.exists()) {
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    // Precompiled units hide their sources.
    QSet<QString> precompiled;
    for (const QFileInfo& entry : entries) {
      if (entry.fileName().endsWith(u".pju", Qt::CaseInsensitive)) {
        precompiled.insert(webpp::FoldCase(platform::CombinePath(AFolder, entry.fileName())));
      }
    }
    for (const QFileInfo& entry : entries) {
      const QString name = entry.fileName();
      const QString full = platform::CombinePath(AFolder, name);
      if (name.endsWith(u".pas", Qt::CaseInsensitive) &&
          precompiled.contains(webpp::FoldCase(full.left(full.size() - 4) + QStringLiteral(".pju")))) {
        continue;
      }
      if (folderDict.HasUnit(full)) continue;
      const TQorRowColDataList* generated = entry.isDir() ? nullptr : GeneratedSource(full);
      const std::int32_t age = generated != nullptr ? GeneratedFileAge(full, *generated, entry.lastModified())
                                                    : PackedDateTime(entry.lastModified());
      AddPas2JSDirectoryEntry(ADir, name.toUtf8().constData(), age, FileAttributes(entry),
                              entry.isDir() ? 0 : entry.size());
    }
  }
  // The files that exist as editor content.
  if (const TQorUnitDict* units = folderDict.Find(AFolder)) {
    constexpr std::int32_t kNormal = 0x80;
    for (const auto& [key, unit] : units->Items()) {
      const TQorRowColDataList* generated = GeneratedSource(unit.FFileName);
      const std::int32_t age = generated != nullptr ? GeneratedFileAge(unit.FFileName, *generated, unit.FFileAge)
                                                    : PackedDateTime(unit.FFileAge);
      AddPas2JSDirectoryEntry(ADir, ExtractFileName(unit.FFileName).toUtf8().constData(), age, kNormal,
                              unit.FFileSize);
    }
  }
}

std::int32_t TQorWebCustomPas2JS::GeneratedFileAge(const QString& AFileName, const TQorRowColDataList& AGenerated,
                                                   const QDateTime& ADiskDate) {
  // The library compares the source's date with its script's and compiles
  // only when the source is newer; a generated unit also changes with its
  // form file, its includes and its editor content, whose dates the library
  // never sees. So the date shown follows the generated text itself.
  const QString folder = FHTMLOutputDir.isEmpty() ? QFileInfo(AFileName).path() : FHTMLOutputDir;
  const QString script = platform::CombinePath(folder, ScriptName(AFileName, QStringLiteral(".js")));
  QCryptographicHash hash(QCryptographicHash::Sha1);
  hash.addData(FArgumentsKey);
  hash.addData(AGenerated.Stream());
  const QByteArray fingerprint = hash.result();
  FListedUnits.emplace_back(script, fingerprint);

  const std::int32_t disk = PackedDateTime(ADiskDate);
  const QFileInfo js(script);
  if (!js.isFile()) return disk;  // compiled anyway
  const std::int32_t jsAge = PackedDateTime(js.lastModified());
  if (FCompiledUnits != nullptr && FCompiledUnits->Matches(script, fingerprint) && !IncludeChanged(AGenerated)) {
    return std::min(disk, jsAge);
  }
  const std::int32_t now = PackedDateTime(QDateTime::currentDateTimeUtc());
  return std::max({disk, now, jsAge == INT32_MAX ? jsAge : jsAge + 1});
}

bool TQorWebCustomPas2JS::IncludeChanged(const TQorRowColDataList& AGenerated) {
  if (!FChangedIncludes) {
    FChangedIncludes.emplace();
    const QString prefix = FHTMLOutputDir + u'\n';
    for (const auto& [key, fingerprint] : FCompiledUnits->Includes()) {
      if (key.startsWith(prefix) && FileFingerprint(key.mid(prefix.size())) != fingerprint) {
        FChangedIncludes->append(key.mid(prefix.size()));
      }
    }
    // An include that no generated text names is read through another
    // include: which units use it is unknown, so all count as changed.
    for (const QString& include : std::as_const(*FChangedIncludes)) {
      const auto& items = FRowColMetaList->Items();
      const bool named = std::any_of(items.begin(), items.end(),
                                     [&](const auto& AItem) { return MentionsFile(AItem.second->Stream(), include); });
      if (!named) FAllUnitsChanged = true;
    }
  }
  if (FAllUnitsChanged) return true;
  return std::any_of(FChangedIncludes->begin(), FChangedIncludes->end(),
                     [&](const QString& AInclude) { return MentionsFile(AGenerated.Stream(), AInclude); });
}

void TQorWebCustomPas2JS::Pas2JSCompilerLogCallBack(void* AData, const char* AMsg, std::int32_t AMsgLen) noexcept {
  auto* self = static_cast<TQorWebCustomPas2JS*>(AData);
  if (AMsgLen <= 0) return;
  try {
    const QString text = QString::fromUtf8(AMsg, AMsgLen);
    if (text.toLower().contains(u"copyright")) return;
    self->HandleCompilerMessage(text);
  } catch (...) {
    if (!self->FCallbackError) self->FCallbackError = std::current_exception();
  }
}

void TQorWebCustomPas2JS::ParseMessage(QString&, const TQorRowColDataMetaList*, QString& AFileName, int& AKind,
                                       int& ACol, int& ALine) const {
  AFileName.clear();
  AKind = qmkInfo;
  ACol = -1;
  ALine = -1;
}

void TQorWebCustomPas2JS::HandleCompilerMessage(const QString& AText) {
  QString text = AText, file;
  int kind = qmkInfo, col = 0, line = 0;
  ParseMessage(text, FRowColMetaList, file, kind, col, line);
  if (file.isEmpty()) {
    if (line > 0 && col > 0) {
      text = platform::FormatText(QStringLiteral("%s (%d, %d): %s"),
                                  {file, QString::number(line), QString::number(col), text});
    }
  } else {
    // A name relative to the working folder is completed.
    const QString root = QString::fromUtf8(FRootDir);
    if (!file.toLower().contains(root.toLower())) file = platform::CombinePath(root, file);
    // Names as projects made on Windows write them (..\x.inc) are shown
    // with "/" and without dot segments.
    file = QDir::cleanPath(file.replace(u'\\', u'/'));
  }
  if (FLog) FLog(text, file, line, col, kind);
}

void TQorWebCustomPas2JS::RunCompiler(const QString& ACompilerBin, const QString& ARootDir,
                                      const QStringList& AArguments, const QStringList& ADisplay, bool AFirstRun,
                                      TQorRowColDataMetaList* ARowColMetaList, const TQorCompilerMessageProc& ALog) {
  QString compilerPath = CompilerLibraryPath(ACompilerBin);
  if (ALog) {
    const QString exe = compilerPath.isEmpty() ? QStringLiteral("pas2js.exe")
                                               : platform::CombinePath(QFileInfo(compilerPath).path(), QStringLiteral("pas2js.exe"));
    ALog(TextCommandLine() + exe + u' ' + JoinDisplayDelimited(ADisplay), QString(), -1, -1, qmkOutput);
  }
  Pas2JSHandle handle = Init(ARowColMetaList, ACompilerBin, ALog);
  struct FreeOnExit {
    TQorWebCustomPas2JS* Driver;
    Pas2JSHandle Handle;
    ~FreeOnExit() { Driver->FreeCompiler(Handle); }
  } freeOnExit{this, handle};
  // Every run reads the generated texts from their beginning.
  FReadPositions.clear();
  FCallbackError = nullptr;
  FListedUnits.clear();
  FArgumentsKey = AArguments.join(u'\n').toUtf8();
  FReadIncludes.clear();
  FChangedIncludes.reset();
  FAllUnitsChanged = false;

  std::vector<QByteArray> encoded;
  encoded.reserve(static_cast<size_t>(AArguments.size()));
  std::vector<const char*> argv;
  for (const QString& argument : AArguments) {
    encoded.push_back(argument.toUtf8());
    argv.push_back(encoded.back().constData());
  }
  argv.push_back(nullptr);
  if (compilerPath.isEmpty()) compilerPath = ProgramFileName();
  const QString rootDir = ARootDir.isEmpty() ? QDir::currentPath() : ARootDir;
  FRootDir = rootDir.toUtf8();
  const QByteArray compilerUtf8 = compilerPath.toUtf8();
  const bool ok = RunPas2JSCompiler(handle, compilerUtf8.constData(), FRootDir.constData(), argv.data(), AFirstRun);
  if (FCallbackError) std::rethrow_exception(std::exchange(FCallbackError, nullptr));
  if (!ok) {
    QByteArray error(1024, '\0'), errorClass(1024, '\0');
    std::int32_t errorLength = 1024, errorClassLength = 1024;
    GetPas2JSCompilerLastError(handle, error.data(), &errorLength, errorClass.data(), &errorClassLength);
    // The library gives lengths and does not end the texts with a zero.
    const auto text = [](const QByteArray& ABuffer, std::int32_t ALength) {
      QByteArray bytes = ABuffer.left(std::clamp<std::int32_t>(ALength, 0, 1024));
      const qsizetype zero = bytes.indexOf('\0');
      if (zero >= 0) bytes.truncate(zero);
      return QString::fromUtf8(bytes);
    };
    throw EQorWebIDEPas2JSCompiler(platform::Utf8(
        platform::FormatText(TextErrorOfClass(), {text(errorClass, errorClassLength), text(error, errorLength)})));
  }
  // The scripts hold what was listed once the build's output is in place.
  if (FCompiledUnits != nullptr) {
    platform::TGeneratedFileSet::AfterCommit([units = FCompiledUnits, listed = FListedUnits,
                                              includes = FReadIncludes, folder = FHTMLOutputDir] {
      for (const auto& [script, fingerprint] : listed) units->Store(script, fingerprint);
      for (const auto& [include, fingerprint] : includes) units->StoreInclude(folder + u'\n' + include, fingerprint);
    });
  }
}

// --- Command line ------------------------------------------------------------

void TQorWebCustomPas2JS::BuildCommandLine(const TQorPas2JSParams& P, QStringList& AArguments,
                                           QStringList& ADisplay) {
  // Defines.
  FDefines = CreateDefineList(P.ADefines);
  FDefines << QStringLiteral("VANTLELIB") << QStringLiteral("PAS2JS");
  if (P.ASingleInstance) FDefines << QStringLiteral("SINGLEINSTANCE");
  if (P.APWA) FDefines << QStringLiteral("PWA");
  if (P.AElectron) {
    FDefines << QStringLiteral("ELECTRON");
    const int major = ParseElectronVersion(P.AElectronVersion).Major;
    for (int n = 3; n <= major; ++n) {
      FDefines << QStringLiteral("ELECTRON%1").arg(n) << QStringLiteral("ELECTRON%1UP").arg(n);
    }
  }

  // The switches in their order.
  QStringList& a = AArguments;
  a.clear();
  a << QString() << QStringLiteral("-MDelphi") << QStringLiteral("-l-") << QStringLiteral("-JeJSON");
  if (P.ADebug) a << QStringLiteral("-Jminclude");
  if (P.ANoXSSIProtection) a << QStringLiteral("-Jmxssiheader-");
  if (P.AMapFileAbsolutePath) a << QStringLiteral("-Jmabsolute");
  a << (P.AOptimization ? QStringLiteral("-O1") : QStringLiteral("-O-"));
  if (P.ACreatePJU) a << QStringLiteral("-JUpju");
  if (P.ASingleJS || P.AElectron) a << QStringLiteral("-Jc");
  if (P.AEcmaScript == 1) a << QStringLiteral("-Pecmascript5");
  if (P.AEcmaScript == 2) a << QStringLiteral("-Pecmascript6");
  a << QStringLiteral("-viw") << QStringLiteral("-vnh");
  QString hidden = P.AHiddenMessages;
  if (!hidden.isEmpty() && !hidden.endsWith(u',')) hidden += u',';
  a << QStringLiteral("-vm") + hidden + kHiddenMessagesDefault;
  a << QStringLiteral("-Jiqor.js") << QStringLiteral("-Jirtl.js");
  if (!P.ASingleJS && !P.AElectron) {
    // The read-source callback copies these two beside the page.
    FIncludedFiles.insert(QStringLiteral("qor.js"));
    FIncludedFiles.insert(QStringLiteral("rtl.js"));
  }
  if (!P.AHTMLOutputDir.isEmpty()) {
    // The library needs the folder to exist.
    if (!QDir().mkpath(P.AHTMLOutputDir)) {
      throw EInOutError(platform::Utf8(
          platform::FormatText(QStringLiteral("Unable to create directory \"%s\""), {P.AHTMLOutputDir})));
    }
    a << QStringLiteral("-FU") + P.AHTMLOutputDir;
  }
  if (P.AShowConditionals) a << QStringLiteral("-vc");
  if (P.AShowDebugNotes) a << QStringLiteral("-vd");
  if (P.AShowErrors) a << QStringLiteral("-ve");
  if (P.AShowEverything) a << QStringLiteral("-va");
  a << QStringLiteral("-vb");
  if (P.AShowHints) a << QStringLiteral("-vh");
  if (P.AShowInfo) a << QStringLiteral("-vi");
  if (P.AShowLineNumbers) a << QStringLiteral("-vl");
  if (P.AShowUsedTools) a << QStringLiteral("-vx");
  if (P.AShowMessageNumbers) a << QStringLiteral("-vq");
  if (P.AShowNotes) a << QStringLiteral("-vn");
  if (P.AShowNothing) a << QStringLiteral("-v0");
  if (P.AShowTriedFiles) a << QStringLiteral("-vt");
  if (P.AShowWarnings) a << QStringLiteral("-vw");
  for (const QString& define : std::as_const(FDefines)) {
    if (!define.trimmed().isEmpty()) a << QStringLiteral("-d") + define;
  }
  ADisplay = a;

  // Search paths, sorted and without duplicates.
  const auto addPaths = [&](const QString& AText, const QString& APrefix) {
    QStringList paths;
    AddDelimited(paths, AText);
    ExpandSearchPaths(paths);
    if (paths.isEmpty()) return;
    const QString item = APrefix + JoinStrictDelimited(paths);
    a << item;
    ADisplay << item;
  };
  addPaths(P.AUnitSearchPaths, QStringLiteral("-Fu"));
  addPaths(P.AIncSearchPaths, QStringLiteral("-Fi"));
}

void TQorWebCustomPas2JS::ExpandSearchPaths(QStringList& APaths) {
  QStringList expanded;
  for (const QString& item : std::as_const(APaths)) CalcRegExp(item, expanded);
  // Sorted ignoring case; the first of names equal but for case stays.
  QStringList result;
  for (const QString& path : std::as_const(expanded)) {
    const auto it = std::lower_bound(result.begin(), result.end(), path, [](const QString& l, const QString& r) {
      return QString::compare(l, r, Qt::CaseInsensitive) < 0;
    });
    if (it != result.end() && QString::compare(*it, path, Qt::CaseInsensitive) == 0) continue;
    result.insert(it, path);
  }
  APaths = result;
}

void TQorWebCustomPas2JS::CalcRegExp(const QString& AItem, QStringList& ATarget) {
  const qsizetype star = AItem.indexOf(u'*'), question = AItem.indexOf(u'?');
  const qsizetype p = star < 0 ? question : (question < 0 ? star : std::min(star, question));
  if (p < 0) {
    ATarget.append(AItem);
    return;
  }
  // The folder that holds the first wildcard.
  QString prefix = AItem.left(p);
  prefix.replace(u'\\', u'/');
  QString base = prefix.left(prefix.lastIndexOf(u'/') + 1);
  if (base.size() > 1 && base.endsWith(u'/')) base.chop(1);
  if (base.isEmpty() || !QFileInfo(base).isDir()) {
    ATarget.append(AItem);
    return;
  }
  // The item itself is the expression; one that is no valid expression
  // stays as written.
  const QRegularExpression expression(QString(AItem).replace(u'\\', u'/'));
  if (!expression.isValid()) {
    ATarget.append(AItem);
    return;
  }
  if (MatchesNotEmpty(expression, base)) ATarget.append(base);
  QDirIterator it(base, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString folder = it.next();
    if (MatchesNotEmpty(expression, folder)) ATarget.append(folder);
  }
}

void TQorWebCustomPas2JS::CompileUnits(const QStringList& AWebUnits, QStringList& AJSUnits,
                                       const TQorPas2JSParams& AParams, TQorRowColDataMetaList* ARowColMetaList,
                                       const TQorCompilerMessageProc& ALog) {
  QStringList arguments, display;
  BuildCommandLine(AParams, arguments, display);
  bool firstRun = true;
  for (const QString& unit : AWebUnits) {
    arguments[0] = unit;
    RunCompiler(AParams.ACompilerBin, AParams.ARootDir, arguments, display, firstRun, ARowColMetaList, ALog);
    firstRun = false;
  }
  // Two files read for one module (the project under two names, say) give
  // one script: the page must not load a module twice.
  for (const QString& file : std::as_const(FCompiledFiles)) {
    const QString js = ScriptName(file, QStringLiteral(".js"));
    if (!AJSUnits.contains(js, Qt::CaseInsensitive)) AJSUnits.append(js);
  }
}

// --- Compile core ------------------------------------------------------------

void TQorWebCustomPas2JS::Compile(const QStringList& AWebUnits, QStringList& AJSUnits,
                                  webpp::TQorWebPPParsePasClass AParser, const TQorFileNameStream& ADestStream,
                                  TQorRowColDataMetaList* ARowColMetaList, const TQorPas2JSParams& AParams,
                                  const TQorCompilerMessageProc& ALog, const TQorAfterCompile& AAfterCompile) {
  FParser = AParser;
  FHTMLOutputDir = AParams.AHTMLOutputDir;
  // The scripts, the page and the further files are put in place together,
  // once all of them are written (by the caller, when it has opened the set
  // for more of its own output).
  platform::TGeneratedFileSet output;
  CompileUnits(AWebUnits, AJSUnits, AParams, ARowColMetaList, ALog);
  // The versioned project script.
  if (!AParams.AVersion.isEmpty()) {
    const QString js =
        platform::CombinePath(AParams.AHTMLOutputDir, ScriptName(AParams.ADprName, QStringLiteral(".js")));
    const QString target = platform::CombinePath(AParams.AHTMLOutputDir, ScriptName(js, QString()) + AParams.AVersion +
                                                                QStringLiteral(".js"));
    if (!platform::TGeneratedFileSet::Retarget(js, target) && QFileInfo::exists(js)) {
      if (QFileInfo::exists(target) && !QFile::remove(target)) {
        throw EInOutError(platform::Utf8(platform::FormatText(QStringLiteral("Cannot delete file \"%s\""), {target})));
      }
      if (!QFile::rename(js, target)) {
        throw EInOutError(platform::Utf8(
            platform::FormatText(QStringLiteral("Cannot rename file \"%s\" to \"%s\""), {js, target})));
      }
    }
    // The page, the script list and the minifier see the script by its new name.
    const QString plain = ScriptName(AParams.ADprName, QStringLiteral(".js"));
    const QString versioned = ScriptName(AParams.ADprName, QString()) + AParams.AVersion + QStringLiteral(".js");
    for (QString& unit : AJSUnits) {
      if (unit.compare(plain, Qt::CaseInsensitive) == 0) unit = versioned;
    }
  }
  // The page, the after-compile step and the tool steps.
  WriteProjectHtml(ADestStream, AJSUnits, AParams.ADprName, AParams.AElectron, AParams.ASingleJS, ALog,
                   AParams.AVersion);
  if (AAfterCompile) AAfterCompile();
  output.Commit<EInOutError>();
  if (AParams.AObfuscation) {
    Obfuscate(AParams.AHTMLOutputDir, AParams.ADprName, ALog, AParams.AShallObfuscateCmd, AParams.ASingleJS,
              AJSUnits, AParams.AUglifyBin, AParams.AVersion);
  }
  if (AParams.AElectron && AParams.AShallObfuscateCmd) {
    BuildElectron(AParams.AHTMLOutputDir, AParams.AElectronVersion, ALog, AParams.AElectronBuild);
  }
}

// --- Project page ------------------------------------------------------------

namespace {

using TGumboOutputPtr = std::unique_ptr<GumboOutput, void (*)(GumboOutput*)>;

TGumboOutputPtr ParseHtml(const QByteArray& AText) {
  return TGumboOutputPtr(
      gumbo_parse_with_options(&kGumboDefaultOptions, AText.constData(), static_cast<size_t>(AText.size())),
      [](GumboOutput* AOutput) { gumbo_destroy_output(&kGumboDefaultOptions, AOutput); });
}

// Calls AVisit with every element in document order until it returns true. A
// template's content is no part of the document. The walk keeps its own
// stack: a page may nest deeper than the call stack.
template <class F>
const GumboElement* FindElement(const GumboNode* ADocument, F&& AVisit) {
  std::vector<const GumboNode*> pending{ADocument};
  while (!pending.empty()) {
    const GumboNode* node = pending.back();
    pending.pop_back();
    const GumboVector* children = nullptr;
    if (node->type == GUMBO_NODE_DOCUMENT) {
      children = &node->v.document.children;
    } else if (node->type == GUMBO_NODE_ELEMENT) {
      if (AVisit(node->v.element)) return &node->v.element;
      children = &node->v.element.children;
    }
    if (children == nullptr) continue;
    for (unsigned i = children->length; i > 0; --i) pending.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
  }
  return nullptr;
}

// An HTML element written in the page, not one the parser only implies.
bool IsWritten(const GumboElement& AElement, GumboTag ATag) {
  return AElement.tag == ATag && AElement.tag_namespace == GUMBO_NAMESPACE_HTML && AElement.original_tag.length > 0;
}

const ::GumboAttribute* Attribute(const GumboElement& AElement, const char* AName) {
  return gumbo_get_attribute(&AElement.attributes, AName);
}

bool IsAsciiBlank(QChar AChar) { return QStringView(u"\t\n\f\r ").contains(AChar); }

QString WithoutAsciiBlanks(const char* AValue) {
  QString text = QString::fromUtf8(AValue);
  qsizetype from = 0, to = text.size();
  while (from < to && IsAsciiBlank(text[from])) ++from;
  while (to > from && IsAsciiBlank(text[to - 1])) --to;
  return text.mid(from, to - from);
}

// The end of a noscript element's content as a browser with scripting on
// reads it, as text: the first "</noscript" followed by a blank, "/" or ">",
// else the end of the page.
qsizetype NoscriptTextEnd(const QByteArray& AText, qsizetype AFrom) {
  static constexpr char kEnd[] = "</noscript";
  constexpr qsizetype kLength = sizeof(kEnd) - 1;
  for (qsizetype i = AText.indexOf('<', AFrom); i >= 0; i = AText.indexOf('<', i + 1)) {
    if (i + kLength < AText.size() && qstrnicmp(AText.constData() + i, kEnd, kLength) == 0 &&
        std::strchr("\t\n\f\r />", AText[i + kLength]) != nullptr) {
      return i;
    }
  }
  return AText.size();
}

// The page parsed as a browser that runs scripts reads it. The parser reads
// a noscript element's content as markup (scripting off), a browser as text:
// every noscript element's content is blanked in AParsed, offsets kept. A
// blanked content can change how the rest parses, so the page is parsed
// again until no noscript element holds more than blanks.
TGumboOutputPtr ParseAsBrowser(const QByteArray& APage, QByteArray& AParsed) {
  AParsed = APage;
  for (;;) {
    TGumboOutputPtr output = ParseHtml(AParsed);
    bool blanked = false;
    qsizetype covered = 0;
    FindElement(output->document, [&](const GumboElement& AElement) {
      if (!IsWritten(AElement, GUMBO_TAG_NOSCRIPT)) return false;
      const qsizetype from = static_cast<qsizetype>(AElement.start_pos.offset + AElement.original_tag.length);
      // One inside a content blanked already is gone with it.
      if (from < covered) return false;
      covered = NoscriptTextEnd(AParsed, from);
      for (qsizetype i = from; i < covered; ++i) {
        if (AParsed[i] == ' ') continue;
        AParsed[i] = ' ';
        blanked = true;
      }
      return false;
    });
    if (!blanked) return output;
  }
}

// The JavaScript MIME types whose script elements a browser runs as classic
// scripts.
bool IsJavaScriptMimeType(const QString& AType) {
  static const char* const kTypes[] = {
      "application/ecmascript", "application/javascript", "application/x-ecmascript", "application/x-javascript",
      "text/ecmascript",        "text/javascript",        "text/javascript1.0",       "text/javascript1.1",
      "text/javascript1.2",     "text/javascript1.3",     "text/javascript1.4",       "text/javascript1.5",
      "text/jscript",           "text/livescript",        "text/x-ecmascript",        "text/x-javascript"};
  return std::any_of(std::begin(kTypes), std::end(kTypes),
                     [&](const char* AKnown) { return AType.compare(QLatin1String(AKnown), Qt::CaseInsensitive) == 0; });
}

// Whether a browser runs the script element as a classic script: by its
// type (absent or empty, else a JavaScript type; a type naming
// text/javascript counts too) or, without a type, by its language; an
// element for modules-unaware browsers, or for an event other than the
// window's load, does not run.
bool RunsAsScript(const GumboElement& AElement) {
  if (Attribute(AElement, "nomodule") != nullptr) return false;
  const ::GumboAttribute* type = Attribute(AElement, "type");
  const ::GumboAttribute* language = Attribute(AElement, "language");
  if (type != nullptr && type->value[0] != '\0') {
    const QString text = WithoutAsciiBlanks(type->value);
    if (!IsJavaScriptMimeType(text) && !TQorWebCustomPas2JS::IsScriptType(text)) return false;
  } else if (type == nullptr && language != nullptr && language->value[0] != '\0') {
    if (!IsJavaScriptMimeType(QStringLiteral("text/") + QString::fromUtf8(language->value))) return false;
  }
  const ::GumboAttribute* forAttribute = Attribute(AElement, "for");
  const ::GumboAttribute* event = Attribute(AElement, "event");
  if (forAttribute != nullptr && event != nullptr) {
    const QString eventText = WithoutAsciiBlanks(event->value);
    return WithoutAsciiBlanks(forAttribute->value).compare(u"window", Qt::CaseInsensitive) == 0 &&
           (eventText.compare(u"onload", Qt::CaseInsensitive) == 0 ||
            eventText.compare(u"onload()", Qt::CaseInsensitive) == 0);
  }
  return true;
}

// A URL attribute's text as a browser reads it for a page served over HTTP:
// without the blanks and controls around it and the tabs and line breaks
// in it, a backslash read as "/".
QString UrlText(const char* AValue) {
  QString text = QString::fromUtf8(AValue);
  qsizetype from = 0, to = text.size();
  while (from < to && text[from].unicode() <= 0x20) ++from;
  while (to > from && text[to - 1].unicode() <= 0x20) --to;
  text = text.mid(from, to - from);
  text.remove(u'\t').remove(u'\n').remove(u'\r');
  return text.replace(u'\\', u'/');
}

// Where the page is served is not known here: a folder that no page names
// stands for the page's folder, so a source that leaves it (an absolute
// path, "..", another host) loads something else.
const QUrl& PageFolderUrl() {
  static const QUrl url(QStringLiteral("http://page.invalid/3f9c1d0e-page-folder/"));
  return url;
}

// Whether the URL, with its query and fragment, names AFile in the page's folder.
bool NamesPageFile(const QUrl& AUrl, const QString& AFile) {
  const QUrl& folder = PageFolderUrl();
  return AUrl.scheme() == folder.scheme() && AUrl.authority() == folder.authority() &&
         AUrl.path(QUrl::FullyDecoded).compare(folder.path() + AFile, Qt::CaseInsensitive) == 0;
}

// The page as UTF-8 for the parser, parsed as a browser reads it, and its
// project script: the first script element, in document order, that a
// browser runs and that loads the project's script, its source resolved
// against the page (and a base element before it), query and fragment
// ignored. Edits come back in the page's own encoding.
class TProjectPage {
 public:
  TProjectPage(const TQorFileNameStream& APage, const QString& AScript) : FPage(APage.Data) {
    FBomLength = webpp::DetectEncoding(FPage, FEncoding);
    FUtf8 = FEncoding->GetKind() == webpp::TextEncoding::Kind::Utf8;
    Text = FUtf8 ? FPage.mid(FBomLength) : FEncoding->Decode(QByteArrayView(FPage).sliced(FBomLength)).toUtf8();
    FOutput = ParseAsBrowser(Text, FParsed);
    const QUrl page = PageFolderUrl().resolved(
        QUrl(webpp::EncodeURLPath(platform::ExtractFileName(APage.FileName)), QUrl::TolerantMode));
    std::optional<QUrl> base;
    Script = FindElement(FOutput->document, [&](const GumboElement& AElement) {
      if (!base && IsWritten(AElement, GUMBO_TAG_BASE)) {
        if (const ::GumboAttribute* href = Attribute(AElement, "href")) {
          base = page.resolved(QUrl(UrlText(href->value), QUrl::TolerantMode));
        }
      }
      if (!IsWritten(AElement, GUMBO_TAG_SCRIPT) || !RunsAsScript(AElement)) return false;
      const ::GumboAttribute* src = Attribute(AElement, "src");
      if (src == nullptr) return false;
      const QString text = UrlText(src->value);
      if (!NamesPageFile(base.value_or(page).resolved(QUrl(text, QUrl::TolerantMode)), AScript)) return false;
      // The other scripts are named as the project's is, so that they
      // resolve into the same folder.
      const qsizetype query = text.indexOf(u'?'), fragment = text.indexOf(u'#');
      const QString path = text.left(query < 0 ? fragment : fragment < 0 ? query : std::min(query, fragment));
      Folder = path.left(path.lastIndexOf(u'/') + 1);
      return true;
    });
  }

  // The page in its own encoding, with the span [AStart, AEnd) of Text
  // replaced by AText.
  QByteArray Edited(qsizetype AStart, qsizetype AEnd, const QString& AText) const {
    const QByteArray edited = Text.left(AStart) + AText.toUtf8() + Text.mid(AEnd);
    return FPage.left(FBomLength) + (FUtf8 ? edited : FEncoding->Encode(QString::fromUtf8(edited)));
  }

  QByteArray Text;
  const GumboElement* Script = nullptr;
  // The project script's source up to its last "/".
  QString Folder;

 private:
  const QByteArray& FPage;
  const webpp::TextEncoding* FEncoding = nullptr;
  int FBomLength = 0;
  bool FUtf8 = true;
  QByteArray FParsed;
  TGumboOutputPtr FOutput{nullptr, nullptr};
};

// The compiler writes every script in UTF-8; a browser reads a script in the
// page's encoding unless told otherwise.
const QString kScriptCharset = QStringLiteral("charset=\"utf-8\"");

// The project script element of a page that is kept: told that its script
// is UTF-8, whatever the page's encoding.
QByteArray WithUtf8Script(const TProjectPage& APage, const QByteArray& AUnchanged) {
  if (APage.Script == nullptr) return AUnchanged;
  const ::GumboAttribute* charset = Attribute(*APage.Script, "charset");
  if (charset == nullptr) {
    const qsizetype afterName = static_cast<qsizetype>(APage.Script->start_pos.offset) + qsizetype(strlen("<script"));
    return APage.Edited(afterName, afterName, u' ' + kScriptCharset);
  }
  if (WithoutAsciiBlanks(charset->value).compare(u"utf-8", Qt::CaseInsensitive) == 0) return AUnchanged;
  const qsizetype start = static_cast<qsizetype>(charset->name_start.offset);
  const qsizetype end = static_cast<qsizetype>(std::max(charset->value_end.offset, charset->name_end.offset));
  return APage.Edited(start, end, kScriptCharset);
}

// The project's script, by the name a versioned build gives it.
QString ProjectScriptName(const QString& AProjectFile, const QString& AVersion) {
  return ScriptName(AProjectFile, QString()) + AVersion + QStringLiteral(".js");
}

}  // namespace

bool TQorWebCustomPas2JS::IsScriptType(const QString& AType) {
  return AType.contains(u"text/javascript", Qt::CaseInsensitive);
}

void TQorWebCustomPas2JS::WriteProjectHtml(const TQorFileNameStream& ADestStream, QStringList& AJSUnits,
                                           const QString& AProjectFile, bool AElectron, bool ASingleJS,
                                           const TQorCompilerMessageProc& ALog, const QString& AVersion) {
  if (AElectron || ASingleJS) {
    const TProjectPage page(ADestStream, ProjectScriptName(AProjectFile, AVersion));
    WriteFileBytes(ADestStream.FileName, WithUtf8Script(page, ADestStream.Data));
  } else {
    InsertScripts(ADestStream, AJSUnits, AProjectFile, ALog, AVersion);
  }
}

void TQorWebCustomPas2JS::InsertScripts(const TQorFileNameStream& ADestStream, QStringList& AJSUnits,
                                        const QString& AProjectFile, const TQorCompilerMessageProc& ALog,
                                        const QString& AVersion) {
  // The order of the scripts.
  const QString js = ProjectScriptName(AProjectFile, AVersion);
  std::vector<std::pair<int, QString>> keyed;
  for (int i = 0; i < AJSUnits.size(); ++i) keyed.emplace_back(ScriptSortKey(AJSUnits[i], js, i), AJSUnits[i]);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& l, const auto& r) { return l.first < r.first; });
  AJSUnits.clear();
  for (const auto& [key, name] : keyed) AJSUnits.append(name);

  // The project's script element is replaced by one element per file, in
  // place, so that every other byte of the page stays.
  const TProjectPage page(ADestStream, js);
  if (const GumboElement* script = page.Script) {
    const qsizetype start = static_cast<qsizetype>(script->start_pos.offset);
    // A script element written self-closing ends with its start tag: the
    // parser reads the rest of the page as its text.
    const std::string_view startTag(script->original_tag.data, script->original_tag.length);
    const bool selfClosing = startTag.size() >= 2 && startTag.substr(startTag.size() - 2) == "/>";
    qsizetype end = static_cast<qsizetype>(script->end_pos.offset);
    if (selfClosing) {
      end = start + static_cast<qsizetype>(startTag.size());
    } else if (script->original_end_tag.length > 0) {
      end = static_cast<qsizetype>(script->end_pos.offset + script->original_end_tag.length);
    }
    const QString folder = QFileInfo(ADestStream.FileName).path();
    QString inserted;
    for (const QString& name : std::as_const(AJSUnits)) {
      if (!platform::TGeneratedFileSet::WillExist(platform::CombinePath(folder, name))) continue;
      inserted += QStringLiteral("<script type=\"text/javascript\" ") + kScriptCharset + QStringLiteral(" src=\"") +
                  (page.Folder + webpp::EncodeURLPath(name)).toHtmlEscaped() + QStringLiteral("\"></script>\r\n    ");
    }
    WriteFileBytes(ADestStream.FileName, page.Edited(start, end, inserted));
    return;
  }
  // A page that never loads the project's script loads none of the build's
  // scripts either: it is written as it is, and the log says so.
  if (ALog) {
    ALog(platform::FormatText(
             QStringLiteral("The page [%s] has no script element for [%s]: the build's scripts were not inserted."),
             {ADestStream.FileName, js}),
         ADestStream.FileName, -1, -1, qmkWarning);
  }
  WriteFileBytes(ADestStream.FileName, ADestStream.Data);
}

// --- Tool steps --------------------------------------------------------------

namespace {

// npm, found by "where"; when it is missing, the build's log says what it was
// needed for before the error goes on.
QString FindNpmFor(const TQorCompilerMessageProc& ALog, const QString& APurpose) {
  QString npm;
  if (!TQorWebCustomPas2JS::FindNpm(npm)) {
    if (ALog) {
      ALog(platform::FormatText(QStringLiteral("npm, needed %s, was not found on PATH."), {APurpose}), QString(), -1,
           -1, qmkOutput);
    }
    throw EQorWebIDEPas2JS(platform::Utf8(TextNpmNotInstalled()));
  }
  return npm;
}

// A global npm install: said in the build's log before it starts, since it
// can take minutes while the build shows nothing else, and named in the
// error when npm cannot run or fails.
void InstallWithNpm(TQorWebCustomPas2JS& ADriver, const TQorCompilerMessageProc& ALog, const QString& ANpm,
                    const QString& APackage, const QString& AArguments) {
  const QString command = CommandPath(ANpm) + u' ' + AArguments;
  if (ALog) {
    ALog(platform::FormatText(QStringLiteral("Installing %s with npm, which can take minutes: %s"), {APackage, command}),
         QString(), -1, -1, qmkOutput);
  }
  try {
    ADriver.RunCommand(command, QString());
  } catch (const EQorWebIDEPas2JS& e) {
    throw EQorWebIDEPas2JS(platform::Utf8(platform::FormatText(QStringLiteral("npm could not install %s (%s): %s"),
                                                               {APackage, command, QString::fromStdString(e.Message())})));
  }
}

}  // namespace

void TQorWebCustomPas2JS::RunCommand(const QString& ACommandLine, const QString& AFolder) {
  QString output, errors;
  bool ok = false;
  try {
    ok = ExecuteCommandInFolder(AFolder, ACommandLine, output, errors, TShowWindowOptions::swoHide);
  } catch (const EQorProcess& e) {
    throw EQorWebIDEPas2JS(e.Message());
  }
  if (!ok) {
    // A tool that says nothing on its error output usually says it on its output.
    QString reason = errors.trimmed().isEmpty() ? output.trimmed() : errors;
    if (reason.isEmpty()) reason = ACommandLine;
    throw EQorWebIDEPas2JS(platform::Utf8(reason));
  }
  if (FLog && !output.isEmpty()) {
    for (const QString& line : SplitLines(output)) FLog(line, QString(), -1, -1, qmkOutput);
  }
}

bool TQorWebCustomPas2JS::RunCommandFirstLine(const QString& ACommandLine, QString& ALine) {
  ALine.clear();
  QString output;
  bool ok = false;
  try {
    // The bytes as the program wrote them: a path found is run, not shown,
    // so that no character of it may be a mark.
    TQorProcess process;
    process.SetCommandLine(ACommandLine);
    process.SetShowWindow(TShowWindowOptions::swoHide);
    QByteArray bytes, errors;
    std::uint32_t code = 0;
    ok = process.ExecuteAndReadBytes(bytes, errors, code) == 0 && code == 0;
    output = QString::fromLocal8Bit(bytes);
  } catch (const EQorProcess&) {
    // A program that cannot be started is a command that failed.
    return false;
  }
  if (ok && !output.isEmpty()) {
    const QStringList lines = SplitLines(output);
    if (!lines.isEmpty()) ALine = lines[0].trimmed();
    if (ALine.isEmpty() && lines.size() > 1) ALine = lines[1].trimmed();
  }
  return ok;
}

bool TQorWebCustomPas2JS::FindNpm(QString& ANpm) {
  return RunCommandFirstLine(QStringLiteral("cmd.exe /c where npm.cmd"), ANpm);
}

bool TQorWebCustomPas2JS::FindElectron() {
  QString line;
  return RunCommandFirstLine(QStringLiteral("cmd.exe /c where electron.cmd"), line);
}

bool TQorWebCustomPas2JS::FindElectronPackager() {
  QString line;
  return RunCommandFirstLine(QStringLiteral("cmd.exe /c where electron-packager.cmd"), line);
}

bool TQorWebCustomPas2JS::IsTerserInstalled() {
  QString path;
  if (!RunCommandFirstLine(QStringLiteral("cmd.exe /c where terser.cmd"), path)) return false;
  QString output;
  try {
    if (!ExecuteCommand(CommandPath(path) + QStringLiteral(" --version"), output, TShowWindowOptions::swoHide)) {
      return false;
    }
  } catch (const EQorProcess&) {
    return false;
  }
  return output.toLower().contains(u"terser");
}

QString TQorWebCustomPas2JS::GetElectronVersion() {
  QString line;
  if (!RunCommandFirstLine(QStringLiteral("cmd.exe /c electron --version"), line)) return QString();
  return line.trimmed().remove(u'v');
}

void TQorWebCustomPas2JS::BuildElectron(const QString& AHTMLOutputDir, const QString& AElectronVersion,
                                        const TQorCompilerMessageProc& ALog, TQorBuildEnum AElectronBuild) {
  const bool install = AElectronBuild == TQorBuildEnum::tbdDebug || AElectronBuild == TQorBuildEnum::tbdNull;
  // The label's line says which step follows, so that it never stands empty.
  if (ALog) {
    const QString step = install ? platform::FormatText(QStringLiteral("checking electron@%s"), {AElectronVersion})
                                 : platform::FormatText(QStringLiteral("packaging %s"),
                                                        {TQorBuildEnumHelper::ToString(AElectronBuild)});
    ALog(step, QString(), -1, -1, qmkElectron);
  }
  if (install) {
    InstallElectron(AElectronVersion);
  } else {
    PackageElectron(AElectronBuild, AHTMLOutputDir);
  }
}

void TQorWebCustomPas2JS::InstallElectron(const QString& AElectronVersion) {
  const QString package = QStringLiteral("electron@") + AElectronVersion;
  const QString npm = FindNpmFor(FLog, QStringLiteral("to install ") + package);
  const QString arguments = QStringLiteral("install -g ") + CommandPath(package);
  if (FindElectron()) {
    if (IsVersionDifferent(ParseElectronVersion(AElectronVersion), ParseElectronVersion(GetElectronVersion()))) {
      InstallWithNpm(*this, FLog, npm, package, arguments);
    }
  } else {
    InstallWithNpm(*this, FLog, npm, package, arguments);
  }
}

void TQorWebCustomPas2JS::PackageElectron(TQorBuildEnum AElectronBuild, const QString& AHTMLOutputDir) {
  if (AElectronBuild == TQorBuildEnum::tbdBuildMacOS32) {
    throw EQorWebIDEPas2JS(platform::Utf8(platform::FormatText(
        TextBuildConfigurationDeprecated(), {TQorBuildEnumHelper::ToString(TQorBuildEnum::tbdBuildMacOS32)})));
  }
  if (AElectronBuild == TQorBuildEnum::tbdBuildMacOS64) {
    throw EQorWebIDEPas2JS(platform::Utf8(TextElectronMacOSUnsupported()));
  }
  QString script;
  switch (AElectronBuild) {
    case TQorBuildEnum::tbdBuildWin32:
      script = QStringLiteral("build-win32");
      break;
    case TQorBuildEnum::tbdBuildWin64:
      script = QStringLiteral("build-win64");
      break;
    case TQorBuildEnum::tbdBuildLinux32:
      script = QStringLiteral("build-linux32");
      break;
    case TQorBuildEnum::tbdBuildLinux64:
      script = QStringLiteral("build-linux64");
      break;
    default:
      return;  // not a packaging target
  }
  const QString npm = FindNpmFor(FLog, QStringLiteral("to package the application with electron-packager"));
  if (!FindElectronPackager()) {
    InstallWithNpm(*this, FLog, npm, QStringLiteral("electron-packager"), QStringLiteral("install electron-packager -g"));
  }
  RunCommand(CommandPath(npm) + QStringLiteral(" run-script ") + script, AHTMLOutputDir);
}

void TQorWebCustomPas2JS::Obfuscate(const QString& AHTMLOutputDir, const QString& AProjectFile,
                                    const TQorCompilerMessageProc& ALog, bool AShallObfuscateCmd, bool ASingleJS,
                                    const QStringList& AJSUnits, const QString& AUglifyBin,
                                    const QString& AVersion) {
  QString prefix;
  QString program = AUglifyBin;
  if (program.isEmpty() || !QFileInfo(program).isFile()) {
    program = platform::CombinePath(QFileInfo(ProgramFileName()).path(), QStringLiteral("terser"));
  }
  if (QFileInfo(program).isFile()) {
    program = QuotePart(program);
  } else {
    if (!AShallObfuscateCmd) return;
    prefix = QStringLiteral("cmd.exe /c ");
    const QString npm = FindNpmFor(ALog, QStringLiteral("to install terser for the minification"));
    if (!IsTerserInstalled()) InstallWithNpm(*this, ALog, npm, QStringLiteral("terser"), QStringLiteral("install terser -g"));
    program = QStringLiteral("terser");
  }
  QStringList files;
  if (ASingleJS) {
    files << platform::CombinePath(AHTMLOutputDir,
                                   ScriptName(AProjectFile, QString()) + AVersion + QStringLiteral(".js"));
  } else {
    for (const QString& unit : AJSUnits) files << platform::CombinePath(AHTMLOutputDir, ExtractFileName(unit));
  }
  // The output replaces the input once it is whole: the minifier writes a
  // new file beside the script, renamed over it only when the minifier
  // succeeds, so that a full disk leaves the script as the compiler wrote it.
  for (const QString& file : std::as_const(files)) {
    if (ALog) ALog(file, QString(), -1, -1, qmkObfuscate);
    const QString minified = platform::TemporaryNameBeside(file);
    // Removed unless put in place (or taken by the build's open set).
    struct RemoveOnExit {
      QString File;
      ~RemoveOnExit() {
        if (!File.isEmpty()) QFile::remove(File);
      }
    } removeOnExit{minified};
    RunCommand(prefix + program + u' ' + QuotePart(platform::TGeneratedFileSet::Pending(file)) +
                   QStringLiteral(" -c -m -o ") + QuotePart(minified),
               QString());
    if (!QFileInfo(minified).isFile()) {
      throw EQorWebIDEPas2JS(platform::Utf8(platform::FormatText(
          QStringLiteral("The minifier wrote nothing for \"%s\"; the script stays as it was."), {file})));
    }
    QString reason;
    if (!platform::TryPutInPlace(minified, file, reason)) {
      throw EQorWebIDEPas2JS(
          platform::Utf8(platform::FormatText(QStringLiteral("Cannot create file \"%s\". %s"), {file, reason})));
    }
    removeOnExit.File.clear();
  }
}

}  // namespace qor::web
