// The IDE project reader over Qt's XML document model.
#include "compiler/tools_api_impl.h"
#include "platform/paths.h"

#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>

#include "compiler/compiler_operation.h"
#include "compiler/delimited_text.h"
#include "platform/format.h"
#include "preprocessor/parse_dpr.h"
#include "preprocessor/used_file.h"

namespace qor::web {

namespace {

// Keys of the configurations' value tables; "Key" and "Platform" are also element names looked up
// in the project file.
const QString kConfig = QStringLiteral("Config");
const QString kKey = QStringLiteral("Key");
const QString kPlatform = QStringLiteral("Platform");

// For the key "Foo" this gives "$(Foo)", the item by which a value takes in its parent's value for
// the same key (see GetValue).
QString Reference(const QString& AKey) { return QStringLiteral("$(") + AKey + u')'; }

bool SameText(const QString& ALeft, const QString& ARight) {
  return ALeft.compare(ARight, Qt::CaseInsensitive) == 0;
}

QString FolderOf(const QString& AFileName) { return QFileInfo(AFileName).absolutePath(); }

// The document of AFileName, or of the editor's bytes when given.
QDomDocument ReadDocument(const QString& AFileName, const std::optional<QByteArray>& AContent) {
  // Editor bytes take precedence over the file on disk, so an unsaved project is read as the
  // editor holds it.
  QByteArray bytes;
  if (AContent) {
    bytes = *AContent;
  } else {
    QFile file(AFileName);
    // A folder or a file that cannot be opened gives the file's error text; only a missing path is
    // reported as "file not found".
    if (!QFileInfo(AFileName).isFile() || !file.open(QIODevice::ReadOnly)) {
      const QString reason = QFileInfo::exists(AFileName) ? file.errorString() : QStringLiteral("file not found");
      throw EXMLDocError(platform::Utf8(
          platform::FormatText(QStringLiteral("The project file [%s] cannot be read: %s"), {AFileName, reason})));
    }
    bytes = file.readAll();
  }
  QDomDocument document;
  QString message;
  int line = 0;
  int column = 0;
  // Namespace processing is off, so tag names are compared as written, prefix included; the
  // parser's line and column go into the error message.
  if (!document.setContent(bytes, false, &message, &line, &column)) {
    throw EXMLDocError(platform::Utf8(
        platform::FormatText(QStringLiteral("The project file [%s] is not well-formed XML: %s (line %d, column %d)"),
                             {AFileName, message, QString::number(line), QString::number(column)})));
  }
  return document;
}

// Child elements of ANode named AName (ignoring case when asked).
template <class F>
void ForEachChild(const QDomNode& ANode, const QString& AName, bool AIgnoreCase, F&& AFunction) {
  // Only direct child elements are visited, in document order; an empty AName visits every one of
  // them.
  for (QDomElement child = ANode.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
    if (AName.isEmpty() || child.tagName().compare(AName, AIgnoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0) {
      AFunction(child);
    }
  }
}

// An item's Include value as the build engine reads it: the IDE writes the
// characters special to it (% ; @ $ ' and others) as %XX, XX the character's
// code in hexadecimal; a % without two hex digits stands for itself.
QString IncludeValue(const QDomElement& AElement) {
  const QString text = AElement.attribute(QStringLiteral("Include"));
  const auto hex = [](QChar AChar) {
    const char16_t c = AChar.unicode();
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
  };
  QString value;
  value.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    // A % needs two more characters after it: "x%41" decodes to "xA", while a trailing "%4" or
    // "%zz" is kept as it stands.
    const int high = i + 2 < text.size() && text[i] == u'%' ? hex(text[i + 1]) : -1;
    const int low = high >= 0 ? hex(text[i + 2]) : -1;
    if (low < 0) {
      value += text[i];
    } else {
      value += QChar(high * 16 + low);
      i += 2;
    }
  }
  return value;
}

// Each configuration, platform and combination is made here, so all three lists hold the same
// implementation type.
IQorBuildConfiguration2Ptr NewConfiguration(const QString& AName) {
  return std::make_shared<TQorWebCompilerBuildConfigurationImpl>(AName);
}

// Rejects negative indexes as well as indexes at or past the count.
void CheckRange(int AIndex, std::size_t ACount) {
  if (AIndex < 0 || static_cast<std::size_t>(AIndex) >= ACount) {
    throw EArgumentOutOfRangeException("Argument out of range");
  }
}

}  // namespace

QString ChangePathExt(const QString& AFileName, const QString& AExt) { return platform::ChangeFileExt(AFileName, AExt); }

// A relative path is joined to ABaseDir before cleanPath removes "." and ".." parts:
// "sub/../u.pas" with the base "/p" becomes "/p/u.pas", and only then is its case resolved.
QString ExpandPath(const QString& APath, const QString& ABaseDir) {
  const QString native = webpp::TQorWebPPParseCustomPas::FixPathDelim(APath);
  const QString absolute = QDir::isAbsolutePath(native) ? native : ABaseDir + u'/' + native;
  return webpp::ResolvePathCase(QDir::cleanPath(absolute));
}

// --- configurations ---------------------------------------------------------

TQorWebCompilerBuildConfigurationImpl::TQorWebCompilerBuildConfigurationImpl(const QString& AName) {
  // The name is stored as the "Config" value, which GetName reads; an empty name leaves that key
  // absent.
  if (!AName.isEmpty()) FValues.insert(kConfig, AName);
}

bool TQorWebCompilerBuildConfigurationImpl::GetBoolean(const QString& AKey, bool AInherit) const {
  const auto it = FValues.constFind(AKey);
  // Only "true", in any case, is true; an own value of any other text ends the search and gives
  // false without asking the parent.
  if (it != FValues.constEnd()) return SameText(*it, QStringLiteral("true"));
  return AInherit && FParent ? FParent->GetBoolean(AKey, AInherit) : false;
}

bool TQorWebCompilerBuildConfigurationImpl::IncludesParentValue(const QString& AKey) const {
  const QString own = FValues.value(AKey);
  // The "$(Key)" item must stand as a whole item of the split value, not as a part of one.
  return !own.isEmpty() && SplitDelimited(own, false).contains(Reference(AKey));
}

QString TQorWebCompilerBuildConfigurationImpl::GetValue(const QString& AKey, bool AInherit) const {
  const auto it = FValues.constFind(AKey);
  // A missing key is taken from the parent chain with full inheritance; with AInherit false it
  // gives an empty string.
  if (it == FValues.constEnd()) return AInherit && FParent ? FParent->GetValue(AKey, true) : QString();
  QString result = *it;
  const QString reference = Reference(AKey);
  // The parent's value is itself resolved up the chain. With the own value "a;$(K)" and the
  // parent's "b;c", the result is "a;b;c"; with "$(K);x" and an empty parent value, ";x" loses its
  // leading separator and gives "x".
  if (AInherit && FParent && result.contains(reference)) {
    result.replace(reference, FParent->GetValue(AKey, true));
    if (result.startsWith(u';')) result.remove(0, 1);
  }
  return result;
}

QString TQorWebCompilerBuildConfigurationImpl::GetName() const { return FValues.value(kConfig); }

IQorBuildConfigurationPtr TQorWebCompilerBuildConfigurationImpl::GetParent() const { return FParent; }

QString TQorWebCompilerBuildConfigurationImpl::GetParentValue(const QString& AKey) const {
  return FParent ? FParent->GetValue(AKey, true) : QString();
}

bool TQorWebCompilerBuildConfigurationImpl::HasValue(const QString& AKey) const { return FValues.contains(AKey); }

void TQorWebCompilerBuildConfigurationImpl::RemoveValue(const QString& AKey) { FValues.remove(AKey); }

void TQorWebCompilerBuildConfigurationImpl::SetBoolean(const QString& AKey, bool AValue) {
  // Writes "True" or "False", which GetBoolean reads back ignoring case.
  SetValue(AKey, AValue ? QStringLiteral("True") : QStringLiteral("False"));
}

void TQorWebCompilerBuildConfigurationImpl::SetInteger(const QString& AKey, int AValue) {
  SetValue(AKey, QString::number(AValue));
}

// The parent reference is added at the end or removed; when it is already in the wanted state, the
// value is left untouched, with no rewrite through JoinDelimited.
void TQorWebCompilerBuildConfigurationImpl::SetIncludesParentValue(const QString& AKey, bool AOn) {
  const QString own = FValues.value(AKey);
  QStringList items = own.isEmpty() ? QStringList() : SplitDelimited(own, false);
  const QString reference = Reference(AKey);
  const qsizetype index = items.indexOf(reference);
  if (AOn && index < 0) {
    items.append(reference);
  } else if (!AOn && index >= 0) {
    items.removeAt(index);
  } else {
    return;
  }
  SetValue(AKey, JoinDelimited(items));
}

void TQorWebCompilerBuildConfigurationImpl::SetValue(const QString& AKey, const QString& AValue) {
  FValues.insert(AKey, AValue);
}

void TQorWebCompilerBuildConfigurationImpl::SetName(const QString& AValue) { SetValue(kConfig, AValue); }

IQorBuildConfiguration2Ptr TQorWebCompilerBuildConfigurationImpl::GetPlatform() const { return FPlatform; }

// Dropping both links ends any sharing through them, after which inheritance returns only own
// values.
void TQorWebCompilerBuildConfigurationImpl::ReleaseLinks() {
  FParent.reset();
  FPlatform.reset();
}

void TQorWebCompilerBuildConfigurationImpl::SetParent(const IQorBuildConfiguration2Ptr& AConfiguration) {
  // Inheritance walks up the chain: a circle would never end.
  const IQorBuildConfiguration* self = this;
  // Walks up from the new parent: if this configuration is reached, the link would close a circle.
  // For example, if B already inherits from A, then A.SetParent(B) finds A above B and throws. A
  // null argument passes and clears the link.
  for (IQorBuildConfigurationPtr up = AConfiguration; up; up = up->GetParent()) {
    if (up.get() == self) {
      throw EQorWebCompilerConfiguration(platform::Utf8(platform::FormatText(
          QStringLiteral("The configuration [%s] cannot inherit from itself!"), {GetName()})));
    }
  }
  FParent = AConfiguration;
}

void TQorWebCompilerBuildConfigurationImpl::SetPlatform(const IQorBuildConfiguration2Ptr& AConfiguration) {
  FPlatform = AConfiguration;
}

IQorBuildConfigurationPtr TQorWebCompilerProjectOptionsConfigurationsImpl::FindConfiguration(
    const QString& AName) const {
  // Searches build configurations only, not combinations; the first name that matches ignoring
  // case wins, and nullptr means none matched.
  for (const auto& config : FConfigs) {
    if (SameText(config->GetName(), AName)) return config;
  }
  return nullptr;
}

IQorBuildConfigurationPtr TQorWebCompilerProjectOptionsConfigurationsImpl::GetActiveConfiguration() const {
  const auto config = FValues.constFind(kConfig);
  const auto platform = FValues.constFind(kPlatform);
  // Both project values must be present; the active one is the first combination whose own, not
  // inherited, "Config" and "Platform" match them ignoring case.
  if (config == FValues.constEnd() || platform == FValues.constEnd()) return nullptr;
  for (const auto& combination : FCombinations) {
    if (SameText(combination->GetValue(kConfig, false), *config) &&
        SameText(combination->GetValue(kPlatform, false), *platform)) {
      return combination;
    }
  }
  return nullptr;
}

int TQorWebCompilerProjectOptionsConfigurationsImpl::GetConfigurationCount() const {
  return static_cast<int>(FConfigs.size());
}

IQorBuildConfigurationPtr TQorWebCompilerProjectOptionsConfigurationsImpl::GetConfiguration(int AIndex) const {
  CheckRange(AIndex, FConfigs.size());
  return FConfigs[static_cast<std::size_t>(AIndex)];
}

void TQorWebCompilerProjectOptionsConfigurationsImpl::SetActiveConfiguration(
    const IQorBuildConfigurationPtr& AConfiguration) {
  // A null configuration stores empty strings, so both keys stay present, though empty.
  FValues.insert(kPlatform, AConfiguration ? AConfiguration->GetValue(kPlatform, false) : QString());
  FValues.insert(kConfig, AConfiguration ? AConfiguration->GetValue(kConfig, false) : QString());
}

int TQorWebCompilerProjectOptionsConfigurationsImpl::GetCombinationCount() const {
  return static_cast<int>(FCombinations.size());
}

IQorBuildConfiguration2Ptr TQorWebCompilerProjectOptionsConfigurationsImpl::GetCombination(int AIndex) const {
  CheckRange(AIndex, FCombinations.size());
  return FCombinations[static_cast<std::size_t>(AIndex)];
}

// Only the first ItemGroup is read. A CfgParent is matched against the Key values of
// configurations met earlier in the file, so a parent listed later is not linked.
void TQorWebCompilerProjectOptionsConfigurationsImpl::Load(const QDomDocument& ADocument) {
  const QDomElement project = ADocument.documentElement();
  // Build configurations; a parent is looked for among those read before.
  ForEachChild(project.firstChildElement(QStringLiteral("ItemGroup")), QStringLiteral("BuildConfiguration"), true,
               [this](const QDomElement& AElement) {
                 const auto config = NewConfiguration(IncludeValue(AElement));
                 const QDomElement key = AElement.firstChildElement(kKey);
                 if (!key.isNull()) config->SetValue(kKey, key.text());
                 const QDomElement parent = AElement.firstChildElement(QStringLiteral("CfgParent"));
                 if (!parent.isNull()) {
                   for (const auto& earlier : FConfigs) {
                     if (SameText(earlier->GetValue(kKey, false), parent.text())) {
                       config->SetParent(earlier);
                       break;
                     }
                   }
                 }
                 FConfigs.push_back(config);
               });
  // Enabled platforms.
  const QDomElement platforms = project.firstChildElement(QStringLiteral("ProjectExtensions"))
                                    .firstChildElement(QStringLiteral("BorlandProject"))
                                    .firstChildElement(QStringLiteral("Platforms"));
  ForEachChild(platforms, kPlatform, true, [this](const QDomElement& AElement) {
    // Only platforms whose element text is "True" in any case are enabled; the value attribute
    // becomes both the platform's name and its "Platform" value.
    if (!SameText(AElement.text(), QStringLiteral("True"))) return;
    const QString name = AElement.attribute(QStringLiteral("value"));
    const auto platform = NewConfiguration(name);
    platform->SetValue(kPlatform, name);
    FPlatforms.push_back(platform);
  });
  // One combination per build configuration and platform.
  for (const auto& config : FConfigs) {
    for (const auto& platform : FPlatforms) {
      // For the key "K" and the platform "P", the name is "K_P".
      const QString name = platform::FormatText(QStringLiteral("%s_%s"),
                                                {config->GetValue(kKey, false), platform->GetName()});
      // The combination carries the build configuration's name, so GetName and
      // GetActiveConfiguration see it. Its own values also flag "K_P", its configuration's name
      // and its platform, so group conditions, which are checked against own values only, can
      // single it out.
      const auto combination = NewConfiguration(config->GetValue(kConfig, false));
      combination->SetParent(config);
      combination->SetPlatform(platform);
      combination->SetValue(name, QStringLiteral("True"));
      combination->SetValue(kKey, name);
      combination->SetValue(kPlatform, platform->GetName());
      combination->SetValue(config->GetName(), QStringLiteral("True"));
      FCombinations.push_back(combination);
    }
  }
}

void TQorWebCompilerProjectOptionsConfigurationsImpl::ReleaseLinks() {
  // Covers all three lists, since combinations link to both build configurations and platforms.
  for (const auto* list : {&FConfigs, &FPlatforms, &FCombinations}) {
    for (const auto& config : *list) config->ReleaseLinks();
  }
}

// --- project ----------------------------------------------------------------

TQorWebCompilerProjectImpl::TQorWebCompilerProjectImpl(const QString& AFileName,
                                                       const webpp::TQorGetEditorContent& AGetEditorContent,
                                                       const webpp::TQorGetIncludeContent& AGetIncludeContent)
    : FConfigurations(std::make_shared<TQorWebCompilerProjectOptionsConfigurationsImpl>()) {
  // Whatever extension is given, the file read is the one with ".dproj", its path case resolved.
  FFileName = webpp::ResolvePathCase(ChangePathExt(AFileName, QStringLiteral(".dproj")));
  if (AGetEditorContent) FStream = AGetEditorContent(FFileName);
  // Load must come first: the property groups write into the configurations and combinations it
  // creates, and the project values they set are what GetActiveConfiguration reads.
  const QDomDocument document = ReadDocument(FFileName, FStream);
  FConfigurations->Load(document);
  IteratePropertyGroups(document);
  LoadFiles(document, AGetEditorContent, AGetIncludeContent);
}

// Parent and platform links point only upwards (SetParent refuses circles),
// so nothing needs releasing here, and a configuration that a caller still
// holds keeps its inheritance after the project is gone.
TQorWebCompilerProjectImpl::~TQorWebCompilerProjectImpl() = default;

void TQorWebCompilerProjectImpl::GetAssociatedFiles(const QString& AFileName, QStringList& AStrings) const {
  // A file with no additional units, or an unknown one, gives an empty list; the key is the
  // expanded unit path made in LoadFiles.
  AStrings = FAssociatedFiles.value(AFileName);
}

void TQorWebCompilerProjectImpl::GetFiles(QStringList& AStrings) const { AStrings = FFileList; }

void TQorWebCompilerProjectImpl::IteratePropertyGroups(const QDomDocument& ADocument) {
  QHash<QString, QString>& projectValues = FConfigurations->GetValues();
  // Reads the live table, so an element's condition sees the project values set by earlier
  // elements and groups, but not by later ones.
  const TQorGetVariable projectVariable = [&projectValues](const QString& AName) {
    return projectValues.value(AName);
  };
  const QString condition = QStringLiteral("Condition");
  ForEachChild(ADocument.documentElement(), QStringLiteral("PropertyGroup"), true, [&](const QDomElement& AGroup) {
    if (!AGroup.hasAttribute(condition)) {
      // Project values; an element may carry its own condition.
      ForEachChild(AGroup, QString(), false, [&](const QDomElement& AElement) {
        if (!AElement.hasAttribute(condition) ||
            EvaluateCondition(AElement.attribute(condition), projectVariable)) {
          // Later elements with the same tag overwrite earlier ones.
          projectValues.insert(AElement.tagName(), AElement.text());
        }
      });
      return;
    }
    // Values of every build configuration, then of every combination,
    // whose own values satisfy the group's condition.
    const QString groupCondition = AGroup.attribute(condition);
    // A conditioned group is tested against each build configuration and then each combination,
    // using only their own values, which include those set by earlier groups; platforms are not
    // tested. Every match receives all of the group's child values.
    for (const auto* list : {&FConfigurations->Configs(), &FConfigurations->Combinations()}) {
      for (const auto& config : *list) {
        const bool applies = EvaluateCondition(
            groupCondition, [&config](const QString& AName) { return config->GetValue(AName, false); });
        if (!applies) continue;
        ForEachChild(AGroup, QString(), false,
                     [&config](const QDomElement& AElement) { config->SetValue(AElement.tagName(), AElement.text()); });
      }
    }
  });
}

void TQorWebCompilerProjectImpl::LoadFiles(const QDomDocument& ADocument,
                                           const webpp::TQorGetEditorContent& AGetEditorContent,
                                           const webpp::TQorGetIncludeContent& AGetIncludeContent) {
  const QString projectDir = FolderOf(FFileName);
  const QString dprFileName = webpp::ResolvePathCase(ChangePathExt(FFileName, QStringLiteral(".dpr")));
  // The project, program and resource files head the list whether or not they exist on disk.
  FFileList.append(FFileName);
  FFileList.append(dprFileName);
  FFileList.append(webpp::ResolvePathCase(ChangePathExt(FFileName, QStringLiteral(".res"))));
  const QDomElement items = ADocument.documentElement().firstChildElement(QStringLiteral("ItemGroup"));
  ForEachChild(items, QString(), false, [&](const QDomElement& AElement) {
    // Only None and RcItem items of the first ItemGroup are listed, decoded and expanded against
    // the project folder.
    if (SameText(AElement.tagName(), QStringLiteral("None")) || SameText(AElement.tagName(), QStringLiteral("RcItem"))) {
      FFileList.append(ExpandPath(IncludeValue(AElement), projectDir));
    }
  });
  // The units the project names with an `in` path.
  const std::unique_ptr<webpp::TQorUsedFileList> units = webpp::TQorWebPPParseDpr::Class.ParseUsesClause(
      dprFileName, QStringList(), AGetEditorContent, AGetIncludeContent);
  for (const webpp::TQorUsedFile& unit : *units) {
    // Units named without an in path are skipped.
    if (!unit.HasIn) continue;
    const QString unitFile = ExpandPath(unit.FullFileName, projectDir);
    FFileList.append(unitFile);
    const QString formFile = webpp::ResolvePathCase(ChangePathExt(unitFile, QStringLiteral(".dfm")));
    // A form file is listed only when it exists on disk.
    if (QFileInfo::exists(formFile)) FFileList.append(formFile);
    const QString unitDir = FolderOf(unitFile);
    for (const QString& additional : unit.AdditionalUnits) {
      // Additional units are resolved against their unit's folder, not the project's, and also
      // recorded under that unit for GetAssociatedFiles; duplicates are kept.
      const QString file = ExpandPath(additional, unitDir);
      FFileList.append(file);
      FAssociatedFiles[unitFile].append(file);
    }
  }
}

// --- group ------------------------------------------------------------------

TQorWebCompilerProjectGroupImpl::TQorWebCompilerProjectGroupImpl(const QString& AFileName)
    : FPath(FolderOf(AFileName)) {
  // A group file is always read from disk, without editor content.
  const QDomDocument document = ReadDocument(AFileName, std::nullopt);
  // Every child element of the first ItemGroup with a non-empty Include counts as a project,
  // whatever its tag, resolved against the group's folder.
  ForEachChild(document.documentElement().firstChildElement(QStringLiteral("ItemGroup")), QString(), false,
               [this](const QDomElement& AElement) {
                 const QString include = IncludeValue(AElement);
                 if (!include.isEmpty()) FProjects.append(ExpandPath(include, FPath));
               });
}

IQorProjectPtr TQorWebCompilerProjectGroupImpl::GetProject(int AIndex) const {
  if (AIndex < 0 || AIndex >= FProjects.size()) {
    throw EStringListError(
        platform::Utf8(platform::FormatText(QStringLiteral("List index out of bounds (%d)"), {QString::number(AIndex)})));
  }
  // Parses the project file anew on each call; nothing is cached, so a failure to read it throws
  // here.
  return LoadProject(FProjects[AIndex]);
}

IQorProjectPtr LoadProject(const QString& AFileName, const webpp::TQorGetEditorContent& AGetEditorContent,
                           const webpp::TQorGetIncludeContent& AGetIncludeContent) {
  // Construction reads and parses at once, so an unreadable or malformed project throws from this
  // call.
  return std::make_shared<TQorWebCompilerProjectImpl>(AFileName, AGetEditorContent, AGetIncludeContent);
}

IQorProjectGroupPtr LoadProjectGroup(const QString& AFileName) {
  return std::make_shared<TQorWebCompilerProjectGroupImpl>(AFileName);
}

}  // namespace qor::web
