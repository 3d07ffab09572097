// The registry, read only: a regedit export file of the user ("Windows
// Registry Editor Version 5.00" in UTF-16LE or UTF-8, or REGEDIT4) at
// $QOR_REGISTRY_FILE, else $XDG_CONFIG_HOME/QorVantle/registry.reg. The
// browser keys the programs look up (each browser's "shell\open\command" and
// the default browser's ProgId) are also made from the desktop's application
// entries and mimeapps.list; a key the file holds wins over a made one.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/exception.h"

namespace platform {

QOR_DECLARE_EXCEPTION(ERegistryFile, Exception);

enum class RegistryRoot { ClassesRoot, CurrentUser, LocalMachine, Users, CurrentConfig };

// Value types by their Windows numbers.
inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;
inline constexpr std::uint32_t REG_MULTI_SZ = 7;
inline constexpr std::uint32_t REG_QWORD = 11;

struct RegistryValue {
  QString Name;                  // empty: the key's default value
  std::uint32_t Type = REG_NONE;
  QByteArray Data;               // texts as UTF-16LE with their closing zero, numbers little-endian

  static RegistryValue FromString(const QString& AName, const QString& AText, std::uint32_t AType = REG_SZ);
  static RegistryValue FromDWord(const QString& AName, std::uint32_t ANumber);
  // The text up to the first zero character (for any type holding UTF-16LE text).
  QString AsString() const;
  // The texts of a REG_MULTI_SZ.
  QStringList AsStrings() const;
  // A REG_DWORD or REG_QWORD (fewer bytes read as zero-extended).
  std::uint64_t AsNumber() const;
};

class Registry {
 public:
  // The registry as the file and the desktop say now. Throws ERegistryFile
  // when the file exists but cannot be read or is no registry export.
  static Registry Load();
  // Where the file is looked for.
  static QString FileName();
  // The keys of one export text (AFileName only names it in errors).
  static Registry FromExport(const QByteArray& ABytes, const QString& AFileName);
  // Keys made from the XDG application entries and mimeapps.list.
  static Registry FromDesktop();

  // Keys compare without regard to case; leading and trailing "\" are
  // ignored. HKEY_CLASSES_ROOT shows HKEY_CURRENT_USER\Software\Classes over
  // its own keys over HKEY_LOCAL_MACHINE\Software\Classes, as on Windows.
  bool KeyExists(RegistryRoot ARoot, const QString& AKey) const;
  // Names of the direct sub-keys, sorted without regard to case.
  QStringList SubKeyNames(RegistryRoot ARoot, const QString& AKey) const;
  // Names of the values, in the order the file gives them.
  QStringList ValueNames(RegistryRoot ARoot, const QString& AKey) const;
  std::optional<RegistryValue> Value(RegistryRoot ARoot, const QString& AKey, const QString& AName) const;
  // A REG_SZ or REG_EXPAND_SZ value's text; nothing when the key or value is
  // missing or holds another type.
  std::optional<QString> ReadString(RegistryRoot ARoot, const QString& AKey, const QString& AName) const;
  // A REG_DWORD value.
  std::optional<std::uint32_t> ReadDWord(RegistryRoot ARoot, const QString& AKey, const QString& AName) const;

  // Creates the key and its parents.
  void AddKey(RegistryRoot ARoot, const QString& AKey);
  // Creates the key when needed and sets (replaces) the value.
  void SetValue(RegistryRoot ARoot, const QString& AKey, const RegistryValue& AValue);
  // Adds every key and value of AOther whose key this registry does not hold.
  void AddMissingKeys(const Registry& AOther);

 private:
  struct Key {
    QString Path;                       // root name and key names as first written
    std::vector<RegistryValue> Values;  // in file order
    QStringList Children;               // direct sub-key names as first written
  };

  const Key* Find(const QString& AFullPath) const;
  const Key* FindView(RegistryRoot ARoot, const QString& AKey) const;
  Key& Ensure(const QString& AFullPath);
  void RemoveTree(const QString& AFullPath);
  void RemoveValue(const QString& AFullPath, const QString& AName);

  friend class RegistryParser;
  QHash<QString, Key> FKeys;  // case-folded full path -> key
};

}  // namespace platform
