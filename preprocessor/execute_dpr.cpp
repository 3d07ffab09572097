// The project generator: the program's passes (unit names, uses clause, the
// preview's main block, the `in` paths), the unit conversions it drives, and
// the helpers of the copy step. The web application's files are made in
// execute_dpr_web_files.cpp.
#include "preprocessor/execute_dpr.h"

#include <QDir>
#include <QFileInfo>

#include <array>

#include "platform/paths.h"
#include "preprocessor/parse_dpr.h"

namespace qor::webpp {

const TQorWebPPExecuteDprDelphi TQorWebPPExecuteDprDelphi::Class{};
const TQorWebPPExecuteDprDelphiPreview TQorWebPPExecuteDprDelphiPreview::Class{};

namespace {

const std::array<QStringView, 26> WebResourceExtensions = {
    u".css",  u".html", u".htm",  u".js",   u".csv", u".png", u".jpg", u".jpeg", u".json",
    u".gif",  u".bmp",  u".woff", u".woff2", u".ttf", u".ico", u".icns", u".wav", u".svg",
    u".mp4",  u".ogg",  u".ogv",  u".aac",  u".mp3", u".m4v", u".webm", u".style"};

bool IsAbsolutePath(const QString& APath) {
  return (!APath.isEmpty() && APath[0] == u'/') || (APath.size() > 1 && APath[1] == u':');
}

QString WithTrailingDelimiter(const QString& AFolder) {
  return AFolder.endsWith(u'/') ? AFolder : AFolder + u'/';
}

// The extension with its dot, or empty; either delimiter ends a folder.
QString ExtractFileExt(const QString& AFileName) {
  return platform::ExtractFileExt(TQorWebPPParseCustomPas::FixPathDelim(AFileName));
}

bool IsCode(const TQorToken& AToken) { return AToken.IsValid() && !AToken.IsString(); }

// The forms the program creates, in its order: Application.CreateForm(TForm1,
// Form1), the class maybe behind its unit (Unit1.TForm1), in the main
// block's code that counts. A routine's forms are made when it is called, if
// ever: they give no order.
TQorCreatedForms CreatedForms(const TQorTokenList& AList) {
  TQorCreatedForms forms;
  std::vector<const TQorToken*> code;
  for (int i = 0; i < AList.Count(); ++i) {
    if (IsCode(*AList.Items(i))) code.push_back(AList.Items(i));
  }
  // The main block: from the begin that the last "end." closes, matched
  // backwards; the whole program where there is none.
  std::size_t from = 0;
  std::size_t last = code.size();
  while (last > 1 && !(code[last - 2]->IsEnd() && code[last - 1]->IsDot())) --last;
  int depth = 0;
  for (std::size_t i = last > 1 ? last - 1 : 0; i-- > 0;) {
    const TQorToken& token = *code[i];
    if (token.IsEnd()) {
      ++depth;
    } else if (token.IsBegin() || token.IsCase() || token.IsAsm() ||
               token.Token().compare(u"try", Qt::CaseInsensitive) == 0) {
      if (--depth == 0) {
        if (token.IsBegin()) from = i;
        break;
      }
    }
  }
  // CreateForm ( [unit .] class , name )
  for (std::size_t i = from; i + 5 < code.size(); ++i) {
    if (!code[i]->IsCreateForm() || !code[i + 1]->IsLeftRoundBracket()) continue;
    std::size_t name = i + 2;
    while (name + 2 < code.size() && code[name + 1]->IsDot()) name += 2;
    if (name + 3 >= code.size() || !code[name + 1]->IsComma() || !code[name + 3]->IsRightRoundBracket()) continue;
    forms.push_back({code[name]->Token(), code[name + 2]->Token()});
  }
  return forms;
}

}  // namespace

// --- Execute ---------------------------------------------------------------------------

bool TQorWebPPExecuteDpr::Execute(TQorFileNameStream& AHTMLStream, const TQorExecuteDprParams& AParams,
                                  TQorContent& AServiceWorkerContent) const {
  // The editor's text, else the saved file.
  QByteArray program;
  std::optional<QByteArray> editor;
  if (AParams.AGetEditorContent) editor = AParams.AGetEditorContent(AParams.ADprName);
  program = editor ? std::move(*editor) : ReadFileBytes(AParams.ADprName);
  return Execute(program, AHTMLStream, AParams, AServiceWorkerContent);
}

bool TQorWebPPExecuteDpr::Execute(const QByteArray& ADprStream, TQorFileNameStream& AHTMLStream,
                                  const TQorExecuteDprParams& AParams, TQorContent& AServiceWorkerContent) const {
  // The encoding found only serves the reading: the compiler is served
  // UTF-8 (EncodeGenerated).
  const TextEncoding* encoding = TextEncoding::UTF8();
  const QString text = TQorWebPPParseDpr::Class.GetData(ADprStream, encoding);
  // The project folder; the HTML folder must exist before pictures and
  // pages are written into it.
  const QString projectPath = QFileInfo(AParams.ADprName).path();
  if (!AParams.AHtmlDestPath.isEmpty()) QDir().mkpath(AParams.AHtmlDestPath);
  // The program's tokens.
  std::unique_ptr<TQorTokenList> list = TQorWebPPParseDpr::Class.Parse(
      text, encoding, AParams.ADefines, IncludesOfUnit(AParams.AGetIncludeContent, projectPath));
  // Debugger lines, when debugging.
  if (AParams.ADebug) {
    if (AParams.ABreakpoints != nullptr) {
      if (const TQorRowColDataList* breakpoints = AParams.ABreakpoints->Find(AParams.ADprName))
        list->AddBreakpoints(*breakpoints);
    }
    list->AddBreakpoints();
  }
  // Framework unit names; the uses clause cleaned of Windows units and
  // duplicates.
  GetExecuteUnitClass()->RenameUnits(*list);
  std::unique_ptr<TQorUsedFileList> usedFiles =
      GetUsedFiles(*list, AParams.ADprName, AParams.APrivExts, AParams.ASpecialFiles);
  const bool withLineBreak = GetParsePasClass()->RemoveLineBreaksInUses();
  usedFiles->RemoveWindowsUnits(*list, withLineBreak);
  usedFiles->RemoveDuplicates(*list, withLineBreak);
  // The program adjusted, its units converted and their pages made.
  AdjustProgram(*list, *usedFiles, AParams.AUnit, AParams.ADprName);
  int height = 0;
  int width = 0;
  ConvertUnits(*usedFiles, projectPath, AParams, CreatedForms(*list), height, width);
  ForceUnitHtmlFiles(*usedFiles, projectPath, AParams.AHtmlDestPath, AParams.AGetEditorContent);
  // Default names of the files a project may get.
  TQorExecuteDprParams params = AParams;
  if (params.APWAManifestName.isEmpty()) params.APWAManifestName = QStringLiteral("Manifest.json");
  if (params.APWAServiceWorkerName.isEmpty()) params.APWAServiceWorkerName = QStringLiteral("ServiceWorker.js");
  if (params.AElectronPackageJSONName.isEmpty()) params.AElectronPackageJSONName = QStringLiteral("package.json");
  if (params.AElectronMainJSName.isEmpty()) params.AElectronMainJSName = QStringLiteral("main.js");
  // The project's page.
  const QString projectHtml = ForceProjectHtml(
      AHTMLStream, projectPath, params.AHtmlDestPath, params.ADprName, params.AProjectHTMLFile,
      params.APWAManifestName, params.APWAServiceWorkerName, params.APWAThemeColor, params.AUnderlineVersion,
      params.APWA, params.AGetEditorContent, params.APWAIconResMid);
  // The installable web application's files.
  if (params.APWA) {
    ForceProjectManifest(params, projectPath, projectHtml);
    ForceProjectServiceWorker(params, projectPath, projectHtml, AServiceWorkerContent);
    ForceIconFile(params.APWAIconResLow, projectPath, params.AHtmlDestPath, QStringLiteral("IconResLow.png"),
                  &GetIconResPWALow, params.AGetEditorContent);
    ForceIconFile(params.APWAIconResMid, projectPath, params.AHtmlDestPath, QStringLiteral("IconResMid.png"),
                  &GetIconResPWAMid, params.AGetEditorContent);
    ForceIconFile(params.APWAIconResHigh, projectPath, params.AHtmlDestPath, QStringLiteral("IconResHigh.png"),
                  &GetIconResPWAHigh, params.AGetEditorContent);
  }
  // The desktop wrapper's files.
  if (params.AElectron) {
    ForcePackageJSON(params, projectPath);
    ForceMainJS(params, projectPath, projectHtml, height, width);
    ForceIconFile(params.AElectronIconFileLinux, projectPath, params.AHtmlDestPath,
                  QStringLiteral("ElectronLinux.png"), &GetIconResElectronLinux, params.AGetEditorContent);
    ForceIconFile(params.AElectronIconFileMac, projectPath, params.AHtmlDestPath, QStringLiteral("ElectronMac.icns"),
                  &GetIconResElectronMac, params.AGetEditorContent);
    ForceIconFile(params.AElectronIconFileWindows, projectPath, params.AHtmlDestPath,
                  QStringLiteral("ElectronWindows.ico"), &GetIconResElectronWindows, params.AGetEditorContent);
  }
  // The program text and its map.
  FinishTokens(*list, *usedFiles, projectPath);
  TQorRowColDataList* entry =
      AParams.ARowColMetaList != nullptr ? AParams.ARowColMetaList->Force(AParams.ADprName) : nullptr;
  const QString data = list->TakeData(entry);
  if (entry != nullptr) entry->Stream() = EncodeGenerated(data);
  // Like the units, the program is written only to a given folder.
  if (!AParams.AUnitDestPath.isEmpty() && AParams.AWriteFile) {
    QDir().mkpath(AParams.AUnitDestPath);
    WriteFileBytes(platform::JoinPath(AParams.AUnitDestPath, platform::ExtractFileName(AParams.ADprName)),
                   EncodeGenerated(data));
  }
  // The program is the one web unit reported.
  if (AParams.AWebUnits != nullptr) {
    AParams.AWebUnits->clear();
    AParams.AWebUnits->append(AParams.ADprName);
  }
  return true;
}

void TQorWebPPExecuteDpr::ConvertUnits(TQorUsedFileList& AUsedFiles, const QString& AProjectPath,
                                       const TQorExecuteDprParams& AParams, const TQorCreatedForms& ACreatedForms,
                                       int& AHeight, int& AWidth) const {
  TQorExecuteUnitOptions options;
  options.AUnitDestPath = AParams.AUnitDestPath;
  options.AHtmlDestPath = AParams.AHtmlDestPath;
  options.AWriteFile = AParams.AWriteFile;
  options.ADebug = AParams.ADebug;
  options.AForceBuild = AParams.AForceBuild;
  options.ARowColMetaList = AParams.ARowColMetaList;
  options.ADefines = AParams.ADefines;
  options.ABreakpoints = AParams.ABreakpoints;
  options.AGetEditorContent = AParams.AGetEditorContent;
  options.AGetIncludeContent = AParams.AGetIncludeContent;
  options.ACreatedForms = ACreatedForms;
  options.AWarning = AParams.AWarning;
  const TQorWebPPExecuteUnitClass unitClass = GetExecuteUnitClass();
  // Which classes are frames: a form of the project that puts one inline
  // says so, and a form inheriting that form, or holding a frame that holds
  // one, lists it as inherited.
  for (const TQorUsedFile& file : AUsedFiles) {
    if (!file.FullFileName.isEmpty())
      options.AFrameClasses += unitClass->InlineClasses(file.CalcAbsoluteFileName(AProjectPath), options);
  }
  options.AFrameClasses.sort();
  options.AFrameClasses.removeDuplicates();
  for (TQorUsedFile& file : AUsedFiles) {
    if (file.FullFileName.isEmpty()) continue;
    // The unit's path, checked, then converted.
    const QString absoluteFileName = file.CalcAbsoluteFileName(AProjectPath);
    if (AParams.ACheckUnit) AParams.ACheckUnit(absoluteFileName);
    file.AbsoluteFileName = absoluteFileName;
    if (AParams.AConvertUnit) {
      AParams.AConvertUnit(unitClass, absoluteFileName, options, AHeight, AWidth);
    } else {
      unitClass->Execute(absoluteFileName, options, AHeight, AWidth);
    }
    file.IsConverted = true;
  }
}

void TQorWebPPExecuteDpr::FinishTokens(TQorTokenList& AList, TQorUsedFileList& AUsedFiles,
                                       const QString& AProjectPath) {
  for (TQorUsedFile& file : AUsedFiles) {
    if (file.FullFileName.isEmpty()) continue;
    // The path with this platform's delimiters and, since names
    // are resolved without regard to case here, the letter case on disk.
    file.AbsoluteFileName = file.CalcAbsoluteFileName(AProjectPath);
    const QString path = IsAbsolutePath(file.FullFileName)
                             ? file.AbsoluteFileName
                             : QDir(QFileInfo(AProjectPath.isEmpty() ? QStringLiteral(".") : AProjectPath)
                                        .absoluteFilePath())
                                   .relativeFilePath(file.AbsoluteFileName);
    if (TQorToken* token = AList.FindToken(file.FullFileNameToken)) token->SetToken(path);
    // The form comment behind the unit's name goes.
    if (file.DFMToken != 0) RemoveFormComment(AList, file);
    file.DFMToken = 0;
    file.DFMClassToken = 0;
    file.DFMName.clear();
  }
}

void TQorWebPPExecuteDpr::RemoveFormComment(TQorTokenList& AList, const TQorUsedFile& AFile) {
  int form = AList.IndexOf(AList.FindToken(AFile.DFMToken));
  if (form < 0) return;
  // Up to and including the closing brace; never the list's last token.
  while (form + 1 < AList.Count() - 1) {
    const bool closing = AList.Items(form + 1)->IsRightCurlyBracket();
    AList.Delete(form + 1);
    if (closing) break;
  }
  AList.Delete(form);
  if (form > 0 && AList.Items(form - 1)->IsLeftCurlyBracket()) AList.Delete(--form);
  while (form > 0 && (AList.Items(form - 1)->IsBlank() || AList.Items(form - 1)->IsBlanks())) AList.Delete(--form);
}

// --- Overridable steps -----------------------------------------------------------------

void TQorWebPPExecuteDpr::AdjustProgram(TQorTokenList&, TQorUsedFileList&, const QString&, const QString&) const {}

std::unique_ptr<TQorUsedFileList> TQorWebPPExecuteDpr::GetUsedFiles(const TQorTokenList& AList, const QString&,
                                                                    const QStringList*, const QStringList&) const {
  return TQorWebPPParseCustomPas::ParseUsesClause(AList);
}

void TQorWebPPExecuteDpr::CopyFurtherFiles(const QStringList&, const QString&, const QString&,
                                           const QStringList&) const {}

TQorWebPPExecuteUnitClass TQorWebPPExecuteDprDelphi::GetExecuteUnitClass() const {
  return &TQorWebPPExecuteUnitDelphi::Class;
}

TQorWebPPParsePasClass TQorWebPPExecuteDprDelphi::GetParsePasClass() const {
  return &TQorWebPPParsePasDelphi::Class;
}

TQorWebPPExecuteUnitClass TQorWebPPExecuteDprDelphiPreview::GetExecuteUnitClass() const {
  return &TQorWebPPExecuteUnitDelphiPreview::Class;
}

void TQorWebPPExecuteDprDelphiPreview::AdjustProgram(TQorTokenList& AList, TQorUsedFileList& AUsedFiles,
                                                     const QString& AUnit, const QString& ADprName) const {
  // The unit previewed.
  const TQorUsedFile* file = AUsedFiles.FindUnitByName(AUnit);
  if (file == nullptr) return;
  // The program keeps everything up to the end of its uses clause.
  int uses = -1;
  for (int i = 0; i < AList.Count() && uses < 0; ++i) {
    if (IsCode(*AList.Items(i)) && AList.Items(i)->IsUses()) uses = i;
  }
  if (uses < 0) return;
  int semiColon = -1;
  for (int i = uses + 1; i < AList.Count() && semiColon < 0; ++i) {
    if (IsCode(*AList.Items(i)) && AList.Items(i)->IsSemiColon()) semiColon = i;
  }
  if (semiColon < 0) return;
  AList.DeleteRange(semiColon + 1, AList.Count() - semiColon - 1);
  // The fixed main block.
  const QString lineBreak = TQorToken::GetLineBreak(2);
  const QString blank = QStringLiteral(" ");
  const QString application = QStringLiteral("Application");
  const QString dot = QStringLiteral(".");
  const QString semi = QStringLiteral(";");
  const QFileInfo dpr(ADprName);
  const bool hasResources = QFileInfo(platform::JoinPath(dpr.path(), dpr.completeBaseName() + QStringLiteral(".res"))).isFile();
  QStringList texts = {lineBreak, lineBreak};
  if (hasResources) texts << QStringLiteral("{$R *.res}") << lineBreak << lineBreak;
  texts += {
      QStringLiteral("begin"), lineBreak,
      blank, blank, application, dot, QStringLiteral("initialize"), semi, lineBreak,
      blank, blank, application, dot, QStringLiteral("MainFormOnTaskbar"), blank, QStringLiteral(":"),
      QStringLiteral("="), blank, QStringLiteral("True"), semi, lineBreak,
      blank, blank, application, dot, QStringLiteral("CreateForm"), QStringLiteral("("),
      TQorToken::WithT(file->DFMName), QStringLiteral(","), blank, file->DFMName, QStringLiteral(")"), semi, lineBreak,
      blank, blank, application, dot, QStringLiteral("Run"), semi, lineBreak, QStringLiteral("end"), dot};
  for (const QString& text : texts) AList.AddToken(text);
}

// --- Helpers of the copy step ----------------------------------------------------------

QString TQorWebPPExecuteDpr::ExpandFileName(const QString& ASourcePath, const QString& ASourceFile) {
  if (ASourceFile.isEmpty()) return ASourceFile;
  const QString file = TQorWebPPParseCustomPas::FixPathDelim(ASourceFile);
  if (IsAbsolutePath(file)) return ASourceFile;
  const QString base = QFileInfo(ASourcePath.isEmpty() ? QStringLiteral(".") : ASourcePath).absoluteFilePath();
  return QDir::cleanPath(WithTrailingDelimiter(base) + file);
}

bool TQorWebPPExecuteDpr::IsSpecialFile(const QString& AFileName, bool AWithPasFiles, const QStringList* APrivExts) {
  const QString ext = ExtractFileExt(AFileName);
  if (AWithPasFiles && ext.compare(u".pas", Qt::CaseInsensitive) == 0) return true;
  if (APrivExts != nullptr && !ext.isEmpty() && APrivExts->contains(ext, Qt::CaseInsensitive)) return true;
  for (QStringView web : WebResourceExtensions) {
    if (ext.compare(web, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

bool TQorWebPPExecuteDpr::IsSubFolder(const QString& ABaseFolder, const QString& AFolder, QString& ARelativeFolder) {
  ARelativeFolder.clear();
  const QString base = WithTrailingDelimiter(ABaseFolder);
  const QString folder = WithTrailingDelimiter(AFolder);
  const bool result = base.compare(folder, Qt::CaseInsensitive) != 0 && folder.toLower().startsWith(base.toLower());
  if (result) {
    ARelativeFolder = folder.mid(base.size());
    ARelativeFolder.chop(1);
  }
  return result;
}

}  // namespace qor::webpp
