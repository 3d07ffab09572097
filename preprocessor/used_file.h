// The entries of the uses clauses of a unit or project file: unit names,
// the paths written after `in`, form names, and the ids of the tokens that
// hold them, so that generators can find and edit them in the token list.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <unordered_map>
#include <vector>

namespace qor::webpp {

class TQorTokenList;

// A path as the file system has it: an existing path unchanged; otherwise
// each component that does not exist exactly is looked up in its folder
// without regard to case (projects made on Windows assume that). Components
// found neither way are kept as written.
QString ResolvePathCase(const QString& APath);

// The folders one build has listed, for ResolvePathCase: each folder is read
// once per build instead of once per file looked up in it. Files added to a
// folder after its listing are not seen by that build.
class TQorFolderListings {
 public:
  // The entry of ADir whose name equals AName ignoring case; AName when none.
  QString FindEntryIgnoringCase(const QString& ADir, const QString& AName);

 private:
  // Per folder: folded name -> the first entry with that folded name.
  std::unordered_map<QString, std::unordered_map<QString, QString>> FFolders;
};

// ResolvePathCase with the listings of AListings (none: read every time).
QString ResolvePathCase(const QString& APath, TQorFolderListings* AListings);

class TQorUsedFile {
 public:
  TQorUsedFile() = default;

  // Full path of the source: FullFileName when absolute, else ADprPath
  // joined with it, dot segments resolved, letter case found on disk.
  QString CalcAbsoluteFileName(const QString& ADprPath) const;

  bool IsDFMFile() const { return !DFMName.isEmpty(); }
  bool IsQorVantleLibUnit() const;

  // Plain data: no invariant ties the fields together.
  QString AbsoluteFileName;
  QStringList AdditionalUnits;
  int DFMClassToken = 0;
  QString DFMName;
  int DFMToken = 0;
  QString FileName;
  int FileNameToken = 0;
  QString FullFileName;
  int FullFileNameToken = 0;
  bool HasIn = false;
  bool Impl = false;
  bool IsConverted = false;
};

class TQorUsedFileList {
 public:
  using TItems = std::vector<std::unique_ptr<TQorUsedFile>>;

  class Iterator {
   public:
    explicit Iterator(TItems::const_iterator AIt) : FIt(AIt) {}
    TQorUsedFile& operator*() const { return **FIt; }
    TQorUsedFile* operator->() const { return FIt->get(); }
    Iterator& operator++() {
      ++FIt;
      return *this;
    }
    bool operator==(const Iterator& AOther) const = default;

   private:
    TItems::const_iterator FIt;
  };

  int Count() const { return static_cast<int>(FItems.size()); }
  // EListError outside 0..Count-1.
  TQorUsedFile* Items(int AIndex) const;
  TQorUsedFile* operator[](int AIndex) const { return Items(AIndex); }
  void Delete(int AIndex);
  Iterator begin() const { return Iterator(FItems.begin()); }
  Iterator end() const { return Iterator(FItems.end()); }

  // A new empty entry, appended.
  TQorUsedFile* Add();
  // The first entry whose FileName equals AName ignoring case, or nullptr.
  TQorUsedFile* FindUnitByName(const QString& AName) const;
  bool HasImpl() const;
  bool HasIntf() const;
  bool HasQorVantleLibUnit() const;

  // Removes AFile's entry, with its separator, from its uses clause in
  // ATokenList, and the whole clause when it was the only entry. The entry
  // stays in this list.
  void RemoveUnit(TQorTokenList& ATokenList, const TQorUsedFile& AFile, bool AWithLineBreak) const;
  // Removes from ATokenList every entry an earlier one already names; the
  // entries stay in this list.
  void RemoveDuplicates(TQorTokenList& ATokenList, bool AWithLineBreak) const;
  // Removes Winapi.*, Windows and Messages from ATokenList and this list.
  void RemoveWindowsUnits(TQorTokenList& ATokenList, bool AWithLineBreak);

 private:
  TItems FItems;
};

}  // namespace qor::webpp
