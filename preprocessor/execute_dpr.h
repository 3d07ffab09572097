// The project generator: turns the project file of an IDE project into the
// web framework's project program, in memory, converts the units its uses
// clause names with an `in` path, and makes the web application's further
// files (project page, unit pages, manifest, service worker, Electron files
// and icons) from the project folder, the editor or the built-in templates.
//
// Generator classes hold no state: each concrete class has one static const
// instance (`Class`), and a class reference is a pointer to it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "platform/exception.h"
#include "preprocessor/execute_unit.h"
#include "preprocessor/parse_custom.h"
#include "preprocessor/parse_pas.h"
#include "preprocessor/row_col_data.h"
#include "preprocessor/used_file.h"

namespace qor::webpp {

// A template resource the program does not hold.
QOR_DECLARE_EXCEPTION(EResNotFound, platform::Exception);
// A name from outside that would make a file land outside its folder.
QOR_DECLARE_EXCEPTION(EQorWebPPExecuteDpr, platform::Exception);

// Called with each unit file before it is converted.
using TQorCheckUnit = std::function<void(const QString& AUnitFile)>;

// Converts one unit in the unit generator's place, so that a caller can
// keep the results of earlier builds; empty: the unit generator converts.
using TQorConvertUnit = std::function<void(TQorWebPPExecuteUnitClass AClass, const QString& AUnitName,
                                           const TQorExecuteUnitOptions& AOptions, int& AHeight, int& AWidth)>;

// What a build's caller and the project's options ask of the project
// generation, declared once: the work pipeline's parameters hold it and
// hand it to the generator whole.
struct TQorGenerateOptions {
  QString AUnit;                     // the form unit to preview
  QString AProjectHTMLFile;          // the project page; empty: the project's name with ".html"
  QString APWAManifestName;          // empty: "Manifest.json"
  QString APWAServiceWorkerName;     // empty: "ServiceWorker.js"
  QString AElectronPackageJSONName;  // empty: "package.json"
  QString AElectronMainJSName;       // empty: "main.js"
  // The progressive web app's manifest and page values, and its icons.
  QString APWAName;
  QString APWAShortName;
  QString APWADescription;
  QString APWAStartURL;
  QString APWAThemeColor;
  QString APWABackgroundColor;
  QString APWAIconResLow;
  QString APWAIconResMid;
  QString APWAIconResHigh;
  // The desktop wrapper's icons per platform and its version in package.json.
  QString AElectronIconFileLinux;
  QString AElectronIconFileMac;
  QString AElectronIconFileWindows;
  QString AElectronAppVersion;
  bool AWriteFile = false;
  bool AForceBuild = false;
  TQorGetEditorContent AGetEditorContent;
  // Converts a unit in the unit generator's place (the live preview keeps
  // earlier results); empty: every unit is converted.
  TQorConvertUnit AConvertUnit;
};

// The parameters of one project generation: the options, and what the
// build works out for it.
struct TQorExecuteDprParams : TQorGenerateOptions {
  QString ADprName;           // the project file (.dpr), full path
  QString AUnitDestPath;      // folder for generated sources; empty here
  QString AHtmlDestPath;      // the HTML output folder
  QString AIconFileElectron;  // the desktop wrapper's icon for the build's platform
  QString AElectronVersion;
  QString AUnderlineVersion;  // suffix of the compiled script's name (_1_0_0)
  bool ADebug = false;
  bool APWA = false;
  bool AElectron = false;
  QStringList* AWebUnits = nullptr;  // emptied and given the project file at the end
  QStringList ASpecialFiles;
  QStringList ADefines;
  const QStringList* APrivExts = nullptr;
  const TQorRowColDataMetaList* ABreakpoints = nullptr;
  TQorRowColDataMetaList* ARowColMetaList = nullptr;
  TQorGetIncludeContent AGetIncludeContent;
  TQorCheckUnit ACheckUnit;
  // Receives the warnings about the project's sources; may be empty.
  TQorGeneratorWarning AWarning;
};

// Fills placeholders of a template text.
using TQorTemplateFiller = std::function<QString(const QString& AText)>;
// The text of a template.
using TQorTemplateText = std::function<QString()>;

class TQorWebPPExecuteDpr {
 public:
  TQorWebPPExecuteDpr() = default;
  virtual ~TQorWebPPExecuteDpr() = default;
  TQorWebPPExecuteDpr(const TQorWebPPExecuteDpr&) = delete;
  TQorWebPPExecuteDpr& operator=(const TQorWebPPExecuteDpr&) = delete;

  // Generates the project of AParams.ADprName, read from its unsaved editor
  // content when there is one. Always true; failures raise.
  bool Execute(TQorFileNameStream& AHTMLStream, const TQorExecuteDprParams& AParams,
               TQorContent& AServiceWorkerContent) const;
  // The same with the program's bytes.
  bool Execute(const QByteArray& ADprStream, TQorFileNameStream& AHTMLStream, const TQorExecuteDprParams& AParams,
               TQorContent& AServiceWorkerContent) const;

  // --- Overridable steps, in slot order ----------------------------------------
  // Last change of the program's tokens before the units are converted.
  virtual void AdjustProgram(TQorTokenList& AList, TQorUsedFileList& AUsedFiles, const QString& AUnit,
                             const QString& ADprName) const;
  virtual TQorWebPPExecuteUnitClass GetExecuteUnitClass() const = 0;
  // A new list of the program's used files.
  virtual std::unique_ptr<TQorUsedFileList> GetUsedFiles(const TQorTokenList& AList, const QString& ADprName,
                                                         const QStringList* APrivExts,
                                                         const QStringList& ASpecialFiles) const;
  // Copies files after the compile; nothing here.
  virtual void CopyFurtherFiles(const QStringList& AFiles, const QString& AHTMLPath, const QString& AProjectPath,
                                const QStringList& AForbiddenFiles) const;
  virtual TQorWebPPParsePasClass GetParsePasClass() const = 0;

  // --- Helpers of the copy step ---------------------------------------------------
  // ASourceFile when empty or absolute, else joined to ASourcePath, dot
  // segments resolved.
  static QString ExpandFileName(const QString& ASourcePath, const QString& ASourceFile);
  // Whether the file's extension is one of the web-resource extensions,
  // ".pas" (with AWithPasFiles) or a private extension.
  static bool IsSpecialFile(const QString& AFileName, bool AWithPasFiles, const QStringList* APrivExts);
  // Whether AFolder lies below ABaseFolder; ARelativeFolder is the rest.
  static bool IsSubFolder(const QString& ABaseFolder, const QString& AFolder, QString& ARelativeFolder);

  // --- Templates (resources) -----------------------------------------------------
  static QString GetProjectHtmlSource(bool APWA);
  static QString GetUnitHtmlSource();
  static QString GetServiceWorkerCallSource();
  static QString GetManifestSource();
  static QString GetServiceWorkerSource();
  static QString GetPackageJSONSource();
  static QString GetMainJSSource();
  static QByteArray GetIconResPWALow();
  static QByteArray GetIconResPWAMid();
  static QByteArray GetIconResPWAHigh();
  static QByteArray GetIconResElectronLinux();
  static QByteArray GetIconResElectronMac();
  static QByteArray GetIconResElectronWindows();
  // The bytes of a template resource by name; EResNotFound when missing.
  static QByteArray GetResource(const QString& AName);

  // --- The web application's files -----------------------------------------------
  // Fills AHTMLStream with the project page and its target path; returns the
  // page's file name.
  static QString ForceProjectHtml(TQorFileNameStream& AHTMLStream, const QString& AProjectPath,
                                  const QString& AHtmlDestPath, const QString& ADprName, const QString& AHTMLName,
                                  const QString& AManifestName, const QString& AServiceWorkerName,
                                  const QString& AThemeColor, const QString& AUnderlineVersion, bool APWA,
                                  const TQorGetEditorContent& AGetEditorContent,
                                  const QString& AMidResPWAFileName = {});
  // The page of every converted unit in the HTML folder.
  static void ForceUnitHtmlFiles(const TQorUsedFileList& AUsedFiles, const QString& AProjectPath,
                                 const QString& AHtmlDestPath, const TQorGetEditorContent& AGetEditorContent);
  // One file from the editor, the project folder or a template, filled;
  // returns the target's file name, AContent the text and target path.
  static QString ForceTemplateFile(const QString& ASourceFileName, const QString& AProjectPath,
                                   const QString& AHtmlDestPath, const QString& ATargetName,
                                   const TQorTemplateText& ATemplate, const TQorTemplateFiller& AFiller,
                                   const TQorGetEditorContent& AGetEditorContent, bool AWithBOM, bool AWrite,
                                   TQorContent& AContent);
  static QString ForceMainJS(const TQorExecuteDprParams& AParams, const QString& AProjectPath,
                             const QString& AProjectHtml, int AHeight, int AWidth);
  static QString ForcePackageJSON(const TQorExecuteDprParams& AParams, const QString& AProjectPath);
  static QString ForceProjectManifest(const TQorExecuteDprParams& AParams, const QString& AProjectPath,
                                      const QString& AProjectHtml);
  static QString ForceProjectServiceWorker(const TQorExecuteDprParams& AParams, const QString& AProjectPath,
                                           const QString& AProjectHtml, TQorContent& AServiceWorkerContent);
  // An icon from the editor, the project folder or the default bytes;
  // returns the target's file name.
  static QString ForceIconFile(const QString& ASourceFileName, const QString& AProjectPath,
                               const QString& AHtmlDestPath, const QString& ADefaultName,
                               const std::function<QByteArray()>& ADefault,
                               const TQorGetEditorContent& AGetEditorContent);

 private:
  void ConvertUnits(TQorUsedFileList& AUsedFiles, const QString& AProjectPath, const TQorExecuteDprParams& AParams,
                    const TQorCreatedForms& ACreatedForms, int& AHeight, int& AWidth) const;
  static void FinishTokens(TQorTokenList& AList, TQorUsedFileList& AUsedFiles, const QString& AProjectPath);
  static void RemoveFormComment(TQorTokenList& AList, const TQorUsedFile& AFile);
};
using TQorWebPPExecuteDprClass = const TQorWebPPExecuteDpr*;

class TQorWebPPExecuteDprDelphi : public TQorWebPPExecuteDpr {
 public:
  static const TQorWebPPExecuteDprDelphi Class;

  TQorWebPPExecuteUnitClass GetExecuteUnitClass() const override;
  TQorWebPPParsePasClass GetParsePasClass() const override;
};

// The live preview's generator: the program keeps its uses clause and
// creates only the previewed form.
class TQorWebPPExecuteDprDelphiPreview : public TQorWebPPExecuteDprDelphi {
 public:
  static const TQorWebPPExecuteDprDelphiPreview Class;

  // The main block creates only the previewed form; its resource directive
  // is written only when the project's .res file exists, since the compiler
  // fails on a resource file it cannot find.
  void AdjustProgram(TQorTokenList& AList, TQorUsedFileList& AUsedFiles, const QString& AUnit,
                     const QString& ADprName) const override;
  TQorWebPPExecuteUnitClass GetExecuteUnitClass() const override;
};

// Escaping of values pasted into the templates' contexts.
QString EscapeJSONString(const QString& AValue);
QString EscapeJSString(const QString& AValue);
QString EscapeHTML(const QString& AValue);
// A relative file name as a URL path that the browser requests unchanged:
// UTF-8, every byte but letters, digits, "/" and -._~!$&'()*+,;=@ as %XX
// (a name is never taken as encoded already: "%41" is the file "%41").
QString EncodeURLPath(const QString& AFileName);

}  // namespace qor::webpp
