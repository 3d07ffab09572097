// The tokenizer family: reading a text, splitting it into tokens, and the
// Pascal analysis that marks strings and comments, merges compiler
// directives, expands include files and evaluates conditional code.
//
// Parser classes hold no state. Each has one static const instance (`Class`)
// and a class reference is a pointer to it; operations that run "on the
// class called on" are virtual, so a subclass's Process, Analyze, AddToken
// and GetData take part when the base's Parse or GetData is called on it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "platform/exception.h"
#include "preprocessor/rtl.h"
#include "preprocessor/token_list.h"
#include "preprocessor/used_file.h"

namespace qor::webpp {

QOR_DECLARE_EXCEPTION(EQorWebPPParseCustom, platform::Exception);
QOR_DECLARE_EXCEPTION(EQorWebPPParseCustomPas, EQorWebPPParseCustom);

// Unsaved editor text of a file, or nothing (then the file on disk is read).
using TQorGetEditorContent = std::function<std::optional<QByteArray>(const QString& AFileName)>;
// An include file's bytes and the file they were found in (empty: the name
// the directive gives). A plain byte array converts to it.
struct TQorIncludeFile {
  TQorIncludeFile(QByteArray AData, QString AFileName = {})  // NOLINT: implicit on purpose
      : Data(std::move(AData)), FileName(std::move(AFileName)) {}
  QByteArray Data;
  QString FileName;
};
// Content of the include file a directive names, or nothing (the directive
// then stays as it is).
using TQorGetIncludeContent = std::function<std::optional<TQorIncludeFile>(const QString& AFileName)>;

// The include lookup of a unit (or project file) in AUnitFolder, as the
// compiler searches: each name the directive may mean (as written; for a
// name without an extension then with ".inc", ".pp" and ".pas"), an
// absolute one as ALookup finds it, a relative one first in the unit's
// folder, then as ALookup finds it (in the include folders). Includes in
// includes are searched from the unit's folder too, as the compiler does.
// Empty when ALookup is.
TQorGetIncludeContent IncludesOfUnit(const TQorGetIncludeContent& ALookup, const QString& AUnitFolder);

// How deep include files may nest before the expansion gives up.
inline constexpr int QorMaxIncludeDepth = 32;

class TQorWebPPParseCustom {
 public:
  static const TQorWebPPParseCustom Class;

  TQorWebPPParseCustom() = default;
  virtual ~TQorWebPPParseCustom() = default;
  TQorWebPPParseCustom(const TQorWebPPParseCustom&) = delete;
  TQorWebPPParseCustom& operator=(const TQorWebPPParseCustom&) = delete;

  // A new token list of AData, split and processed by this class.
  std::unique_ptr<TQorTokenList> Parse(const QString& AData, const TextEncoding* AEncoding,
                                       const QStringList& ADefines = {},
                                       const TQorGetIncludeContent& AGetIncludeContent = {}) const;
  // The text of a file (or of its unsaved editor content); AEncoding is set
  // to the detected encoding.
  QString GetData(const QString& AFileName, const TextEncoding*& AEncoding,
                  const TQorGetEditorContent& AGetEditorContent = {}) const;
  // The text of bytes: byte-order mark, else UTF-8 when valid, else the ANSI
  // code page; AEncoding's value on entry is ignored.
  virtual QString GetData(const QByteArray& AStream, const TextEncoding*& AEncoding) const;

  virtual void Analyze(TQorTokenList& AList, const QStringList& ADefines,
                       const TQorGetIncludeContent& AGetIncludeContent) const;
  virtual void Process(TQorTokenList& AList, const QStringList& ADefines,
                       const TQorGetIncludeContent& AGetIncludeContent) const;
  // Appends one piece of split text; a repeated white-space character joins
  // a last token made of the same character. Returns the token that got it.
  virtual TQorToken* AddToken(TQorTokenList& AList, const QString& AToken, int ACol, int ARow,
                              bool AInCurlyBracket) const;
  // The characters that always form one-character tokens.
  virtual std::span<const QChar> GetDelimiters() const;

  // The splitting step of Parse: clears AList and fills it with AData,
  // one AddToken per piece; a run of one white-space character comes to
  // AddToken whole (AddToken would join its pieces one by one).
  virtual void SplitText(TQorTokenList& AList, const QString& AData) const;
};
using TQorWebPPParseCustomClass = const TQorWebPPParseCustom*;

class TQorWebPPParseCustomPas : public TQorWebPPParseCustom {
 public:
  static const TQorWebPPParseCustomPas Class;

  // Splits and runs the analysis passes that merge and flag tokens (up to
  // directive merging) on the pieces of the text, so that tokens are made
  // once, of what is left. Pascal parsers therefore take no AddToken.
  void SplitText(TQorTokenList& AList, const QString& AData) const override;
  // The include expansion and conditional evaluation.
  void Analyze(TQorTokenList& AList, const QStringList& ADefines,
               const TQorGetIncludeContent& AGetIncludeContent) const override;

  // Paths as written in a project to this platform's form: "/" delimiters,
  // runs of delimiters after the first two characters collapsed.
  static QString FixPathDelim(const QString& AValue);

  // Reads and parses AFileName with this class, then its used files.
  std::unique_ptr<TQorUsedFileList> ParseUsesClause(const QString& AFileName, const QStringList& ADefines,
                                                    const TQorGetEditorContent& AGetEditorContent,
                                                    const TQorGetIncludeContent& AGetIncludeContent) const;
  // The used files of an analysed list.
  static std::unique_ptr<TQorUsedFileList> ParseUsesClause(const TQorTokenList& AList);
  // The same with the list's uses and implementation keywords in code at
  // hand (TQorTokenList::TakeUsesKeywords): outside a clause the walk goes
  // from one to the next.
  static std::unique_ptr<TQorUsedFileList> ParseUsesClause(const TQorTokenList& AList,
                                                           const std::vector<int>& AKeywords);

  // The analysis passes, public for the subclasses and tests.
  static void EvaluateConditions(TQorTokenList& AList, const QStringList& ADefines);
  static void ExpandIncludes(TQorTokenList& AList, const TQorGetIncludeContent& AGetIncludeContent);
};

// Parses the text of an include file.
class TQorWebPPParseInclude : public TQorWebPPParseCustomPas {
 public:
  static const TQorWebPPParseInclude Class;
};

}  // namespace qor::webpp
