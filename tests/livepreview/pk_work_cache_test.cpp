// The preview's unit cache: after every kind of change, the texts and maps a
// rebuild hands the compiler are those of a full conversion, and only the
// units that changed were converted again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "compiler/work.h"
#include "livepreview/pk_work_cache.h"
#include "tests/common/files.h"

namespace qor::pk {
namespace {

using testutil::ReadAll;
using testutil::WriteAll;

// Each generated file: its text, its map and the source it came from.
using Generated = std::map<std::string, std::string>;

class UnitCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    testutil::CopyTree(QStringLiteral(QOR_FIXTURES_DIR "/livepreview/Project1"), Project());
    // The second unit takes a constant from an include file.
    QByteArray unit2 = ReadAll(Unit2());
    // Puts the include directive right after "implementation" so that Unit2's conversion depends
    // on Unit2.inc. The include cases below need that dependency.
    unit2.replace("implementation", "implementation\r\n\r\n{$I Unit2.inc}");
    // Uses the constant in place of the literal. Because the include defines Prefix with that same
    // literal, the first generation's text matches the fixture's meaning.
    unit2.replace("'Clicked '", "Prefix");
    WriteAll(Unit2(), unit2);
    WriteAll(Include(), "const\r\n  Prefix = 'Clicked ';\r\n");
  }
  QString Project() const { return dir_.filePath(QStringLiteral("proj")); }
  QString Unit1() const { return Project() + QStringLiteral("/Unit1.pas"); }
  QString Form1() const { return Project() + QStringLiteral("/Unit1.dfm"); }
  QString Unit2() const { return Project() + QStringLiteral("/Sub/Unit2.pas"); }
  QString Include() const { return Project() + QStringLiteral("/Sub/Unit2.inc"); }

  // Runs the preview generator for Unit1 of Project1.dpr with HOTRELOAD defined. A null ACache
  // leaves every unit to a full conversion, which is the reference. Each generated file is keyed
  // by its lowercased name, and its value joins the text, the JSON of its map and the original
  // unit name with "\n--\n". A difference in any of the three parts therefore makes two results
  // unequal.
  Generated Generate(TQorPkUnitCache* ACache) {
    // A file with no editor entry yields nullopt, so its text is read from disk.
    const webpp::TQorGetEditorContent editor = [this](const QString& AFileName) -> std::optional<QByteArray> {
      const auto it = editor_.find(AFileName);
      if (it == editor_.end()) return std::nullopt;
      return it->second;
    };
    webpp::TQorRowColDataMetaList list(Project());
    QStringList webUnits;
    webpp::TQorExecuteDprParams g;
    g.ADprName = Project() + QStringLiteral("/Project1.dpr");
    g.AHtmlDestPath = dir_.filePath(QStringLiteral("out"));
    g.AUnit = QStringLiteral("Unit1");
    g.ADefines = QStringList{QStringLiteral("HOTRELOAD")};
    g.AWebUnits = &webUnits;
    g.ARowColMetaList = &list;
    g.AGetEditorContent = editor;
    // Include lookup gets the same editor callback, so unsaved include text reaches a conversion
    // just as unsaved unit text does.
    g.AGetIncludeContent = web::TQorWebCustomWork::GetIncludeContent(Project() + QStringLiteral("/Sub"), Project(), editor);
    // Without a cache, AConvertUnit stays empty and every unit is converted.
    if (ACache != nullptr) g.AConvertUnit = ACache->ConvertFunction();
    webpp::TQorFileNameStream page;
    webpp::TQorContent serviceWorker;
    // Uses EXPECT rather than ASSERT, so a failed run still returns what the list holds and the
    // comparison shows it.
    EXPECT_TRUE(webpp::TQorWebPPExecuteDprDelphiPreview::Class.Execute(page, g, serviceWorker));
    Generated result;
    for (const auto& [name, entry] : list.Items()) {
      // Lowercasing the key makes names that differ only in letter case compare as one file.
      result[name.toLower().toStdString()] = entry->Stream().toStdString() + "\n--\n" + entry->ToJSON().dump() +
                                             "\n--\n" + entry->UnitNameOrig().toStdString();
    }
    return result;
  }

  QTemporaryDir dir_;
  std::map<QString, QByteArray> editor_;
};

// The generated files that one side lacks or holds otherwise, by name.
std::vector<std::string> Differing(const Generated& AOne, const Generated& AOther) {
  // Names that AOne holds and AOther lacks or holds otherwise come first, then names only in
  // AOther. For example, {a:1,b:2} against {b:3,c:4} gives a, b, c. An empty result means both
  // maps are equal.
  std::vector<std::string> names;
  for (const auto& [name, text] : AOne) {
    const auto it = AOther.find(name);
    if (it == AOther.end() || it->second != text) names.push_back(name);
  }
  for (const auto& [name, text] : AOther) {
    if (!AOne.contains(name)) names.push_back(name);
  }
  return names;
}

TEST_F(UnitCacheTest, RebuildGivesTheTextsOfAFullConversion) {
  const auto replaceIn = [](const QString& AFile, const QByteArray& AFrom, const QByteArray& ATo) {
    QByteArray text = ReadAll(AFile);
    ASSERT_TRUE(text.contains(AFrom)) << AFile.toStdString() << " holds no " << AFrom.toStdString();
    WriteAll(AFile, text.replace(AFrom, ATo));
  };
  struct Case {
    const char* name;
    std::function<void()> change;
    int conversions;  // units converted again
  };
  // The cases run in order on one project and one cache, so each change builds on the ones before
  // it. For example, the form editor case replaces the 'Changed' caption written on disk two cases
  // earlier.
  const Case cases[] = {
      {"nothing changed", [] {}, 0},
      {"form file on disk", [&] { replaceIn(Form1(), "Caption = 'Form1'", "Caption = 'Changed'"); }, 1},
      {"include file on disk", [&] { replaceIn(Include(), "'Clicked '", "'Pressed '"); }, 1},
      {"editor content of a unit",
       [&] { editor_[Unit2()] = ReadAll(Unit2()).replace("Prefix + IntToStr", "'Now ' + Prefix + IntToStr"); }, 1},
      {"editor content of the form file",
       [&] { editor_[Form1()] = ReadAll(Form1()).replace("Caption = 'Changed'", "Caption = 'Unsaved'"); }, 1},
      {"editor content of the include", [&] { editor_[Include()] = "const\r\n  Prefix = 'Editor ';\r\n"; }, 1},
      {"editor contents closed", [&] { editor_.clear(); }, 2},
      {"unit source on disk", [&] { replaceIn(Unit1(), "Vcl.StdCtrls, Unit2;", "Vcl.StdCtrls, Unit2, System.Math;"); }, 1},
      {"form file removed", [&] { ASSERT_TRUE(QFile::remove(Form1())); }, 1},
  };
  // The first generation converts Unit1 and Unit2 once each, giving 2.
  TQorPkUnitCache cache;
  Generated previous = Generate(&cache);
  EXPECT_EQ(cache.Conversions(), 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    // Only the cached Generate can add to this count, because the full one gets no cache.
    const int before = cache.Conversions();
    const Generated cached = Generate(&cache);
    const Generated full = Generate(nullptr);
    EXPECT_EQ(cached, full);
    EXPECT_EQ(cache.Conversions() - before, c.conversions);
    // A case that converts something must also show in the output, which proves the change
    // mattered. "nothing changed" skips this check.
    if (c.conversions > 0) {
      EXPECT_NE(full, previous) << "the change shows in the generated texts";
    }
    previous = full;
  }
}

// Whether a component another form inherits is a frame is read from the
// form that puts its class inline: a change there converts the inheriting
// unit again, which then reaches the frame's own components through it.
TEST_F(UnitCacheTest, AFrameClassPutInlineElsewhereConvertsTheInheritingFormAgain) {
  QByteArray form1 = ReadAll(Form1());
  // The last "end" closes Form1's object, so the inherited frame lands inside the form.
  const qsizetype last = form1.lastIndexOf("end");
  ASSERT_GT(last, 0);
  form1.insert(last, "  inherited Frame9: TFrame9\r\n    inherited Label9: TWebLabel\r\n"
                     "      Caption = 'nine'\r\n    end\r\n  end\r\n");
  WriteAll(Form1(), form1);
  QByteArray unit2 = ReadAll(Unit2());
  // Gives Unit2 a frame class, which Unit2.dfm below describes.
  unit2.replace("function Greeting", "type\r\n  TFrame8 = class(TWebFrame)\r\n  end;\r\n\r\nfunction Greeting");
  WriteAll(Unit2(), unit2);
  const QString form2 = Project() + QStringLiteral("/Sub/Unit2.dfm");
  const QByteArray plain = "object Frame8: TFrame8\r\nend\r\n";
  // Holds Frame9 inline inside Frame8, which is how the preview learns that TFrame9 is a frame.
  const QByteArray holding = "object Frame8: TFrame8\r\n  inline Frame9: TFrame9\r\n  end\r\nend\r\n";
  WriteAll(form2, plain);
  struct Case {
    const char* name;
    std::function<void()> change;
    int conversions;
    const char* reference;  // how Form1's generated text reaches the label
  };
  // Putting the class inline or taking it away converts Unit2, whose form changed, and Unit1,
  // which inherits the frame, giving 2. The leading space in " Label9.Caption" keeps it from
  // matching the dotted reference.
  const Case cases[] = {
      {"the other form file puts the class inline", [&] { WriteAll(form2, holding); }, 2, "Frame9.Label9.Caption"},
      {"nothing changed", [] {}, 0, "Frame9.Label9.Caption"},
      {"its editor content no longer does", [&] { editor_[form2] = plain; }, 2, " Label9.Caption"},
  };
  TQorPkUnitCache cache;
  // Fills the cache so the first case counts only the conversions its change causes.
  Generate(&cache);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    const int before = cache.Conversions();
    const Generated cached = Generate(&cache);
    EXPECT_THAT(Differing(cached, Generate(nullptr)), ::testing::IsEmpty());
    EXPECT_EQ(cache.Conversions() - before, c.conversions);
    const auto unit1 = std::find_if(cached.begin(), cached.end(),
                                    [](const auto& AItem) { return AItem.first.ends_with("/unit1.pas"); });
    ASSERT_NE(unit1, cached.end());
    EXPECT_THAT(unit1->second, ::testing::HasSubstr(c.reference));
  }
}

TEST_F(UnitCacheTest, ConversionsOfUnitsTakenOutOfTheProjectAreDropped) {
  const QString dpr = Project() + QStringLiteral("/Project1.dpr");
  const QByteArray withUnit2 = ReadAll(dpr);
  QByteArray withoutUnit2 = withUnit2;
  // Drops Unit2's entry and ends the uses list after Form1. ASSERT_NE proves the pattern was
  // found.
  withoutUnit2.replace("{Form1},\r\n  Unit2 in 'Sub\\Unit2.pas';", "{Form1};");
  ASSERT_NE(withoutUnit2, withUnit2);
  TQorPkUnitCache cache;
  Generate(&cache);
  // Kept counts cached conversions, one per unit of the project.
  EXPECT_EQ(cache.Kept(), 2u);
  WriteAll(dpr, withoutUnit2);
  const int before = cache.Conversions();
  Generate(&cache);
  // A second rebuild checks that the shrunken cache stays stable and converts nothing.
  Generate(&cache);
  EXPECT_EQ(cache.Conversions(), before) << "the unit left in the project is still taken from the cache";
  EXPECT_EQ(cache.Kept(), 1u);
  // Back in the project, the unit is converted again, as for a full build.
  WriteAll(dpr, withUnit2);
  // Unit2's conversion was dropped when it left the project, so putting it back converts it once
  // more. Unit1 still comes from the cache, making the total before + 1.
  EXPECT_EQ(Generate(&cache), Generate(nullptr));
  EXPECT_EQ(cache.Conversions(), before + 1);
}

// However the project names a unit's file, a cached build hands the
// compiler the sources of a full one, in the second and later builds too.
TEST_F(UnitCacheTest, EveryWayOfNamingAUnitIsTakenFromTheCache) {
  struct Case {
    const char* name;
    const char* file;    // on disk, below the project
    const char* inPath;  // as the project names it; a leading / is the project's folder
  };
  const Case cases[] = {
      {"Free Pascal extension", "Sub/Unit3.pp", "Sub\\Unit3.pp"},
      {"extension in capitals", "Sub/Unit3.PAS", "Sub\\Unit3.PAS"},
      {"letter case other than on disk", "Sub/Unit3.pas", "sub\\UNIT3.pas"},
      {"dot segments", "Sub/Unit3.pas", "Sub\\..\\Sub\\Unit3.pas"},
      {"dotted unit name", "Sub/Qor.Unit3.pas", "Sub\\Qor.Unit3.pas"},
      {"Free Pascal extension of a dotted name", "Sub/Qor.Unit3.pp", "Sub\\Qor.Unit3.pp"},
      {"absolute path", "Sub/Unit3.pp", "/Sub/Unit3.pp"},
  };
  const QString dpr = Project() + QStringLiteral("/Project1.dpr");
  const QByteArray original = ReadAll(dpr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = Project() + u'/' + QString::fromLatin1(c.file);
    // completeBaseName keeps dotted names whole, so Qor.Unit3.pas gives the unit name Qor.Unit3.
    const QByteArray unitName = QFileInfo(file).completeBaseName().toLatin1();
    WriteAll(file, "unit " + unitName +
                       ";\r\n\r\ninterface\r\n\r\nconst\r\n  Answer = 42;\r\n\r\nimplementation\r\n\r\nend.\r\n");
    QByteArray inPath(c.inPath);
    // prepend keeps the slash, so "/Sub/Unit3.pp" becomes "<project>/Sub/Unit3.pp".
    if (inPath.startsWith('/')) inPath.prepend(QFile::encodeName(Project()));
    QByteArray text = original;
    text.replace("Unit2 in 'Sub\\Unit2.pas';",
                 "Unit2 in 'Sub\\Unit2.pas',\r\n  " + unitName + " in '" + inPath + "';");
    ASSERT_NE(text, original);
    WriteAll(dpr, text);
    // Each case gets a fresh cache, so its count covers its own three builds only.
    TQorPkUnitCache cache;
    const Generated full = Generate(nullptr);
    bool hasUnit3 = false;
    for (const auto& [name, generated] : full) {
      // The key depends on how the unit was named, so every generated text is searched for the
      // constant.
      hasUnit3 = hasUnit3 || generated.find("Answer = 42") != std::string::npos;
    }
    ASSERT_TRUE(hasUnit3) << "the unit is among the generated sources";
    for (int build = 1; build <= 3; ++build) {
      SCOPED_TRACE(build);
      EXPECT_THAT(Differing(Generate(&cache), full), ::testing::IsEmpty());
    }
    // Unit1, Unit2 and Unit3 are converted in the first build only, giving 3. The second and third
    // builds take all three from the cache.
    EXPECT_EQ(cache.Conversions(), 3) << "the units were converted once";
    // Removing the file starts the next case with only its own file, not also this case's name or
    // extension.
    ASSERT_TRUE(QFile::remove(file));
  }
}

}  // namespace
}  // namespace qor::pk
