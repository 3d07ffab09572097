// Used files: entries of uses clauses and their removal from token lists.
#include "preprocessor/used_file.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <unordered_set>

#include "preprocessor/rtl.h"
#include "preprocessor/token_list.h"

namespace qor::webpp {

namespace {

bool IsAbsolutePath(const QString& APath) {
  return (!APath.isEmpty() && APath[0] == u'/') || (APath.size() > 1 && APath[1] == u':');
}

QStringList FolderEntries(const QString& ADir) {
  return QDir(ADir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The entry of ADir whose name equals AName ignoring case; AName when none.
QString FindEntryIgnoringCase(const QString& ADir, const QString& AName) {
  const QStringList entries = FolderEntries(ADir);
  const QString folded = FoldCase(AName);
  for (const QString& entry : entries) {
    if (FoldCase(entry) == folded) return entry;
  }
  return AName;
}

// Tokens the separator walks of RemoveUnit never delete.
bool IsKept(const TQorToken& AToken) {
  return AToken.IsValid() || AToken.IsLeftCurlyBracketDollar();
}

}  // namespace

QString TQorFolderListings::FindEntryIgnoringCase(const QString& ADir, const QString& AName) {
  auto folder = FFolders.find(ADir);
  if (folder == FFolders.end()) {
    std::unordered_map<QString, QString> names;
    // The first entry wins, as in the uncached search.
    for (const QString& entry : FolderEntries(ADir)) names.emplace(FoldCase(entry), entry);
    folder = FFolders.emplace(ADir, std::move(names)).first;
  }
  const auto found = folder->second.find(FoldCase(AName));
  return found != folder->second.end() ? found->second : AName;
}

QString ResolvePathCase(const QString& APath) { return ResolvePathCase(APath, nullptr); }

QString ResolvePathCase(const QString& APath, TQorFolderListings* AListings) {
  if (APath.isEmpty() || QFileInfo::exists(APath)) return APath;
  const bool absolute = APath.startsWith(u'/');
  const QStringList parts = APath.split(u'/', Qt::SkipEmptyParts);
  QString result = absolute ? QStringLiteral("/") : QString();
  for (const QString& part : parts) {
    QString name = part;
    if (part != u"." && part != u"..") {
      const QString candidate = result + part;
      if (!QFileInfo::exists(candidate)) {
        const QString dir = result.isEmpty() ? QStringLiteral(".") : result;
        name = AListings != nullptr ? AListings->FindEntryIgnoringCase(dir, part) : FindEntryIgnoringCase(dir, part);
      }
    }
    result += name + u'/';
  }
  if (!APath.endsWith(u'/') && result.size() > 1) result.chop(1);
  return result;
}

QString TQorUsedFile::CalcAbsoluteFileName(const QString& ADprPath) const {
  if (IsAbsolutePath(FullFileName)) return ResolvePathCase(QDir::cleanPath(FullFileName));
  const QString base = QFileInfo(ADprPath.isEmpty() ? QStringLiteral(".") : ADprPath).absoluteFilePath();
  return ResolvePathCase(QDir::cleanPath(base + u'/' + FullFileName));
}

bool TQorUsedFile::IsQorVantleLibUnit() const {
  const QString folded = FoldCase(FileName);
  return folded == FoldCase(QStringLiteral("VantleLib.Forms")) ||
         folded == FoldCase(QStringLiteral("VantleLib.Modules"));
}

TQorUsedFile* TQorUsedFileList::Items(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) {
    throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
  }
  return FItems[static_cast<std::size_t>(AIndex)].get();
}

void TQorUsedFileList::Delete(int AIndex) {
  Items(AIndex);  // range check
  FItems.erase(FItems.begin() + AIndex);
}

TQorUsedFile* TQorUsedFileList::Add() {
  FItems.push_back(std::make_unique<TQorUsedFile>());
  return FItems.back().get();
}

TQorUsedFile* TQorUsedFileList::FindUnitByName(const QString& AName) const {
  const QString folded = FoldCase(AName);
  for (const auto& item : FItems) {
    if (FoldCase(item->FileName) == folded) return item.get();
  }
  return nullptr;
}

bool TQorUsedFileList::HasImpl() const {
  for (const auto& item : FItems) {
    if (item->Impl) return true;
  }
  return false;
}

bool TQorUsedFileList::HasIntf() const {
  for (const auto& item : FItems) {
    if (!item->Impl) return true;
  }
  return false;
}

bool TQorUsedFileList::HasQorVantleLibUnit() const {
  for (const auto& item : FItems) {
    if (item->IsQorVantleLibUnit()) return true;
  }
  return false;
}

void TQorUsedFileList::RemoveUnit(TQorTokenList& ATokenList, const TQorUsedFile& AFile,
                                  bool AWithLineBreak) const {
  // The entry's first and last tokens.
  TQorToken* nameToken = ATokenList.FindToken(AFile.FileNameToken);
  if (nameToken == nullptr) return;
  int lastId = AFile.DFMClassToken;
  if (lastId == 0) lastId = AFile.DFMToken;
  if (lastId == 0) lastId = AFile.FullFileNameToken;
  const int a = ATokenList.IndexOf(nameToken);
  int b = a;
  if (lastId != 0) {
    if (TQorToken* last = ATokenList.FindToken(lastId)) b = std::max(a, ATokenList.IndexOf(last));
  }
  // The walks below only decide which tokens go, by their index in the list
  // as it stands; they all go in one move at the end, as the list behind
  // them (the generated code of a big form) would otherwise move for each.
  std::vector<int> gone;
  const int n = ATokenList.Count();
  const auto walk = [&]() {
    // The whole entry goes, `in` path and form brace included, so that no
    // half of it is left behind in the clause.
    for (int k = a; k <= b; ++k) gone.push_back(k);

    // Forward: a comma ends the job; a semicolon means the entry was last.
    int semicolon = -1;
    int i = b + 1;
    while (i < n) {
      const TQorToken* token = ATokenList.Items(i);
      if (token->IsComma() && token->IsValid()) {
        gone.push_back(i);
        // What is not valid behind the comma goes too, up to the next valid
        // token; the list's last token is never looked at.
        for (int k = i + 1; k < n - 1; ++k) {
          const TQorToken* next = ATokenList.Items(k);
          if (next->IsValid()) break;
          if (AWithLineBreak || !next->IsLineBreak()) gone.push_back(k);
        }
        return;
      }
      if (token->IsSemiColon() && token->IsValid()) {
        semicolon = i;
        break;
      }
      if (token->IsLineBreak() && !AWithLineBreak) {
        ++i;
        continue;
      }
      // Code or a directive where a separator belongs: the clause is not of
      // the plain form; leave the rest of it rather than eat real code.
      if (IsKept(*token)) return;
      gone.push_back(i);
      ++i;
    }
    if (semicolon < 0) return;

    // Backward: the comma before the entry, or the uses keyword of a clause
    // that held only this entry.
    const auto removePriorNotValids = [&](int AIndex) {
      for (int k = AIndex; k >= 0; --k) {
        const TQorToken* prior = ATokenList.Items(k);
        if (prior->IsValid()) return;
        if (AWithLineBreak || !prior->IsLineBreak()) gone.push_back(k);
      }
    };
    i = a - 1;
    while (i >= 0) {
      const TQorToken* token = ATokenList.Items(i);
      if (token->IsComma() && token->IsValid()) {
        gone.push_back(i);
        removePriorNotValids(i - 1);
        return;
      }
      if (token->IsUses() && token->IsValid()) {
        gone.push_back(i);
        removePriorNotValids(i - 1);
        // The semicolon goes where it first stands in the list.
        const TQorToken* semicolonToken = ATokenList.Items(semicolon);
        std::sort(gone.begin(), gone.end());
        for (int k = 0; k < n; ++k) {
          if (ATokenList.Items(k) != semicolonToken) continue;
          if (!std::binary_search(gone.begin(), gone.end(), k)) {
            gone.push_back(k);
            break;
          }
        }
        return;
      }
      if (token->IsLineBreak() && !AWithLineBreak) {
        --i;
        continue;
      }
      if (IsKept(*token)) return;
      gone.push_back(i);
      --i;
    }
  };
  walk();
  if (gone.empty()) return;
  std::sort(gone.begin(), gone.end());
  gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
  // The tokens that stay between the first and the last one that goes close
  // up in front, then one range goes: the rest of the list moves once.
  const int first = gone.front();
  int kept = first;
  auto next = gone.begin();
  for (int k = first; k <= gone.back(); ++k) {
    if (next != gone.end() && *next == k) {
      ++next;
      continue;
    }
    if (kept != k) ATokenList.SetItems(kept, ATokenList.ItemPtr(k));
    ++kept;
  }
  ATokenList.DeleteRange(kept, static_cast<int>(gone.size()));
}

void TQorUsedFileList::RemoveDuplicates(TQorTokenList& ATokenList, bool AWithLineBreak) const {
  std::unordered_set<QString> seen;
  for (const auto& item : FItems) {
    const QString key = FoldCase(item->FileName);
    if (!seen.insert(key).second) RemoveUnit(ATokenList, *item, AWithLineBreak);
  }
}

void TQorUsedFileList::RemoveWindowsUnits(TQorTokenList& ATokenList, bool AWithLineBreak) {
  for (int i = Count() - 1; i >= 0; --i) {
    const TQorToken* token = ATokenList.FindToken(FItems[static_cast<std::size_t>(i)]->FileNameToken);
    if (token == nullptr || !token->IsWinapiUnit()) continue;
    RemoveUnit(ATokenList, *FItems[static_cast<std::size_t>(i)], AWithLineBreak);
    Delete(i);
  }
}

}  // namespace qor::webpp
