// Position maps between generated and source text, their JSON form, and the
// per-build list of maps keyed by source file name.
#include "preprocessor/row_col_data.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "platform/ansi_codepage.h"
#include "platform/format.h"
#include "platform/generated_file.h"
#include "preprocessor/token_list.h"

namespace qor::webpp {
namespace {

using json = nlohmann::ordered_json;

// Half-open spans [Col, Col + Length); a span of length 0 stands for its
// column. Two spans overlap when they are the same span or share a column.
std::int64_t SpanEnd(const TQorRowColData& AData) {
  return static_cast<std::int64_t>(AData.Col) + std::max(AData.Length, 1);
}

bool Overlaps(const TQorRowColData& A, const TQorRowColData& B) {
  if (A.Col == B.Col && A.Length == B.Length) return true;
  return A.Col < SpanEnd(B) && B.Col < SpanEnd(A);
}

// Whether AKey merges into a pair with key APair: they overlap, and AKey
// does not begin later while being shorter.
bool MergesInto(const TQorRowColData& AKey, const TQorRowColData& APair) {
  return Overlaps(AKey, APair) && !(AKey.Col > APair.Col && AKey.Length < APair.Length);
}

bool Inside(int ACol, const TQorRowColData& AKey) { return AKey.Col <= ACol && ACol < SpanEnd(AKey); }

std::string ToUtf8(const QString& AText) { return AText.toStdString(); }

json DataToJSON(const TQorRowColData& AData) {
  json result = json::object();
  result["Col"] = AData.Col;
  result["Index"] = AData.Index;
  result["Length"] = AData.Length;
  result["Row"] = AData.Row;
  // Only a value that points into another file carries its file.
  if (AData.File != 0) result["File"] = AData.File;
  return result;
}

// A number member as a 32-bit integer (clamped); 0 when missing or no number.
std::int32_t NumberMember(const json& AObject, const char* AName) {
  const auto it = AObject.find(AName);
  if (it == AObject.end() || !it->is_number()) return 0;
  if (it->is_number_integer()) {
    if (it->is_number_unsigned()) {
      const auto value = it->get<std::uint64_t>();
      return value > static_cast<std::uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<std::int32_t>(value);
    }
    const auto value = it->get<std::int64_t>();
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
  }
  const double value = it->get<double>();
  if (!(value == value)) return 0;  // NaN cannot come from a parser, but stay safe
  return static_cast<std::int32_t>(std::clamp(value, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}

TQorRowColData DataFromJSON(const json& AObject) {
  TQorRowColData result;
  result.Col = NumberMember(AObject, "Col");
  result.Index = NumberMember(AObject, "Index");
  result.Length = NumberMember(AObject, "Length");
  result.Row = NumberMember(AObject, "Row");
  result.File = NumberMember(AObject, "File");
  return result;
}

[[noreturn]] void Fail(const QString& APattern, const QStringList& AArgs) {
  throw EQorRowColDataError(platform::Utf8(platform::FormatText(APattern, AArgs)));
}

}  // namespace

// --- One row ----------------------------------------------------------------------

bool TInternalQorRowColDataList::Find(int ARow, int ACol, TQorRowColData& ARowColData) const {
  // A column inside a span; else one just behind a span (a message about
  // the end of a token or line).
  for (const TQorRowColDataPair& pair : FItems) {
    if (pair.Key.Row == ARow && Inside(ACol, pair.Key)) {
      ARowColData = pair.Value;
      return true;
    }
  }
  for (const TQorRowColDataPair& pair : FItems) {
    if (pair.Key.Row == ARow && ACol == pair.Key.Col + pair.Key.Length) {
      ARowColData = pair.Value;
      return true;
    }
  }
  return false;
}

void TInternalQorRowColDataList::Append(const TQorRowColDataPair& APair) {
  if (!FItems.empty()) {
    if (APair.Key.Row != FItems.front().Key.Row) FMixedRows = true;
    if (APair.Key.Col <= FItems.back().Key.Col) FSorted = false;
  }
  FMaxEnd = FItems.empty() ? SpanEnd(APair.Key) : std::max(FMaxEnd, SpanEnd(APair.Key));
  FMaxSpan = std::max<std::int64_t>(FMaxSpan, std::max(APair.Key.Length, 1));
  if (FIndexed) FByCol->emplace(APair.Key.Col, static_cast<std::int32_t>(FItems.size()));
  FItems.push_back(APair);
}

void TInternalQorRowColDataList::BuildColumnIndex() {
  FByCol->clear();
  for (std::size_t i = 0; i < FItems.size(); ++i) FByCol->emplace(FItems[i].Key.Col, static_cast<std::int32_t>(i));
  FIndexed = true;
}

bool TInternalQorRowColDataList::ForceEveryPair(const TQorRowColData& AKey, const TQorRowColData& AValue) {
  bool merged = false;
  for (TQorRowColDataPair& pair : FItems) {
    // Only rows read from JSON can hold another row.
    if (pair.Key.Row != AKey.Row) return merged;
    if (!MergesInto(AKey, pair.Key)) continue;
    // A key that begins earlier and is longer takes the pair over.
    const bool takesOver = AKey.Col < pair.Key.Col && AKey.Length > pair.Key.Length;
    pair.Key.Col = std::min(pair.Key.Col, AKey.Col);
    pair.Key.Length = std::max(pair.Key.Length, AKey.Length);
    if (takesOver) {
      pair.Key.Index = AKey.Index;
      pair.Value = AValue;
    }
    merged = true;
  }
  if (!merged) FItems.push_back(TQorRowColDataPair{AKey, AValue});
  return true;
}

bool TInternalQorRowColDataList::Force(const TQorRowColData& AKey, const TQorRowColData& AValue) {
  // The result is that of merging the key into every pair it overlaps, in
  // list order; each pair's merge depends only on the pair and the key, so
  // only the pairs that can overlap it need a look.
  if (FItems.empty()) {
    Append(TQorRowColDataPair{AKey, AValue});
    return true;
  }
  if (FMixedRows) return ForceEveryPair(AKey, AValue);
  // The walk stops at the first pair of another row.
  if (AKey.Row != FItems.front().Key.Row) return false;
  // Behind every span: tokens arrive left to right. The pair stays in
  // column order and in the row, so only the bounds change.
  if (AKey.Col >= FMaxEnd) {
    FMaxEnd = SpanEnd(AKey);
    FMaxSpan = std::max<std::int64_t>(FMaxSpan, std::max(AKey.Length, 1));
    if (FIndexed) FByCol->emplace(AKey.Col, static_cast<std::int32_t>(FItems.size()));
    FItems.push_back(TQorRowColDataPair{AKey, AValue});
    return true;
  }
  // Only a pair that begins less than the widest span before the key, and
  // before the key's end, can overlap it.
  const std::int64_t from = static_cast<std::int64_t>(AKey.Col) - FMaxSpan + 1;
  const std::int64_t to = SpanEnd(AKey);
  // Scratch reused between calls: a token that merges is common, and one
  // allocation each would cost more than the merge.
  thread_local std::vector<std::int32_t> hits;
  hits.clear();
  if (FSorted) {
    // Keys come left to right, so the pairs that can overlap stand at the
    // end: a few steps back find the first of them without searching a
    // long row.
    constexpr int MaxStepsBack = 16;
    auto it = FItems.end();
    int steps = 0;
    while (it != FItems.begin() && std::prev(it)->Key.Col >= from && steps < MaxStepsBack) {
      --it;
      ++steps;
    }
    if (steps == MaxStepsBack)
      it = std::lower_bound(FItems.begin(), FItems.end(), from,
                            [](const TQorRowColDataPair& APair, std::int64_t ACol) { return APair.Key.Col < ACol; });
    for (; it != FItems.end() && it->Key.Col < to; ++it)
      if (MergesInto(AKey, it->Key)) hits.push_back(static_cast<std::int32_t>(it - FItems.begin()));
  } else {
    if (!FIndexed) BuildColumnIndex();
    const auto low = from < INT32_MIN ? FByCol->begin() : FByCol->lower_bound(static_cast<std::int32_t>(from));
    for (auto it = low; it != FByCol->end() && it->first < to; ++it)
      if (MergesInto(AKey, FItems[static_cast<std::size_t>(it->second)].Key)) hits.push_back(it->second);
  }
  if (hits.empty()) {
    Append(TQorRowColDataPair{AKey, AValue});
    return true;
  }
  for (const std::int32_t index : hits) {
    TQorRowColDataPair& pair = FItems[static_cast<std::size_t>(index)];
    const bool takesOver = AKey.Col < pair.Key.Col && AKey.Length > pair.Key.Length;
    const std::int32_t col = std::min(pair.Key.Col, AKey.Col);
    if (col != pair.Key.Col) {
      FSorted = false;
      if (FIndexed) {
        auto [first, last] = FByCol->equal_range(pair.Key.Col);
        for (auto it = first; it != last; ++it) {
          if (it->second == index) {
            FByCol->erase(it);
            break;
          }
        }
        FByCol->emplace(col, index);
      }
    }
    pair.Key.Col = col;
    pair.Key.Length = std::max(pair.Key.Length, AKey.Length);
    if (takesOver) {
      pair.Key.Index = AKey.Index;
      pair.Value = AValue;
    }
    FMaxEnd = std::max(FMaxEnd, SpanEnd(pair.Key));
    FMaxSpan = std::max<std::int64_t>(FMaxSpan, std::max(pair.Key.Length, 1));
  }
  return true;
}

void TInternalQorRowColDataList::ForceInOrder(const TQorRowColDataPair* APairs, std::size_t ACount) {
  std::size_t k = 0;
  while (k < ACount) {
    // The run below is Force's path for a key behind every span of a row
    // of one key row without a column index.
    if (FItems.empty() || FMixedRows || FIndexed || APairs[k].Key.Row != FItems.front().Key.Row ||
        APairs[k].Key.Col < FMaxEnd) {
      Force(APairs[k].Key, APairs[k].Value);
      ++k;
      continue;
    }
    const std::int32_t row = APairs[k].Key.Row;
    std::int64_t maxEnd = FMaxEnd;
    std::int64_t maxSpan = FMaxSpan;
    const std::size_t first = k;
    while (k < ACount && APairs[k].Key.Row == row && APairs[k].Key.Col >= maxEnd) {
      const TQorRowColData& key = APairs[k].Key;
      maxEnd = SpanEnd(key);
      maxSpan = std::max<std::int64_t>(maxSpan, std::max(key.Length, 1));
      ++k;
    }
    FMaxEnd = maxEnd;
    FMaxSpan = maxSpan;
    FItems.insert(FItems.end(), APairs + first, APairs + k);
  }
}

// --- One file's map ------------------------------------------------------------------

namespace {

// The first row not below ARow.
template <class TRowList>
auto LowerRow(TRowList& ARows, int ARow) {
  return std::lower_bound(ARows.begin(), ARows.end(), ARow,
                          [](const auto& AEntry, int AValue) { return AEntry.first < AValue; });
}

}  // namespace

const TInternalQorRowColDataList* TQorRowColDataList::Row(int ARow) const {
  const auto it = LowerRow(FRows, ARow);
  return it == FRows.end() || it->first != ARow ? nullptr : &it->second;
}

void TQorRowColDataList::Add(int ARow, TInternalQorRowColDataList ARowList) {
  const auto it = FRows.empty() || FRows.back().first < ARow ? FRows.end() : LowerRow(FRows, ARow);
  if (it != FRows.end() && it->first == ARow) Fail(QStringLiteral("Duplicates not allowed"), {});
  FRows.emplace(it, ARow, std::move(ARowList));
}

namespace {

// Lists up to this size are cut from the blocks; a list that grows leaves
// its old room there until the map goes (rows are filled at their final
// size, and short).
constexpr std::size_t MaxCutBytes = 4096;
constexpr std::size_t PairBlockBytes = 64 * 1024;

}  // namespace

TQorRowColDataList::TPairMemory::~TPairMemory() {
  for (void* block : FBlocks) ::operator delete(block);
}

void* TQorRowColDataList::TPairMemory::do_allocate(std::size_t ABytes, std::size_t AAlignment) {
  if (ABytes > MaxCutBytes || AAlignment > alignof(std::max_align_t)) {
    return ::operator new(ABytes, std::align_val_t(AAlignment));
  }
  const std::size_t padding = (AAlignment - reinterpret_cast<std::uintptr_t>(FFree) % AAlignment) % AAlignment;
  if (FFree == nullptr || FLeft < ABytes + padding) {
    // The entry first: a failing allocation leaves no block unowned.
    FBlocks.push_back(nullptr);
    FBlocks.back() = ::operator new(PairBlockBytes);
    FFree = static_cast<char*>(FBlocks.back());
    FLeft = PairBlockBytes;
    return do_allocate(ABytes, AAlignment);
  }
  void* result = FFree + padding;
  FFree += padding + ABytes;
  FLeft -= padding + ABytes;
  return result;
}

void TQorRowColDataList::TPairMemory::do_deallocate(void* AData, std::size_t ABytes, std::size_t AAlignment) {
  // Cut lists go with their blocks.
  if (ABytes > MaxCutBytes || AAlignment > alignof(std::max_align_t))
    ::operator delete(AData, std::align_val_t(AAlignment));
}

TInternalQorRowColDataList& TQorRowColDataList::ForceRow(int ARow) {
  if (FPairMemory == nullptr) FPairMemory = std::make_unique<TPairMemory>();
  // Keys come row by row: the last row is the usual place.
  if (FRows.empty() || FRows.back().first < ARow) return FRows.emplace_back(ARow, TInternalQorRowColDataList(FPairMemory.get())).second;
  if (FRows.back().first == ARow) return FRows.back().second;
  auto it = LowerRow(FRows, ARow);
  if (it == FRows.end() || it->first != ARow) it = FRows.emplace(it, ARow, TInternalQorRowColDataList(FPairMemory.get()));
  return it->second;
}

bool TQorRowColDataList::Force(const TQorRowColData& AKey, const TQorRowColData& AValue) {
  return ForceRow(AKey.Row).Force(AKey, AValue);
}

bool TQorRowColDataList::Find(int ARow, int ACol, TQorRowColData& ARowColData) const {
  const TInternalQorRowColDataList* row = Row(ARow);
  return row != nullptr && row->Find(ARow, ACol, ARowColData);
}

QString TQorRowColDataList::SourceFile(int AFile) const {
  return AFile >= 1 && AFile <= FSourceFiles.size() ? FSourceFiles[AFile - 1] : FUnitNameOrig;
}

int TQorRowColDataList::SourceFileIndex(const QString& AFileName) {
  const qsizetype at = FSourceFiles.indexOf(AFileName);
  if (at >= 0) return static_cast<int>(at) + 1;
  FSourceFiles.append(AFileName);
  return static_cast<int>(FSourceFiles.size());
}

void TQorRowColDataList::Fill(const TQorTokenList& ASource) {
  TFiller filler(*this);
  const int n = ASource.Count();
  for (int i = 0; i < n; ++i) {
    const TQorToken& token = *ASource.Items(i);
    filler.Add(token, i, token.Row(), token.Col());
  }
  filler.Finish();
}

TQorRowColDataList::TFiller::TFiller(TQorRowColDataList& AList) : FList(AList) {
  FList.Clear();
  FList.FSourceFiles.clear();
}

void TQorRowColDataList::TFiller::SetFile(const QString& ASource) {
  if (&ASource != FLastFile && (FLastFile == nullptr || ASource != *FLastFile))
    FLastFileIndex = FList.SourceFileIndex(ASource);
  FLastFile = &ASource;
}

void TQorRowColDataList::TFiller::Finish() { Flush(); }

void TQorRowColDataList::TFiller::Flush() {
  if (FPending.empty()) return;
  // The map was cleared at the start: a row already there is this one,
  // going on past a batch, and grows by doubling.
  const bool goesOn = !FList.FRows.empty() && FList.FRows.back().first == FRow;
  TInternalQorRowColDataList& pairs = FList.ForceRow(FRow);
  const int needed = pairs.Count() + static_cast<int>(FPending.size());
  if (goesOn) {
    pairs.Grow(needed);
  } else {
    pairs.Reserve(needed);
  }
  pairs.ForceInOrder(FPending.data(), FPending.size());
  FPending.clear();
}

void TQorRowColDataList::FillRevert(const TQorTokenList& ASource) {
  Clear();
  for (int i = 0; i < ASource.Count(); ++i) {
    const TQorToken* token = ASource.Items(i);
    // Rows of other files are no rows of this one.
    if (!token->SourceFile().isEmpty()) continue;
    Force(TQorRowColData::Create(token->RowOrig(), token->ColOrig(), i, token->LengthOrig()),
          TQorRowColData::Create(token->Row(), token->Col(), i, static_cast<int>(token->Token().size())));
  }
}

nlohmann::ordered_json TQorRowColDataList::ToJSON() const {
  json rows = json::array();
  for (const auto& [row, pairs] : FRows) {
    json values = json::array();
    for (const TQorRowColDataPair& pair : pairs) {
      json item = json::object();
      item["Key"] = DataToJSON(pair.Key);
      item["Value"] = DataToJSON(pair.Value);
      values.push_back(std::move(item));
    }
    json rowObject = json::object();
    rowObject["Row"] = row;
    rowObject["Values"] = std::move(values);
    rows.push_back(std::move(rowObject));
  }
  json result = json::object();
  result["UnitNameOrig"] = ToUtf8(FUnitNameOrig);
  result["Rows"] = std::move(rows);
  if (!FSourceFiles.isEmpty()) {
    json files = json::array();
    for (const QString& file : FSourceFiles) files.push_back(ToUtf8(file));
    result["SourceFiles"] = std::move(files);
  }
  return result;
}

void TQorRowColDataList::FromJSON(const nlohmann::ordered_json& AJSON) {
  if (!AJSON.is_object()) Fail(QStringLiteral("A position map must be a JSON object"), {});
  const auto name = AJSON.find("UnitNameOrig");
  if (name != AJSON.end() && name->is_string()) FUnitNameOrig = QString::fromStdString(name->get<std::string>());
  if (const auto files = AJSON.find("SourceFiles"); files != AJSON.end() && files->is_array()) {
    for (const json& file : *files) {
      if (file.is_string()) FSourceFiles.append(QString::fromStdString(file.get<std::string>()));
    }
  }
  const auto rows = AJSON.find("Rows");
  if (rows == AJSON.end() || !rows->is_array()) return;
  for (const json& rowObject : *rows) {
    if (!rowObject.is_object()) continue;
    const auto row = rowObject.find("Row");
    const auto values = rowObject.find("Values");
    if (row == rowObject.end() || !row->is_number() || values == rowObject.end() || !values->is_array()) continue;
    TInternalQorRowColDataList rowList;
    for (const json& value : *values) {
      if (!value.is_object()) continue;
      const auto key = value.find("Key");
      const auto data = value.find("Value");
      if (key == value.end() || !key->is_object() || data == value.end() || !data->is_object()) continue;
      rowList.Add(TQorRowColDataPair{DataFromJSON(*key), DataFromJSON(*data)});
    }
    Add(NumberMember(rowObject, "Row"), std::move(rowList));
  }
}

void TQorRowColDataList::SaveToStream(QIODevice& AStream) const {
  const std::string text = ToJSON().dump(-1, ' ', true, json::error_handler_t::replace);
  if (AStream.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()))
    Fail(QStringLiteral("Stream write error: %s"), {AStream.errorString()});
}

void TQorRowColDataList::SaveToFile(const QString& AFileName) const {
  // Renamed into place: no reader sees half a map.
  const std::string text = ToJSON().dump(-1, ' ', true, json::error_handler_t::replace);
  QString error;
  if (!platform::TryWriteGeneratedFile(AFileName, QByteArrayView(text.data(), qsizetype(text.size())),
                                       platform::TGeneratedWrite::Always, error))
    Fail(QStringLiteral("Cannot create file \"%s\". %s"), {AFileName, error});
}

void TQorRowColDataList::LoadFromStream(QIODevice& AStream) {
  // The writer's text is ASCII; read it as the ANSI code page.
  const std::string text = platform::AnsiToString(AStream.readAll()).toStdString();
  const json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) Fail(QStringLiteral("Invalid JSON in position map"), {});
  FromJSON(parsed);
}

void TQorRowColDataList::LoadFromFile(const QString& AFileName) {
  QFile file(AFileName);
  if (!file.open(QIODevice::ReadOnly)) Fail(QStringLiteral("Cannot open file \"%s\". %s"), {AFileName, file.errorString()});
  LoadFromStream(file);
}

// --- The maps of a build ---------------------------------------------------------------

TQorRowColDataMetaList::TQorRowColDataMetaList(const QString& ADprPath)
    : FDprPath(ADprPath), FItems(MakeStringDictionary<std::unique_ptr<TQorRowColDataList>>(
                              TQorComparerFactory::GetCaseInsensitive())) {}

QString TQorRowColDataMetaList::NormalizeFileName(const QString& AFileName) const {
  // A name no file function accepts stays as it is (it can still be a key).
  if (AFileName.isEmpty() || AFileName.contains(QChar(0))) return AFileName;
  QString path = AFileName;
  if (!QDir::isAbsolutePath(path)) path = FDprPath + QLatin1Char('/') + path;
  path = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  if (path.toUtf8().size() >= PATH_MAX) throw EPathError("The specified path is too long: " + platform::Utf8(path));
  return path;
}

TQorRowColDataList* TQorRowColDataMetaList::Find(const QString& AFileName) const {
  const auto it = FItems.find(NormalizeFileName(AFileName));
  return it == FItems.end() ? nullptr : it->second.get();
}

TQorRowColDataList* TQorRowColDataMetaList::Force(const QString& AFileName) {
  const QString key = NormalizeFileName(AFileName);
  auto it = FItems.find(key);
  if (it == FItems.end()) {
    auto map = std::make_unique<TQorRowColDataList>();
    map->SetUnitNameOrig(AFileName);
    it = FItems.emplace(key, std::move(map)).first;
  }
  return it->second.get();
}

}  // namespace qor::webpp
