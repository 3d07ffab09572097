// The web application's files beside the compiled script: the project page,
// the unit pages, manifest, service worker, package.json, main.js and icons,
// each from the editor, the project folder or a built-in template.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <mutex>

#include "platform/ansi_codepage.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "preprocessor/execute_dpr.h"

// The templates live in a static library whose registration object nobody
// references; this call references it, so that the linker keeps it.
static void InitTemplateResources() { Q_INIT_RESOURCE(qor_templates); }

namespace qor::webpp {

namespace {

const QByteArray Utf8BOM("\xEF\xBB\xBF", 3);

using platform::JoinPath;

[[noreturn]] void RaiseDpr(const QString& APattern, const QString& AArgument) {
  throw EQorWebPPExecuteDpr(platform::Utf8(platform::FormatText(APattern, {AArgument})));
}

// The last part of a path as a project writes it (either delimiter).
QString FileNamePart(const QString& AFileName) {
  return QFileInfo(TQorWebPPParseCustomPas::FixPathDelim(AFileName)).fileName();
}

// Names of files written into the HTML folder come from outside: they must
// stay one plain name inside it.
QString PlainFileName(const QString& AName) {
  bool plain = !AName.isEmpty() && AName != QLatin1String(".") && AName != QLatin1String("..");
  for (QChar c : AName) plain = plain && c != u'/' && c != u'\\' && c.unicode() >= 32 && c.unicode() != 127;
  if (!plain) RaiseDpr(QStringLiteral("Invalid file name [%s]!"), AName);
  return AName;
}

// The name an icon file is written under: the source's file-name part, else
// the default.
QString PWAIconFileName(const QString& ASource, const QString& ADefault) {
  const QString name = FileNamePart(ASource);
  return name.isEmpty() ? ADefault : name;
}

// The file on disk, its name's letter case found as the file system has it.
QString ExistingFile(const QString& AFileName) {
  if (AFileName.isEmpty()) return {};
  const QString resolved = ResolvePathCase(AFileName);
  return QFileInfo(resolved).isFile() ? resolved : QString();
}

void RemoveFile(const QString& AFileName) {
  QFile file(AFileName);
  if (!QFileInfo::exists(AFileName) && !QFileInfo(AFileName).isSymLink()) return;
  if (!file.remove()) {
    throw EFCreateError(platform::Utf8(
        platform::FormatText(QStringLiteral("Cannot delete file \"%s\". %s"), {AFileName, file.errorString()})));
  }
}

// Editor texts are UTF-8 (see TQorGetEditorContent); a mark in front is no text.
QString EditorText(const QByteArray& ABytes) {
  QString text = QString::fromUtf8(ABytes);
  if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
  return text;
}

QByteArray WithoutBOM(const QByteArray& ABytes) { return ABytes.startsWith(Utf8BOM) ? ABytes.mid(3) : ABytes; }

QString Replace(QString AText, const QString& APlaceholder, const QString& AValue) {
  return AText.replace(APlaceholder, AValue, Qt::CaseInsensitive);
}

QString CommentForm(const QString& AText) { return platform::FormatText(QStringLiteral("<!--%s-->"), {AText}); }

QString ProjectName(const QString& ADprName) { return QFileInfo(ADprName).completeBaseName(); }

// A word of an npm script (run by a POSIX shell): quoted unless plain.
QString ShellWord(const QString& AValue) {
  bool plain = true;
  for (QChar c : AValue) {
    plain = plain && (c.isLetterOrNumber() || QStringView(u"._/:@%+=,-").contains(c)) && c.unicode() < 128;
  }
  if (plain) return AValue;
  QString quoted = AValue;
  quoted.replace(u'\'', QStringLiteral("'\\''"));
  return u'\'' + quoted + u'\'';
}

QString ReplaceIcons(QString AText, const TQorExecuteDprParams& AParams,
                     const std::function<QString(const QString&)>& AEscape) {
  AText = Replace(AText, QStringLiteral("$(IconFileLinux)"), AEscape(AParams.AElectronIconFileLinux));
  AText = Replace(AText, QStringLiteral("$(IconFileMac)"), AEscape(AParams.AElectronIconFileMac));
  AText = Replace(AText, QStringLiteral("$(IconFileWindows)"), AEscape(AParams.AElectronIconFileWindows));
  return Replace(AText, QStringLiteral("$(IconFile)"), AEscape(AParams.AIconFileElectron));
}

// Fixed texts of the page filler.
const QString LanguageAttribute = QStringLiteral("lang=\"en\"");
const QString ManifestLink = QStringLiteral("<link rel=manifest href=\"$(ManifestName)\"/>");
const QString PageIconLink = QStringLiteral("<link rel=\"icon\" href=\"data:;base64,=\">");
// The links name the mid-size icon as it is written (case matters to the
// web server).
const QString DefaultMidResName = QStringLiteral("IconResMid.png");
QString PWAIconLinks(const QString& AMidResName) {
  const QString name = EscapeHTML(EncodeURLPath(AMidResName));
  return QStringLiteral("<link rel=\"icon\" sizes=\"192x192\" href=\"") + name + QStringLiteral("\">\r\n    ") +
         QStringLiteral("<link rel=\"apple-touch-icon\" href=\"") + name + QStringLiteral("\">");
}
const QString ThemeText = QStringLiteral("name=\"theme-color\" content=\"$(AppColor)\"");
const QString ManifestPlaceholder = QStringLiteral("<meta $(Manifest)>");
const QString ClosedManifestPlaceholder = QStringLiteral("<meta $(Manifest)/>");
const QString BodyPlaceholder = QStringLiteral("<meta $(BodyParameters)>");
const QString ClosedBodyPlaceholder = QStringLiteral("<meta $(BodyParameters)/>");

QString ReplacePageIconLink(const QString& AText, const QString& AMidResName = DefaultMidResName) {
  QString text = Replace(AText, PageIconLink, PWAIconLinks(AMidResName));
  // The template read with the icon links already in place.
  if (AMidResName != DefaultMidResName) text = Replace(text, PWAIconLinks(DefaultMidResName), PWAIconLinks(AMidResName));
  return text;
}

// The page filler.
QString FillProjectPage(QString AText, const QString& ADprName, const QString& AManifestName,
                        const QString& AServiceWorkerName, const QString& AThemeColor,
                        const QString& AUnderlineVersion, bool APWA, const QString& AMidResName) {
  // The compiled script's name.
  const QString projectName = EscapeHTML(ProjectName(ADprName) + AUnderlineVersion);
  AText = Replace(AText, CommentForm(QStringLiteral("$(ProjectName)")), projectName);
  AText = Replace(AText, QStringLiteral("$(ProjectName)"), projectName);
  if (APWA) {
    // The manifest link.
    const QString link = Replace(ManifestLink, QStringLiteral("$(ManifestName)"), EscapeHTML(EncodeURLPath(AManifestName)));
    for (const QString& placeholder : {CommentForm(ManifestPlaceholder), CommentForm(ClosedManifestPlaceholder),
                                       ManifestPlaceholder, ClosedManifestPlaceholder})
      AText = Replace(AText, placeholder, link);
    // The page icon.
    AText = ReplacePageIconLink(AText, AMidResName);
    // The theme colour.
    const QString colour = AThemeColor.isEmpty() ? QStringLiteral("#FFFFFF") : AThemeColor;
    const QString theme = Replace(ThemeText, QStringLiteral("$(AppColor)"), EscapeHTML(colour));
    AText = Replace(AText, CommentForm(QStringLiteral("$(ThemeColor)")), theme);
    AText = Replace(AText, QStringLiteral("$(ThemeColor)"), theme);
    // The service worker's registration.
    const QString script = Replace(TQorWebPPExecuteDpr::GetServiceWorkerCallSource(), QStringLiteral("$(ServiceWorker)"),
                                   EscapeJSString(EncodeURLPath(AServiceWorkerName)));
    for (const QString& placeholder : {BodyPlaceholder, ClosedBodyPlaceholder,
                                       CommentForm(QStringLiteral("$(BodyParameters)")),
                                       QStringLiteral("$(BodyParameters)")})
      AText = Replace(AText, placeholder, script);
  } else {
    // The closed placeholders stay.
    for (const QString& placeholder :
         {CommentForm(ManifestPlaceholder), ManifestPlaceholder, CommentForm(QStringLiteral("$(ThemeColor)")),
          QStringLiteral("$(ThemeColor)"), BodyPlaceholder, CommentForm(QStringLiteral("$(BodyParameters)")),
          QStringLiteral("$(BodyParameters)")})
      AText = Replace(AText, placeholder, QString());
  }
  return AText;
}

}  // namespace

// --- Escaping ----------------------------------------------------------------------------

QString EscapeJSONString(const QString& AValue) {
  QString result;
  result.reserve(AValue.size());
  for (QChar c : AValue) {
    switch (c.unicode()) {
      case u'"': result += QStringLiteral("\\\""); break;
      case u'\\': result += QStringLiteral("\\\\"); break;
      case u'\b': result += QStringLiteral("\\b"); break;
      case u'\f': result += QStringLiteral("\\f"); break;
      case u'\n': result += QStringLiteral("\\n"); break;
      case u'\r': result += QStringLiteral("\\r"); break;
      case u'\t': result += QStringLiteral("\\t"); break;
      default:
        if (c.unicode() < 0x20) {
          result += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
          result += c;
        }
    }
  }
  return result;
}

QString EscapeJSString(const QString& AValue) {
  QString result;
  result.reserve(AValue.size());
  for (QChar c : AValue) {
    const char16_t u = c.unicode();
    // Quotes of either kind, and what could end a script element or a line.
    if (u == u'\'' || u == u'<' || u == u'>' || u == u'&' || u == 0x2028 || u == 0x2029) {
      result += QStringLiteral("\\u%1").arg(static_cast<int>(u), 4, 16, QLatin1Char('0'));
    } else {
      result += EscapeJSONString(QString(c));
    }
  }
  return result;
}

QString EscapeHTML(const QString& AValue) { return AValue.toHtmlEscaped().replace(u'\'', QStringLiteral("&#39;")); }

QString EncodeURLPath(const QString& AFileName) {
  // Kept: what a URL path holds as it is. Encoded besides blanks, controls
  // and non-ASCII: "#" and "?" (they end the path), "%" (it would be
  // decoded), the backslash (a browser reads it as "/"), ":" (it would make
  // "a:b" a scheme), the double quote (it would end a string around it) and
  // what the browser would encode itself.
  static const char* const kHex = "0123456789ABCDEF";
  const auto kept = [](unsigned char AByte) {
    return (AByte >= 'A' && AByte <= 'Z') || (AByte >= 'a' && AByte <= 'z') || (AByte >= '0' && AByte <= '9') ||
           std::strchr("/-._~!$&'()*+,;=@", AByte) != nullptr;
  };
  const QByteArray bytes = AFileName.toUtf8();
  QByteArray out;
  out.reserve(bytes.size() * 3);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b != 0 && kept(b)) {
      out.append(c);
    } else {
      out.append('%').append(kHex[b >> 4]).append(kHex[b & 15]);
    }
  }
  return QString::fromLatin1(out);
}

// --- Templates -------------------------------------------------------------------------------

QByteArray TQorWebPPExecuteDpr::GetResource(const QString& AName) {
  static std::once_flag registered;
  std::call_once(registered, InitTemplateResources);
  QFile file(QStringLiteral(":/rcdata/") + AName);
  if (!file.open(QIODevice::ReadOnly)) {
    throw EResNotFound(platform::Utf8(platform::FormatText(QStringLiteral("Resource %s not found"), {AName})));
  }
  return file.readAll();
}

namespace {
QString TextResource(const char* AName) {
  return platform::AnsiToString(TQorWebPPExecuteDpr::GetResource(QString::fromLatin1(AName)));
}
}  // namespace

QString TQorWebPPExecuteDpr::GetProjectHtmlSource(bool APWA) {
  QString text = Replace(TextResource("CODEGENHTMLPRJ"), QStringLiteral("$(ProjectLang)"), LanguageAttribute);
  return APWA ? ReplacePageIconLink(text) : text;
}
QString TQorWebPPExecuteDpr::GetUnitHtmlSource() { return TextResource("CODEGENHTMLWEB"); }
QString TQorWebPPExecuteDpr::GetServiceWorkerCallSource() { return TextResource("CODEGENSERVICEWORKERCALL"); }
QString TQorWebPPExecuteDpr::GetManifestSource() { return TextResource("CODEGENMANIFEST"); }
QString TQorWebPPExecuteDpr::GetServiceWorkerSource() { return TextResource("CODEGENSERVICEWORKER"); }
QString TQorWebPPExecuteDpr::GetPackageJSONSource() { return TextResource("CODEGENPACKAGEJSON"); }
QString TQorWebPPExecuteDpr::GetMainJSSource() { return TextResource("CODEGENMAINJS"); }
QByteArray TQorWebPPExecuteDpr::GetIconResPWALow() { return GetResource(QStringLiteral("CODEGENRESICONLOW")); }
QByteArray TQorWebPPExecuteDpr::GetIconResPWAMid() { return GetResource(QStringLiteral("CODEGENRESICONMID")); }
QByteArray TQorWebPPExecuteDpr::GetIconResPWAHigh() { return GetResource(QStringLiteral("CODEGENRESICONHIGH")); }
QByteArray TQorWebPPExecuteDpr::GetIconResElectronLinux() { return GetResource(QStringLiteral("CODEGENICONLINUX")); }
QByteArray TQorWebPPExecuteDpr::GetIconResElectronMac() { return GetResource(QStringLiteral("CODEGENICONMAC")); }
QByteArray TQorWebPPExecuteDpr::GetIconResElectronWindows() {
  return GetResource(QStringLiteral("CODEGENICONWINDOWS"));
}

// --- The files -------------------------------------------------------------------------------

QString TQorWebPPExecuteDpr::ForceTemplateFile(const QString& ASourceFileName, const QString& AProjectPath,
                                               const QString& AHtmlDestPath, const QString& ATargetName,
                                               const TQorTemplateText& ATemplate, const TQorTemplateFiller& AFiller,
                                               const TQorGetEditorContent& AGetEditorContent, bool AWithBOM,
                                               bool AWrite, TQorContent& AContent) {
  const QString fileName = PlainFileName(FileNamePart(ATargetName));
  AContent = {};
  const QString source = ExpandFileName(AProjectPath, ASourceFileName);
  const QString target = JoinPath(AHtmlDestPath, fileName);
  AContent.FileName = target;
  // The old target stays until the new one, whole, is renamed over it: a
  // build that fails leaves the last good file. The source may be the
  // target itself.
  std::optional<QByteArray> editor;
  if (AGetEditorContent && !source.isEmpty()) editor = AGetEditorContent(source);
  const QString disk = editor ? QString() : ExistingFile(source);
  const QByteArray raw = disk.isEmpty() ? QByteArray() : ReadFileBytes(disk);
  QByteArray bytes;
  if (editor) {
    AContent.Content = AFiller(EditorText(*editor));
    bytes = (AWithBOM ? Utf8BOM : QByteArray()) + AContent.Content.toUtf8();
  } else if (!disk.isEmpty()) {
    // Kept in the file's own encoding.
    const TextEncoding* encoding = nullptr;
    const int preamble = DetectEncoding(raw, encoding);
    AContent.Content = AFiller(encoding->Decode(QByteArrayView(raw).sliced(preamble)));
    // A UTF-16 file keeps its byte-order mark: without one it is read as
    // bytes. A UTF-8 one keeps it only where the file may have one.
    const bool keepMark = AWithBOM || encoding->GetKind() != TextEncoding::Kind::Utf8;
    bytes = (keepMark ? raw.left(preamble) : QByteArray()) + encoding->Encode(AContent.Content);
  } else {
    AContent.Content = AFiller(ATemplate());
    bytes = (AWithBOM ? Utf8BOM : QByteArray()) + AContent.Content.toUtf8();
  }
  if (AWrite) WriteFileBytes(target, bytes);
  return fileName;
}

QString TQorWebPPExecuteDpr::ForceMainJS(const TQorExecuteDprParams& AParams, const QString& AProjectPath,
                                         const QString& AProjectHtml, int AHeight, int AWidth) {
  const auto filler = [&](QString AText) {
    AText = Replace(AText, QStringLiteral("$(ProjectHTML)"), EscapeJSString(AProjectHtml));
    AText = Replace(AText, QStringLiteral("$(Height)"), QString::number(AHeight));
    AText = Replace(AText, QStringLiteral("$(Width)"), QString::number(AWidth));
    AText = Replace(AText, QStringLiteral("$(Mode)"),
                    AParams.ADebug ? QStringLiteral("Debug") : QStringLiteral("Release"));
    return ReplaceIcons(AText, AParams, EscapeJSString);
  };
  TQorContent content;
  return ForceTemplateFile(AParams.AElectronMainJSName, AProjectPath, AParams.AHtmlDestPath,
                           AParams.AElectronMainJSName, &GetMainJSSource, filler, AParams.AGetEditorContent, true,
                           true, content);
}

QString TQorWebPPExecuteDpr::ForcePackageJSON(const TQorExecuteDprParams& AParams, const QString& AProjectPath) {
  // The version and the icons stand in npm's shell commands.
  const auto command = [](const QString& AValue) { return EscapeJSONString(ShellWord(AValue)); };
  const auto filler = [&](QString AText) {
    AText = Replace(AText, QStringLiteral("$(ElectronMinVersion)"), command(AParams.AElectronVersion));
    AText = Replace(AText, QStringLiteral("$(ElectronVersion)"), command(AParams.AElectronVersion));
    AText = Replace(AText, QStringLiteral("$(MainJS)"), EscapeJSONString(AParams.AElectronMainJSName));
    AText = Replace(AText, QStringLiteral("$(ProjectName)"), EscapeJSONString(ProjectName(AParams.ADprName)));
    AText = Replace(AText, QStringLiteral("$(Version)"), EscapeJSONString(AParams.AElectronAppVersion));
    return ReplaceIcons(AText, AParams, command);
  };
  TQorContent content;
  return ForceTemplateFile(AParams.AElectronPackageJSONName, AProjectPath, AParams.AHtmlDestPath,
                           QStringLiteral("package.json"), &GetPackageJSONSource, filler, AParams.AGetEditorContent,
                           false, true, content);
}

QString TQorWebPPExecuteDpr::ForceProjectManifest(const TQorExecuteDprParams& AParams, const QString& AProjectPath,
                                                  const QString& AProjectHtml) {
  const QString projectName = ProjectName(AParams.ADprName);
  const auto orDefault = [](const QString& AValue, const QString& ADefault) {
    return EscapeJSONString(AValue.isEmpty() ? ADefault : AValue);
  };
  const auto filler = [&](QString AText) {
    AText = Replace(AText, QStringLiteral("$(ShortName)"), orDefault(AParams.APWAShortName, projectName));
    AText = Replace(AText, QStringLiteral("$(Name)"), orDefault(AParams.APWAName, projectName));
    AText = Replace(AText, QStringLiteral("$(Description)"), EscapeJSONString(AParams.APWADescription));
    // A start URL that the project gives is a URL already; the page's name is not.
    AText = Replace(AText, QStringLiteral("$(StartURL)"), orDefault(AParams.APWAStartURL, EncodeURLPath(AProjectHtml)));
    AText =
        Replace(AText, QStringLiteral("$(ThemeColor)"), orDefault(AParams.APWAThemeColor, QStringLiteral("#FFFFFF")));
    AText = Replace(AText, QStringLiteral("$(BackgroundColor)"),
                    orDefault(AParams.APWABackgroundColor, QStringLiteral("#FFFFFF")));
    // The icons as ForceIconFile writes them into the HTML folder.
    const auto icon = [](const QString& ASource, const char* ADefault) {
      return EscapeJSONString(EncodeURLPath(PWAIconFileName(ASource, QString::fromLatin1(ADefault))));
    };
    AText = Replace(AText, QStringLiteral("$(LowResFileName)"), icon(AParams.APWAIconResLow, "IconResLow.png"));
    AText = Replace(AText, QStringLiteral("$(MidResFileName)"), icon(AParams.APWAIconResMid, "IconResMid.png"));
    return Replace(AText, QStringLiteral("$(HighResFileName)"), icon(AParams.APWAIconResHigh, "IconResHigh.png"));
  };
  TQorContent content;
  return ForceTemplateFile(AParams.APWAManifestName, AProjectPath, AParams.AHtmlDestPath, AParams.APWAManifestName,
                           &GetManifestSource, filler, AParams.AGetEditorContent, true, true, content);
}

QString TQorWebPPExecuteDpr::ForceProjectServiceWorker(const TQorExecuteDprParams& AParams,
                                                       const QString& AProjectPath, const QString& AProjectHtml,
                                                       TQorContent& AServiceWorkerContent) {
  // $(FileList) stays for the copy step, which writes the file.
  const auto filler = [&](QString AText) {
    AText = Replace(AText, QStringLiteral("$(ProjectName)"), EscapeJSString(ProjectName(AParams.ADprName)));
    // The page is fetched and matched by its URL.
    return Replace(AText, QStringLiteral("$(ProjectHTML)"), EscapeJSString(EncodeURLPath(AProjectHtml)));
  };
  return ForceTemplateFile(AParams.APWAServiceWorkerName, AProjectPath, AParams.AHtmlDestPath,
                           AParams.APWAServiceWorkerName, &GetServiceWorkerSource, filler, AParams.AGetEditorContent,
                           false, false, AServiceWorkerContent);
}

QString TQorWebPPExecuteDpr::ForceProjectHtml(TQorFileNameStream& AHTMLStream, const QString& AProjectPath,
                                              const QString& AHtmlDestPath, const QString& ADprName,
                                              const QString& AHTMLName, const QString& AManifestName,
                                              const QString& AServiceWorkerName, const QString& AThemeColor,
                                              const QString& AUnderlineVersion, bool APWA,
                                              const TQorGetEditorContent& AGetEditorContent,
                                              const QString& AMidResPWAFileName) {
  QString pageName = FileNamePart(AHTMLName);
  if (pageName.isEmpty()) pageName = ProjectName(ADprName) + QStringLiteral(".html");
  PlainFileName(pageName);
  // The old page stays until the driver puts the new one in its place: a
  // build that fails leaves the last good page, which its scripts match.
  const QString source = JoinPath(AProjectPath, pageName);
  const QString target = JoinPath(AHtmlDestPath, pageName);
  AHTMLStream.FileName = target;
  std::optional<QByteArray> editor;
  if (AGetEditorContent) editor = AGetEditorContent(source);
  const QString disk = editor ? QString() : ExistingFile(source);
  const QByteArray raw = disk.isEmpty() ? QByteArray() : ReadFileBytes(disk);
  const auto fill = [&](const QString& AText) {
    return FillProjectPage(AText, ADprName, AManifestName, AServiceWorkerName, AThemeColor, AUnderlineVersion, APWA,
                           PWAIconFileName(AMidResPWAFileName, DefaultMidResName));
  };
  if (editor) {
    AHTMLStream.Data = Utf8BOM + fill(EditorText(*editor)).toUtf8();
  } else if (!disk.isEmpty()) {
    const TextEncoding* encoding = nullptr;
    const int preamble = DetectEncoding(raw, encoding);
    // With its byte-order mark: without one a UTF-16 page is read as bytes.
    AHTMLStream.Data = raw.left(preamble) + encoding->Encode(fill(encoding->Decode(QByteArrayView(raw).sliced(preamble))));
  } else {
    AHTMLStream.Data = Utf8BOM + fill(GetProjectHtmlSource(APWA)).toUtf8();
  }
  return pageName;
}

void TQorWebPPExecuteDpr::ForceUnitHtmlFiles(const TQorUsedFileList& AUsedFiles, const QString&,
                                             const QString& AHtmlDestPath,
                                             const TQorGetEditorContent& AGetEditorContent) {
  for (const TQorUsedFile& file : AUsedFiles) {
    if (!file.IsConverted) continue;
    // The unit's page in the HTML folder; a unit without a form has none.
    const QString target = JoinPath(AHtmlDestPath, PlainFileName(file.FileName + QStringLiteral(".html")));
    if (file.DFMName.isEmpty()) {
      RemoveFile(target);
      continue;
    }
    // The page beside the unit (the editor's text first), else the default
    // one, put in place whole over the last good one; the source may be the
    // target itself.
    const QFileInfo unit(file.AbsoluteFileName);
    const QString source = JoinPath(unit.path(), unit.completeBaseName() + QStringLiteral(".html"));
    std::optional<QByteArray> editor;
    if (AGetEditorContent) editor = AGetEditorContent(source);
    const QString disk = editor ? QString() : ExistingFile(source);
    const QByteArray raw = disk.isEmpty() ? QByteArray() : ReadFileBytes(disk);
    if (editor) {
      WriteFileBytes(target, Utf8BOM + WithoutBOM(*editor));
    } else if (!disk.isEmpty()) {
      WriteFileBytes(target, raw);
    } else {
      WriteFileBytes(target, Utf8BOM + GetUnitHtmlSource().toUtf8());
    }
  }
}

QString TQorWebPPExecuteDpr::ForceIconFile(const QString& ASourceFileName, const QString& AProjectPath,
                                           const QString& AHtmlDestPath, const QString& ADefaultName,
                                           const std::function<QByteArray()>& ADefault,
                                           const TQorGetEditorContent& AGetEditorContent) {
  // The icon's name in the HTML folder and where it comes from.
  const QString fileName = PlainFileName(PWAIconFileName(ASourceFileName, ADefaultName));
  const QString source = ExpandFileName(AProjectPath, ASourceFileName);
  const QString target = JoinPath(AHtmlDestPath, fileName);
  // Put in place whole over the last good one; the source may be the
  // target itself.
  std::optional<QByteArray> editor;
  if (AGetEditorContent && !source.isEmpty()) editor = AGetEditorContent(source);
  const QString disk = editor ? QString() : ExistingFile(source);
  const QByteArray raw = disk.isEmpty() ? QByteArray() : ReadFileBytes(disk);
  if (editor) {
    WriteFileBytes(target, *editor);
  } else if (!disk.isEmpty()) {
    WriteFileBytes(target, raw);
  } else {
    WriteFileBytes(target, ADefault());
  }
  return fileName;
}

}  // namespace qor::webpp
