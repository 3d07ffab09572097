// The unit parser's passes and its LoadDFMValues operations.
#include "preprocessor/parse_pas.h"

#include <vector>

namespace qor::webpp {

const TQorWebPPParsePasDelphi TQorWebPPParsePasDelphi::Class{};

namespace {

bool SameText(const QString& ALeft, const QString& ARight) {
  return ALeft.compare(ARight, Qt::CaseInsensitive) == 0;
}

bool IsWord(const TQorToken& AToken, QStringView AWord) {
  // Letter case folds within the same length for the words asked about.
  return AToken.Token().size() == AWord.size() && AToken.Token().compare(AWord, Qt::CaseInsensitive) == 0;
}

TQorToken* NextValid(const TQorTokenList& AList, int& AIndex) {
  TQorToken* token = nullptr;
  AIndex = AList.FindNextValidToken(AIndex, token);
  return token;
}

// Index of the next valid token after AIndex when it passes ATest, else -1.
template <class TTest>
int NextValidIs(const TQorTokenList& AList, int AIndex, TTest ATest) {
  TQorToken* token = nullptr;
  const int index = AList.FindNextValidToken(AIndex, token);
  return index >= 0 && ATest(*token) ? index : -1;
}

// Blocks of a routine body: each kind here is closed by one `end`.
enum class TBlock { Begin, Case, Try, Asm, Record };

bool OpensBlock(const TQorToken& AToken, TBlock& AKind) {
  if (AToken.IsBegin()) {
    AKind = TBlock::Begin;
  } else if (AToken.IsCase()) {
    AKind = TBlock::Case;
  } else if (AToken.IsAsm()) {
    AKind = TBlock::Asm;
  } else if (IsWord(AToken, u"try")) {
    AKind = TBlock::Try;
  } else if (IsWord(AToken, u"record")) {
    AKind = TBlock::Record;
  } else {
    return false;
  }
  return true;
}

// A `procedure` or `function` that is a procedural type, not a routine:
// after "=", ":", "to" (reference to), "(" or ",".
bool IsProceduralType(const TQorTokenList& AList, int AIndex) {
  TQorToken* prior = nullptr;
  if (AList.FindPriorValidToken(AIndex, prior) < 0) return false;
  return prior->IsEqual() || prior->IsColon() || prior->IsLeftRoundBracket() || prior->IsComma() ||
         IsWord(*prior, u"to");
}

// Walks the tokens at the class level of AClassDefToken from AIndex up to
// the class's closing `end` (records inside the class have their own end).
// AVisit returns true to stop; the result is the index it stopped at, the
// closing end's index when AStopAtEnd, or -1.
template <class TVisit>
int WalkClass(const TQorTokenList& AList, const TQorToken& AClassDefToken, int AIndex, TVisit AVisit) {
  const int level = AClassDefToken.ClassDefLevel();
  int records = 0;
  for (int i = std::max(AIndex, 0); i < AList.Count(); ++i) {
    const TQorToken& token = *AList.Items(i);
    if (!token.IsValid() || token.IsString() || token.ClassDefLevel() != level) continue;
    if (IsWord(token, u"record")) {
      ++records;
    } else if (token.IsEnd()) {
      if (records == 0) return AVisit(token, i, true) ? i : -1;
      --records;
    } else if (records == 0 && AVisit(token, i, false)) {
      return i;
    }
  }
  return -1;
}

}  // namespace

void JoinDottedUses(TQorTokenList& AList) {
  // Only "uses", ";" and "." act; their texts are tested before the (dearer)
  // validity, and the joined tokens leave the list in one move at the end.
  auto acts = [](const TQorToken& AToken, bool AInUses) {
    const qsizetype size = AToken.Token().size();
    if (AInUses) return size == 1 ? AToken.IsSemiColon() || AToken.IsDot() : size == 4 && AToken.IsUses();
    return size == 4 && AToken.IsUses();
  };
  std::vector<int> joined;
  int lastKept = -1;  // the token a full stop joins to: the last one not joined itself
  bool inUses = false;
  const int n = AList.Count();
  for (int i = 0; i < n; ++i) {
    TQorToken& token = *AList.Items(i);
    if (!acts(token, inUses) || !token.IsValid() || token.IsString()) {
      lastKept = i;
      continue;
    }
    if (token.IsUses()) {
      inUses = true;
    } else if (token.IsSemiColon()) {
      inUses = false;
    } else if (token.IsDot() && i > 0 && i + 1 < n) {
      AList.Items(lastKept)->Extend(token.Token() + AList.Items(i + 1)->Token());
      // The name's next part is joined, the full stop goes.
      joined.push_back(i);
      joined.push_back(i + 1);
      ++i;
      continue;
    }
    lastKept = i;
  }
  AList.DeleteIndices(joined);
}

namespace {

// The class shorthand at the class keyword at AIndex (valid, no string).
void ExpandClassShorthandAt(TQorTokenList& AList, int AIndex) {
  // TFoo = class(TBar); gets an end of its own.
  const int open = NextValidIs(AList, AIndex, [](const TQorToken& t) { return t.IsLeftRoundBracket(); });
  if (open >= 0) {
    int parent = open;
    if (NextValid(AList, parent) == nullptr) return;
    const int close = NextValidIs(AList, parent, [](const TQorToken& t) { return t.IsRightRoundBracket(); });
    if (close < 0) return;
    const int semicolon = NextValidIs(AList, close, [](const TQorToken& t) { return t.IsSemiColon(); });
    if (semicolon < 0) return;
    int at = AList.InsertLineBreakToken(semicolon);
    at = AList.InsertIdentToken(at);
    AList.InsertEndToken(at);
    return;
  }
  // TFoo = class end; gets its parent.
  if (NextValidIs(AList, AIndex, [](const TQorToken& t) { return t.IsEnd(); }) >= 0) {
    int at = AList.InsertLeftRoundBracketToken(AIndex + 1);
    at = AList.InsertToken(at, QStringLiteral("TObject"));
    AList.InsertRightRoundBracketToken(at);
  }
}

bool IsClassKeyword(const TQorToken& AToken) { return AToken.IsClass() && AToken.IsValid() && !AToken.IsString(); }

// The class levels, token by token in list order.
class TClassLevels {
 public:
  void Step(TQorTokenList& AList, int AIndex) {
    TQorToken& token = *AList.Items(AIndex);
    // Outside classes only a class keyword matters.
    if (FRecords.empty() && !token.IsClass()) return;
    if (!token.IsValid() || token.IsString()) return;
    if (token.IsClass()) {
      const int name = TQorWebPPParsePas::FindClassName(AList, AIndex);
      if (name >= 0) {
        FRecords.push_back(0);
        for (int k = name; k <= AIndex; ++k) AList.Items(k)->SetClassDefLevel(static_cast<int>(FRecords.size()));
        return;
      }
    }
    if (FRecords.empty()) return;
    token.SetClassDefLevel(static_cast<int>(FRecords.size()));
    if (IsWord(token, u"record")) {
      ++FRecords.back();
    } else if (token.IsEnd()) {
      if (FRecords.back() > 0) {
        --FRecords.back();
      } else {
        FRecords.pop_back();
      }
    }
  }

 private:
  // One entry per open class declaration: the records open inside it, whose
  // ends do not close the class.
  std::vector<int> FRecords;
};

}  // namespace

void TQorWebPPParsePas::Process(TQorTokenList& AList, const QStringList& ADefines,
                                const TQorGetIncludeContent& AGetIncludeContent) const {
  TQorWebPPParseCustomPas::Process(AList, ADefines, AGetIncludeContent);
  // The class shorthands and the class levels in one walk: a shorthand
  // changes the list only behind its class keyword, and the level of a
  // token depends on nothing behind it but the next three valid tokens,
  // which no later shorthand changes in a way that matters.
  TClassLevels levels;
  for (int i = 0; i < AList.Count(); ++i) {
    if (IsClassKeyword(*AList.Items(i))) ExpandClassShorthandAt(AList, i);
    levels.Step(AList, i);
  }
  CalcFunctionLevels(AList);
  JoinDottedUses(AList);
}

void TQorWebPPParsePas::ExpandClassShorthands(TQorTokenList& AList) {
  for (int i = 0; i < AList.Count(); ++i)
    if (IsClassKeyword(*AList.Items(i))) ExpandClassShorthandAt(AList, i);
}

int TQorWebPPParsePas::FindClassName(const TQorTokenList& AList, int AIndex) {
  int next = NextValidIs(AList, AIndex, [](const TQorToken& t) { return t.IsLeftRoundBracket(); });
  if (next < 0 || NextValid(AList, next) == nullptr) return -1;
  if (NextValidIs(AList, next, [](const TQorToken& t) { return t.IsRightRoundBracket() || t.IsComma(); }) < 0) {
    return -1;
  }
  TQorToken* equal = nullptr;
  const int equalIndex = AList.FindPriorValidToken(AIndex, equal);
  if (equalIndex < 0 || !equal->IsEqual()) return -1;
  return AList.FindPriorValidToken(equalIndex);
}

void TQorWebPPParsePas::CalcClassDefLevels(TQorTokenList& AList) {
  TClassLevels levels;
  for (int i = 0; i < AList.Count(); ++i) levels.Step(AList, i);
}

void TQorWebPPParsePas::CalcFunctionLevels(TQorTokenList& AList) {
  struct TRoutine {
    std::size_t Depth;  // open blocks at the header
    bool BodySeen;
  };
  std::vector<TBlock> blocks;
  std::vector<TRoutine> routines;
  bool interfaceSection = false;  // headers there have no body
  for (int i = 0; i < AList.Count(); ++i) {
    TQorToken& token = *AList.Items(i);
    const int level = static_cast<int>(routines.size());
    // Outside routines only the words that open or close something matter
    // (they are 3 to 14 characters long).
    const qsizetype size = token.Token().size();
    const bool keywordSized = size >= 3 && size <= 14;
    if (level == 0 && !keywordSized) continue;
    if (token.ClassDefLevel() != 0 || !token.IsValid() || token.IsString()) continue;
    if (!keywordSized) {
      token.SetFunctionLevel(level);
      continue;
    }
    if (token.IsInterface() && blocks.empty() && routines.empty() && !IsProceduralType(AList, i)) {
      interfaceSection = true;
    } else if (token.IsImplementation()) {
      interfaceSection = false;
    }
    const bool header =
        AList.IsFunctionOrProcedure(&token, i) || token.IsConstructor() || IsWord(token, u"destructor");
    const bool inRecord = !blocks.empty() && blocks.back() == TBlock::Record;
    if (header && !interfaceSection && !inRecord && !IsProceduralType(AList, i)) {
      routines.push_back({blocks.size(), false});
      token.SetFunctionLevel(level + 1);
      continue;
    }
    if (level > 0) token.SetFunctionLevel(level);
    TBlock kind;
    if (OpensBlock(token, kind)) {
      // The case of a variant record has no end of its own.
      if (kind == TBlock::Case && !blocks.empty() && blocks.back() == TBlock::Record) continue;
      if (!routines.empty() && blocks.size() == routines.back().Depth &&
          (kind == TBlock::Begin || kind == TBlock::Asm)) {
        routines.back().BodySeen = true;
      }
      blocks.push_back(kind);
    } else if (token.IsEnd()) {
      if (!blocks.empty()) blocks.pop_back();
      if (!routines.empty() && routines.back().BodySeen && blocks.size() == routines.back().Depth) {
        TQorToken* next = nullptr;
        const int nextIndex = AList.FindNextValidToken(i, next);
        if (next != nullptr && next->IsSemiColon()) {
          next->SetFunctionLevel(level);
          i = nextIndex;
        }
        routines.pop_back();
      }
    } else if (!routines.empty() && !routines.back().BodySeen && blocks.size() == routines.back().Depth &&
               (IsWord(token, u"forward") || IsWord(token, u"external"))) {
      // A declaration without a body.
      TQorToken* prior = nullptr;
      if (AList.FindPriorValidToken(i, prior) >= 0 && prior->IsSemiColon()) routines.pop_back();
    }
  }
}

int TQorWebPPParsePas::FindClassDeclaration(const TQorTokenList& AList, const QString& AClassName,
                                            int AClassDefLevel, TQorToken*& AToken) {
  AToken = nullptr;
  for (int i = 0; i < AList.Count(); ++i) {
    const TQorToken& token = *AList.Items(i);
    if (!token.IsValid() || token.IsString() || !token.IsClass()) continue;
    const int name = FindClassName(AList, i);
    if (name < 0) continue;
    TQorToken* nameToken = AList.Items(name);
    if (SameText(nameToken->Token(), AClassName) && nameToken->ClassDefLevel() == AClassDefLevel) {
      AToken = nameToken;
      return name;
    }
  }
  return -1;
}

int TQorWebPPParsePas::FindClassEnd(const TQorTokenList& AList, const TQorToken& AClassDefToken, int AIndex) {
  return WalkClass(AList, AClassDefToken, AIndex, [](const TQorToken&, int, bool AIsEnd) { return AIsEnd; });
}

int TQorWebPPParsePas::FindLoadDFMValues(const TQorTokenList& AList, const TQorToken& AClassDefToken, int AIndex,
                                         TQorToken*& AToken) {
  AToken = nullptr;
  const int result = WalkClass(AList, AClassDefToken, AIndex, [&](const TQorToken& t, int i, bool AIsEnd) {
    if (AIsEnd) return false;
    return t.IsProcedure() && NextValidIs(AList, i, [](const TQorToken& n) { return n.IsLoadDFMValues(); }) >= 0;
  });
  if (result >= 0) AToken = AList.Items(result);
  return result;
}

int TQorWebPPParsePas::FindProtectedDeclaration(const TQorTokenList& AList, const TQorToken& AClassDefToken,
                                                int AIndex, TQorToken*& AToken) {
  AToken = nullptr;
  const int result = WalkClass(AList, AClassDefToken, AIndex,
                               [](const TQorToken& t, int, bool AIsEnd) { return !AIsEnd && t.IsProtected(); });
  if (result >= 0) AToken = AList.Items(result);
  return result;
}

int TQorWebPPParsePas::FindPublicDeclaration(const TQorTokenList& AList, const TQorToken& AClassDefToken,
                                             int AIndex, TQorToken*& AToken) {
  AToken = nullptr;
  const int result = WalkClass(AList, AClassDefToken, AIndex,
                               [](const TQorToken& t, int, bool AIsEnd) { return !AIsEnd && t.IsPublic(); });
  if (result >= 0) AToken = AList.Items(result);
  return result;
}

int TQorWebPPParsePas::ForceLoadDFMValues(TQorTokenList& AList, const TQorToken& AClassDefToken,
                                          int AIndex) const {
  TQorToken* found = nullptr;
  // Declared already.
  const int existing = FindLoadDFMValues(AList, AClassDefToken, AIndex, found);
  if (existing >= 0) return existing;
  // Inserted tokens belong to the class, so that a second run on the same
  // list finds them.
  auto belongToClass = [&](int AFrom, int ATo) {
    for (int i = AFrom; i < ATo; ++i) AList.Items(i)->SetClassDefLevel(AClassDefToken.ClassDefLevel());
  };
  int q = -1;
  const int protectedIndex = FindProtectedDeclaration(AList, AClassDefToken, AIndex, found);
  if (protectedIndex >= 0) {
    // At the top of the protected section.
    q = protectedIndex + 1;
    while (q < AList.Count() && AList.Items(q)->IsLineBreak()) ++q;
    belongToClass(q, AList.InsertLineBreakToken(q));
  } else {
    // A new protected section before public, or before the class's end.
    int anchor = FindPublicDeclaration(AList, AClassDefToken, AIndex, found);
    if (anchor < 0) anchor = FindClassEnd(AList, AClassDefToken, AIndex);
    if (anchor < 0) return -1;  // a class without end: nowhere to declare
    int pos = std::max(anchor - 1, 0);
    while (pos > 0 && AList.Items(pos - 1)->IsLineBreak()) --pos;
    const int start = pos;
    pos = AList.InsertLineBreakToken(pos);
    pos = AList.InsertIdentToken(pos);
    pos = AList.InsertProtectedToken(pos);
    q = AList.InsertLineBreakToken(pos);
    belongToClass(start, q);
  }
  // Procedure LoadDFMValues; override;
  int at = AList.InsertIdentToken(q, 2);
  const int result = at;
  at = AList.InsertProcedureToken(at);
  at = AList.InsertBlankToken(at);
  at = AList.InsertLoadDFMValuesToken(at);
  at = AList.InsertSemiColonToken(at);
  at = AList.InsertBlankToken(at);
  at = AList.InsertOverrideToken(at);
  belongToClass(q, AList.InsertSemiColonToken(at));
  return result;
}

int TQorWebPPParsePas::FindLoadDFMValuesImpl(const TQorTokenList& AList, const QString& AClassName, int AIndex) {
  for (int i = std::max(AIndex, 0); i < AList.Count(); ++i) {
    const TQorToken& token = *AList.Items(i);
    if (!token.IsValid() || token.IsString() || !token.IsProcedure()) continue;
    int next = i;
    const TQorToken* name = NextValid(AList, next);
    if (name == nullptr || !SameText(name->Token(), AClassName)) continue;
    const TQorToken* dot = AList.Next(next);
    if (dot == nullptr || !dot->IsDot()) continue;
    if (NextValidIs(AList, next + 1, [](const TQorToken& t) { return t.IsLoadDFMValues(); }) >= 0) return i;
  }
  return -1;
}

int TQorWebPPParsePas::ForceLoadDFMValuesImpl(TQorTokenList& AList, const QString& AClassName,
                                              int AIndex) const {
  // Implemented already.
  const int existing = FindLoadDFMValuesImpl(AList, AClassName, AIndex);
  if (existing >= 0) return existing;
  // Before the initialization section, else before the unit's last end.
  int pos = -1;
  for (int i = AList.Count() - 1; i >= 0; --i) {
    const TQorToken& token = *AList.Items(i);
    if (token.IsValid() && !token.IsString() && token.IsEnd()) {
      pos = i;
      break;
    }
  }
  if (pos < 0) {
    pos = AList.Count();
  } else {
    for (int i = pos - 1; i >= 0; --i) {
      const TQorToken& token = *AList.Items(i);
      if (token.IsValid() && !token.IsString() && token.IsInitialization()) {
        pos = i;
        break;
      }
    }
  }
  // The method with an empty body.
  const int result = pos;
  int at = AList.InsertProcedureToken(pos);
  at = AList.InsertBlankToken(at);
  at = AList.InsertToken(at, AClassName);
  at = AList.InsertDotToken(at);
  at = AList.InsertLoadDFMValuesToken(at);
  at = AList.InsertSemiColonToken(at);
  at = AList.InsertLineBreakToken(at);
  at = AList.InsertBeginToken(at);
  at = AList.InsertLineBreakToken(at);
  at = AList.InsertEndToken(at);
  at = AList.InsertSemiColonToken(at);
  at = AList.InsertLineBreakToken(at);
  AList.InsertLineBreakToken(at);
  return result;
}

int TQorWebPPParsePas::FindBeginImpl(const TQorTokenList& AList, int AIndex, TQorToken*& AToken) {
  AToken = nullptr;
  // The body's begin stands at the header's routine level; nested routines
  // come before it one level deeper.
  const int level = AIndex >= 0 && AIndex < AList.Count() ? AList.Items(AIndex)->FunctionLevel() : 0;
  for (int i = std::max(AIndex, 0); i < AList.Count(); ++i) {
    TQorToken* token = AList.Items(i);
    if (token->IsValid() && !token->IsString() && token->IsBegin() && token->FunctionLevel() == level) {
      AToken = token;
      return i;
    }
  }
  return -1;
}

int TQorWebPPParsePas::FindInheritedImpl(const TQorTokenList& AList, int AIndex, const QString& AToken) {
  TQorToken* begin = nullptr;
  const int start = FindBeginImpl(AList, AIndex, begin);
  if (start < 0) return -1;
  int depth = 0;
  for (int i = start; i < AList.Count(); ++i) {
    const TQorToken& token = *AList.Items(i);
    if (!token.IsValid() || token.IsString()) continue;
    TBlock kind;
    if (OpensBlock(token, kind)) {
      ++depth;
      continue;
    }
    if (token.IsEnd()) {
      if (--depth <= 0) return -1;  // the body ends without the call
      continue;
    }
    if (!token.IsInherited()) continue;
    int next = i;
    const TQorToken* after = NextValid(AList, next);
    if (after == nullptr) return -1;
    if (after->IsSemiColon()) return i;  // inherited;
    if (!SameText(after->Token(), AToken)) continue;
    // inherited AToken; or inherited AToken(...);
    const TQorToken* following = NextValid(AList, next);
    if (following == nullptr) return -1;
    if (following->IsSemiColon()) return next;
    if (!following->IsLeftRoundBracket()) continue;
    int nesting = 1;
    while (nesting > 0 && NextValid(AList, next) != nullptr) {
      const TQorToken& inner = *AList.Items(next);
      if (inner.IsLeftRoundBracket()) ++nesting;
      if (inner.IsRightRoundBracket()) --nesting;
    }
    if (nesting > 0) return -1;
    if (NextValid(AList, next) != nullptr && AList.Items(next)->IsSemiColon()) return next;
  }
  return -1;
}

int TQorWebPPParsePas::ForceInheritedImpl(TQorTokenList& AList, int AIndex, const QString& AToken) {
  // Called already.
  const int existing = FindInheritedImpl(AList, AIndex, AToken);
  if (existing >= 0) return existing;
  // At the top of the routine's body.
  TQorToken* begin = nullptr;
  const int beginIndex = FindBeginImpl(AList, AIndex, begin);
  if (beginIndex < 0) return -1;
  const int pos = AList.FindNextValidToken(beginIndex);
  if (pos < 0) return -1;
  int at = AList.InsertIdentToken(pos);
  at = AList.InsertInheritedToken(at);
  at = AList.InsertBlankToken(at);
  at = AList.InsertToken(at, AToken);
  at = AList.InsertSemiColonToken(at);
  AList.InsertLineBreakToken(at);
  return pos;
}

void TQorWebPPParsePas::DeleteDFMLine(TQorTokenList& AList) const {
  for (int i = 0; i < AList.Count(); ++i) {
    const TQorToken& directive = *AList.Items(i);
    if (!directive.IsValid() || !directive.IsLeftCurlyBracketDollarR()) continue;
    // The form-file name lies inside this directive: up to its "}".
    int formFile = -1;
    for (int k = i + 1; k < AList.Count(); ++k) {
      const TQorToken& token = *AList.Items(k);
      if (token.IsLeftCurlyBracketDollarR() || token.IsRightCurlyBracket()) break;
      if (token.IsValid() && IsFormFile(token) && AList.Items(k - 1)->IsDot()) {
        formFile = k;
        break;
      }
    }
    if (formFile < 0) continue;
    int stop = formFile;
    TQorToken* next = NextValid(AList, stop);
    if (next != nullptr && next->IsRightCurlyBracket()) next = NextValid(AList, stop);
    if (next == nullptr) return;
    while (i < AList.Count() && AList.Items(i) != next) {
      const bool lineBreak = AList.Items(i)->IsLineBreak();
      AList.Delete(i);
      if (lineBreak) break;
    }
    return;
  }
}

bool TQorWebPPParsePasDelphi::IsFormFile(const TQorToken& AToken) const {
  return AToken.Token().toLower().endsWith(u"dfm");
}

}  // namespace qor::webpp
