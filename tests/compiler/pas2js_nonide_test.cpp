// Compiler messages: the JSON the library writes, mapped through the position
// maps back to the source unit, completed and passed through the message
// procedure to the caller's log.
#include <gtest/gtest.h>

#include "compiler/language.h"
#include "compiler/pas2js_nonide.h"

#include <nlohmann/json.hpp>

namespace qor::web {
namespace {

using webpp::TQorRowColData;
using webpp::TQorRowColDataMetaList;

// Hands a message to the driver as the log callback would, within a run
// rooted at /proj.
class MessageDriver : public TQorWebCustomPas2JSNonIDE {
 public:
  // Sets the driver's protected state directly. It holds the position map, the root /proj that
  // relative file names are joined to ("sub/U.pas" becomes "/proj/sub/U.pas"), and FLog wrapping
  // the caller's log through MakeMessageProc.
  MessageDriver(TQorRowColDataMetaList* map, const TQorLogProc& log) {
    FRowColMetaList = map;
    FRootDir = "/proj";
    FLog = MakeMessageProc(log);
  }
  // Passes the raw bytes and their length as int32, with the driver as the context pointer, so the
  // full path from library text to log line is exercised.
  static void FromLibrary(MessageDriver& d, const QByteArray& text) {
    Pas2JSCompilerLogCallBack(&d, text.constData(), static_cast<std::int32_t>(text.size()));
  }
};

class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // English names are set so the expected lines read "Error" and "Warning".
    SetLanguage(TQorCustomLanguage::tilEnglish);
    // Generated /proj/Unit1.pas: row 12, columns 3..10 came from row 40, column 7.
    webpp::TQorRowColDataList* unit = map_.Force(QStringLiteral("/proj/Unit1.pas"));
    unit->SetUnitNameOrig(QStringLiteral("/proj/Unit1.pas"));
    // Create(row, col, index, length): row 12, columns 3 to 10 (length 8) map to row 40, column 7.
    // A message at column 5 therefore reports 40, 7, the span's start, with no offset added.
    // Column 60 lies outside every span and stays at 12, 60.
    unit->Force(TQorRowColData::Create(12, 3, 0, 8), TQorRowColData::Create(40, 7, 0, 8));
    // Inserted code keeps its generated row.
    unit->Force(TQorRowColData::Create(13, 1, 0, 20), TQorRowColData::Create(0, 0, 0, 0));
    // Generated /proj/Unit2.pas: row 5 came from an include file, row 9 was
    // generated from line 30 of the form file.
    map_.Force(QStringLiteral("/proj/Unit2.pas"))
        ->FromJSON(nlohmann::ordered_json::parse(
            R"({"UnitNameOrig":"/proj/Unit2.pas","SourceFiles":["/proj/Shared/X.inc","/proj/Unit2.dfm"],"Rows":[)"
            R"({"Row":5,"Values":[{"Key":{"Col":1,"Index":0,"Length":9,"Row":5},)"
            R"("Value":{"Col":3,"Index":0,"Length":9,"Row":2,"File":1}}]},)"
            R"({"Row":9,"Values":[{"Key":{"Col":1,"Index":0,"Length":30,"Row":9},)"
            R"("Value":{"Col":5,"Index":0,"Length":8,"Row":30,"File":2}}]}]})"));
  }
  // Rooted at /proj, like the driver in MessageDriver.
  TQorRowColDataMetaList map_{QStringLiteral("/proj")};
};

TEST_F(MessagesTest, ParseMessageReadsJSONAndMapsPositions) {
  struct Case {
    const char* name;
    QString text;
    QString message, file;
    int kind, line, col;
  } cases[] = {
      {"mapped error, type in any case",
       R"({"message":"Boom","line":12,"col":5,"filename":"/proj/Unit1.pas","type":"eRRoR"})", "Boom",
       "/proj/Unit1.pas", 2, 40, 7},
      {"numbers as texts", R"({"message":"m","line":"12","col":"5","filename":"/proj/Unit1.pas","type":"Hint"})",
       "m", "/proj/Unit1.pas", 0, 40, 7},
      {"inserted code keeps the generated position",
       R"({"message":"m","line":13,"col":4,"filename":"/proj/Unit1.pas","type":"Warning"})", "m",
       "/proj/Unit1.pas", 1, 13, 4},
      {"column beyond every span", R"({"message":"m","line":12,"col":60,"filename":"/proj/Unit1.pas","type":"Fatal"})",
       "m", "/proj/Unit1.pas", 3, 12, 60},
      {"included code names the include file",
       R"({"message":"m","line":5,"col":4,"filename":"/proj/Unit2.pas","type":"error"})", "m",
       "/proj/Shared/X.inc", 2, 2, 3},
      {"code from the form names the form file",
       R"({"message":"m","line":9,"col":20,"filename":"/proj/Unit2.pas","type":"error"})", "m", "/proj/Unit2.dfm",
       2, 30, 5},
      {"the unit's own row beside them", R"({"message":"m","line":7,"col":1,"filename":"/proj/Unit2.pas","type":"error"})",
       "m", "/proj/Unit2.pas", 2, 7, 1},
      {"unknown file stays", R"({"message":"m","line":2,"col":3,"filename":"Other.pas","type":"note"})", "m",
       "Other.pas", 4, 2, 3},
      {"non-numeric line", R"({"message":"m","line":"abc","col":5,"type":"error"})", "m", "", 2, 0, 5},
      {"missing type", R"({"message":"m"})", "m", "", 4, 0, 0},
      {"not JSON", "Compiling x", "Compiling x", "", 4, 0, 0},
      {"broken JSON", "{\"message\": ", "{\"message\": ", "", 4, 0, 0},
      {"JSON but no object", "[1,2]", "[1,2]", "", 4, 0, 0},
      {"empty", "", "", "", 4, 0, 0},
  };
  // A default driver suffices, because ParseMessage receives the map as an argument.
  TQorWebCustomPas2JSNonIDE driver;
  for (const Case& c : cases) {
    // Every output starts as junk (-5, "junk"), so each case proves that every field is
    // overwritten. For example, "not JSON" resets file to "" and kind to 4.
    QString text = c.text, file = QStringLiteral("junk");
    int kind = -5, col = -5, line = -5;
    // The outputs come in the order file, kind, col, line, with col before line, unlike Case.
    // Kinds run 0 Hint, 1 Warning, 2 Error, 3 Fatal, 4 Info, and an unknown or missing type gives
    // 4. In Unit2's map, "File":1 names SourceFiles[0] (X.inc) and "File":2 names SourceFiles[1]
    // (the .dfm), so row 5, column 4 reports X.inc at 2, 3.
    driver.ParseMessage(text, &map_, file, kind, col, line);
    EXPECT_EQ(text, c.message) << c.name;
    EXPECT_EQ(file, c.file) << c.name;
    EXPECT_EQ(kind, c.kind) << c.name;
    EXPECT_EQ(line, c.line) << c.name;
    EXPECT_EQ(col, c.col) << c.name;
  }
}

TEST_F(MessagesTest, LibraryMessagesReachTheLogCompleted) {
  struct Case {
    const char* name;
    QByteArray json;
    QStringList expected;
  } cases[] = {
      {"mapped error", R"({"message":"Boom","line":12,"col":5,"filename":"/proj/Unit1.pas","type":"Error"})",
       {"/proj/Unit1.pas (40, 7) Error: Boom"}},
      {"note is dropped", R"({"message":"Boom","line":12,"col":5,"filename":"/proj/Unit1.pas","type":"note"})", {}},
      {"Compiling info without position", R"({"message":"Compiling \"x.pas\" ...","line":0,"col":0,"type":"Info"})",
       {"Compiling \"x.pas\" ..."}},
      {"position without file shows twice", R"({"message":"Bad","line":3,"col":9,"type":"error"})",
       {" (3, 9) Error:  (3, 9): Bad"}},
      {"relative file joined to the root", R"({"message":"W","line":2,"col":1,"filename":"sub/U.pas","type":"warning"})",
       {"/proj/sub/U.pas (2, 1) Warning: W"}},
      {"file names with backslashes and dot segments",
       R"({"message":"W","line":2,"col":1,"filename":"GUI\\..\\Shared\\X.inc","type":"warning"})",
       {"/proj/Shared/X.inc (2, 1) Warning: W"}},
      {"copyright line dropped", R"({"message":"CoPyRiGhT by someone","line":0,"col":0,"type":"Error"})", {}},
      {"non-numeric line logs without position",
       R"({"message":"E","line":"x","col":5,"filename":"/proj/Unit1.pas","type":"Error"})", {"E"}},
  };
  // Each case gets a fresh driver and log, so lines from one case cannot leak into the next.
  for (const Case& c : cases) {
    QStringList log;
    MessageDriver driver(&map_, [&log](const QString& line) { log << line; });
    MessageDriver::FromLibrary(driver, c.json);
    EXPECT_EQ(log, c.expected) << c.name << ": " << log.join(u'|').toStdString();
  }
}

TEST_F(MessagesTest, MessageProcedureLabelsToolSteps) {
  struct Case {
    QString text, file;
    int line, col, kind;
    QStringList expected;
  } cases[] = {
      {"npm output", "", -1, -1, 5, {"npm output"}},
      {"/out/a.js", "", -1, -1, 6, {"Obfuscate: /out/a.js"}},
      {"", "", -1, -1, 7, {"Electron: "}},
      {"Hint text", "/u.pas", 1, 2, 0, {"/u.pas (1, 2) Hint: Hint text"}},
      {"Fatal text", "/u.pas", 3, 4, 3, {"/u.pas (3, 4) Fatal Error: Fatal text"}},
      {"Info text", "", -1, -1, 4, {}},
      {"line but no column", "/u.pas", 5, 0, 2, {"line but no column"}},
  };
  for (const Case& c : cases) {
    QStringList log;
    TQorWebCustomPas2JSNonIDE::MakeMessageProc([&log](const QString& line) { log << line; })(c.text, c.file, c.line,
                                                                                           c.col, c.kind);
    EXPECT_EQ(log, c.expected) << c.text.toStdString();
  }
  // No log: nothing happens.
  TQorWebCustomPas2JSNonIDE::MakeMessageProc({})("x", "", -1, -1, 5);
}

TEST_F(MessagesTest, KindNamesFollowTheLanguage) {
  // Only kind 2 is checked in German.
  SetLanguage(TQorCustomLanguage::tilGerman);
  EXPECT_EQ(TQorWebCustomPas2JS::GetKindName(2), QStringLiteral("Fehler"));
  SetLanguage(TQorCustomLanguage::tilEnglish);
  const QString expected[] = {"Hint", "Warning", "Error", "Fatal Error", "Info", "", "", "", ""};
  for (int kind = 0; kind < 9; ++kind) EXPECT_EQ(TQorWebCustomPas2JS::GetKindName(kind), expected[kind]) << kind;
}

}  // namespace
}  // namespace qor::web
