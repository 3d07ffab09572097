// Token predicates, stored flags against predicates, renames and the class
// operations.
#include "preprocessor/token.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qor::webpp {
namespace {

using Predicate = bool (TQorToken::*)() const;

// Holds one row of the predicate table: a UTF-8 text, a pointer to a parameterless const
// predicate, its name for the failure message, and the expected answer.
struct PredicateCase {
  const char* text;
  Predicate predicate;
  const char* name;
  bool expected;
};

// Expands to the predicate's member pointer and its name as a string, filling two fields of a
// PredicateCase at once.
#define P(fn) &TQorToken::fn, #fn

TEST(TokenTest, PredicatesOnText) {
  const PredicateCase cases[] = {
      // Symbols are exact, prefixes exact, words ignore case.
      {" ", P(IsBlank), true},
      {"  ", P(IsBlank), false},
      {"{$R", P(IsLeftCurlyBracketDollarR), true},
      {"{$r", P(IsLeftCurlyBracketDollarR), true},
      {"{$Res", P(IsLeftCurlyBracketDollarR), false},
      {"{$Res", P(IsLeftCurlyBracketDollar), true},
      {"(*x", P(IsLeftRoundBracketComment), true},
      {"*)", P(IsRightRoundBracketComment), true},
      {"[x", P(IsLeftSquareBracket), true},
      {"BEGIN", P(IsBegin), true},
      {"begins", P(IsBegin), false},
      {"Breakpoint", P(IsBreakpoint), true},
      {"BP", P(IsBreakpoint), true},
      {"system.variants", P(IsVariants), true},
      {"{$endregion}", P(IsRegionEnd), true},
      // Directive words: the bare word suffices.
      {"if", P(IsIfDefine), true},
      {"IF", P(IsUndefined), true},
      {"IF", P(IsValid), false},
      {"else", P(IsElseDefine), true},
      {"else", P(IsValid), true},
      {"I", P(IsInclude), true},
      {"include", P(IsInclude), true},
      {"ifdef", P(IsUndefined), true},
      // Comments and strings through their text.
      {"{", P(IsComment), true},
      {"(*", P(IsComment), true},
      {"// x", P(IsComment), true},
      {"}", P(IsComment), false},
      {"'", P(IsString), true},
      {"x", P(IsValid), true},
      {"{", P(IsValid), false},
      // Namespaces.
      {"Vcl.Forms", P(IsVclNamespace), true},
      {"VCL.forms", P(IsVclNamespace), true},
      {"Vcl", P(IsVclNamespace), false},
      {"vantlelib.Forms", P(IsVantleLibNamespace), true},
      {"Winapi.Windows", P(IsWinapiUnit), true},
      {"WINAPI.Messages", P(IsWinapiUnit), true},
      {"windows", P(IsWinapiUnit), true},
      {"Messages", P(IsWinapiUnit), true},
      {"WinapiX", P(IsWinapiUnit), false},
      // White space and blanks.
      {"", P(IsWhiteSpace), false},
      {"", P(IsBlanks), true},
      {"", P(IsLineBreak), false},
      {"  ", P(IsWhiteSpace), true},
      {"  ", P(IsBlanks), true},
      {"\t", P(IsWhiteSpace), true},
      {"\t", P(IsBlanks), false},
      {"\xC2\xA0", P(IsWhiteSpace), true},
      {"\xE2\x80\xA8", P(IsWhiteSpace), true},
      {"\r\n", P(IsLineBreak), true},
      {"\n\n", P(IsLineBreak), true},
      {"\rx", P(IsLineBreak), false},
      // Composites.
      {"Items.Strings", P(IsStringsEnd), true},
      {"ITEMS.STRINGS", P(IsStringsEnd), true},
      {".Strings", P(IsStringsEnd), false},
      {"A.Strings.Strings", P(IsStringsEnd), false},
      {"Unit1.DFM", P(IsDFM), true},
      {"Unit1.lfm", P(IsLFM), true},
      {"Unit1.lfm", P(IsDFM), false},
      {"Item", P(IsSpecialDFMKeyword), true},
      {"inline", P(IsObjectOrInline), true},
      {"Case", P(IsBlockBegin), true},
      {"#13", P(NotStartsWithHashTag), false},
      {"", P(StartsWithHashTag), false},
  };
  // Every case builds a fresh token with id 1. The empty text is blanks, but it is neither white
  // space nor a line break, and it does not start with a hash. "else" is both an else-directive
  // word and valid, whereas "IF" is undefined and not valid.
  for (const PredicateCase& c : cases) {
    const TQorToken token(QString::fromUtf8(c.text), 1);
    EXPECT_EQ((token.*c.predicate)(), c.expected) << c.name << " of \"" << c.text << "\"";
  }
}

#undef P

// Only ASCII letters fold on the fast path: the characters next to them
// ("@" and "`", "[" and "{", 0x20 apart) stay apart, and a character
// outside ASCII folds as Qt folds it (the Kelvin sign to "k").
TEST(TokenTest, StartsIgnoringCaseFoldsLettersOnly) {
  struct Case {
    const char16_t* text;
    const char16_t* prefix;
    bool expected;
  };
  const Case cases[] = {
      {u"Vcl.Forms", u"vcl.", true},
      {u"SYSTEM.uses", u"System.", true},
      {u"Zeta", u"zETA", true},
      {u"abc", u"", true},
      {u"Vc", u"Vcl", false},
      {u"Vcl", u"Vcx", false},
      {u"@x", u"`x", false},
      {u"[a", u"{a", false},
      {u"\u212Aey", u"key", true},
      {u"key", u"\u212Aey", true},
      {u"\u00DCnit", u"\u00FCNIT", true},
  };
  for (const Case& c : cases) {
    const QStringView text(c.text);
    const QStringView prefix(c.prefix);
    EXPECT_EQ(StartsIgnoringCase(text, prefix), c.expected) << text.toString().toStdString() << " / "
                                                             << prefix.toString().toStdString();
    // The second check runs Qt's own case-insensitive startsWith on the same pair, so every
    // expected value is also Qt's answer. StartsIgnoringCase must agree with Qt for all of them,
    // the Kelvin sign and the umlauts included. An empty prefix matches any text.
    EXPECT_EQ(text.startsWith(prefix, Qt::CaseInsensitive), c.expected) << "Qt on " << text.toString().toStdString();
  }
}

TEST(TokenTest, StoredFlagsAndPredicatesStayApart) {
  struct Case {
    void (TQorToken::*set)(bool);
    bool (TQorToken::*flag)() const;
    bool (TQorToken::*predicate)() const;
    const char* name;
  };
  const Case cases[] = {
      {&TQorToken::SetIsComment, &TQorToken::IsCommentFlag, &TQorToken::IsComment, "IsComment"},
      {&TQorToken::SetIsDefine, &TQorToken::IsDefineFlag, &TQorToken::IsDefine, "IsDefine"},
      {&TQorToken::SetIsElseDefine, &TQorToken::IsElseDefineFlag, &TQorToken::IsElseDefine, "IsElseDefine"},
      {&TQorToken::SetIsEndIf, &TQorToken::IsEndIfFlag, &TQorToken::IsEndIf, "IsEndIf"},
      {&TQorToken::SetIsIfDef, &TQorToken::IsIfDefFlag, &TQorToken::IsIfDef, "IsIfDef"},
      {&TQorToken::SetIsIfDefine, &TQorToken::IsIfDefineFlag, &TQorToken::IsIfDefine, "IsIfDefine"},
      {&TQorToken::SetIsIfEnd, &TQorToken::IsIfEndFlag, &TQorToken::IsIfEnd, "IsIfEnd"},
      {&TQorToken::SetIsIfNDef, &TQorToken::IsIfNDefFlag, &TQorToken::IsIfNDef, "IsIfNDef"},
      {&TQorToken::SetIsInclude, &TQorToken::IsIncludeFlag, &TQorToken::IsInclude, "IsInclude"},
      {&TQorToken::SetIsString, &TQorToken::IsStringFlag, &TQorToken::IsString, "IsString"},
      {&TQorToken::SetIsUndef, &TQorToken::IsUndefFlag, &TQorToken::IsUndef, "IsUndef"},
      {&TQorToken::SetIsUndefined, &TQorToken::IsUndefinedFlag, &TQorToken::IsUndefined, "IsUndefined"},
  };
  // Each predicate is false for the plain text "x" and true once its flag is set. The predicate
  // therefore answers true when either the stored flag or the text says so.
  for (const Case& c : cases) {
    TQorToken token(QStringLiteral("x"), 1);
    EXPECT_FALSE((token.*c.predicate)()) << c.name;
    (token.*c.set)(true);
    EXPECT_TRUE((token.*c.flag)()) << c.name;
    EXPECT_TRUE((token.*c.predicate)()) << c.name;
  }
  // The text alone makes the predicate true while the flag stays false.
  const TQorToken brace(QStringLiteral("{"), 1);
  EXPECT_TRUE(brace.IsComment());
  EXPECT_FALSE(brace.IsCommentFlag());
  TQorToken nopp(QStringLiteral("x"), 1);
  nopp.SetIsNoPPDefined(true);
  EXPECT_FALSE(nopp.IsPPDefined());
}

// Every way of changing the text changes what the predicates say, also
// where the first character decides them.
TEST(TokenTest, PredicatesFollowTheText) {
  struct Case {
    const char* name;
    const char* text;
    void (*change)(TQorToken&);
    bool (TQorToken::*predicate)() const;
    bool expected;
  };
  const Case cases[] = {
      {"set to a brace", "x", [](TQorToken& t) { t.SetToken(QStringLiteral("{")); }, &TQorToken::IsComment, true},
      {"set to a word", "{", [](TQorToken& t) { t.SetToken(QStringLiteral("Begin")); }, &TQorToken::IsBegin, true},
      {"extended from empty", "", [](TQorToken& t) { t.Extend(QStringLiteral("end")); }, &TQorToken::IsEnd, true},
      {"extended to a line break", "\r", [](TQorToken& t) { t.Extend(QStringLiteral("\n")); },
       &TQorToken::IsLineBreak, true},
      {"renamed to blank", "System. ", [](TQorToken& t) { t.Rename(QStringLiteral("System."), QString()); },
       &TQorToken::IsWhiteSpace, true},
      {"renamed to if", "Xif", [](TQorToken& t) { t.Rename(QStringLiteral("x"), QString()); }, &TQorToken::IsValid,
       false},
      {"renamed away from a comment", "//x", [](TQorToken& t) { t.Rename(QStringLiteral("//"), QStringLiteral("a")); },
       &TQorToken::IsComment, false},
      {"emptied", ";", [](TQorToken& t) { t.SetToken(QString()); }, &TQorToken::IsSemiColon, false},
  };
  for (const Case& c : cases) {
    TQorToken token(QString::fromUtf8(c.text), 1);
    c.change(token);
    EXPECT_EQ((token.*c.predicate)(), c.expected) << c.name;
    // The answer after each change is compared with a token freshly built from the resulting text.
    // Anything a token works out from its text when built must therefore be kept up to date by
    // SetToken, Extend and Rename too. "Xif" loses its X whatever the case and becomes the
    // directive word "if", which is not valid.
    const TQorToken fresh(token.Token(), 2);
    EXPECT_EQ((fresh.*c.predicate)(), c.expected) << c.name << " (a token made with that text)";
  }
}

TEST(TokenTest, DefineIsTheDirectiveArgument) {
  struct Case {
    const char* text;
    bool isIfDef;
    const char* define;
  };
  const Case cases[] = {
      {"{$IFDEF DEBUG}", true, "DEBUG"},
      {"{$IFDEF   DEBUG  }", true, "DEBUG"},
      {"{$IFDEF}", true, ""},
      {"{$IFDEF }", true, ""},
      {"{$I common.inc}", true, "common.inc"},
      {"{$R *.res}", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    TQorToken token(QString::fromUtf8(c.text), 1);
    if (c.isIfDef) token.SetIsIfDef(true);
    // Define returns the directive's argument with its surrounding blanks dropped, or an empty
    // string when none follows. The IfDef flag is set for the conditional and include cases, and
    // both the unflagged "{$R *.res}" and the empty text give an empty result.
    EXPECT_EQ(token.Define(), QString::fromUtf8(c.define)) << c.text;
  }
  TQorToken define(QStringLiteral("{$DEFINE nopp}"), 1);
  define.SetIsDefine(true);
  EXPECT_EQ(define.Define(), QStringLiteral("nopp"));
}

TEST(TokenTest, RenameAndNamespaceOperations) {
  struct Case {
    const char* text;
    const char* oldValue;
    const char* newValue;
    const char* expected;
  };
  const Case cases[] = {
      {"Vcl.Forms", "Vcl.", "VantleLib.", "VantleLib.Forms"},
      {"MyVcl.Forms", "Vcl.", "VantleLib.", "MyVantleLib.Forms"},
      {"TWebButton", "TWeb", "T", "TButton"},
      {"twebtwebX", "TWeb", "T", "TTX"},
      {"aaa", "aa", "b", "ba"},  // left to right, no overlap
      {"System.SysUtils", "system.", "", "SysUtils"},
      {"Forms", "Vcl.", "VantleLib.", "Forms"},
      {"Forms", "", "x", "Forms"},
      {"Data.", "data.", "", ""},
      {"ÄvCL.Grüße", "Vcl.", "VantleLib.", "ÄVantleLib.Grüße"},
      // Longer than a short name: the same replacing.
      {"Vcl.AVeryLongUnitNameThatGoesOnAndOnPastSixtyFourCharactersOfText.Vcl.x", "vcl.", "VantleLib.",
       "VantleLib.AVeryLongUnitNameThatGoesOnAndOnPastSixtyFourCharactersOfText.VantleLib.x"},
  };
  for (const Case& c : cases) {
    TQorToken token(QString::fromUtf8(c.text), 1);
    // Rename finds the old value ignoring case and replaces matches left to right without overlap,
    // so "twebtwebX" gives "TTX". A match inside a word is replaced too, as "MyVcl" shows. An
    // empty old value changes nothing, and a name past 64 characters has every match replaced.
    token.Rename(QString::fromUtf8(c.oldValue), QString::fromUtf8(c.newValue));
    EXPECT_EQ(token.Token(), QString::fromUtf8(c.expected)) << c.text;
  }

  struct NamespaceCase {
    void (TQorToken::*operation)();
    const char* text;
    const char* expected;
  };
  const NamespaceCase namespaces[] = {
      {&TQorToken::FixVantleLibNamespace, "VANTLELIB.Forms", "VantleLib.Forms"},
      {&TQorToken::ReplaceDataNamespace, "Data.DB", "DB"},
      {&TQorToken::ReplaceDatasnapNamespace, "DataSnap.DBClient", "DBClient"},
      {&TQorToken::ReplaceSystemNamespace, "System.Classes", "Classes"},
      {&TQorToken::ReplaceLclNamespace, "LCL.Forms", "VantleLib.Forms"},
      {&TQorToken::ReplaceVclNamespace, "vcl.Forms", "VantleLib.Forms"},
  };
  for (const NamespaceCase& c : namespaces) {
    TQorToken token(QString::fromUtf8(c.text), 1);
    (token.*c.operation)();
    // Each namespace operation rewrites the token's own text and matches the prefix in any case.
    // ReplaceLclNamespace and ReplaceVclNamespace both write "VantleLib.".
    EXPECT_EQ(token.Token(), QString::fromUtf8(c.expected)) << c.text;
  }
}

TEST(TokenTest, ClassOperations) {
  struct LineBreakCase {
    const char* text;
    qsizetype pos;
    bool isBreak;
    int length;
  };
  const LineBreakCase breaks[] = {
      {"\r\n", 0, true, 2}, {"\n", 0, true, 1}, {"\rx", 0, false, 0}, {"\r", 0, false, 0},
      {"a\r\n", 1, true, 2}, {"a", 5, false, 0}, {"", 0, false, 0},   {"a\n", -1, false, 0},
  };
  for (const LineBreakCase& c : breaks) {
    int length = -1;
    // length starts at -1, so the test sees IsLineBreakToken write 0 whenever it answers false:
    // for a lone CR, an empty text, and positions outside the text. On true it gives 2 for CRLF
    // and 1 for LF.
    EXPECT_EQ(TQorToken::IsLineBreakToken(QString::fromUtf8(c.text), c.pos, length), c.isBreak) << c.pos;
    EXPECT_EQ(length, c.length) << c.pos;
  }
  // GetLineBreak gives CRLF for 2 and LF for both other values tried, 1 and 0.
  EXPECT_EQ(TQorToken::GetLineBreak(2), QStringLiteral("\r\n"));
  EXPECT_EQ(TQorToken::GetLineBreak(1), QStringLiteral("\n"));
  EXPECT_EQ(TQorToken::GetLineBreak(0), QStringLiteral("\n"));
  // WithoutT removes one leading T in either case and leaves a name without one unchanged. WithT
  // adds an upper-case T.
  EXPECT_EQ(TQorToken::WithoutT(QStringLiteral("TForm1")), QStringLiteral("Form1"));
  EXPECT_EQ(TQorToken::WithoutT(QStringLiteral("tForm1")), QStringLiteral("Form1"));
  EXPECT_EQ(TQorToken::WithoutT(QStringLiteral("Form1")), QStringLiteral("Form1"));
  EXPECT_EQ(TQorToken::WithoutT(QString()), QString());
  EXPECT_EQ(TQorToken::WithT(QStringLiteral("Form1")), QStringLiteral("TForm1"));

  TQorToken token(QStringLiteral(" "), 7);
  token.SetLengthOrig(1);
  // Extend changes only the text: the original length stays 1 and the id stays 7.
  token.Extend(QStringLiteral("  "));
  EXPECT_EQ(token.Token(), QStringLiteral("   "));
  EXPECT_EQ(token.LengthOrig(), 1);
  EXPECT_EQ(token.Id(), 7);
  EXPECT_TRUE(TQorToken(QStringLiteral("Public"), 1).IsVisibility(tvPublic));
  EXPECT_FALSE(TQorToken(QStringLiteral("Public"), 1).IsVisibility(tvProtected));
  // IsToken compares ignoring case. SameToken compares whole texts, so a longer text does not
  // match.
  EXPECT_TRUE(TQorToken(QStringLiteral("BEGIN"), 1).IsToken(QStringLiteral("begin")));
  EXPECT_FALSE(TQorToken(QStringLiteral("begin"), 1).SameToken(QStringLiteral("begins")));
}

// The source file and condition variable name share one numbered record
// beside the packed flags: setting one keeps the other, a record handed on
// gives the same names, flags do not spill into the number, and records
// made by many threads at once, past the first chunk of numbers, stay apart.
TEST(TokenTest, SharedNamesBesideFlags) {
  TQorToken token(QStringLiteral("x"), 1);
  token.SetSourceFile(QStringLiteral("a.inc"));
  token.SetConditionVariableName(QStringLiteral("DEBUG"));
  const std::vector<void (TQorToken::*)(bool)> setters = {
      &TQorToken::SetIsComment,          &TQorToken::SetIsConditionEqual, &TQorToken::SetIsConditionNotEqual,
      &TQorToken::SetIsConditionString,  &TQorToken::SetIsConditionVariable, &TQorToken::SetIsDefine,
      &TQorToken::SetIsElseDefine,       &TQorToken::SetIsEndIf,          &TQorToken::SetIsIfDef,
      &TQorToken::SetIsIfDefine,         &TQorToken::SetIsIfEnd,          &TQorToken::SetIsIfNDef,
      &TQorToken::SetIsInclude,          &TQorToken::SetIsNoPPDefined,    &TQorToken::SetIsString,
      &TQorToken::SetIsStringBegin,      &TQorToken::SetIsStringEnd,      &TQorToken::SetIsUndef,
      &TQorToken::SetIsUndefined,        &TQorToken::SetNoPPInLine};
  // All twenty setters are switched on and then off. First still gives 'x', so the flags leave the
  // text alone as well as the names.
  for (const auto set : setters) (token.*set)(true);
  EXPECT_EQ(token.SourceFile(), QStringLiteral("a.inc"));
  EXPECT_EQ(token.ConditionVariableName(), QStringLiteral("DEBUG"));
  EXPECT_EQ(token.First(), u'x');
  for (const auto set : setters) (token.*set)(false);
  EXPECT_FALSE(token.IsCommentFlag() || token.IsConditionEqual() || token.NoPPInLine() || token.IsUndefinedFlag());
  EXPECT_EQ(token.SourceFile(), QStringLiteral("a.inc"));

  TQorToken other(QStringLiteral("y"), 2);
  // SetShared hands over the record itself, so both tokens then give the same names. Clearing the
  // source file on other keeps its condition name.
  other.SetShared(token.Shared());
  EXPECT_EQ(other.SourceFile(), QStringLiteral("a.inc"));
  EXPECT_EQ(other.ConditionVariableName(), QStringLiteral("DEBUG"));
  other.SetSourceFile(QString());
  EXPECT_TRUE(other.SourceFile().isEmpty());
  EXPECT_EQ(other.ConditionVariableName(), QStringLiteral("DEBUG"));
  other.SetConditionVariableName(QString());
  // With both names empty, Shared() returns nullptr, so a token holds a record only while some
  // name is set.
  EXPECT_EQ(other.Shared(), nullptr);

  constexpr int ThreadCount = 4;
  constexpr int PerThread = 700;
  // Each thread appends only to its own vector, so the test needs no locks, and 4 × 700 = 2800
  // records are made. A growing vector moves or copies its earlier tokens, so the later checks
  // also cover names that survive that move.
  std::vector<std::vector<TQorToken>> made(ThreadCount);
  std::vector<std::thread> threads;
  for (int t = 0; t < ThreadCount; ++t) {
    threads.emplace_back([t, &made] {
      for (int i = 0; i < PerThread; ++i) {
        TQorToken& madeToken = made[static_cast<std::size_t>(t)].emplace_back(QStringLiteral("z"), i);
        madeToken.SetSourceFile(QStringLiteral("unit%1_%2.pas").arg(t).arg(i));
        // The flag is set after the name, and it must leave the record in place.
        madeToken.SetIsStringEnd(true);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < ThreadCount; ++t) {
    for (int i = 0; i < PerThread; ++i) {
      const TQorToken& madeToken = made[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)];
      // Each text names its own thread and index. If two tokens shared one record, the names would
      // clash here.
      ASSERT_EQ(madeToken.SourceFile(), QStringLiteral("unit%1_%2.pas").arg(t).arg(i));
      ASSERT_TRUE(madeToken.ConditionVariableName().isEmpty());
      ASSERT_TRUE(madeToken.IsStringEnd());
    }
  }
}

}  // namespace
}  // namespace qor::webpp
