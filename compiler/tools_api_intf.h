// The IDE project as the build sees it: a project with its files and
// configurations, the configurations' values with their inheritance, and a
// project group. Reference-counted interfaces held in std::shared_ptr.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

#include "platform/exception.h"

namespace qor::web {

// An index outside a configuration list.
QOR_DECLARE_EXCEPTION(EArgumentOutOfRangeException, platform::Exception);
// An index outside a string list (the projects of a group).
QOR_DECLARE_EXCEPTION(EStringListError, platform::Exception);

class IQorBuildConfiguration;
class IQorProject;
class IQorProjectOptionsConfigurations;
using IQorBuildConfigurationPtr = std::shared_ptr<IQorBuildConfiguration>;
using IQorProjectPtr = std::shared_ptr<IQorProject>;
using IQorProjectOptionsConfigurationsPtr = std::shared_ptr<IQorProjectOptionsConfigurations>;

class IQorBuildConfiguration {
 public:
  virtual ~IQorBuildConfiguration() = default;
  // The own value equals "true" ignoring case; without one, the parent's
  // when AInherit, else false.
  virtual bool GetBoolean(const QString& AKey, bool AInherit) const = 0;
  // The own value, read as a delimited list, has the item $(AKey).
  virtual bool IncludesParentValue(const QString& AKey) const = 0;
  // The value with inheritance: $(AKey) in an own value stands for the
  // parent's value when AInherit.
  virtual QString GetValue(const QString& AKey, bool AInherit) const = 0;
  // The own value of "Config".
  virtual QString GetName() const = 0;
  virtual IQorBuildConfigurationPtr GetParent() const = 0;
  // The parent's inherited value; empty without a parent.
  virtual QString GetParentValue(const QString& AKey) const = 0;
  virtual bool HasValue(const QString& AKey) const = 0;
  virtual void RemoveValue(const QString& AKey) = 0;
  // Stores "True" or "False".
  virtual void SetBoolean(const QString& AKey, bool AValue) = 0;
  // Stores the decimal text.
  virtual void SetInteger(const QString& AKey, int AValue) = 0;
  // Adds or removes the item $(AKey) of the own value's list.
  virtual void SetIncludesParentValue(const QString& AKey, bool AOn) = 0;
  virtual void SetValue(const QString& AKey, const QString& AValue) = 0;
  // Stores the value under "Config".
  virtual void SetName(const QString& AValue) = 0;
};

class IQorProjectOptionsConfigurations {
 public:
  virtual ~IQorProjectOptionsConfigurations() = default;
  // The build configuration named AName ignoring case, or nullptr.
  virtual IQorBuildConfigurationPtr FindConfiguration(const QString& AName) const = 0;
  // The combination of the project values Config and Platform, or nullptr.
  virtual IQorBuildConfigurationPtr GetActiveConfiguration() const = 0;
  virtual int GetConfigurationCount() const = 0;
  // EArgumentOutOfRangeException outside 0..count-1.
  virtual IQorBuildConfigurationPtr GetConfiguration(int AIndex) const = 0;
  // Sets the project values Platform and Config from AConfiguration's own
  // values (both empty for nullptr).
  virtual void SetActiveConfiguration(const IQorBuildConfigurationPtr& AConfiguration) = 0;
};

class IQorProject {
 public:
  virtual ~IQorProject() = default;
  // The files that belong to a unit file (its {*.ext} files); cleared when none.
  virtual void GetAssociatedFiles(const QString& AFileName, QStringList& AStrings) const = 0;
  virtual void GetFiles(QStringList& AStrings) const = 0;
  // The .dproj file name.
  virtual QString GetFileName() const = 0;
  virtual IQorProjectOptionsConfigurationsPtr GetConfigurations() const = 0;
};

class IQorProjectGroup {
 public:
  virtual ~IQorProjectGroup() = default;
  // Loads the project at AIndex (no editor content); EStringListError
  // outside the list.
  virtual IQorProjectPtr GetProject(int AIndex) const = 0;
  virtual int GetProjectCount() const = 0;
};
using IQorProjectGroupPtr = std::shared_ptr<IQorProjectGroup>;

}  // namespace qor::web
