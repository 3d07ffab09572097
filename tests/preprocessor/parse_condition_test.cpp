// The Condition tokenizer of IDE project files.
#include "preprocessor/parse_condition.h"

#include <gtest/gtest.h>

namespace qor::webpp {
namespace {

// Each token as text with a tag for its condition flags: V:name for a
// variable, S for a string, == and != for the operators.
QStringList Describe(const TQorTokenList& AList) {
  QStringList result;
  for (int i = 0; i < AList.Count(); ++i) {
    const TQorToken& token = *AList.Items(i);
    // The brackets make empty strings and blank runs visible: "[]" is a string with nothing inside
    // and "[ ]" is a single blank.
    QString text = '[' + token.Token() + ']';
    if (token.IsConditionVariable()) text += " V:" + token.ConditionVariableName();
    if (token.IsConditionString()) text += " S";
    if (token.IsConditionEqual()) text += " ==";
    if (token.IsConditionNotEqual()) text += " !=";
    result.append(text);
  }
  return result;
}

TEST(ParseConditionTest, TokenizesConditions) {
  struct Case {
    QString Condition;
    QStringList Tokens;
  };
  // Quotes are dropped around a string that holds one plain word or one variable, and that gives
  // one S token. A string with a blank, or with a '|' between variables, keeps its quotes as
  // separate tokens. An unquoted $(A.B) is not read as a variable.
  const Case cases[] = {
      {"'$(Config)'=='Debug'", {"[$(Config)] V:Config S", "[==] ==", "[Debug] S"}},
      {"'$(Base)'!=''", {"[$(Base)] V:Base S", "[!=] !=", "[] S"}},
      {"('$(Platform)'=='Win32' and '$(Base)'=='true') or '$(Base_Win32)'!=''",
       {"[(]", "[$(Platform)] V:Platform S", "[==] ==", "[Win32] S", "[ ]", "[and]", "[ ]",
        "[$(Base)] V:Base S", "[==] ==", "[true] S", "[)]", "[ ]", "[or]", "[ ]",
        "[$(Base_Win32)] V:Base_Win32 S", "[!=] !=", "[] S"}},
      {"'two words'", {"[']", "[two]", "[ ]", "[words]", "[']"}},
      {"((A))", {"[(]", "[(]", "[A]", "[)]", "[)]"}},
      {"(('$(A)'=='') or ('$(B)'  !=  ''))",
       {"[(]", "[(]", "[$(A)] V:A S", "[==] ==", "[] S", "[)]", "[ ]", "[or]", "[ ]", "[(]", "[$(B)] V:B S",
        "[  ]", "[!=] !=", "[  ]", "[] S", "[)]", "[)]"}},
      {"''==''", {"[] S", "[==] ==", "[] S"}},
      {"$(A.B)", {"[$]", "[(]", "[A]", "[.]", "[B]", "[)]"}},
      {"'$(A)|$(B)'", {"[']", "[$(A)] V:A", "[|]", "[$(B)] V:B", "[']"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    // The result is dereferenced without a check, so Parse must return a list even for the empty
    // condition, which yields no tokens.
    const auto list = TQorWebPPParseCondition::Class.Parse(c.Condition, nullptr);
    EXPECT_EQ(Describe(*list), c.Tokens) << c.Condition.toStdString();
  }
}

}  // namespace
}  // namespace qor::webpp
