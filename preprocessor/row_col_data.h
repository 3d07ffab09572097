// Position maps: for each generated row, which span of columns came from
// which source place (and the reverse), so that compiler messages point back
// at the source; plus the two small carriers of generated texts.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory_resource>
#include <utility>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/exception.h"
#include "preprocessor/rtl.h"
#include "preprocessor/token.h"

namespace qor::webpp {

class TQorToken;
class TQorTokenList;

// A map text that is no JSON object of the expected form, or a file that
// cannot be read or written.
QOR_DECLARE_EXCEPTION(EQorRowColDataError, platform::Exception);

struct TQorRowColData {
  std::int32_t Col = 0;
  std::int32_t Index = 0;
  std::int32_t Length = 0;
  std::int32_t Row = 0;  // 0: no source position
  // Of a value: the file Row and Col count in, as an index into the map's
  // SourceFiles (1 for the first); 0 for the map's own file.
  std::int32_t File = 0;

  static TQorRowColData Create(int ARow, int ACol, int AIndex, int ALength, int AFile = 0) {
    return TQorRowColData{ACol, AIndex, ALength, ARow, AFile};
  }
  bool operator==(const TQorRowColData&) const = default;
};

struct TQorRowColDataPair {
  TQorRowColData Key;
  TQorRowColData Value;
  bool operator==(const TQorRowColDataPair&) const = default;
};

// The pairs of one key row, in the order they were added or merged.
class TInternalQorRowColDataList {
 public:
  TInternalQorRowColDataList() = default;
  // Pairs kept in AMemory (which must outlive the list).
  explicit TInternalQorRowColDataList(std::pmr::memory_resource* AMemory) : FItems(AMemory) {}
  // The value of the first pair whose key span holds ACol (both ends count).
  bool Find(int ARow, int ACol, TQorRowColData& ARowColData) const;
  // Merges the pair into the row, or appends it.
  bool Force(const TQorRowColData& AKey, const TQorRowColData& AValue);
  void Add(const TQorRowColDataPair& APair) { Append(APair); }
  // Force for each pair in order; the keys of a row made left to right
  // mostly stand behind every span, and a run of those goes on at the end
  // at once.
  void ForceInOrder(const TQorRowColDataPair* APairs, std::size_t ACount);
  // Room for ACount pairs in all (a hint).
  void Reserve(int ACount) { FItems.reserve(static_cast<std::size_t>(ACount)); }
  // Room for ACount pairs, at least doubled when it grows.
  void Grow(int ACount) {
    const auto count = static_cast<std::size_t>(ACount);
    if (count > FItems.capacity()) FItems.reserve(std::max(count, 2 * FItems.capacity()));
  }
  int Count() const { return static_cast<int>(FItems.size()); }
  const TQorRowColDataPair& operator[](int AIndex) const { return FItems.at(AIndex); }
  std::pmr::vector<TQorRowColDataPair>::const_iterator begin() const { return FItems.begin(); }
  std::pmr::vector<TQorRowColDataPair>::const_iterator end() const { return FItems.end(); }
  bool operator==(const TInternalQorRowColDataList& AOther) const { return FItems == AOther.FItems; }

 private:
  void Append(const TQorRowColDataPair& APair);
  // The pair-by-pair walk, for rows that hold pairs of other rows.
  bool ForceEveryPair(const TQorRowColData& AKey, const TQorRowColData& AValue);
  void BuildColumnIndex();

  std::pmr::vector<TQorRowColDataPair> FItems;
  // What lets Force look only at the pairs near a key: the largest span end
  // and span width (upper bounds), whether the pairs still stand in
  // ascending column order (then FItems is its own index), else an index by
  // column built at the first need.
  bool FMixedRows = false;
  bool FSorted = true;
  bool FIndexed = false;
  std::int64_t FMaxEnd = 0;
  std::int64_t FMaxSpan = 1;
  // Made at the first need: few rows ever need one, and a map holds many
  // rows, each best small.
  class TColumnIndex {
   public:
    using TMap = std::multimap<std::int32_t, std::int32_t>;
    TColumnIndex() = default;
    TColumnIndex(const TColumnIndex& AOther) : FMap(AOther.FMap ? std::make_unique<TMap>(*AOther.FMap) : nullptr) {}
    TColumnIndex& operator=(const TColumnIndex& AOther) {
      if (this != &AOther) FMap = AOther.FMap ? std::make_unique<TMap>(*AOther.FMap) : nullptr;
      return *this;
    }
    TColumnIndex(TColumnIndex&&) noexcept = default;
    TColumnIndex& operator=(TColumnIndex&&) noexcept = default;
    TMap* operator->() {
      if (!FMap) FMap = std::make_unique<TMap>();
      return FMap.get();
    }

   private:
    std::unique_ptr<TMap> FMap;
  };
  TColumnIndex FByCol;
};

// The map of one generated file, keyed by key row, with the file's generated
// text in Stream.
class TQorRowColDataList {
 public:
  // Rows in ascending order; generated rows arrive in order, so a flat list
  // grows at its end.
  using TRows = std::vector<std::pair<int, TInternalQorRowColDataList>>;

  TQorRowColDataList() = default;
  // A copy keeps its pairs in memory of its own.
  TQorRowColDataList(const TQorRowColDataList& AOther)
      : FRows(AOther.FRows), FStream(AOther.FStream), FUnitNameOrig(AOther.FUnitNameOrig),
        FSourceFiles(AOther.FSourceFiles) {}
  TQorRowColDataList& operator=(const TQorRowColDataList& AOther) {
    if (this != &AOther) *this = TQorRowColDataList(AOther);
    return *this;
  }
  TQorRowColDataList(TQorRowColDataList&&) noexcept = default;
  TQorRowColDataList& operator=(TQorRowColDataList&& AOther) noexcept {
    if (this == &AOther) return *this;
    // The rows go before the memory they live in.
    FRows = std::move(AOther.FRows);
    FPairMemory = std::move(AOther.FPairMemory);
    FStream = std::move(AOther.FStream);
    FUnitNameOrig = std::move(AOther.FUnitNameOrig);
    FSourceFiles = std::move(AOther.FSourceFiles);
    return *this;
  }

  QByteArray& Stream() { return FStream; }
  const QByteArray& Stream() const { return FStream; }
  const QString& UnitNameOrig() const { return FUnitNameOrig; }
  void SetUnitNameOrig(const QString& AValue) { FUnitNameOrig = AValue; }
  // The other files that values point into (include files, the form file).
  const QStringList& SourceFiles() const { return FSourceFiles; }
  // The file of a value: UnitNameOrig for 0 or an index out of range.
  QString SourceFile(int AFile) const;

  const TRows& Rows() const { return FRows; }
  int Count() const { return static_cast<int>(FRows.size()); }
  void Clear() {
    FRows.clear();
    FPairMemory.reset();
  }
  // The row list for ARow, or nullptr.
  const TInternalQorRowColDataList* Row(int ARow) const;
  // Adds a row; EQorRowColDataError "Duplicates not allowed" when present.
  void Add(int ARow, TInternalQorRowColDataList ARowList);

  bool Force(const TQorRowColData& AKey, const TQorRowColData& AValue);
  bool Find(int ARow, int ACol, TQorRowColData& ARowColData) const;
  // Generated -> source positions; the list's Row/Col must be fresh.
  void Fill(const TQorTokenList& ASource);
  // Fill token by token, for a walk that visits every token in list order
  // and has just set its Row and Col (ToData): the same map as Fill, with
  // no walk of its own.
  class TFiller {
   public:
    // Clears the map.
    explicit TFiller(TQorRowColDataList& AList);
    // Inline: ToData calls it for every token, with the token's generated
    // position.
    void Add(const TQorToken& AToken, int AIndex, int ARow, int ACol);
    // After the last token.
    void Finish();

   private:
    // A row's tokens wait until the row ends (or many have come), so that
    // its list gets room for them at once.
    void Flush();
    // FLastFileIndex made the index of ASource.
    void SetFile(const QString& ASource);
    TQorRowColDataList& FList;
    const QString* FLastFile = nullptr;
    int FLastFileIndex = 0;
    int FRow = 0;
    std::vector<TQorRowColDataPair> FPending;
  };
  // Source -> generated positions.
  void FillRevert(const TQorTokenList& ASource);

  nlohmann::ordered_json ToJSON() const;
  void FromJSON(const nlohmann::ordered_json& AJSON);
  // Compact JSON, ASCII only (\uXXXX escapes), at the device's position.
  void SaveToStream(QIODevice& AStream) const;
  void SaveToFile(const QString& AFileName) const;
  // Reads from the device's position to its end and adds the rows.
  void LoadFromStream(QIODevice& AStream);
  void LoadFromFile(const QString& AFileName);

 private:
  int SourceFileIndex(const QString& AFileName);
  // The row list for ARow, added (empty) when the row is new.
  TInternalQorRowColDataList& ForceRow(int ARow);

  // Where the rows keep their pairs: the many small lists of a map are cut
  // from a few large blocks and go with them, long ones come from the heap
  // (declared before the rows, which give their memory back to it). Made
  // with the first row.
  class TPairMemory : public std::pmr::memory_resource {
   public:
    TPairMemory() = default;
    TPairMemory(const TPairMemory&) = delete;
    TPairMemory& operator=(const TPairMemory&) = delete;
    ~TPairMemory() override;

   private:
    void* do_allocate(std::size_t ABytes, std::size_t AAlignment) override;
    void do_deallocate(void* AData, std::size_t ABytes, std::size_t AAlignment) override;
    bool do_is_equal(const std::pmr::memory_resource& AOther) const noexcept override { return this == &AOther; }
    std::vector<void*> FBlocks;
    char* FFree = nullptr;
    std::size_t FLeft = 0;
  };
  std::unique_ptr<TPairMemory> FPairMemory;
  TRows FRows;
  QByteArray FStream;
  QString FUnitNameOrig;
  QStringList FSourceFiles;
};

inline void TQorRowColDataList::TFiller::Add(const TQorToken& AToken, int AIndex, int ARow, int ACol) {
  // A row's pairs wait until it ends, so that its list is sized once.
  constexpr std::size_t MaxPending = 4096;
  if (!FPending.empty() && (ARow != FRow || FPending.size() >= MaxPending)) Flush();
  if (FPending.empty()) FRow = ARow;
  int file = 0;
  const QString& source = AToken.SourceFile();
  if (!source.isEmpty()) {
    if (&source != FLastFile) SetFile(source);
    file = FLastFileIndex;
  }
  FPending.push_back(
      TQorRowColDataPair{TQorRowColData::Create(FRow, ACol, AIndex, static_cast<int>(AToken.Token().size())),
                         TQorRowColData::Create(AToken.RowOrig(), AToken.ColOrig(), AIndex, AToken.LengthOrig(), file)});
}

// The maps of one build, keyed by source file name (case-insensitive,
// relative names taken from the project folder).
class TQorRowColDataMetaList {
 public:
  explicit TQorRowColDataMetaList(const QString& ADprPath);

  const QString& DprPath() const { return FDprPath; }
  int Count() const { return static_cast<int>(FItems.size()); }
  TQorRowColDataList* Find(const QString& AFileName) const;
  TQorRowColDataList* Force(const QString& AFileName);
  // Enumeration in no particular order.
  const TQorStringDictionary<std::unique_ptr<TQorRowColDataList>>& Items() const { return FItems; }

 private:
  QString NormalizeFileName(const QString& AFileName) const;

  QString FDprPath;
  TQorStringDictionary<std::unique_ptr<TQorRowColDataList>> FItems;
};

// A generated text and the file it is to be written to.
struct TQorFileNameStream {
  QByteArray Data;
  QString FileName;
};

// A generated text and its file name, passed by reference.
struct TQorContent {
  QString Content;
  QString FileName;
};

}  // namespace qor::webpp
