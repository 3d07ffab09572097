// The IDE project reader: a .dproj (MSBuild XML) with its build
// configurations, platforms and conditional property groups, the units of
// the .dpr, and the projects of a .groupproj.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

#include "compiler/tools_api_intf.h"
#include "platform/exception.h"
#include "preprocessor/parse_custom.h"

class QDomDocument;

namespace qor::web {

// A project or group file that is missing, unreadable or not well-formed XML.
QOR_DECLARE_EXCEPTION(EXMLDocError, platform::Exception);
// A parent link that would make a configuration its own ancestor.
QOR_DECLARE_EXCEPTION(EQorWebCompilerConfiguration, platform::Exception);

class IQorBuildConfiguration2;
using IQorBuildConfiguration2Ptr = std::shared_ptr<IQorBuildConfiguration2>;

class IQorBuildConfiguration2 : public IQorBuildConfiguration {
 public:
  // The platform configuration of a combination, or nullptr.
  virtual IQorBuildConfiguration2Ptr GetPlatform() const = 0;
  virtual void ReleaseLinks() = 0;
  // EQorWebCompilerConfiguration when the link would close a circle.
  virtual void SetParent(const IQorBuildConfiguration2Ptr& AConfiguration) = 0;
  virtual void SetPlatform(const IQorBuildConfiguration2Ptr& AConfiguration) = 0;
};

class IQorProjectOptionsConfigurations2 : public IQorProjectOptionsConfigurations {
 public:
  virtual int GetCombinationCount() const = 0;
  // EArgumentOutOfRangeException outside 0..count-1.
  virtual IQorBuildConfiguration2Ptr GetCombination(int AIndex) const = 0;
  // The project values.
  virtual QHash<QString, QString>& GetValues() = 0;
  // Build configurations, platforms and their combinations of the document.
  virtual void Load(const QDomDocument& ADocument) = 0;
  virtual void ReleaseLinks() = 0;
};
using IQorProjectOptionsConfigurations2Ptr = std::shared_ptr<IQorProjectOptionsConfigurations2>;

class TQorWebCompilerBuildConfigurationImpl : public IQorBuildConfiguration2 {
 public:
  // A non-empty name is stored under "Config".
  explicit TQorWebCompilerBuildConfigurationImpl(const QString& AName = QString());

  bool GetBoolean(const QString& AKey, bool AInherit) const override;
  bool IncludesParentValue(const QString& AKey) const override;
  QString GetValue(const QString& AKey, bool AInherit) const override;
  QString GetName() const override;
  IQorBuildConfigurationPtr GetParent() const override;
  QString GetParentValue(const QString& AKey) const override;
  bool HasValue(const QString& AKey) const override;
  void RemoveValue(const QString& AKey) override;
  void SetBoolean(const QString& AKey, bool AValue) override;
  void SetInteger(const QString& AKey, int AValue) override;
  void SetIncludesParentValue(const QString& AKey, bool AOn) override;
  void SetValue(const QString& AKey, const QString& AValue) override;
  void SetName(const QString& AValue) override;

  IQorBuildConfiguration2Ptr GetPlatform() const override;
  void ReleaseLinks() override;
  void SetParent(const IQorBuildConfiguration2Ptr& AConfiguration) override;
  void SetPlatform(const IQorBuildConfiguration2Ptr& AConfiguration) override;

 private:
  IQorBuildConfiguration2Ptr FParent;
  IQorBuildConfiguration2Ptr FPlatform;
  QHash<QString, QString> FValues;
};

class TQorWebCompilerProjectOptionsConfigurationsImpl : public IQorProjectOptionsConfigurations2 {
 public:
  IQorBuildConfigurationPtr FindConfiguration(const QString& AName) const override;
  IQorBuildConfigurationPtr GetActiveConfiguration() const override;
  int GetConfigurationCount() const override;
  IQorBuildConfigurationPtr GetConfiguration(int AIndex) const override;
  void SetActiveConfiguration(const IQorBuildConfigurationPtr& AConfiguration) override;

  int GetCombinationCount() const override;
  IQorBuildConfiguration2Ptr GetCombination(int AIndex) const override;
  QHash<QString, QString>& GetValues() override { return FValues; }
  void Load(const QDomDocument& ADocument) override;
  void ReleaseLinks() override;

  // The build configurations and combinations, for the property groups.
  const std::vector<IQorBuildConfiguration2Ptr>& Configs() const { return FConfigs; }
  const std::vector<IQorBuildConfiguration2Ptr>& Combinations() const { return FCombinations; }

 private:
  std::vector<IQorBuildConfiguration2Ptr> FCombinations;
  std::vector<IQorBuildConfiguration2Ptr> FConfigs;
  std::vector<IQorBuildConfiguration2Ptr> FPlatforms;
  QHash<QString, QString> FValues;
};

class TQorWebCompilerProjectImpl : public IQorProject {
 public:
  // Reads the .dproj of AFileName's name (the editor's content first), its
  // property groups and the units of the .dpr. Throws EXMLDocError for a
  // missing or malformed .dproj; the .dpr parser's errors pass on.
  TQorWebCompilerProjectImpl(const QString& AFileName, const webpp::TQorGetEditorContent& AGetEditorContent,
                             const webpp::TQorGetIncludeContent& AGetIncludeContent);
  ~TQorWebCompilerProjectImpl() override;

  void GetAssociatedFiles(const QString& AFileName, QStringList& AStrings) const override;
  void GetFiles(QStringList& AStrings) const override;
  QString GetFileName() const override { return FFileName; }
  IQorProjectOptionsConfigurationsPtr GetConfigurations() const override { return FConfigurations; }

 private:
  void IteratePropertyGroups(const QDomDocument& ADocument);
  void LoadFiles(const QDomDocument& ADocument, const webpp::TQorGetEditorContent& AGetEditorContent,
                 const webpp::TQorGetIncludeContent& AGetIncludeContent);

  QHash<QString, QStringList> FAssociatedFiles;
  std::shared_ptr<TQorWebCompilerProjectOptionsConfigurationsImpl> FConfigurations;
  QStringList FFileList;
  QString FFileName;
  std::optional<QByteArray> FStream;
};

class TQorWebCompilerProjectGroupImpl : public IQorProjectGroup {
 public:
  // Reads the projects that the first ItemGroup names. Throws EXMLDocError.
  explicit TQorWebCompilerProjectGroupImpl(const QString& AFileName);

  IQorProjectPtr GetProject(int AIndex) const override;
  int GetProjectCount() const override { return static_cast<int>(FProjects.size()); }
  const QStringList& Projects() const { return FProjects; }

 private:
  QString FPath;
  QStringList FProjects;
};

IQorProjectPtr LoadProject(const QString& AFileName, const webpp::TQorGetEditorContent& AGetEditorContent = {},
                           const webpp::TQorGetIncludeContent& AGetIncludeContent = {});
IQorProjectGroupPtr LoadProjectGroup(const QString& AFileName);

// A path named in a project file, as this platform has it: "\" turned into
// "/", a relative path made absolute against ABaseDir, dot segments
// resolved, and the letter case found on disk where the exact name does not
// exist.
QString ExpandPath(const QString& APath, const QString& ABaseDir);
// AFileName with its extension (from the last "." of the last segment, a
// leading dot excepted) replaced by AExt, which includes its dot.
QString ChangePathExt(const QString& AFileName, const QString& AExt);

}  // namespace qor::web
