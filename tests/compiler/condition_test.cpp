// Condition attributes of IDE projects: tree building and evaluation.
#include <gtest/gtest.h>

#include <QHash>

#include "compiler/compiler_operation.h"
#include "tests/compiler/qstring_printer.h"
#include "preprocessor/parse_condition.h"

namespace qor::web {
namespace {

// Copies the map into the callback. A name missing from it reads as an empty QString, and the
// "unknown variable" cases rely on that.
TQorGetVariable Variables(const QHash<QString, QString>& AValues) {
  return [AValues](const QString& AName) { return AValues.value(AName); };
}

TEST(ConditionTest, EvaluatesTable) {
  // These three variables are shared by the cases that combine conditions.
  const QHash<QString, QString> debugWin32{{"Config", "Debug"}, {"Platform", "Win32"}, {"Base", "true"}};
  // In "'a'=='b' and 'c'=='c' or 'd'=='d'" the first "and" splits the condition. The left side is
  // false, so the whole condition is false whatever the "or" gives.
  struct Case {
    const char* condition;
    QHash<QString, QString> variables;
    bool expected;
  } cases[] = {
      {"'$(Config)'=='Debug'", {{"Config", "Debug"}}, true},
      {"'$(Config)'=='Debug'", {{"Config", "debug"}}, false},  // exact comparison
      {"'$(Config)'=='Debug'", {}, false},                     // unknown variable: empty
      {"'$(Config)'==''", {}, true},
      {"'$(Base)'!=''", {{"Base", ""}}, false},
      {"'$(Base)'!=''", {{"Base", "true"}}, true},
      {"'$(Base)'=='true'", {{"Base", "True"}}, false},
      {"'$(Config)'=='Debug' and '$(Platform)'=='Win32'", debugWin32, true},
      {"'$(Config)'=='Debug' AND '$(Platform)'=='Win64'", debugWin32, false},
      {"'$(Config)'=='Release' or '$(Platform)'=='Win32'", debugWin32, true},
      {"'$(Config)'=='Release' Or '$(Platform)'=='Win64'", debugWin32, false},
      // No precedence: the first and/or at depth 0 splits.
      {"'a'=='b' and 'c'=='c' or 'd'=='d'", {}, false},  // a and (c or d)
      {"'a'=='a' or 'c'=='d' and 'x'=='y'", {}, true},   // a or (c and x)
      {"('a'=='b' and 'c'=='c') or 'd'=='d'", {}, true},
      {"('$(Platform)'=='Win32' and '$(Base)'=='true') or '$(Base_Win32)'!=''", {{"Base_Win32", "x"}}, true},
      {"('$(Platform)'=='Win32' and '$(Base)'=='true') or '$(Base_Win32)'!=''", debugWin32, true},
      {"('$(Platform)'=='Win32' and '$(Base)'=='true') or '$(Base_Win32)'!=''", {{"Platform", "Win32"}}, false},
      {"('a'=='a') or ('b'=='c')", {}, true},
      {"('a'=='b') or ('b'=='c')", {}, false},
      {"(('a'=='b'))", {}, true},  // the inner pair stays: a leaf "(" holds
      {"  ( 'a'=='b' )  ", {}, false},
      // Quoted operators and parentheses are values.
      {"'$(X)'=='and'", {{"X", "and"}}, true},
      {"'$(X)'=='('", {{"X", "("}}, true},
      {"'$(X)'=='('", {{"X", ")"}}, false},
      // Unquoted words and references.
      {"$(Config)==Debug", {{"Config", "Debug"}}, true},
      {"true", {}, true},
      {"Exists('$(Config)')", {}, true},
      // Empty parts: an empty condition holds; a missing side of a comparison fails;
      // a missing side of and/or leaves the other to decide.
      {"", {}, true},
      {"   ", {}, true},
      {"'a'==", {}, false},
      {"!='a'", {}, true},
      {"and 'a'=='b'", {}, false},
      {"'a'=='a' or", {}, true},
      {"((('a'=='b'", {}, true},  // unbalanced: a leaf
      {"'unterminated", {}, true},
  };
  // Each failure names its condition, so one bad case does not hide the others.
  for (const Case& c : cases) {
    EXPECT_EQ(EvaluateCondition(QString::fromUtf8(c.condition), Variables(c.variables)), c.expected)
        << c.condition;
  }
}

// The parser's list becomes a tree of operation nodes. This test checks the expected shape
// Or(And(Equals(variable, string), ...), NotEquals(...)) by casting each node.
TEST(ConditionTest, BuildsTree) {
  auto list = webpp::TQorWebPPParseCondition::Class.Parse(
      QStringLiteral("('$(Platform)'=='Win32' and '$(Base)'=='true') or '$(Base_Win32)'!=''"), nullptr);
  // The callback is empty, so variable references are not resolved here.
  const auto root = BuildOperation(*list, {});
  ASSERT_NE(dynamic_cast<TQorWebCompilerOperationOr*>(root.get()), nullptr);
  const auto* left = dynamic_cast<TQorWebCompilerOperationAnd*>(root->FLeft.get());
  ASSERT_NE(left, nullptr);
  const auto* platform = dynamic_cast<TQorWebCompilerOperationEquals*>(left->FLeft.get());
  ASSERT_NE(platform, nullptr);
  const auto* variable = dynamic_cast<TQorWebCompilerOperationVariable*>(platform->FLeft.get());
  ASSERT_NE(variable, nullptr);
  EXPECT_EQ(variable->FValue, "$(Platform)");
  // Without a callback a reference reads as its own text.
  EXPECT_EQ(variable->AsString(), "$(Platform)");
  const auto* value = dynamic_cast<TQorWebCompilerOperationString*>(platform->FRight.get());
  ASSERT_NE(value, nullptr);
  // The quotes around 'Win32' are gone from the stored value.
  EXPECT_EQ(value->FValue, "Win32");
  // Only the node type of the right side is checked, not its children.
  EXPECT_NE(dynamic_cast<TQorWebCompilerOperationNotEquals*>(root->FRight.get()), nullptr);
}

// Only one outer pair of parentheses is stripped. "((A))" becomes "(A)" and is not stripped again,
// so the leaf it builds holds "(". "(A)" becomes the leaf "A".
TEST(ConditionTest, OuterParenthesesGoOnce) {
  struct Case {
    const char* condition;
    const char* leafText;  // nullptr: an operator node
  } cases[] = {
      {"((A))", "("},
      {"(A)", "A"},
      {"(A) or (B)", nullptr},
  };
  for (const Case& c : cases) {
    auto list = webpp::TQorWebPPParseCondition::Class.Parse(QString::fromUtf8(c.condition), nullptr);
    const auto root = BuildOperation(*list, {});
    ASSERT_NE(root, nullptr) << c.condition;
    const auto* leaf = dynamic_cast<TQorWebCompilerOperationString*>(root.get());
    // A null leafText stands for an operator node: it must not be a string leaf, and its two sides
    // must read "A" and "B".
    if (c.leafText == nullptr) {
      EXPECT_EQ(leaf, nullptr) << c.condition;
      ASSERT_NE(root->FLeft, nullptr) << c.condition;
      ASSERT_NE(root->FRight, nullptr) << c.condition;
      EXPECT_EQ(root->FLeft->AsString(), "A");
      EXPECT_EQ(root->FRight->AsString(), "B");
    } else {
      ASSERT_NE(leaf, nullptr) << c.condition;
      EXPECT_EQ(leaf->FValue, c.leafText) << c.condition;
    }
  }
}

// AsString takes the name between "$(" and the next ")", ignoring text around it, and asks
// FGetVariable for it. For example, "  x$(Config)y  " gives Config, which gives "<Config>".
// Without a closing parenthesis, or with no reference at all, the text comes back unchanged.
TEST(ConditionTest, VariableNameFromReference) {
  TQorWebCompilerOperationVariable variable;
  variable.FGetVariable = [](const QString& AName) { return QStringLiteral("<%1>").arg(AName); };
  struct Case {
    const char* value;
    const char* expected;
  } cases[] = {
      {"$(Config)", "<Config>"},
      {"  x$(Config)y  ", "<Config>"},
      {"$(Config", "$(Config"},  // no closing parenthesis
      {"Config", "Config"},
  };
  for (const Case& c : cases) {
    // One node serves every case; only FValue changes, and the callback stays.
    variable.FValue = QString::fromUtf8(c.value);
    EXPECT_EQ(variable.AsString(), c.expected) << c.value;
  }
}

// Both conditions nest about 300 deep. The chain does so because each "and" splits into a leaf and
// the rest; the second through explicit parentheses. Each must be refused with
// EQorWebCompilerCondition.
TEST(ConditionTest, DeepNestingIsRefusedClearly) {
  QString chain = QStringLiteral("'a'=='a'");
  for (int i = 0; i < 300; ++i) chain += QStringLiteral(" and 'a'=='a'");
  EXPECT_THROW(EvaluateCondition(chain, {}), EQorWebCompilerCondition);
  QString nested;
  for (int i = 0; i < 300; ++i) nested += QStringLiteral("('a'=='a' and ");
  nested += QStringLiteral("'b'=='b'");
  for (int i = 0; i < 300; ++i) nested += u')';
  EXPECT_THROW(EvaluateCondition(nested, {}), EQorWebCompilerCondition);
  // Depths that projects use pass.
  QString short_chain = QStringLiteral("'a'=='a'");
  // A chain of 51 comparisons stays within the limit and evaluates to true.
  for (int i = 0; i < 50; ++i) short_chain += QStringLiteral(" and 'a'=='a'");
  EXPECT_TRUE(EvaluateCondition(short_chain, {}));
}

}  // namespace
}  // namespace qor::web
