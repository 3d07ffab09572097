// Command-line switches of the live-preview server.
#include <gtest/gtest.h>

#include <QDir>

#include "compiler/switches.h"
#include "livepreview/pk_switches.h"

namespace qor::web {
namespace {

using qor::pk::TQorPravikSwitches;

// Fixture that puts the parameter list back after each test, so a list set by one test cannot
// change what the next one reads.
class SwitchesTest : public ::testing::Test {
 protected:
  // Passing nullopt drops the set list, and ProcessParameters then reads the process's own
  // arguments again, as ProcessParametersByDefault expects.
  void TearDown() override { TQorWebCustomSwitches::SetProcessParameters(std::nullopt); }
};

// Each case sets the parameter list and reads the three live-preview switches through the pk
// wrapper. The cases show that a value may follow a colon, stand in the next parameter or be
// appended directly ("-unitUnit1" gives "Unit1"). Switch names match in any case here. One
// parameter holding blanks is read as several switches. A switch followed by another switch gets
// no value, and "-noexecute1" or "/noexecute" does not set NoExecute.
TEST_F(SwitchesTest, ProjectUnitAndNoExecute) {
  struct Case {
    QStringList params;
    QString project;
    QString unit;
    bool noExecute;
  };
  const Case cases[] = {
      {{"-projectfile:/abs/p.dproj"}, "/abs/p.dproj", "", false},
      {{"-projectfile", "/abs/p.dproj"}, "/abs/p.dproj", "", false},  // "/" begins a path, not a switch
      {{"-PROJECTFILE:x"}, QDir::current().absoluteFilePath("x"), "", false},  // relative: the working folder's
      {{"-UNIT", "Unit1"}, "", "Unit1", false},
      {{"-unitUnit1"}, "", "Unit1", false},
      {{"-unitname"}, "", "name", false},
      {{"-unit:"}, "", "", false},
      {{"-projectfile", "-unit:Unit1"}, "", "Unit1", false},
      {{"-projectfile:/p/P.dproj -unit:Unit1"}, "/p/P.dproj", "Unit1", false},
      {{"-projectfile:/My Files -old/P.dproj"}, "/My Files", "", false},
      {{"-unit", ""}, "", "", false},
      {{"", "-noexecute"}, "", "", true},
      {{"-NoExecute"}, "", "", true},
      {{"-noexecute1"}, "", "", false},
      {{"/noexecute"}, "", "", false},
      {{"-projectfile /home/me/p.dproj -noexecute"}, "/home/me/p.dproj", "", true},
      {{"-unit  Unit1"}, "", "Unit1", false},
      {{}, "", "", false},
  };
  for (const Case& c : cases) {
    TQorWebCustomSwitches::SetProcessParameters(c.params);
    // The parameters joined with "|" label a failing case, so the message shows where one
    // parameter ends and the next begins.
    const std::string name = c.params.join(u'|').toStdString();
    EXPECT_EQ(TQorPravikSwitches::ProjectFile().toStdString(), c.project.toStdString()) << name;
    EXPECT_EQ(TQorPravikSwitches::UnitName().toStdString(), c.unit.toStdString()) << name;
    EXPECT_EQ(TQorPravikSwitches::NoExecute(), c.noExecute) << name;
  }
}

// GetParamList splits a parameter where blanks are followed by the switch character "-". It splits
// only at the first such point, never at the first character, and "/" is no split point. Example:
// "-a x   -b y -c z" becomes "-a x" and "-b y -c z", and the blanks before the split are dropped.
// Empty parameters are kept as they are.
TEST_F(SwitchesTest, ParameterSplitAtBlankAndSwitchChar) {
  struct Case {
    QStringList params;
    QStringList list;
  };
  const Case cases[] = {
      {{"-a x -b y"}, {"-a x", "-b y"}},
      {{"-a x   -b y -c z"}, {"-a x", "-b y -c z"}},  // split once only
      {{" -a"}, {" -a"}},                              // not at the first character
      {{"x  -"}, {"x", "-"}},
      {{"-a /b"}, {"-a /b"}},
      {{"", "a b"}, {"", "a b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TQorWebCustomSwitches::GetParamList(c.params), c.list) << c.params.join(u'|').toStdString();
  }
}

// The parameters are "-Name:v", "-flag" and "next". The calls check which value kinds each switch
// allows, and how the case of the name and the given switch characters change the match.
TEST_F(SwitchesTest, SwitchKindsAndCase) {
  TQorWebCustomSwitches::SetProcessParameters(QStringList{"-Name:v", "-flag", "next"});
  QString value = "stale";
  // With false as the third argument the name must match in case, so "name" misses "-Name:v". A
  // miss also clears value, which held "stale".
  EXPECT_FALSE(TQorWebCustomSwitches::GetSwitchValue("name", value, false, {TQorSwitchType::clstValueAppended}));
  EXPECT_TRUE(value.isEmpty());
  EXPECT_TRUE(TQorWebCustomSwitches::GetSwitchValue("Name", value, false, {TQorSwitchType::clstValueAppended}));
  EXPECT_EQ(value, "v");
  // "-Name:v" carries its value appended, so asking only for the next-parameter kind finds
  // nothing.
  EXPECT_FALSE(TQorWebCustomSwitches::GetSwitchValue("name", value, true, {TQorSwitchType::clstValueNextParam}));
  EXPECT_TRUE(TQorWebCustomSwitches::GetSwitchValue("flag", value, true, {TQorSwitchType::clstValueNextParam}));
  EXPECT_EQ(value, "next");
  // With no value kind allowed the switch is still found, but value is left empty.
  EXPECT_TRUE(TQorWebCustomSwitches::GetSwitchValue("flag", value, true, {}));
  EXPECT_TRUE(value.isEmpty());
  EXPECT_TRUE(TQorWebCustomSwitches::HasSwitch("flag", QString(), false));
  // With no switch characters given, any first character counts as one, so "next" reads as the
  // switch "ext".
  EXPECT_TRUE(TQorWebCustomSwitches::HasSwitch("ext", QString(), false));  // any first character
  EXPECT_FALSE(TQorWebCustomSwitches::HasSwitch("FLAG", "-", false));
  // "/" is not the first character of any parameter, so no switch matches.
  EXPECT_FALSE(TQorWebCustomSwitches::HasSwitch("flag", "/", true));
}

TEST_F(SwitchesTest, ProcessParametersByDefault) {
  // Without a set list the process's own parameters are read.
  QStringList expected;
  // GetArgvs starts with the program name, which ProcessParameters leaves out, so the loop starts
  // at index 1.
  const std::vector<std::string> argv = ::testing::internal::GetArgvs();
  for (size_t i = 1; i < argv.size(); ++i) expected.append(QString::fromStdString(argv[i]));
  EXPECT_EQ(TQorWebCustomSwitches::ProcessParameters(), expected);
}

}  // namespace
}  // namespace qor::web
