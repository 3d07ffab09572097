// The tokenizer family and the Pascal analysis.
#include "preprocessor/parse_custom.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <vector>

#include "platform/format.h"

namespace qor::webpp {

const TQorWebPPParseCustom TQorWebPPParseCustom::Class{};
const TQorWebPPParseCustomPas TQorWebPPParseCustomPas::Class{};
const TQorWebPPParseInclude TQorWebPPParseInclude::Class{};

namespace {

using TTokens = std::vector<TQorTokenPtr>;

constexpr std::array<QChar, 18> RootDelimiters = {
    u';', u',', u'(', u'{', u'}', u')', u'[', u']', u' ',
    u'\'', u'*', u'$', u'.', u':', u'=', u'\t', u'\r', u'\n'};

// One shared text per ASCII character: delimiter tokens cost no allocation
// (QString shares its data until a token is changed).
const QString& CharText(char16_t AChar) {
  static const std::array<QString, 128> texts = [] {
    std::array<QString, 128> result;
    for (int i = 0; i < 128; ++i) result[static_cast<std::size_t>(i)] = QString(QChar(i));
    return result;
  }();
  return texts[AChar];
}

const QString& CrLfText() {
  static const QString text = QStringLiteral("\r\n");
  return text;
}

// Unicode white space as the tokenizer sees it: the control characters TAB
// to CR, U+0085 and the separator categories (blank and U+00A0 among them).
bool IsWhiteSpaceChar(QChar AChar) {
  const char16_t c = AChar.unicode();
  if (c >= 0x09 && c <= 0x0D) return true;
  if (c == 0x20 || c == 0x85 || c == 0xA0) return true;
  if (c < 0x80) return false;
  const auto category = AChar.category();
  return category == QChar::Separator_Space || category == QChar::Separator_Line ||
         category == QChar::Separator_Paragraph;
}

bool ConsistsOf(const QString& AText, QChar AChar) {
  if (AText.isEmpty() || AText.front() != AChar || AText.back() != AChar) return false;
  return std::all_of(AText.cbegin(), AText.cend(), [AChar](QChar c) { return c == AChar; });
}

bool SameText(const QString& ALeft, QStringView ARight) {
  return ALeft.compare(ARight, Qt::CaseInsensitive) == 0;
}

bool IsApostrophe(const TQorToken& AToken) { return AToken.Token() == u"'"; }

// The longest piece of an unfinished string that an error message quotes.
constexpr qsizetype MaxQuotedLength = 64;

QString Shortened(const QString& AText) {
  if (AText.size() <= MaxQuotedLength) return AText;
  return AText.left(MaxQuotedLength) + QStringLiteral("...");
}

// --- Passes 2 to 9 of the Pascal analysis ---------------------------------
// They work on a plain vector of the list's tokens, each pass writing the
// tokens it keeps to a new vector, so that merging stays linear however many
// tokens it removes.

void Merge(TQorToken& ATarget, const TQorToken& ASource) { ATarget.Extend(ASource.Token()); }

// 2. 'a'#13#10'b': apostrophe, character codes, apostrophe become one token.
TTokens MergeCharacterCodes(TTokens& AIn) {
  TTokens out;
  out.reserve(AIn.size());
  const std::size_t n = AIn.size();
  for (std::size_t r = 0; r < n;) {
    if (r + 2 < n && IsApostrophe(*AIn[r]) && AIn[r + 1]->Token().startsWith(u'#') && IsApostrophe(*AIn[r + 2])) {
      Merge(*AIn[r], *AIn[r + 1]);
      Merge(*AIn[r], *AIn[r + 2]);
      out.push_back(std::move(AIn[r]));
      r += 3;
      continue;
    }
    out.push_back(std::move(AIn[r++]));
  }
  return out;
}

// 3. and 4.: "(" + "*" and "*" + ")"; after a merge the next token is not
// looked at.
template <class TFirst, class TSecond>
TTokens MergePairs(TTokens& AIn, TFirst AIsFirst, TSecond AIsSecond) {
  TTokens out;
  out.reserve(AIn.size());
  const std::size_t n = AIn.size();
  for (std::size_t r = 0; r < n;) {
    if (r + 1 < n && AIsFirst(*AIn[r]) && AIsSecond(*AIn[r + 1])) {
      Merge(*AIn[r], *AIn[r + 1]);
      out.push_back(std::move(AIn[r]));
      r += 2;
      if (r < n) out.push_back(std::move(AIn[r++]));
      continue;
    }
    out.push_back(std::move(AIn[r++]));
  }
  return out;
}

// 5. to 7.: "{" "$" [R], "{$" "REGION", "{$" "ENDREGION" "}".
TTokens MergeDirectiveOpenings(TTokens& AIn) {
  TTokens out;
  out.reserve(AIn.size());
  const std::size_t n = AIn.size();
  for (std::size_t r = 0; r < n;) {
    TQorToken& token = *AIn[r];
    if (r + 1 < n && token.Token() == u"{" && AIn[r + 1]->Token() == u"$") {
      const std::size_t start = r;
      Merge(token, *AIn[r + 1]);
      r += 2;
      if (r < n && (AIn[r]->Token() == u"R" || AIn[r]->Token() == u"r")) Merge(token, *AIn[r++]);
      out.push_back(std::move(AIn[start]));
      continue;
    }
    out.push_back(std::move(AIn[r++]));
  }
  // REGION and ENDREGION.
  TTokens result;
  result.reserve(out.size());
  const std::size_t m = out.size();
  for (std::size_t r = 0; r < m;) {
    TQorToken& token = *out[r];
    if (token.Token().startsWith(u"{$") && r + 1 < m && SameText(out[r + 1]->Token(), u"REGION")) {
      Merge(token, *out[r + 1]);
      result.push_back(std::move(out[r]));
      r += 2;
      continue;
    }
    if (token.Token().startsWith(u"{$") && r + 2 < m && SameText(out[r + 1]->Token(), u"ENDREGION") &&
        out[r + 2]->Token() == u"}") {
      Merge(token, *out[r + 1]);
      Merge(token, *out[r + 2]);
      result.push_back(std::move(out[r]));
      r += 3;
      continue;
    }
    result.push_back(std::move(out[r++]));
  }
  return result;
}

// 8. Strings and comments, in text order.
TTokens ScanStringsAndComments(TTokens& AIn) {
  TTokens out;
  out.reserve(AIn.size());
  const std::size_t n = AIn.size();
  std::size_t r = 0;
  // Flags the tokens after an opening comment token up to and including the
  // first one that closes it.
  auto comment = [&](auto AIsClosing) {
    out.push_back(std::move(AIn[r++]));
    while (r < n) {
      TQorToken& token = *AIn[r];
      token.SetIsComment(true);
      out.push_back(std::move(AIn[r++]));
      if (AIsClosing(token)) break;
    }
  };
  while (r < n) {
    TQorToken& token = *AIn[r];
    if (IsApostrophe(token)) {
      token.SetIsStringBegin(true);
      out.push_back(std::move(AIn[r++]));
      TQorToken* content = nullptr;
      if (r < n && !IsApostrophe(*AIn[r])) {
        content = AIn[r].get();
        content->SetIsString(true);
        out.push_back(std::move(AIn[r++]));
        while (r < n && !IsApostrophe(*AIn[r])) Merge(*content, *AIn[r++]);
      }
      if (r >= n) {
        AIn = std::move(out);  // the caller gets its tokens back
        throw EQorWebPPParseCustomPas(platform::Utf8(platform::FormatText(
            QStringLiteral("Detected a not finished string in [%s]!"),
            {content ? Shortened(content->Token()) : QString()})));
      }
      AIn[r]->SetIsStringEnd(true);
      out.push_back(std::move(AIn[r++]));
    } else if (token.Token().startsWith(u"(*")) {
      comment([](const TQorToken& t) { return t.Token().startsWith(u"*)"); });
    } else if (token.Token() == u"{") {
      comment([](const TQorToken& t) { return t.Token() == u"}"; });
    } else if (token.Token().startsWith(u"//")) {
      comment([](const TQorToken& t) { return t.IsLineBreak(); });
    } else {
      out.push_back(std::move(AIn[r++]));
    }
  }
  return out;
}

enum class TDirectiveKind { None, IfDef, IfNDef, EndIf, IfEnd, Else, Define, Undef, Include, If };

TDirectiveKind DirectiveKind(const QString& AKeyword) {
  struct Entry {
    QStringView Word;
    TDirectiveKind Kind;
  };
  static constexpr Entry entries[] = {
      {u"ifdef", TDirectiveKind::IfDef},   {u"ifndef", TDirectiveKind::IfNDef},
      {u"endif", TDirectiveKind::EndIf},   {u"ifend", TDirectiveKind::IfEnd},
      {u"else", TDirectiveKind::Else},     {u"define", TDirectiveKind::Define},
      {u"undef", TDirectiveKind::Undef},   {u"include", TDirectiveKind::Include},
      {u"i", TDirectiveKind::Include},     {u"if", TDirectiveKind::If},
      {u"ifopt", TDirectiveKind::If},
  };
  if (AKeyword.size() > 7) return TDirectiveKind::None;
  for (const Entry& entry : entries) {
    if (SameText(AKeyword, entry.Word)) return entry.Kind;
  }
  return TDirectiveKind::None;
}

void SetDirectiveFlag(TQorToken& AToken, TDirectiveKind AKind) {
  switch (AKind) {
    case TDirectiveKind::IfDef: AToken.SetIsIfDef(true); break;
    case TDirectiveKind::IfNDef: AToken.SetIsIfNDef(true); break;
    case TDirectiveKind::EndIf: AToken.SetIsEndIf(true); break;
    case TDirectiveKind::IfEnd: AToken.SetIsIfEnd(true); break;
    case TDirectiveKind::Else: AToken.SetIsElseDefine(true); break;
    case TDirectiveKind::Define: AToken.SetIsDefine(true); break;
    case TDirectiveKind::Undef: AToken.SetIsUndef(true); break;
    case TDirectiveKind::Include: AToken.SetIsInclude(true); break;
    case TDirectiveKind::If:
    case TDirectiveKind::None: break;
  }
}

// 9. Directive merging. A keyword counts only directly after its own "{$"
// (so code after a directive, such as `else` after {$ENDIF}, stays code).
// {$IF} and {$IFOPT} stay as they are, and so do the {$ELSE} and {$ENDIF}
// that belong to them, so that they cannot close an enclosing {$IFDEF}.
TTokens MergeDirectives(TTokens& AIn) {
  TTokens out;
  out.reserve(AIn.size());
  const std::size_t n = AIn.size();
  std::vector<bool> openIsIf;  // open conditionals: true for {$IF}/{$IFOPT}
  // The first "}" at or after each position, found in one backward walk.
  std::vector<std::size_t> nextClose(n + 1, n);
  for (std::size_t k = n; k-- > 0;) nextClose[k] = AIn[k]->Token() == u"}" ? k : nextClose[k + 1];
  for (std::size_t r = 0; r < n;) {
    TQorToken& opening = *AIn[r];
    if (r + 1 >= n || opening.Token() != u"{$" || opening.IsCommentFlag()) {
      out.push_back(std::move(AIn[r++]));
      continue;
    }
    const TQorToken& keyword = *AIn[r + 1];
    TDirectiveKind kind = keyword.IsCommentFlag() || keyword.IsStringFlag() || keyword.IsStringBegin()
                              ? TDirectiveKind::None
                              : DirectiveKind(keyword.Token());
    const bool underIf = !openIsIf.empty() && openIsIf.back();
    if (kind == TDirectiveKind::If) {
      openIsIf.push_back(true);
      kind = TDirectiveKind::None;
    } else if (underIf && (kind == TDirectiveKind::Else || kind == TDirectiveKind::EndIf)) {
      if (kind == TDirectiveKind::EndIf) openIsIf.pop_back();
      kind = TDirectiveKind::None;
    }
    const std::size_t close = nextClose[std::min(r + 2, n)];
    if (kind == TDirectiveKind::None || close >= n) {
      out.push_back(std::move(AIn[r++]));
      continue;
    }
    switch (kind) {
      case TDirectiveKind::IfDef:
      case TDirectiveKind::IfNDef: openIsIf.push_back(false); break;
      case TDirectiveKind::EndIf:
        if (!openIsIf.empty()) openIsIf.pop_back();
        break;
      case TDirectiveKind::IfEnd:
        if (underIf) openIsIf.pop_back();
        break;
      default: break;
    }
    for (std::size_t k = r + 1; k <= close; ++k) Merge(opening, *AIn[k]);
    SetDirectiveFlag(opening, kind);
    out.push_back(std::move(AIn[r]));
    r = close + 1;
  }
  return out;
}

// A directive token formed by the merging (its text begins with "{$").
bool IsDirective(const TQorToken& AToken) {
  return !AToken.IsCommentFlag() && AToken.Token().startsWith(u"{$");
}

// The file an include directive names: its argument without quotes, with
// this platform's path delimiters.
QString IncludeName(const TQorToken& AToken) {
  QString name = AToken.Define();
  if (name.size() >= 2 && name.front() == u'\'' && name.back() == u'\'') name = name.mid(1, name.size() - 2);
  return TQorWebPPParseCustomPas::FixPathDelim(name);
}

// The include files being expanded on this thread, outermost first.
thread_local QStringList IncludeChain;

class TIncludeGuard {
 public:
  explicit TIncludeGuard(const QString& AName) {
    const QString folded = FoldCase(AName);
    for (const QString& open : IncludeChain) {
      if (FoldCase(open) == folded) {
        throw EQorWebPPParseCustomPas(platform::Utf8(
            platform::FormatText(QStringLiteral("The include file [%s] includes itself!"), {AName})));
      }
    }
    if (IncludeChain.size() >= QorMaxIncludeDepth) {
      throw EQorWebPPParseCustomPas(platform::Utf8(platform::FormatText(
          QStringLiteral("Include files are nested more than %s deep at [%s]!"),
          {QString::number(QorMaxIncludeDepth), AName})));
    }
    IncludeChain.append(AName);
  }
  ~TIncludeGuard() { IncludeChain.removeLast(); }
  TIncludeGuard(const TIncludeGuard&) = delete;
  TIncludeGuard& operator=(const TIncludeGuard&) = delete;
};

// The define list of one evaluation: names compared ignoring case, a DEFINE
// appends even a present name, an UNDEF removes the first match only.
class TDefines {
 public:
  explicit TDefines(const QStringList& ANames) {
    FNames.reserve(ANames.size());
    for (const QString& name : ANames) FNames.push_back(FoldCase(name));
  }
  bool Has(const QString& AFolded) const { return std::find(FNames.begin(), FNames.end(), AFolded) != FNames.end(); }
  void Define(const QString& AName) { FNames.push_back(FoldCase(AName)); }
  void Undef(const QString& AName) {
    const auto it = std::find(FNames.begin(), FNames.end(), FoldCase(AName));
    if (it != FNames.end()) FNames.erase(it);
  }

 private:
  std::vector<QString> FNames;
};

}  // namespace

// --- TQorWebPPParseCustom ---------------------------------------------------

std::unique_ptr<TQorTokenList> TQorWebPPParseCustom::Parse(const QString& AData, const TextEncoding* AEncoding,
                                                           const QStringList& ADefines,
                                                           const TQorGetIncludeContent& AGetIncludeContent) const {
  auto list = std::make_unique<TQorTokenList>(AData, AEncoding);
  SplitText(*list, AData);
  Process(*list, ADefines, AGetIncludeContent);
  return list;
}

QString TQorWebPPParseCustom::GetData(const QString& AFileName, const TextEncoding*& AEncoding,
                                      const TQorGetEditorContent& AGetEditorContent) const {
  std::optional<QByteArray> content;
  if (AGetEditorContent) content = AGetEditorContent(AFileName);
  if (!content) {
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly)) {
      throw EQorWebPPParseCustom(platform::Utf8(platform::FormatText(
          QStringLiteral("Cannot open file \"%s\". %s"), {AFileName, file.errorString()})));
    }
    content = file.readAll();
  }
  return GetData(*content, AEncoding);
}

QString TQorWebPPParseCustom::GetData(const QByteArray& AStream, const TextEncoding*& AEncoding) const {
  const int preamble = DetectEncoding(AStream, AEncoding);
  return AEncoding->Decode(QByteArrayView(AStream).sliced(preamble));
}

void TQorWebPPParseCustom::Analyze(TQorTokenList&, const QStringList&, const TQorGetIncludeContent&) const {}

void TQorWebPPParseCustom::Process(TQorTokenList& AList, const QStringList& ADefines,
                                   const TQorGetIncludeContent& AGetIncludeContent) const {
  Analyze(AList, ADefines, AGetIncludeContent);
}

TQorToken* TQorWebPPParseCustom::AddToken(TQorTokenList& AList, const QString& AToken, int ACol, int ARow,
                                          bool) const {
  if (!AToken.isEmpty() && AList.Count() > 0 && IsWhiteSpaceChar(AToken.front()) &&
      ConsistsOf(AToken, AToken.front())) {
    TQorToken* last = AList.Last();
    if (ConsistsOf(last->Token(), AToken.front())) {
      last->Extend(AToken);
      last->SetLengthOrig(last->LengthOrig() + static_cast<int>(AToken.size()));
      return last;
    }
  }
  TQorToken* token = AList.AddToken(AToken);
  token->SetColOrig(ACol);
  token->SetRowOrig(ARow);
  token->SetLengthOrig(static_cast<int>(AToken.size()));
  return token;
}

std::span<const QChar> TQorWebPPParseCustom::GetDelimiters() const { return RootDelimiters; }

void TQorWebPPParseCustom::SplitText(TQorTokenList& AList, const QString& AData) const {
  const int lastId = AList.LastId();  // ids go on from where the list stands
  AList.Clear();
  AList.SetLastId(lastId);
  // A table for the ASCII delimiters, a short list for any others.
  std::array<bool, 128> asciiDelimiter{};
  std::vector<char16_t> otherDelimiters;
  for (QChar c : GetDelimiters()) {
    if (c.unicode() < 128) {
      asciiDelimiter[c.unicode()] = true;
    } else {
      otherDelimiters.push_back(c.unicode());
    }
  }
  auto isDelimiter = [&](char16_t c) {
    if (c < 128) return asciiDelimiter[c];
    return std::find(otherDelimiters.begin(), otherDelimiters.end(), c) != otherDelimiters.end();
  };

  const QChar* data = AData.constData();
  const qsizetype n = AData.size();
  int row = 1;
  int col = 1;
  int runCol = 1;
  qsizetype runStart = 0;
  bool inQuote = false;
  bool inCurly = false;
  auto flushRun = [&](qsizetype AEnd) {
    if (AEnd > runStart) AddToken(AList, AData.mid(runStart, AEnd - runStart), runCol, row, inCurly);
  };
  auto charText = [](char16_t c) { return c < 128 ? CharText(c) : QString(QChar(c)); };

  for (qsizetype i = 0; i < n;) {
    const char16_t c = data[i].unicode();
    // 1. Quote and brace states.
    if (c == u'\'') {
      inQuote = !inQuote;
    } else if (!inQuote) {
      if (c == u'{') {
        inCurly = true;
      } else if (c == u'}') {
        inCurly = false;
      }
    }
    // 2. Line breaks: CR LF or LF.
    if (c == u'\n' || (c == u'\r' && i + 1 < n && data[i + 1] == u'\n')) {
      flushRun(i);
      AddToken(AList, c == u'\n' ? CharText(u'\n') : CrLfText(), col, row, inCurly);
      i += c == u'\n' ? 1 : 2;
      ++row;
      col = 1;
      runStart = i;
      continue;
    }
    // 3. Delimiters.
    if (isDelimiter(c)) {
      flushRun(i);
      AddToken(AList, charText(c), col, row, inCurly);
      ++i;
      ++col;
      runStart = i;
      continue;
    }
    // 4. Part of a run.
    if (runStart == i) runCol = col;
    ++col;
    ++i;
    if (i == n) flushRun(i);
  }
}

// --- TQorWebPPParseCustomPas ------------------------------------------------

void TQorWebPPParseCustomPas::Analyze(TQorTokenList& AList, const QStringList& ADefines,
                                      const TQorGetIncludeContent& AGetIncludeContent) const {
  // 1. The inherited analysis.
  TQorWebPPParseCustom::Analyze(AList, ADefines, AGetIncludeContent);

  // 2. to 9. on the tokens taken out of the list (see the passes above).
  TTokens tokens;
  tokens.reserve(static_cast<std::size_t>(AList.Count()));
  for (int i = 0; i < AList.Count(); ++i) tokens.push_back(AList.ItemPtr(i));
  const int lastId = AList.LastId();
  AList.Clear();
  auto restore = [&] {
    for (auto& token : tokens) {
      if (token) AList.Add(std::move(token));
    }
    AList.SetLastId(lastId);
  };
  try {
    tokens = MergeCharacterCodes(tokens);
    tokens = MergePairs(
        tokens, [](const TQorToken& t) { return t.Token() == u"("; },
        [](const TQorToken& t) { return t.Token().startsWith(u'*'); });
    tokens = MergePairs(
        tokens, [](const TQorToken& t) { return t.Token().startsWith(u'*'); },
        [](const TQorToken& t) { return t.Token() == u")"; });
    tokens = MergeDirectiveOpenings(tokens);
    tokens = ScanStringsAndComments(tokens);
    tokens = MergeDirectives(tokens);
  } catch (...) {
    // Leave the caller a whole list (the failed pass moved tokens around).
    restore();
    throw;
  }
  restore();

  // 10. and 11.
  ExpandIncludes(AList, AGetIncludeContent);
  EvaluateConditions(AList, ADefines);
}

QString TQorWebPPParseCustomPas::FixPathDelim(const QString& AValue) {
  QString head = AValue.left(2);
  head.replace(u'\\', u'/');
  QString rest = AValue.mid(2);
  rest.replace(QStringLiteral("\\\\"), QStringLiteral("/"));
  rest.replace(QStringLiteral("//"), QStringLiteral("/"));
  rest.replace(u'\\', u'/');
  return head + rest;
}

std::unique_ptr<TQorUsedFileList> TQorWebPPParseCustomPas::ParseUsesClause(
    const QString& AFileName, const QStringList& ADefines, const TQorGetEditorContent& AGetEditorContent,
    const TQorGetIncludeContent& AGetIncludeContent) const {
  const TextEncoding* encoding = TextEncoding::ANSI();
  const QString data = GetData(AFileName, encoding, AGetEditorContent);
  const auto list = Parse(data, encoding, ADefines, AGetIncludeContent);
  return ParseUsesClause(*list);
}

std::unique_ptr<TQorUsedFileList> TQorWebPPParseCustomPas::ParseUsesClause(const TQorTokenList& AList) {
  auto result = std::make_unique<TQorUsedFileList>();
  bool inUses = false;
  bool afterIn = false;
  bool inImplementation = false;
  TQorUsedFile* current = nullptr;
  const int n = AList.Count();
  for (int i = 0; i < n; ++i) {
    const TQorToken& token = *AList.Items(i);
    // 1. and 2.
    if (token.IsWhiteSpace() || token.IsUndefined()) continue;
    if (!inUses && (token.IsComment() || token.IsString())) continue;
    // 3. and 4.
    if (token.IsImplementation()) {
      inImplementation = true;
      continue;
    }
    if (token.IsUses()) {
      inUses = true;
      afterIn = false;  // a form brace belongs to the clause it stands in
      current = result->Add();
      current->Impl = inImplementation;
      continue;
    }
    if (!inUses) continue;
    if (!token.IsComment()) {
      // 5. The parts of an entry.
      if (token.Token().startsWith(u"{$")) {
        // A directive is no part of a name; an unmerged one ({$IF ...})
        // reaches up to its closing bracket.
        if (!token.Token().endsWith(u'}')) {
          while (i + 1 < n && AList.Items(i + 1)->Token() != u"}") ++i;
          ++i;
        }
        continue;
      }
      if (token.IsComma()) {
        afterIn = false;
        current = result->Add();
        current->Impl = inImplementation;
      } else if (token.IsSemiColon()) {
        current = nullptr;
        inUses = false;
      } else if (current == nullptr) {
        continue;
      } else if (token.IsIn()) {
        current->HasIn = true;
        afterIn = true;
      } else if (token.IsStringFlag() && !token.IsStringBegin() && !token.IsStringEnd()) {
        current->FullFileName = FixPathDelim(token.Token());
        current->FullFileNameToken = token.Id();
      } else if (!token.IsString()) {
        current->FileName = token.Token();
        current->FileNameToken = token.Id();
      }
      continue;
    }
    // 6. Braces after the path: the form name, or further files ({*.html}).
    if (!afterIn || current == nullptr) continue;
    if (token.IsLeftCurlyBracket() && i + 4 < n && AList.Items(i + 1)->Token().startsWith(u'*') &&
        AList.Items(i + 2)->IsDot() && !AList.Items(i + 3)->Token().isEmpty() &&
        AList.Items(i + 4)->IsRightCurlyBracket()) {
      current->AdditionalUnits.append(current->FileName + u'.' + AList.Items(i + 3)->Token());
      i += 4;
      continue;
    }
    if (token.IsLeftCurlyBracket() || token.IsRightCurlyBracket()) continue;
    if (current->DFMToken == 0) {
      current->DFMName = token.Token();
      current->DFMToken = token.Id();
    } else {
      current->DFMClassToken = token.Id();
    }
  }
  return result;
}

void TQorWebPPParseCustomPas::ExpandIncludes(TQorTokenList& AList, const TQorGetIncludeContent& AGetIncludeContent) {
  if (!AGetIncludeContent) return;
  for (int i = 0; i < AList.Count(); ++i) {
    const TQorToken& token = *AList.Items(i);
    if (!token.IsIncludeFlag() || !IsDirective(token)) continue;
    const QString name = IncludeName(token);
    const std::optional<QByteArray> content = AGetIncludeContent(name);
    if (!content) continue;
    TIncludeGuard guard(name);
    const TextEncoding* encoding = nullptr;
    const QString text = TQorWebPPParseInclude::Class.GetData(*content, encoding);
    // The include's tokens are numbered on from this list's last id, so that
    // ids stay unique in the list they end up in.
    TQorTokenList numbered(text, encoding);
    numbered.SetLastId(AList.LastId());
    TQorWebPPParseInclude::Class.SplitText(numbered, text);
    TQorWebPPParseInclude::Class.Process(numbered, {}, AGetIncludeContent);
    AList.Delete(i);
    AList.InsertList(numbered, i);
    AList.SetLastId(std::max(AList.LastId(), numbered.LastId()));
    i += numbered.Count() - 1;
  }
}

void TQorWebPPParseCustomPas::EvaluateConditions(TQorTokenList& AList, const QStringList& ADefines) {
  const int n = AList.Count();
  // Match the blocks first: opening directive -> its ENDIF and last ELSE.
  std::vector<int> endOf(static_cast<std::size_t>(n), -1);
  std::vector<int> elseOf(static_cast<std::size_t>(n), -1);
  std::vector<int> open;
  for (int i = 0; i < n; ++i) {
    const TQorToken& token = *AList.Items(i);
    if (!IsDirective(token)) continue;
    if (token.IsIfDefFlag() || token.IsIfNDefFlag()) {
      open.push_back(i);
    } else if (token.IsElseDefineFlag() && !open.empty()) {
      elseOf[static_cast<std::size_t>(open.back())] = i;
    } else if (token.IsEndIfFlag() && !open.empty()) {
      endOf[static_cast<std::size_t>(open.back())] = i;
      open.pop_back();
    }
  }
  // From a block without ENDIF on, nothing is evaluated.
  const int stop = open.empty() ? n : open.front();

  struct TFrame {
    int End;
    int Else;
    bool ParentUndefined;
    bool Condition;  // the first part is active
    bool UndefinedAt(int AIndex) const {
      const bool first = Else < 0 || AIndex <= Else;
      return ParentUndefined || (first ? !Condition : Condition);
    }
  };
  std::vector<TFrame> frames;
  TDefines defines(ADefines);
  const QString nopp = FoldCase(QStringLiteral("nopp"));
  for (int i = 0; i < n; ++i) {
    TQorToken& token = *AList.Items(i);
    token.SetIsNoPPDefined(!token.IsComment() && defines.Has(nopp));
    if (i >= stop) continue;
    const bool directive = IsDirective(token);
    if (directive && (token.IsIfDefFlag() || token.IsIfNDefFlag())) {
      const bool defined = defines.Has(FoldCase(token.Define()));
      const bool parent = !frames.empty() && frames.back().UndefinedAt(i);
      frames.push_back({endOf[static_cast<std::size_t>(i)], elseOf[static_cast<std::size_t>(i)], parent,
                        token.IsIfDefFlag() ? defined : !defined});
    }
    const bool undefined = !frames.empty() && frames.back().UndefinedAt(i);
    if (!frames.empty()) token.SetIsUndefined(undefined);
    if (directive && !undefined) {
      if (token.IsDefineFlag()) {
        defines.Define(token.Define());
      } else if (token.IsUndefFlag()) {
        defines.Undef(token.Define());
      }
    }
    if (!frames.empty() && frames.back().End == i) frames.pop_back();
  }
}

}  // namespace qor::webpp
