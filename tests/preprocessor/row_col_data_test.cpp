// Position maps: merging, lookups from an edited list, JSON round trip and
// the per-build list keyed by file name.
#include "preprocessor/row_col_data.h"

#include <gtest/gtest.h>

#include <optional>

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>

#include "preprocessor/token_list.h"
#include "tests/preprocessor/token_fixture.h"

namespace qor::webpp {
namespace {

using testing::Tokenize;

// Arguments go to Create in the order row, column, index, length, so D(1, 3, 0, 2) is a
// two-character span at row 1, column 3, from token 0.
TQorRowColData D(int row, int col, int index, int length) { return TQorRowColData::Create(row, col, index, length); }

// The keys in each case share one row, so every pair lands in one row's list; the expected list is
// that row's pairs in order.
TEST(RowColDataTest, ForceMergesOverlappingSpans) {
  struct Pair {
    TQorRowColData key;
    TQorRowColData value;
  };
  struct Case {
    const char* name;
    std::vector<Pair> forced;
    std::vector<TQorRowColDataPair> expected;
  };
  const Case cases[] = {
      {"same span: first value stays",
       {{D(1, 3, 0, 2), D(7, 7, 0, 2)}, {D(1, 3, 1, 2), D(8, 8, 1, 2)}},
       {{D(1, 3, 0, 2), D(7, 7, 0, 2)}}},
      {"earlier and longer takes over",
       {{D(1, 3, 0, 2), D(7, 7, 0, 2)}, {D(1, 2, 5, 4), D(9, 9, 5, 4)}},
       {{D(1, 2, 5, 4), D(9, 9, 5, 4)}}},
      {"inside and shorter is skipped",
       {{D(1, 1, 0, 5), D(2, 1, 0, 5)}, {D(1, 2, 1, 1), D(3, 1, 1, 1)}},
       {{D(1, 1, 0, 5), D(2, 1, 0, 5)}, {D(1, 2, 1, 1), D(3, 1, 1, 1)}}},
      {"adjacent tokens keep their own pairs",
       {{D(1, 1, 0, 5), D(1, 1, 0, 5)}, {D(1, 6, 1, 1), D(1, 6, 1, 1)}, {D(1, 7, 2, 1), D(1, 9, 2, 1)}},
       {{D(1, 1, 0, 5), D(1, 1, 0, 5)}, {D(1, 6, 1, 1), D(1, 6, 1, 1)}, {D(1, 7, 2, 1), D(1, 9, 2, 1)}}},
  };
  // A fresh map per case keeps the merges of one case out of the next.
  for (const Case& c : cases) {
    TQorRowColDataList map;
    // Force is expected to report true for every key here, whether it merged the key into a pair
    // or appended a new one.
    for (const Pair& p : c.forced) EXPECT_TRUE(map.Force(p.key, p.value)) << c.name;
    ASSERT_NE(map.Row(1), nullptr) << c.name;
    std::vector<TQorRowColDataPair> pairs(map.Row(1)->begin(), map.Row(1)->end());
    EXPECT_EQ(pairs, c.expected) << c.name;
  }
}

// The merge as a walk over every pair of the row: what an indexed Force
// must give on any sequence of keys.
std::vector<TQorRowColDataPair> ForceEveryPair(std::vector<TQorRowColDataPair> pairs, const TQorRowColData& key,
                                               const TQorRowColData& value, bool& result) {
  // A span of length 0 counts as one column, so an empty token still occupies its own column. The
  // sum is taken in long long so that a large column plus a length cannot overflow int.
  const auto end = [](int col, int length) { return static_cast<long long>(col) + std::max(length, 1); };
  bool merged = false;
  for (TQorRowColDataPair& pair : pairs) {
    // The walk ends at the first pair of another row and returns what it has merged so far,
    // without appending the key. Keys that come after that pair are never reached.
    if (pair.Key.Row != key.Row) {
      result = merged;
      return pairs;
    }
    const int c = pair.Key.Col;
    const int l = pair.Key.Length;
    // A key overlaps a pair when both spans are the same, or when their half-open ranges [col,
    // end) intersect; for example, key (col 2, len 4) and pair (col 3, len 2) meet because 2 < 5
    // and 3 < 6.
    const bool overlaps = (key.Col == c && key.Length == l) || (key.Col < end(c, l) && c < end(key.Col, key.Length));
    // A key that starts after the pair and is shorter than it lies inside the pair, so it leaves
    // the pair as it is and may still be appended below.
    if (!overlaps || (key.Col > c && key.Length < l)) continue;
    // A key that starts earlier and is longer takes the pair over: pair (3, 2) with key (2, 4)
    // gets the key's index and value, then becomes col 2, len 4.
    if (key.Col < c && key.Length > l) {
      pair.Key.Index = key.Index;
      pair.Value = value;
    }
    // Any overlap that isn't skipped widens the pair to the smaller column and the larger length,
    // even when the value stays, as with the same span forced twice.
    pair.Key.Col = std::min(c, key.Col);
    pair.Key.Length = std::max(l, key.Length);
    merged = true;
  }
  // If no pair took the key, it goes to the end of the row, and the result is true whenever the
  // walk got past every pair.
  if (!merged) pairs.push_back({key, value});
  result = true;
  return pairs;
}

TEST(RowColDataTest, ForceGivesWhatAWalkOverEveryPairGives) {
  // Rows shaped as the generators make them (tokens left to right, empty
  // tokens, included files' tokens interleaved with the unit's, inserted
  // tokens at column 0) and shuffled ones, each key checked as it comes.
  struct Row {
    const char* name;
    std::vector<std::pair<int, int>> spans;  // column, length
  };
  std::vector<Row> rows = {
      {"left to right", {{1, 5}, {6, 1}, {7, 3}, {10, 1}, {11, 12}, {23, 1}}},
      {"empty tokens", {{1, 0}, {1, 4}, {5, 0}, {5, 0}, {5, 2}, {7, 1}}},
      {"inserted tokens", {{0, 0}, {0, 0}, {0, 0}, {1, 3}, {0, 0}}},
      {"include over the unit", {{1, 4}, {5, 1}, {6, 8}, {1, 2}, {3, 1}, {4, 6}, {14, 1}, {2, 9}}},
      {"takeovers", {{5, 2}, {3, 6}, {1, 10}, {8, 1}, {0, 20}, {25, 1}}},
  };
  // A fixed seed makes the shuffled rows the same on every run, so a failure can be reproduced.
  unsigned seed = 12345;
  auto next = [&seed](int range) {
    // A linear congruential step on unsigned int, which wraps modulo 2^32. The upper bits are then
    // reduced to the range, since the low bits of such a generator cycle quickly.
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % static_cast<unsigned>(range));
  };
  for (int r = 0; r < 40; ++r) {
    Row row{"shuffled", {}};
    // Columns run from 0 to 79. Lengths are 0 to 4, except that about one key in four gets a
    // length of 0 to 29, so that long spans take over shorter ones.
    for (int k = 0; k < 60; ++k) row.spans.emplace_back(next(80), next(4) == 0 ? next(30) : next(5));
    rows.push_back(row);
  }
  for (const Row& row : rows) {
    TInternalQorRowColDataList list;
    // A copy taken halfway (its column index with it, where one was
    // built) goes on as the original does.
    std::optional<TInternalQorRowColDataList> copy;
    std::vector<TQorRowColDataPair> expected;
    for (std::size_t k = 0; k < row.spans.size(); ++k) {
      // The copy is taken before key k is forced. From then on it and the original take the same
      // keys, which checks that the copy's state does not depend on the original.
      if (k == row.spans.size() / 2) copy.emplace(list);
      const auto [col, length] = row.spans[k];
      const int index = static_cast<int>(k);
      // All keys use row 4. Each value has row 100 + index, so a wrong pair shows which key's
      // value it holds.
      const TQorRowColData key = D(4, col, index, length);
      const TQorRowColData value = D(100 + index, 1, index, length);
      bool expectedResult = false;
      expected = ForceEveryPair(expected, key, value, expectedResult);
      EXPECT_EQ(list.Force(key, value), expectedResult) << row.name << " key " << k;
      ASSERT_EQ(std::vector<TQorRowColDataPair>(list.begin(), list.end()), expected) << row.name << " key " << k;
      if (copy) {
        EXPECT_EQ(copy->Force(key, value), expectedResult) << row.name << " copy, key " << k;
        ASSERT_EQ(std::vector<TQorRowColDataPair>(copy->begin(), copy->end()), expected) << row.name << " copy, key " << k;
      }
    }
  }

  // Rows read from JSON may hold pairs of other rows: the walk stops there.
  TInternalQorRowColDataList mixed;
  // Add appends without merging, which lets rows 2, 3, 2 sit in one list as they can after reading
  // JSON.
  std::vector<TQorRowColDataPair> expected = {{D(2, 1, 0, 3), D(1, 1, 0, 3)},
                                              {D(3, 4, 1, 3), D(1, 4, 1, 3)},
                                              {D(2, 8, 2, 3), D(1, 8, 2, 3)}};
  for (const TQorRowColDataPair& pair : expected) mixed.Add(pair);
  // Traced through the walk: (2,2,len 4) widens the first pair to len 4 and stops at the row-3
  // pair with true. (2,8) misses the first pair and stops before the third, so it gives false.
  // (3,4) stops at the first pair at once with false, and (2,20) also gives false.
  for (const TQorRowColData& key : {D(2, 2, 5, 4), D(2, 8, 6, 1), D(3, 4, 7, 5), D(2, 20, 8, 1)}) {
    bool expectedResult = false;
    expected = ForceEveryPair(expected, key, key, expectedResult);
    EXPECT_EQ(mixed.Force(key, key), expectedResult) << key.Col;
    EXPECT_EQ(std::vector<TQorRowColDataPair>(mixed.begin(), mixed.end()), expected) << key.Col;
  }
}

// Only row 2 holds spans: columns 1–5 map to source column 1 and column 6 maps to source column 8.
TEST(RowColDataTest, FindInsideAndAtTheEndOfASpan) {
  TQorRowColDataList map;
  map.Force(D(2, 1, 0, 5), D(10, 1, 0, 5));
  map.Force(D(2, 6, 1, 1), D(10, 8, 1, 1));
  struct Case {
    int row;
    int col;
    bool found;
    int sourceCol;
  };
  // Column 7 lies one past the single-column span at 6 and still resolves to it, while column 8
  // does not; row 3 has no pairs at all.
  const Case cases[] = {
      {2, 1, true, 1}, {2, 5, true, 1}, {2, 6, true, 8}, {2, 7, true, 8}, {2, 8, false, 0}, {3, 1, false, 0},
  };
  for (const Case& c : cases) {
    TQorRowColData found;
    EXPECT_EQ(map.Find(c.row, c.col, found), c.found) << c.row << ":" << c.col;
    if (c.found) {
      EXPECT_EQ(found.Col, c.sourceCol) << c.row << ":" << c.col;
      EXPECT_EQ(found.Row, 10);
    }
  }
}

TEST(RowColDataTest, FillLeadsGeneratedPositionsBackToSource) {
  // Mixed "\n" and "\r\n" line ends go through the tokenizer unchanged.
  auto list = Tokenize(QStringLiteral("unit A;\n\ninterface\r\nuses\n  B, C;\r\nimplementation\nend."));
  // The token pointers are recorded before editing, so that tokens which came from the source can
  // still be told apart from inserted ones afterwards.
  std::vector<const TQorToken*> originals;
  for (TQorToken* token : *list) originals.push_back(token);
  list->AddImplUnits({QStringLiteral("X"), QStringLiteral("Y")});
  list->InsertBlankToken(list->InsertToken(0, QStringLiteral("{generated}")));
  list->Delete(list->IndexOf(originals[1]));  // the blank of the first line
  list->RenameValidToken(QStringLiteral("B"), QStringLiteral("Bee"));
  // ToData runs before Fill, and the loop below reads each token's Row and Col as its place in the
  // generated text.
  list->ToData();

  TQorRowColDataList map;
  map.Fill(*list);
  for (int i = 0; i < list->Count(); ++i) {
    const TQorToken* token = list->Items(i);
    const bool original = std::find(originals.begin(), originals.end(), token) != originals.end();
    // A token that spans lines is skipped, because walking its columns along one row would not
    // match the map.
    const bool multiLine = token->Token().count(QLatin1Char('\n')) > 0;
    for (int col = token->Col(); col < token->Col() + token->Token().size() && !multiLine; ++col) {
      TQorRowColData found;
      ASSERT_TRUE(map.Find(token->Row(), col, found)) << i;
      if (original) {
        EXPECT_EQ(found.Row, token->RowOrig()) << "token " << i << " col " << col;
        EXPECT_EQ(found.Col, token->ColOrig()) << "token " << i << " col " << col;
      } else {
        // Tokens with no source position map to row 0.
        EXPECT_EQ(found.Row, 0) << "generated token " << i;
      }
    }
  }
}

TEST(RowColDataTest, ToDataFillsTheMapAsFillDoes) {
  // Short rows, tokens of another file, and a row of more tokens than one
  // batch of the walk holds.
  QString text = QStringLiteral("unit A;\r\n\r\nconst T = (");
  // Three thousand numbers on one row give that row more tokens than one batch of the walk holds.
  for (int i = 0; i < 3000; ++i) text += QString::number(i) + QStringLiteral(", ");
  text += QStringLiteral("0);\nend.\n");
  auto list = Tokenize(text);
  // Tokens 3–5 are moved to one include file and tokens 6–8 to another, so the map has to record
  // source files.
  for (int i = 3; i < 9; ++i) list->Items(i)->SetSourceFile(i < 6 ? QStringLiteral("a.inc") : QStringLiteral("b.inc"));
  list->InsertToken(4, QStringLiteral("generated"));
  TQorRowColDataList filled;
  const QString data = list->ToData();
  filled.Fill(*list);
  TQorRowColDataList walked;
  // The old content in walked must be replaced by ToData, so its pairs must not survive next to
  // the new ones.
  walked.Fill(*Tokenize(QStringLiteral("old\ncontent")));  // replaced, not added to
  EXPECT_EQ(list->ToData(&walked), data);
  EXPECT_EQ(walked.ToJSON().dump(), filled.ToJSON().dump());
  EXPECT_EQ(walked.SourceFiles(), filled.SourceFiles());
  // A list about to go: the same text and map from positions it works out
  // itself, whatever the tokens hold.
  for (int i = 0; i < list->Count(); ++i) {
    // Every token is set to row 7, column 7, so TakeData has to work out positions itself rather
    // than read them from the tokens.
    list->Items(i)->SetRow(7);
    list->Items(i)->SetCol(7);
  }
  TQorRowColDataList taken;
  EXPECT_EQ(list->TakeData(&taken), data);
  EXPECT_EQ(taken.ToJSON().dump(), filled.ToJSON().dump());
  // Copies and moves keep their pairs when the original goes.
  TQorRowColDataList copy;
  {
    // The copy and the move are both made from original, which then goes out of scope; both must
    // still give the same JSON as filled.
    TQorRowColDataList original = walked;
    copy = original;
    TQorRowColDataList moved(std::move(original));
    EXPECT_EQ(moved.ToJSON().dump(), filled.ToJSON().dump());
  }
  EXPECT_EQ(copy.ToJSON().dump(), filled.ToJSON().dump());
  copy = std::move(walked);
  EXPECT_EQ(copy.ToJSON().dump(), filled.ToJSON().dump());
}

TEST(RowColDataTest, ForceInOrderMergesAsForceDoes) {
  struct Key {
    int Row, Col, Length;
  };
  // Keys left to right, spans of length 0 at a token's column, keys that
  // overlap or go back, and a key of another row.
  const std::vector<std::vector<Key>> cases = {
      {{1, 1, 3}, {1, 4, 1}, {1, 5, 2}},
      {{1, 1, 0}, {1, 1, 3}, {1, 4, 0}, {1, 4, 0}, {1, 4, 2}},
      {{1, 1, 5}, {1, 3, 1}, {1, 2, 10}, {1, 20, 1}, {1, 6, 2}, {1, 30, 4}},
      {{1, 1, 2}, {2, 3, 1}, {1, 3, 1}, {1, 2, 4}},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    std::vector<TQorRowColDataPair> pairs;
    for (const Key& key : cases[c]) {
      // Each pair's index is its position in the sequence, and its value row is 100 + index, as in
      // the walk test.
      const int index = static_cast<int>(pairs.size());
      pairs.push_back({TQorRowColData::Create(key.Row, key.Col, index, key.Length),
                       TQorRowColData::Create(100 + index, index, index, 1)});
    }
    TInternalQorRowColDataList oneByOne;
    for (const TQorRowColDataPair& pair : pairs) oneByOne.Force(pair.Key, pair.Value);
    TInternalQorRowColDataList inOrder;
    // ForceInOrder takes the whole array at once and must leave the same pairs as forcing them one
    // by one.
    inOrder.ForceInOrder(pairs.data(), pairs.size());
    EXPECT_TRUE(inOrder == oneByOne) << "case " << c;
    // Pairs appended behind a row that holds some already.
    TInternalQorRowColDataList twice = oneByOne;
    // inOrder already holds the pairs, so this second call appends them again behind them; twice,
    // a copy of oneByOne, gets the same keys one at a time.
    inOrder.ForceInOrder(pairs.data(), pairs.size());
    for (const TQorRowColDataPair& pair : pairs) twice.Force(pair.Key, pair.Value);
    EXPECT_TRUE(inOrder == twice) << "case " << c << " twice";
  }
}

TEST(RowColDataTest, TokensOfOtherFilesPointThere) {
  // A unit line, then two lines of an include file, then a statement
  // generated from row 12 of the form file.
  auto list = Tokenize(QStringLiteral("unit A;\nx := 1;\ny := 2;\nz;"));
  for (int i = 0; i < list->Count(); ++i) {
    TQorToken* token = list->Items(i);
    // Unit rows 2 and 3 become rows 1 and 2 of the include file.
    if (token->RowOrig() == 2 || token->RowOrig() == 3) {
      token->SetRowOrig(token->RowOrig() - 1);
      token->SetSourceFile(QStringLiteral("/p/inc/X.inc"));
    } else if (token->RowOrig() == 4) {
      token->SetRowOrig(12);
      token->SetSourceFile(QStringLiteral("/p/Unit1.dfm"));
    }
  }
  list->ToData();
  TQorRowColDataList map;
  // The unit's own name is set before Fill, so tokens with no other source file resolve to it.
  map.SetUnitNameOrig(QStringLiteral("/p/Unit1.pas"));
  map.Fill(*list);
  // Only the two other files are listed, not the unit's own name.
  EXPECT_EQ(map.SourceFiles(), (QStringList{"/p/inc/X.inc", "/p/Unit1.dfm"}));
  struct Case {
    int Row, Col;
    int SourceRow;
    const char* File;
  };
  for (const Case& c : {Case{1, 6, 1, "/p/Unit1.pas"}, Case{2, 1, 1, "/p/inc/X.inc"}, Case{3, 3, 2, "/p/inc/X.inc"},
                        Case{4, 1, 12, "/p/Unit1.dfm"}}) {
    TQorRowColData found;
    ASSERT_TRUE(map.Find(c.Row, c.Col, found)) << c.Row;
    EXPECT_EQ(found.Row, c.SourceRow) << c.Row;
    // found.File is looked up through SourceFile to get the name of the file the position belongs
    // to.
    EXPECT_EQ(map.SourceFile(found.File), QString::fromLatin1(c.File)) << c.Row;
  }
  // The files survive the JSON form.
  TQorRowColDataList loaded;
  loaded.FromJSON(map.ToJSON());
  EXPECT_EQ(loaded.SourceFiles(), map.SourceFiles());
  EXPECT_EQ(loaded.Rows(), map.Rows());
  // Source positions of this file: rows of other files are none of its rows.
  TQorRowColDataList reverse;
  // FillRevert maps positions in reverse, from source back to output. Rows 2 and 12 belong to the
  // include and form files, so only row 1 is a row of this unit.
  reverse.FillRevert(*list);
  TQorRowColData found;
  EXPECT_TRUE(reverse.Find(1, 1, found));
  EXPECT_FALSE(reverse.Find(2, 1, found));
  EXPECT_FALSE(reverse.Find(12, 1, found));
}

TEST(RowColDataTest, JsonRoundTripIsAscii) {
  TQorRowColDataList map;
  // The unit name holds non-ASCII letters, a quote, a backslash and a character outside the BMP,
  // so every escape path is exercised.
  map.SetUnitNameOrig(QString::fromUtf8("/proj/Größe\"\\😀.pas"));
  map.Force(D(3, 1, 0, 4), D(1, 1, 0, 4));
  map.Force(D(3, 6, 2, 3), D(0, 0, 2, 0));
  // Row 1 is forced after row 3, yet the output begins with row 1, so rows are written in row
  // order.
  map.Force(D(1, 2, 7, 1), D(9, 9, 7, 1));
  QBuffer buffer;
  buffer.open(QIODevice::ReadWrite);
  // The prefix shows that SaveToStream writes at the stream's current position; the first six
  // bytes are cut off before checking.
  buffer.write("prefix");
  map.SaveToStream(buffer);
  const QByteArray bytes = buffer.data().mid(6);
  for (const char c : bytes) ASSERT_TRUE(static_cast<unsigned char>(c) < 128) << bytes.constData();
  EXPECT_TRUE(bytes.startsWith("{\"UnitNameOrig\":\"/proj/Gr\\u00f6\\u00dfe\\\"\\\\\\ud83d\\ude00.pas\",\"Rows\":[{\"Row\":1,"))
      << bytes.constData();
  EXPECT_TRUE(bytes.contains("{\"Key\":{\"Col\":6,\"Index\":2,\"Length\":3,\"Row\":3},\"Value\""));

  buffer.seek(6);
  TQorRowColDataList loaded;
  loaded.LoadFromStream(buffer);
  EXPECT_EQ(loaded.UnitNameOrig(), map.UnitNameOrig());
  EXPECT_EQ(loaded.Rows(), map.Rows());

  // A row that is already there is a duplicate.
  buffer.seek(6);
  // Loading the same stream into a list that already holds its rows throws instead of merging.
  EXPECT_THROW(loaded.LoadFromStream(buffer), EQorRowColDataError);

  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("map.json"));
  map.SaveToFile(file);
  TQorRowColDataList fromFile;
  fromFile.LoadFromFile(file);
  EXPECT_EQ(fromFile.Rows(), map.Rows());
  EXPECT_THROW(fromFile.LoadFromFile(dir.filePath(QStringLiteral("missing.json"))), EQorRowColDataError);
}

TEST(RowColDataTest, LoadSkipsOddShapesAndRejectsNonObjects) {
  struct Case {
    const char* json;
    bool fails;
    int rows;
    int pairsOfRowFive;
  };
  // In the first case, only row 5 with its one pair that has an object key survives. Rows with a
  // non-numeric or missing Row, bare numbers and non-object keys are dropped without an error;
  // numbers far outside the int range still give a pair.
  const Case cases[] = {
      {"{\"Rows\":[{\"Row\":5,\"Values\":[{\"Key\":{\"Col\":1},\"Value\":{}},{\"Key\":1,\"Value\":{}},7]},"
       "{\"Row\":\"x\",\"Values\":[]},{\"Values\":[]},3]}",
       false, 1, 1},
      {"{\"Rows\":[{\"Row\":5,\"Values\":[{\"Key\":{\"Col\":1e300,\"Row\":-1e300},\"Value\":{}}]}]}", false, 1, 1},
      {"{}", false, 0, 0},
      {"[1,2]", true, 0, 0},
      {"{\"Rows\":", true, 0, 0},
      {"", true, 0, 0},
      {"\xFF\xFE", true, 0, 0},
  };
  for (const Case& c : cases) {
    QByteArray data(c.json);
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    TQorRowColDataList map;
    // Input that is not a JSON object, including truncated and empty text, must throw
    // EQorRowColDataError.
    if (c.fails) {
      EXPECT_THROW(map.LoadFromStream(buffer), EQorRowColDataError) << c.json;
      continue;
    }
    ASSERT_NO_THROW(map.LoadFromStream(buffer)) << c.json;
    EXPECT_EQ(map.Count(), c.rows) << c.json;
    if (c.pairsOfRowFive > 0) {
      EXPECT_EQ(map.Row(5)->Count(), c.pairsOfRowFive) << c.json;
    }
  }
}

TEST(RowColDataMetaListTest, KeysIgnoreCaseAndResolveRelativeNames) {
  // Relative names are resolved against this base folder.
  TQorRowColDataMetaList maps(QStringLiteral("/work/Proj"));
  TQorRowColDataList* first = maps.Force(QStringLiteral("/work/Proj/Unit1.pas"));
  // A name in another case finds the same entry, and the first spelling is the one kept as
  // UnitNameOrig.
  EXPECT_EQ(maps.Force(QStringLiteral("/WORK/proj/UNIT1.PAS")), first);
  EXPECT_EQ(first->UnitNameOrig(), QStringLiteral("/work/Proj/Unit1.pas"));
  EXPECT_EQ(maps.Find(QStringLiteral("Unit1.pas")), first);
  // ".." segments are resolved before lookup, and the lookup ignores case.
  EXPECT_EQ(maps.Find(QStringLiteral("sub/../unit1.pas")), first);
  EXPECT_EQ(maps.Find(QStringLiteral("Unit2.pas")), nullptr);
  EXPECT_EQ(maps.Find(QString()), nullptr);
  EXPECT_EQ(maps.Count(), 1);
  // A path with a 5000-character segment is rejected with EPathError rather than stored.
  EXPECT_THROW(maps.Force(QStringLiteral("/") + QString(5000, QLatin1Char('a'))), EPathError);
}

}  // namespace
}  // namespace qor::webpp
