// The tokenizer family and the Pascal analysis.
#include "preprocessor/parse_custom.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "platform/format.h"
#include "preprocessor/scan_text.h"

namespace qor::webpp {

const TQorWebPPParseCustom TQorWebPPParseCustom::Class{};
const TQorWebPPParseCustomPas TQorWebPPParseCustomPas::Class{};
const TQorWebPPParseInclude TQorWebPPParseInclude::Class{};

namespace {

constexpr std::array<QChar, 18> RootDelimiters = {
    u';', u',', u'(', u'{', u'}', u')', u'[', u']', u' ',
    u'\'', u'*', u'$', u'.', u':', u'=', u'\t', u'\r', u'\n'};

bool ConsistsOf(const QString& AText, QChar AChar) {
  if (AText.isEmpty() || AText.front() != AChar || AText.back() != AChar) return false;
  return std::all_of(AText.cbegin(), AText.cend(), [AChar](QChar c) { return c == AChar; });
}

// The longest piece of an unfinished string that an error message quotes.
constexpr qsizetype MaxQuotedLength = 64;

QString Shortened(QStringView AText) {
  if (AText.size() <= MaxQuotedLength) return AText.toString();
  return AText.left(MaxQuotedLength).toString() + QStringLiteral("...");
}

enum class TDirectiveKind { None, IfDef, IfNDef, EndIf, IfEnd, Else, Define, Undef, Include, If };

TDirectiveKind DirectiveKind(QStringView AKeyword) {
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
    if (AKeyword.compare(entry.Word, Qt::CaseInsensitive) == 0) return entry.Kind;
  }
  return TDirectiveKind::None;
}

// --- Splitting ----------------------------------------------------------------

// The text of a piece of AData; one- and two-character delimiter texts are
// shared.
QString PieceText(const QString& AData, qsizetype AStart, qsizetype ALength) {
  if (ALength == 1 && AData[AStart].unicode() < 128) return CharText(AData[AStart].unicode());
  if (ALength == 2 && AData[AStart] == u'\r' && AData[AStart + 1] == u'\n') return CrLfText();
  return AData.mid(AStart, ALength);
}

// --- The Pascal analysis up to directive merging ------------------------------
// The Pascal classes run these passes while splitting, on compact pieces of
// the text, and make tokens only of what is left: merging joins neighbours,
// so every token is still one stretch of the text. Include expansion and the
// conditional evaluation follow on the tokens (Analyze).

enum TKind : std::uint8_t {
  kOther, kApostrophe, kHash, kLParen, kStar, kRParen, kLBrace, kDollar, kLetterR, kRBrace,
  kLineBreak, kSlashComment, kParenStar, kStarParen, kDirectiveOpen, kDirective, kRegion, kEndRegion
};

enum TFlag : std::uint16_t {
  fComment = 1 << 0, fString = 1 << 1, fStringBegin = 1 << 2, fStringEnd = 1 << 3,
  fIfDef = 1 << 4, fIfNDef = 1 << 5, fEndIf = 1 << 6, fIfEnd = 1 << 7, fElse = 1 << 8,
  fDefine = 1 << 9, fUndef = 1 << 10, fInclude = 1 << 11
};

std::uint16_t DirectiveFlag(TDirectiveKind AKind) {
  switch (AKind) {
    case TDirectiveKind::IfDef: return fIfDef;
    case TDirectiveKind::IfNDef: return fIfNDef;
    case TDirectiveKind::EndIf: return fEndIf;
    case TDirectiveKind::IfEnd: return fIfEnd;
    case TDirectiveKind::Else: return fElse;
    case TDirectiveKind::Define: return fDefine;
    case TDirectiveKind::Undef: return fUndef;
    case TDirectiveKind::Include: return fInclude;
    default: return 0;
  }
}

// Sixteen bytes: a unit has hundreds of thousands of pieces, and writing
// them out costs more than finding them. The row and column follow from
// the start and are worked out when tokens are made.
struct TPiece {
  std::uint32_t Start;
  std::uint32_t Length;
  std::uint32_t LengthOrig;
  TKind Kind;
  std::uint16_t Flags;
};

TKind Classify(QStringView AText) {
  if (AText.isEmpty()) return kOther;
  const char16_t c = AText[0].unicode();
  const qsizetype n = AText.size();
  switch (c) {
    case u'\'': return n == 1 ? kApostrophe : kOther;
    case u'#': return kHash;
    case u'(': return n == 1 ? kLParen : AText[1] == u'*' ? kParenStar : kOther;
    case u'*': return n > 1 && AText[1] == u')' ? kStarParen : kStar;
    case u')': return n == 1 ? kRParen : kOther;
    case u'{': return n == 1 ? kLBrace : AText[1] != u'$' ? kOther : n == 2 ? kDirectiveOpen : kDirective;
    case u'$': return n == 1 ? kDollar : kOther;
    case u'R':
    case u'r':
      if (n == 1) return kLetterR;
      return n == 6 && AText.compare(u"REGION", Qt::CaseInsensitive) == 0 ? kRegion : kOther;
    case u'}': return n == 1 ? kRBrace : kOther;
    case u'\n': return kLineBreak;
    case u'\r': return n > 1 && AText[1] == u'\n' ? kLineBreak : kOther;
    case u'/': return n > 1 && AText[1] == u'/' ? kSlashComment : kOther;
    case u'E':
    case u'e': return n == 9 && AText.compare(u"ENDREGION", Qt::CaseInsensitive) == 0 ? kEndRegion : kOther;
    default: return kOther;
  }
}

class TPascalPieces {
 public:
  TPascalPieces(const QString& AData, std::span<const QChar> ADelimiters) : FData(AData) {
    if (AData.size() >= static_cast<qsizetype>(UINT32_MAX)) {
      throw EQorWebPPParseCustom(platform::Utf8(platform::FormatText(
          QStringLiteral("The text is too long to parse (%s characters)!"), {QString::number(AData.size())})));
    }
    FPieces.reserve(static_cast<std::size_t>(AData.size() / 4 + 16));
    ScanText(AData, ADelimiters,
             [this](qsizetype AStart, qsizetype ALength, int, int, bool) { Add(AStart, ALength); });
  }

  void Analyze() {
    MergeNeighbours();
    ScanStringsAndComments();
    // Without "{$" there is no directive to merge.
    if (Seen(kLBrace) && Seen(kDollar)) MergeDirectives();
  }

  // The tokens of the pieces, appended to AList; ADirectives gets the
  // indices of those with a directive flag.
  void MakeTokens(TQorTokenList& AList, std::vector<int>& ADirectives) const {
    // Words of the code repeat (keywords, names): their tokens share one
    // text until one of them is changed. Numbers stay out: they rarely
    // repeat (constant tables hold thousands of distinct ones), so the
    // table would grow with them and share nothing.
    TQorWordTable words;
    AList.Reserve(AList.Count() + static_cast<int>(FPieces.size()));
    // Row and column as the splitting counts them: a line ends with its line
    // feed (a carriage return alone is an ordinary character).
    const QChar* data = FData.constData();
    std::uint32_t at = 0;
    int row = 1;
    qsizetype lastFeed = -1;
    for (const TPiece& piece : FPieces) {
      for (; at < piece.Start; ++at) {
        if (data[at] == u'\n') {
          ++row;
          lastFeed = at;
        }
      }
      // Shared texts are handed on by reference: one reference count step
      // per token.
      const char16_t first = FData[piece.Start].unicode();
      TQorToken& token = *(piece.Length == 1 && first < 128 ? AList.AddToken(CharText(first))
                           : first == u'\r' && piece.Kind == kLineBreak && piece.Length == 2 ? AList.AddToken(CrLfText())
                           : first == u' ' && piece.Length <= MaxSharedBlanks && IsBlankRun(piece)
                               ? AList.AddToken(BlanksText(piece.Length))
                           : piece.Length <= 32 && !IsDigit(first) ? AList.AddToken(words.Get(Text(piece)))
                                                                   : AList.AddToken(FData.mid(piece.Start, piece.Length)));
      token.SetColOrig(static_cast<int>(piece.Start - lastFeed));
      token.SetRowOrig(row);
      token.SetLengthOrig(static_cast<int>(piece.LengthOrig));
      const std::uint16_t f = piece.Flags;
      if (f == 0) continue;
      if (f & (fIfDef | fIfNDef | fEndIf | fIfEnd | fElse | fDefine | fUndef | fInclude))
        ADirectives.push_back(AList.Count() - 1);
      if (f & fComment) token.SetIsComment(true);
      if (f & fString) token.SetIsString(true);
      if (f & fStringBegin) token.SetIsStringBegin(true);
      if (f & fStringEnd) token.SetIsStringEnd(true);
      if (f & fIfDef) token.SetIsIfDef(true);
      if (f & fIfNDef) token.SetIsIfNDef(true);
      if (f & fEndIf) token.SetIsEndIf(true);
      if (f & fIfEnd) token.SetIsIfEnd(true);
      if (f & fElse) token.SetIsElseDefine(true);
      if (f & fDefine) token.SetIsDefine(true);
      if (f & fUndef) token.SetIsUndef(true);
      if (f & fInclude) token.SetIsInclude(true);
    }
  }

 private:
  static bool IsDigit(char16_t AChar) { return AChar >= u'0' && AChar <= u'9'; }
  QStringView Text(const TPiece& APiece) const { return QStringView(FData).mid(APiece.Start, APiece.Length); }
  bool IsBlankRun(const TPiece& APiece) const {
    const QStringView text = Text(APiece);
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c == u' '; });
  }

  // A piece as the root's AddToken takes it: a repeated white-space
  // character joins a last piece made of the same character.
  void Add(qsizetype AStart, qsizetype ALength) {
    const QChar first = FData[AStart];
    const QStringView text = QStringView(FData).mid(AStart, ALength);
    const bool uniform = IsWhiteSpaceChar(first) && std::all_of(text.begin(), text.end(), [first](QChar c) {
                           return c == first;
                         });
    if (uniform && !FPieces.empty() && FLastUniform == first) {
      TPiece& last = FPieces.back();
      last.Length += static_cast<std::uint32_t>(ALength);
      last.LengthOrig += static_cast<std::uint32_t>(ALength);
      return;
    }
    FLastUniform = uniform ? first : QChar();
    TPiece piece{static_cast<std::uint32_t>(AStart), static_cast<std::uint32_t>(ALength),
                 static_cast<std::uint32_t>(ALength), kOther, 0};
    piece.Kind = Classify(Text(piece));
    FSeen |= 1u << piece.Kind;
    FPieces.push_back(piece);
  }

  // Moves the piece at ARead to AKept (the passes compact in place).
  void Keep(std::size_t& AKept, std::size_t& ARead) {
    if (AKept != ARead) FPieces[AKept] = FPieces[ARead];
    ++AKept;
    ++ARead;
  }

  bool Seen(TKind AKind) const { return (FSeen >> AKind) & 1u; }

  // Joins AFirst and the pieces up to ALast: the text stays one stretch of
  // the data, AFirst keeps its position and source length.
  void Join(TPiece& AFirst, const TPiece& ALast) {
    AFirst.Length = ALast.Start + ALast.Length - AFirst.Start;
    AFirst.Kind = Classify(Text(AFirst));
  }

  // The joining passes in one walk: each joins a few neighbours, and no two
  // of them compete for a piece except the comment opening and closing over
  // an asterisk, which the opening takes first as its pass comes first. So
  // the walk tries them in pass order at each piece:
  // - apostrophe, character codes, apostrophe ('a'#13#10'b');
  // - "(" + "*", then "*" + ")" (after such a merge the next piece is not
  //   looked at by the same pass);
  // - "{" + "$" [+ "R"], then + "REGION" or + "ENDREGION" + "}".
  void MergeNeighbours() {
    std::size_t kept = 0;
    const std::size_t n = FPieces.size();
    bool afterOpening = false;  // the piece follows a merge of "(" + "*"
    bool afterClosing = false;  // ... of "*" + ")"
    for (std::size_t r = 0; r < n;) {
      const TKind kind = FPieces[r].Kind;
      const bool mayOpen = !afterOpening;
      const bool mayClose = !afterClosing;
      afterOpening = afterClosing = false;
      std::size_t last = r;  // the last piece joined to the one at r
      if (kind == kApostrophe && r + 2 < n && FPieces[r + 1].Kind == kHash && FPieces[r + 2].Kind == kApostrophe) {
        last = r + 2;
      } else if (kind == kLParen && mayOpen && r + 1 < n && FPieces[r + 1].Kind == kStar) {
        last = r + 1;
        afterOpening = true;
      } else if (kind == kStar && mayClose && r + 1 < n && FPieces[r + 1].Kind == kRParen) {
        last = r + 1;
        afterClosing = true;
      } else if (kind == kLBrace && r + 1 < n && FPieces[r + 1].Kind == kDollar) {
        last = r + 1;
        if (last + 1 < n && FPieces[last + 1].Kind == kLetterR) ++last;
        if (last + 1 < n && FPieces[last + 1].Kind == kRegion) {
          ++last;
        } else if (last + 2 < n && FPieces[last + 1].Kind == kEndRegion && FPieces[last + 2].Kind == kRBrace) {
          last += 2;
        }
      }
      if (last == r) {
        Keep(kept, r);
        continue;
      }
      TPiece piece = FPieces[r];
      Join(piece, FPieces[last]);
      FPieces[kept++] = piece;
      r = last + 1;
    }
    FPieces.resize(kept);
  }

  // Strings and comments, in text order.
  void ScanStringsAndComments() {
    std::size_t kept = 0;
    const std::size_t n = FPieces.size();
    std::size_t r = 0;
    // Flags the pieces after an opening comment piece up to and including
    // the first one of AClosing.
    auto comment = [&](TKind AClosing) {
      Keep(kept, r);
      while (r < n) {
        const TKind kind = FPieces[r].Kind;
        FPieces[r].Flags |= fComment;
        Keep(kept, r);
        if (kind == AClosing) break;
      }
    };
    while (r < n) {
      switch (FPieces[r].Kind) {
        case kApostrophe: {
          FPieces[r].Flags |= fStringBegin;
          Keep(kept, r);
          std::size_t content = n;
          if (r < n && FPieces[r].Kind != kApostrophe) {
            content = kept;
            FPieces[r].Flags |= fString;
            Keep(kept, r);
            while (r < n && FPieces[r].Kind != kApostrophe) Join(FPieces[content], FPieces[r++]);
          }
          if (r >= n) {
            throw EQorWebPPParseCustomPas(platform::Utf8(platform::FormatText(
                QStringLiteral("Detected a not finished string in [%s]!"),
                {content < n ? Shortened(Text(FPieces[content])) : QString()})));
          }
          FPieces[r].Flags |= fStringEnd;
          Keep(kept, r);
          break;
        }
        case kParenStar: comment(kStarParen); break;
        case kLBrace: comment(kRBrace); break;
        case kSlashComment: comment(kLineBreak); break;
        default: Keep(kept, r); break;
      }
    }
    FPieces.resize(kept);
  }

  // Directive merging. A keyword counts only directly after its own "{$"
  // (so code after a directive, such as `else` after {$ENDIF}, stays
  // code). {$IF} and {$IFOPT} stay as they are, and so do the {$ELSE} and
  // {$ENDIF} that belong to them, so that they cannot close an enclosing
  // {$IFDEF}.
  void MergeDirectives() {
    const std::size_t n = FPieces.size();
    // The first "}" at or after each position, found in one backward walk.
    std::vector<std::uint32_t> nextClose(n + 1, static_cast<std::uint32_t>(n));
    for (std::size_t k = n; k-- > 0;) {
      nextClose[k] = FPieces[k].Kind == kRBrace ? static_cast<std::uint32_t>(k) : nextClose[k + 1];
    }
    std::vector<bool> openIsIf;  // open conditionals: true for {$IF}/{$IFOPT}
    std::size_t kept = 0;
    for (std::size_t r = 0; r < n;) {
      TPiece& opening = FPieces[r];
      if (r + 1 >= n || opening.Kind != kDirectiveOpen || (opening.Flags & (fComment | fString))) {
        Keep(kept, r);
        continue;
      }
      const TPiece& keyword = FPieces[r + 1];
      TDirectiveKind kind = (keyword.Flags & (fComment | fString | fStringBegin))
                                ? TDirectiveKind::None
                                : DirectiveKind(Text(keyword));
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
        Keep(kept, r);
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
      TPiece piece = opening;
      Join(piece, FPieces[close]);
      piece.Flags |= DirectiveFlag(kind);
      FPieces[kept++] = piece;
      r = close + 1;
    }
    FPieces.resize(kept);
  }

  const QString& FData;
  std::vector<TPiece> FPieces;
  std::uint32_t FSeen = 0;  // one bit per kind met while splitting
  QChar FLastUniform;       // the white-space character the last piece is made of, if any
};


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

// A file name as messages show it: with "/" whatever the project wrote.
QString FixPathDelimForMessages(QString AFileName) { return AFileName.replace(u'\\', u'/'); }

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

// The directives of a list that the conditional evaluation acts on, and
// whether nopp plays any part, gathered token by token in list order.
class TConditionScan {
 public:
  struct TDirective {
    int Index;
    int End = -1;   // of an opening directive: its ENDIF
    int Else = -1;  // ... and its last ELSE
  };

  void Add(const TQorToken& AToken, int AIndex) {
    if (AToken.IsNoPPDefined()) NoppInPlay = true;
    if (AToken.IsIfDefFlag() || AToken.IsIfNDefFlag() || AToken.IsElseDefineFlag() || AToken.IsEndIfFlag() ||
        AToken.IsDefineFlag() || AToken.IsUndefFlag())
      AddDirective(AToken, AIndex);
  }

  std::vector<TDirective> Directives;
  std::vector<std::size_t> Open;  // blocks without ENDIF so far
  bool NoppInPlay = false;

 private:
  // Few tokens are directives: the common path above stays small.
  [[gnu::noinline]] void AddDirective(const TQorToken& AToken, int AIndex) {
    if (!IsDirective(AToken)) return;
    const bool opening = AToken.IsIfDefFlag() || AToken.IsIfNDefFlag();
    Directives.push_back({AIndex});
    if (opening) {
      Open.push_back(Directives.size() - 1);
    } else if (AToken.IsElseDefineFlag() && !Open.empty()) {
      Directives[Open.back()].Else = AIndex;
    } else if (AToken.IsEndIfFlag() && !Open.empty()) {
      Directives[Open.back()].End = AIndex;
      Open.pop_back();
    } else if (AToken.IsDefineFlag() && FoldCase(AToken.Define()) == FoldCase(QStringLiteral("nopp"))) {
      NoppInPlay = true;
    }
  }
};

void ExpandIncludesScanning(TQorTokenList& AList, const TQorGetIncludeContent& AGetIncludeContent,
                            TConditionScan* AScan);
void EvaluateScanned(TQorTokenList& AList, const QStringList& ADefines, const TConditionScan& AScan);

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
  // A run of one white-space character is handed to AddToken whole, which
  // joins it as it would join the pieces.
  ScanTextJoiningBlanks(AData, GetDelimiters(),
                        [&](qsizetype AStart, qsizetype ALength, int ACol, int ARow, bool AInCurlyBracket) {
                          AddToken(AList, PieceText(AData, AStart, ALength), ACol, ARow, AInCurlyBracket);
                        });
}

// --- TQorWebPPParseCustomPas ------------------------------------------------

void TQorWebPPParseCustomPas::SplitText(TQorTokenList& AList, const QString& AData) const {
  const int lastId = AList.LastId();
  AList.Clear();
  AList.SetLastId(lastId);
  // The analysis passes up to directive merging run on the pieces, before
  // tokens are made.
  TPascalPieces pieces(AData, GetDelimiters());
  pieces.Analyze();
  std::vector<int> directives;
  pieces.MakeTokens(AList, directives);
  AList.SetDirectiveHint(std::move(directives));
}

void TQorWebPPParseCustomPas::Analyze(TQorTokenList& AList, const QStringList& ADefines,
                                      const TQorGetIncludeContent& AGetIncludeContent) const {
  // The inherited analysis; the joining passes ran while splitting (SplitText).
  TQorWebPPParseCustom::Analyze(AList, ADefines, AGetIncludeContent);
  // One walk expands the includes and gathers the directives.
  TConditionScan scan;
  ExpandIncludesScanning(AList, AGetIncludeContent, &scan);
  EvaluateScanned(AList, ADefines, scan);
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
  const auto list =
      Parse(data, encoding, ADefines, IncludesOfUnit(AGetIncludeContent, QFileInfo(AFileName).path()));
  return ParseUsesClause(*list);
}

TQorGetIncludeContent IncludesOfUnit(const TQorGetIncludeContent& ALookup, const QString& AUnitFolder) {
  if (!ALookup) return {};
  return [ALookup, AUnitFolder](const QString& AFileName) -> std::optional<TQorIncludeFile> {
    QStringList names{AFileName};
    if (QFileInfo(AFileName).suffix().isEmpty()) {
      for (const char* ext : {".inc", ".pp", ".pas"}) names << AFileName + QLatin1String(ext);
    }
    for (const QString& name : std::as_const(names)) {
      if (QDir::isAbsolutePath(name)) {
        if (std::optional<TQorIncludeFile> found = ALookup(name)) return found;
        continue;
      }
      if (!AUnitFolder.isEmpty()) {
        if (std::optional<TQorIncludeFile> found = ALookup(QDir::cleanPath(AUnitFolder + u'/' + name))) return found;
      }
      if (std::optional<TQorIncludeFile> found = ALookup(name)) return found;
    }
    return std::nullopt;
  };
}

namespace {

std::unique_ptr<TQorUsedFileList> ParseUsesClauseWith(const TQorTokenList& AList, const std::vector<int>* AKeywords);

}  // namespace

std::unique_ptr<TQorUsedFileList> TQorWebPPParseCustomPas::ParseUsesClause(const TQorTokenList& AList) {
  return ParseUsesClauseWith(AList, nullptr);
}

std::unique_ptr<TQorUsedFileList> TQorWebPPParseCustomPas::ParseUsesClause(const TQorTokenList& AList,
                                                                           const std::vector<int>& AKeywords) {
  return ParseUsesClauseWith(AList, &AKeywords);
}

namespace {

std::unique_ptr<TQorUsedFileList> ParseUsesClauseWith(const TQorTokenList& AList, const std::vector<int>* AKeywords) {
  using Pas = TQorWebPPParseCustomPas;
  auto result = std::make_unique<TQorUsedFileList>();
  bool inUses = false;
  bool afterIn = false;
  bool inImplementation = false;
  TQorUsedFile* current = nullptr;
  const int n = AList.Count();
  std::size_t nextKeyword = 0;
  for (int i = 0; i < n; ++i) {
    if (AKeywords != nullptr && !inUses) {
      // Outside a clause every other token is passed over below.
      while (nextKeyword < AKeywords->size() && (*AKeywords)[nextKeyword] < i) ++nextKeyword;
      if (nextKeyword == AKeywords->size()) break;
      i = (*AKeywords)[nextKeyword];
    }
    const TQorToken& token = *AList.Items(i);
    if (token.IsWhiteSpace() || token.IsUndefined()) continue;
    if (!inUses && (token.IsComment() || token.IsString())) continue;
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
      // The parts of an entry.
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
        current->FullFileName = Pas::FixPathDelim(token.Token());
        current->FullFileNameToken = token.Id();
      } else if (!token.IsString()) {
        current->FileName = token.Token();
        current->FileNameToken = token.Id();
      }
      continue;
    }
    // Braces after the path: the form name, or further files ({*.html}).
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

}  // namespace

void TQorWebPPParseCustomPas::ExpandIncludes(TQorTokenList& AList, const TQorGetIncludeContent& AGetIncludeContent) {
  ExpandIncludesScanning(AList, AGetIncludeContent, nullptr);
}

void TQorWebPPParseCustomPas::EvaluateConditions(TQorTokenList& AList, const QStringList& ADefines) {
  TConditionScan scan;
  for (int i = 0; i < AList.Count(); ++i) scan.Add(*AList.Items(i), i);
  EvaluateScanned(AList, ADefines, scan);
}

namespace {

// The include expansion; with AScan, the walk also gathers what the
// conditional evaluation needs, so that it takes no walk of its own.
void ExpandIncludesScanning(TQorTokenList& AList, const TQorGetIncludeContent& AGetIncludeContent,
                            TConditionScan* AScan) {
  // A list as the tokenizer left it names its directive tokens: no other
  // token can be expanded or gathered (its flags are clear, nopp among
  // them), so only those are visited.
  std::vector<int> hint;
  const bool hinted = AList.DirectiveHint() != nullptr;
  if (hinted) hint = *AList.DirectiveHint();
  if (!AGetIncludeContent) {
    if (AScan == nullptr) return;
    if (hinted) {
      for (const int i : hint) AScan->Add(*AList.Items(i), i);
    } else {
      for (int i = 0; i < AList.Count(); ++i) AScan->Add(*AList.Items(i), i);
    }
    return;
  }
  // With the hint, the walk jumps from one directive to the next; an
  // expansion moves those behind it by the include's length less one.
  std::size_t nextHint = 0;
  int shift = 0;
  for (int i = 0; i < AList.Count(); ++i) {
    if (hinted) {
      if (nextHint == hint.size()) break;
      i = hint[nextHint++] + shift;
    }
    const TQorToken& token = *AList.Items(i);
    if (!token.IsIncludeFlag() || !IsDirective(token)) {
      if (AScan != nullptr) AScan->Add(token, i);
      continue;
    }
    const QString name = IncludeName(token);
    const std::optional<TQorIncludeFile> content = AGetIncludeContent(name);
    if (!content) {
      if (AScan != nullptr) AScan->Add(token, i);
      continue;
    }
    TIncludeGuard guard(name);
    const TextEncoding* encoding = nullptr;
    const QString text = TQorWebPPParseInclude::Class.GetData(content->Data, encoding);
    // The include's tokens are numbered on from this list's last id, so that
    // ids stay unique in the list they end up in.
    TQorTokenList numbered(text, encoding);
    numbered.SetLastId(AList.LastId());
    TQorWebPPParseInclude::Class.SplitText(numbered, text);
    TQorWebPPParseInclude::Class.Process(numbered, {}, AGetIncludeContent);
    // Positions of the include's own tokens count in the include file
    // (those of nested includes already name theirs).
    const QString file = FixPathDelimForMessages(content->FileName.isEmpty() ? name : content->FileName);
    // Tokens without a record of their own all get the same one, looked up
    // once.
    const TQorToken::TShared* fileRecord = nullptr;
    for (int k = 0; k < numbered.Count(); ++k) {
      TQorToken* included = numbered.Items(k);
      if (included->Shared() == nullptr && fileRecord != nullptr) {
        included->SetShared(fileRecord);
      } else if (included->SourceFile().isEmpty()) {
        const bool plain = included->Shared() == nullptr;
        included->SetSourceFile(file);
        if (plain) fileRecord = included->Shared();
      }
      // Where the token will stand once spliced in.
      if (AScan != nullptr) AScan->Add(*included, i + k);
    }
    const int count = numbered.Count();
    AList.Delete(i);
    AList.InsertList(std::move(numbered), i);
    AList.SetLastId(std::max(AList.LastId(), numbered.LastId()));
    i += count - 1;
    shift += count - 1;
  }
}

void EvaluateScanned(TQorTokenList& AList, const QStringList& ADefines, const TConditionScan& AScan) {
  const int n = AList.Count();
  const QString nopp = FoldCase(QStringLiteral("nopp"));
  TDefines defines(ADefines);
  const std::vector<TConditionScan::TDirective>& directives = AScan.Directives;
  const std::vector<std::size_t>& open = AScan.Open;
  bool noppInPlay = defines.Has(nopp) || AScan.NoppInPlay;
  // From a block without ENDIF on, nothing is evaluated.
  const int stop = open.empty() ? n : directives[open.front()].Index;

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
  bool noppDefined = defines.Has(nopp);
  std::size_t next = 0;  // the next directive not yet reached
  for (int i = 0; i < n; ++i) {
    if (frames.empty() && !noppInPlay) {
      // Outside blocks only directives change anything.
      while (next < directives.size() && directives[next].Index < i) ++next;
      if (next == directives.size() || directives[next].Index >= stop) break;
      i = directives[next].Index;
    }
    TQorToken& token = *AList.Items(i);
    if (noppInPlay) token.SetIsNoPPDefined(noppDefined && !token.IsComment());
    if (i >= stop) continue;
    while (next < directives.size() && directives[next].Index < i) ++next;
    const TConditionScan::TDirective* directive =
        next < directives.size() && directives[next].Index == i ? &directives[next] : nullptr;
    if (directive != nullptr && (token.IsIfDefFlag() || token.IsIfNDefFlag())) {
      const bool defined = defines.Has(FoldCase(token.Define()));
      const bool parent = !frames.empty() && frames.back().UndefinedAt(i);
      frames.push_back({directive->End, directive->Else, parent, token.IsIfDefFlag() ? defined : !defined});
    }
    const bool undefined = !frames.empty() && frames.back().UndefinedAt(i);
    if (!frames.empty()) token.SetIsUndefined(undefined);
    if (directive != nullptr && !undefined) {
      if (token.IsDefineFlag()) {
        defines.Define(token.Define());
      } else if (token.IsUndefFlag()) {
        defines.Undef(token.Define());
      }
      noppDefined = defines.Has(nopp);
    }
    if (!frames.empty() && frames.back().End == i) frames.pop_back();
  }
}

}  // namespace

}  // namespace qor::webpp
