// The unit generator: the passes over a unit's token list that give a form
// class its LoadDFMValues method, switch unit and control names to the web
// framework's and clean the uses clause; and the preview reduction.
#include "preprocessor/execute_unit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "platform/format.h"
#include "platform/generated_file.h"
#include "platform/paths.h"
#include "preprocessor/iterator_props.h"
#include "preprocessor/parse_dfm.h"
#include "preprocessor/used_file.h"

namespace qor::webpp {

const TQorWebPPExecuteUnitDelphi TQorWebPPExecuteUnitDelphi::Class{};
const TQorWebPPExecuteUnitDelphiPreview TQorWebPPExecuteUnitDelphiPreview::Class{};

namespace {

using platform::JoinPath;

// The file name without folder and extension.
QString BareName(const QString& AFileName) { return QFileInfo(AFileName).completeBaseName(); }

// The unsaved editor content of a file, or the file itself.
QByteArray ReadSource(const QString& AFileName, const TQorGetEditorContent& AGetEditorContent) {
  if (AGetEditorContent) {
    if (std::optional<QByteArray> content = AGetEditorContent(AFileName)) return std::move(*content);
  }
  return ReadFileBytes(AFileName);
}

// A message about a form file, with the file's name in front.
std::string InFormFile(const QString& AFormFile, const platform::Exception& AError) {
  return platform::Utf8(platform::FormatText(QStringLiteral("[%s] "), {AFormFile})) + AError.Message();
}

// Where the form file's form should begin (row and column) when its first
// line is no object line; nothing when it has its form.
std::optional<std::pair<int, int>> WhereTheFormIsMissing(const TQorTokenList& ADfm) {
  int end = 0;
  const std::unique_ptr<TQorTokenList> first = ADfm.GetAllNonWhiteSpaceTokenForADFMLine(0, end);
  if (first->Count() == 0) return std::pair(1, 1);
  TQorDFMObjectData data;
  TQorObjectType type = toeNothing;
  if (TQorWebPPParseDFM::IsObjectLine(*first, data, type)) return std::nullopt;
  return std::pair(std::max(first->Items(0)->RowOrig(), 1), std::max(first->Items(0)->ColOrig(), 1));
}

// Behind the statement that AIndex lies in: past its semicolon and, when
// only blanks follow it on its line, past the line's end.
int AfterStatement(const TQorTokenList& AList, int AIndex) {
  int i = AIndex;
  while (i < AList.Count() && !(AList.Items(i)->IsValid() && !AList.Items(i)->IsString() &&
                                AList.Items(i)->IsSemiColon()))
    ++i;
  if (i >= AList.Count()) return AIndex;
  int after = ++i;
  while (i < AList.Count() && (AList.Items(i)->IsBlank() || AList.Items(i)->IsBlanks())) ++i;
  if (i < AList.Count() && AList.Items(i)->IsLineBreak()) after = i + 1;
  return after;
}

// Whether a directive begins at AIndex: {$IFDEF X}, or (*$IFDEF X*), whose
// "(*" stands alone. One written inside a comment ("// {$ENDIF} was
// here") is the comment's text.
bool IsDirective(const TQorTokenList& AList, int AIndex) {
  const TQorToken& token = *AList.Items(AIndex);
  if (token.Token() == u"(*") return AIndex + 1 < AList.Count() && AList.Items(AIndex + 1)->Token() == u"$";
  return token.Token().startsWith(u"{$") && !token.IsCommentFlag();
}

// The last token of the directive that begins at AIndex: the directive
// itself where it is one token ({$IFDEF X}), else its closing bracket.
int DirectiveEnd(const TQorTokenList& AList, int AIndex) {
  if (AList.Items(AIndex)->Token() == u"(*") {
    while (AIndex < AList.Count() && AList.Items(AIndex)->Token() != u"*)") ++AIndex;
    return std::min(AIndex, AList.Count() - 1);
  }
  if (AList.Items(AIndex)->Token().endsWith(u'}')) return AIndex;
  while (AIndex < AList.Count() && !AList.Items(AIndex)->IsRightCurlyBracket()) ++AIndex;
  return std::min(AIndex, AList.Count() - 1);
}

// What the directive that begins at AIndex does to the conditionals around
// it, whether the code under them counts or not: opens one ({$IFDEF},
// {$IFNDEF}, {$IF}, {$IFOPT}), begins its next branch ({$ELSE}, {$ELSEIF}),
// closes it ({$ENDIF}, {$IFEND}), or none of these.
enum class TConditional { None, Open, Branch, Close };
TConditional ConditionalOf(const TQorTokenList& AList, int AIndex) {
  const QString& text = AList.Items(AIndex)->Token();
  // The directive's word: in the token ({$IFDEF X}) or the next one, behind
  // the "$" of "(*$".
  QStringView word = QStringView(text).sliced(2);
  const int next = text == u"(*" ? AIndex + 2 : AIndex + 1;
  if (word.isEmpty() && next < AList.Count()) word = AList.Items(next)->Token();
  qsizetype length = 0;
  while (length < word.size() && word[length].isLetter()) ++length;
  word = word.first(length);
  const auto is = [word](std::initializer_list<QStringView> AWords) {
    return std::any_of(AWords.begin(), AWords.end(),
                       [word](QStringView AWord) { return word.compare(AWord, Qt::CaseInsensitive) == 0; });
  };
  if (is({u"ifdef", u"ifndef", u"if", u"ifopt"})) return TConditional::Open;
  if (is({u"else", u"elseif"})) return TConditional::Branch;
  if (is({u"endif", u"ifend"})) return TConditional::Close;
  return TConditional::None;
}

// The implementation's uses clause of a unit with the directives and
// comments around it: the indices of the tokens kept, none when the
// implementation has no uses clause. The search starts at AFrom, behind the
// interface's uses clause. A conditional the clause stands in ({$IFDEF
// PAS2JS} uses ...; {$ENDIF}) is kept with its directives, so that they
// still pair, but none of the code under it: a branch keeps a uses clause
// only, and the unit's code that follows a clause in its branch (the whole
// implementation may be one conditional) is left out up to the branch's end.
std::vector<int> ImplementationUsesClause(const TQorTokenList& AList, int AFrom) {
  const auto isCode = [&AList](int AIndex) {
    const TQorToken& token = *AList.Items(AIndex);
    return token.IsValid() && !token.IsString();
  };
  int implementation = AFrom;
  while (implementation < AList.Count() &&
         !(isCode(implementation) && AList.Items(implementation)->IsImplementation()))
    ++implementation;
  std::vector<int> kept;
  bool found = false;
  // Per conditional open, whether its branch has its clause; the first is
  // the implementation's own level.
  std::vector<bool> clauses = {false};
  bool inClause = false;
  // Above 0 while the code of a branch is passed over: 1 plus the
  // conditionals opened in that code.
  int passing = 0;
  for (int i = implementation + 1; i < AList.Count(); ++i) {
    const TQorToken& token = *AList.Items(i);
    if (IsDirective(AList, i)) {
      const int end = DirectiveEnd(AList, i);
      const TConditional conditional = ConditionalOf(AList, i);
      if (passing > 0) {
        if (conditional == TConditional::Open) ++passing;
        if (conditional == TConditional::Close) --passing;
        // Up to the branch's own {$ELSE} or {$ENDIF}, which is kept.
        if (passing > 1 || (passing == 1 && conditional != TConditional::Branch)) {
          i = end;
          continue;
        }
        passing = 0;
      }
      // Behind the clause of its branch, a directive that does not end the
      // branch is code ({$R *.dfm} before the clause stays), and so is one
      // that ends none.
      const bool afterClause = clauses.back() && !inClause;
      const bool endsBranch = conditional == TConditional::Branch || conditional == TConditional::Close;
      const bool code = endsBranch ? clauses.size() == 1 : afterClause;
      if (!code) {
        for (int k = i; k <= end; ++k) kept.push_back(k);
        if (conditional == TConditional::Open) clauses.push_back(false);
        if (conditional == TConditional::Branch) clauses.back() = false;
        if (conditional == TConditional::Close) {
          const bool clause = clauses.back();
          clauses.pop_back();
          clauses.back() = clauses.back() || clause;
        }
        i = end;
        continue;
      }
    } else if (passing > 0) {
      continue;
    } else if (inClause || token.IsWhiteSpace() || token.IsComment()) {
      kept.push_back(i);
      if (inClause && token.IsSemiColon() && !token.IsComment()) inClause = false;
      continue;
    } else if (token.IsUses() && !clauses.back()) {
      kept.push_back(i);
      inClause = true;
      clauses.back() = true;
      found = true;
      continue;
    }
    // Code: at the implementation's own level the clause is behind; in a
    // branch, the rest of the branch goes.
    if (clauses.size() == 1) break;
    passing = 1;
    if (IsDirective(AList, i)) {
      if (ConditionalOf(AList, i) == TConditional::Open) ++passing;
      i = DirectiveEnd(AList, i);
    }
  }
  if (!found) return {};
  return kept;
}

// Whether a value of the form names an object through another.
bool NamesObjectsThroughOthers(const TQorTokenList& ADFMTokenList) {
  bool found = false;
  TQorIteratorCallbacks callbacks;
  callbacks.Property = [&found](const QString&, const QString&, const TQorDFMStandardData& AData, const QString&) {
    found = found || IsReferenceThroughObject(AData.FValue);
  };
  TQorWebPPIterator::Iterate(ADFMTokenList, callbacks);
  return found;
}

// Names in a sentence: "A", "A and B", "A, B and C".
QString Enumerated(const QStringList& ANames, const QString& AConjunction) {
  if (ANames.size() < 2) return ANames.join(QString());
  return ANames.first(ANames.size() - 1).join(QStringLiteral(", ")) + u' ' + AConjunction + u' ' + ANames.last();
}

// The values of a form that name objects of forms the program creates after
// it are not set, since those objects do not exist yet while it loads: said
// once per form, at its first such value, with the values (a bounded
// number) and the forms to create before it.
void WarnOfFormsCreatedLater(const QString& AClassName, const TQorFormReferences& AReferences,
                             const TQorExecuteUnitOptions& AOptions) {
  constexpr qsizetype MaxValuesNamed = 8;
  if (!AOptions.AWarning || AReferences.empty()) return;
  const TQorCreatedForms& created = AOptions.ACreatedForms;
  const QString className = FoldCase(AClassName);
  const auto own = std::find_if(created.begin(), created.end(),
                                [&](const TQorCreatedForm& AForm) { return FoldCase(AForm.ClassName) == className; });
  if (own == created.end()) return;
  QStringList forms;
  QStringList values;
  qsizetype unnamed = 0;
  const TQorFormReference* first = nullptr;
  for (const TQorFormReference& reference : AReferences) {
    const QString object = FoldCase(reference.Object);
    const auto named = [&](const TQorCreatedForm& AForm) { return FoldCase(AForm.Name) == object; };
    // A form made before it as well exists while it loads.
    if (std::any_of(created.begin(), own, named)) continue;
    const auto later = std::find_if(std::next(own), created.end(), named);
    if (later == created.end()) continue;
    if (first == nullptr) first = &reference;
    if (!forms.contains(later->Name, Qt::CaseInsensitive)) forms << later->Name;
    if (values.size() < MaxValuesNamed) {
      values << reference.Property + QStringLiteral(" = ") + reference.Value;
    } else {
      ++unnamed;
    }
  }
  if (first == nullptr) return;
  QString listed = values.join(QStringLiteral(", "));
  if (unnamed > 0) listed += platform::FormatText(QStringLiteral(" and %s more"), {QString::number(unnamed)});
  const QString file = first->Origin.HasSourceFile() ? first->Origin.Shared->SourceFile : QString();
  AOptions.AWarning(
      platform::FormatText(QStringLiteral("%s is created before %s, so its values that name objects of %s are not "
                                          "set: %s. Create %s before %s to set them."),
                           {own->Name, Enumerated(forms, QStringLiteral("and")), Enumerated(forms, QStringLiteral("or")),
                            listed, Enumerated(forms, QStringLiteral("and")), own->Name}),
      file, first->Origin.Row, first->Origin.Col);
}

}  // namespace

QByteArray EncodeGenerated(const QString& AText) { return TextEncoding::UTF8()->Encode(AText); }

QByteArray ReadFileBytes(const QString& AFileName) {
  QFile file(AFileName);
  if (!QFileInfo(AFileName).isFile() || !file.open(QIODevice::ReadOnly)) {
    const QString reason = file.errorString().isEmpty() ? QStringLiteral("Not a file") : file.errorString();
    throw EFOpenError(
        platform::Utf8(platform::FormatText(QStringLiteral("Cannot open file \"%s\". %s"), {AFileName, reason})));
  }
  QByteArray data = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    throw EFOpenError(platform::Utf8(
        platform::FormatText(QStringLiteral("Cannot open file \"%s\". %s"), {AFileName, file.errorString()})));
  }
  return data;
}

void WriteFileBytes(const QString& AFileName, const QByteArray& AData) {
  platform::WriteGeneratedFile<EFCreateError>(AFileName, AData);
}

// --- Execute -------------------------------------------------------------------------

bool TQorWebPPExecuteUnit::Execute(const QString& AUnitName, const TQorExecuteUnitOptions& AOptions, int& AHeight,
                                   int& AWidth) const {
  // The editor's text, else the saved file.
  const QByteArray source = ReadSource(AUnitName, AOptions.AGetEditorContent);
  return Execute(source, QFileInfo(AUnitName).path(), AUnitName, AOptions, AHeight, AWidth);
}

QString TQorWebPPExecuteUnit::FindFormFile(const QString& AUnitName, const QString& ASourcePath,
                                           TQorFolderListings* AListings) const {
  const QString ext = GetDFMExtension();
  const QString formName = BareName(AUnitName) + ext;
  QString candidate = platform::ChangeFileExt(AUnitName, ext);
  if (!ASourcePath.isEmpty()) {
    candidate = JoinPath(ASourcePath, formName);
    if (!QFileInfo::exists(candidate)) candidate = JoinPath(ASourcePath, formName.toLower());
    if (!QFileInfo::exists(candidate)) candidate = JoinPath(ASourcePath, formName.toUpper());
    // Windows projects name files without regard to case: Unit1.Dfm too.
    if (!QFileInfo::exists(candidate)) candidate = ResolvePathCase(JoinPath(ASourcePath, formName), AListings);
  }
  return QFileInfo(candidate).isFile() ? candidate : QString();
}

QStringList TQorWebPPExecuteUnit::InlineClasses(const QString& AUnitName,
                                                const TQorExecuteUnitOptions& AOptions) const {
  const QString formFile = FindFormFile(AUnitName, QFileInfo(AUnitName).path(), AOptions.AFolderListings.get());
  if (formFile.isEmpty()) return {};
  QString text;
  try {
    const TextEncoding* encoding = TextEncoding::UTF8();
    text = TQorWebPPParseDFM::Class.GetData(ReadSource(formFile, AOptions.AGetEditorContent), encoding);
  } catch (const platform::Exception&) {
    // The unit's own conversion reports the form file.
    return {};
  }
  // A line "inline Name: TClass", as the designer writes a frame on a form
  // (binary forms come here as text).
  static const QRegularExpression line(QStringLiteral(R"(^[ \t]*inline[ \t]+\w*[ \t]*:[ \t]*(\w+))"),
                                       QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
  QStringList result;
  for (QRegularExpressionMatchIterator it = line.globalMatch(text); it.hasNext();)
    result.append(it.next().captured(1).toLower());
  return result;
}

bool TQorWebPPExecuteUnit::Execute(const QByteArray& AStream, const QString& ASourcePath, const QString& AUnitName,
                                   const TQorExecuteUnitOptions& AOptions, int& AHeight, int& AWidth) const {
  // The form file beside the unit.
  const QString formFile = FindFormFile(AUnitName, ASourcePath, AOptions.AFolderListings.get());
  // From here on the bare unit name.
  const QString unitName = BareName(AUnitName);
  // Text and tokens.
  const TQorWebPPParsePasClass parser = GetParsePasClass();
  const TextEncoding* encoding = TextEncoding::UTF8();
  const QString data = parser->GetData(AStream, encoding);
  std::unique_ptr<TQorTokenList> list =
      parser->Parse(data, encoding, AOptions.ADefines, IncludesOfUnit(AOptions.AGetIncludeContent, ASourcePath));
  // The unit's conversion, with its form's statements when it has one.
  ConvertUnit(*list, formFile, unitName, AOptions, AHeight, AWidth);
  // The generated text, as the compiler reads it, and the map
  // from generated to source positions (filled by the same walk), with the
  // text to serve.
  TQorRowColDataList* entry = nullptr;
  if (AOptions.ARowColMetaList != nullptr) {
    const QString key = QDir::cleanPath(QFileInfo(JoinPath(ASourcePath, unitName + QStringLiteral(".pas"))).absoluteFilePath());
    entry = AOptions.ARowColMetaList->Force(key);
  }
  const QByteArray generated = EncodeGenerated(list->TakeData(entry));
  if (entry != nullptr) entry->Stream() = generated;
  if (!AOptions.AUnitDestPath.isEmpty() && AOptions.AWriteFile) {
    QDir().mkpath(AOptions.AUnitDestPath);
    WriteFileBytes(JoinPath(AOptions.AUnitDestPath, unitName + QStringLiteral(".pas")), generated);
  }
  return true;
}

// --- Conversion ----------------------------------------------------------------------

void TQorWebPPExecuteUnit::ConvertUnit(TQorTokenList& APasTokenList, const QString& AFormFile,
                                       const QString& AUnitName, const TQorExecuteUnitOptions& AOptions,
                                       int& AHeight, int& AWidth) const {
  if (AFormFile.isEmpty()) {
    // A unit without a form: its tokens alone.
    ConvertTokens(APasTokenList, nullptr, AUnitName, AOptions, AHeight, AWidth);
  } else {
    // A form's unit: the form file read and parsed first.
    const QByteArray stream = ReadSource(AFormFile, AOptions.AGetEditorContent);
    std::optional<std::pair<int, int>> noForm;  // row and column
    // A form that cannot be converted is named in the message, which names
    // the component and property itself.
    try {
      const TextEncoding* encoding = TextEncoding::UTF8();
      const QString text = TQorWebPPParseDFM::Class.GetData(stream, encoding);
      // The code generated from the form points back at the form file: its
      // tokens are made naming it.
      const QString formFile = QDir::cleanPath(QFileInfo(AFormFile).absoluteFilePath());
      std::unique_ptr<TQorTokenList> dfm = TQorWebPPParseDFM::Class.ParseForWalks(
          text, encoding, AOptions.ADefines, IncludesOfUnit(AOptions.AGetIncludeContent, QFileInfo(formFile).path()),
          formFile);
      noForm = WhereTheFormIsMissing(*dfm);
      if (!noForm) ConvertTokens(APasTokenList, dfm.get(), AUnitName, AOptions, AHeight, AWidth);
    } catch (const EQorWebPPExecuteUnit& error) {
      throw EQorWebPPExecuteUnit(InFormFile(AFormFile, error));
    } catch (const EFCreateError& error) {
      throw EFCreateError(InFormFile(AFormFile, error));
    } catch (const EQorWebPPFormTextAt& error) {
      throw EQorWebPPParseDFM(platform::Utf8(platform::FormatText(
          QStringLiteral("%s (%d, %d) Error: %s"),
          {AFormFile, QString::number(error.Row), QString::number(error.Col), QString::fromStdString(error.What)})));
    } catch (const EQorWebPPParseDFM& error) {
      throw EQorWebPPParseDFM(InFormFile(AFormFile, error));
    }
    // Without its form the unit would be generated with a class of no
    // name, and the compiler would report that against the unit: the form
    // file is named instead, where its form should begin.
    if (noForm) {
      throw EQorWebPPParseDFM(platform::Utf8(platform::FormatText(
          QStringLiteral("%s (%d, %d) Error: No form: a form file begins with object, the form's name, a colon "
                         "and its class"),
          {AFormFile, QString::number(noForm->first), QString::number(noForm->second)})));
    }
  }
  // Debugger lines, when debugging.
  if (AOptions.ADebug) {
    if (AOptions.ABreakpoints != nullptr) {
      if (const TQorRowColDataList* breakpoints = AOptions.ABreakpoints->Find(AUnitName))
        APasTokenList.AddBreakpoints(*breakpoints);
    }
    APasTokenList.AddBreakpoints();
  }
}

void TQorWebPPExecuteUnit::ConvertTokens(TQorTokenList& APasTokenList, const TQorTokenList* ADFMTokenList,
                                         const QString& AUnitName, const TQorExecuteUnitOptions& AOptions,
                                         int& AHeight, int& AWidth) const {
  const TQorWebPPParsePasClass parser = GetParsePasClass();
  if (ADFMTokenList != nullptr) {
    const TQorTokenList& dfm = *ADFMTokenList;
    // The form is walked once per kind of statement: split it into lines once.
    const TQorDFMLinesScope lines(dfm, AOptions.AFrameClasses);
    // The form's class name, and what a descendant adds before the
    // declarations.
    const QString className = TQorWebPPParseDFM::FindFormClassName(dfm);
    BeforeAddDeclarations(className, APasTokenList, dfm);
    // LoadDFMValues declared in the form's class.
    TQorToken* classToken = nullptr;
    int index = TQorWebPPParsePas::FindClassDeclaration(APasTokenList, className, 1, classToken);
    if (classToken != nullptr) index = parser->ForceLoadDFMValues(APasTokenList, *classToken, index);
    // Its implementation, calling the inherited one.
    index = parser->ForceLoadDFMValuesImpl(APasTokenList, className, index);
    index = TQorWebPPParsePas::ForceInheritedImpl(APasTokenList, index, QStringLiteral("LoadDFMValues"));
    // The form's own statements come after that call, which creates and
    // loads what the ancestor holds: the ancestor's part first, then what
    // this form adds and changes, as the designer loads an inherited form.
    if (index >= 0) index = AfterStatement(APasTokenList, index);
    // The resource line goes. It may stand before the method: keep the
    // insertion point by its token, not by its index.
    const TQorToken* anchor = index >= 0 && index < APasTokenList.Count() ? APasTokenList.Items(index) : nullptr;
    parser->DeleteDFMLine(APasTokenList);
    index = anchor != nullptr ? APasTokenList.IndexOf(anchor) : -1;
    // Without a method body there is nowhere to write the statements.
    if (index >= 0) {
      // The statements all go in at one point: the rest of the unit waits
      // aside meanwhile instead of moving once per token.
      const TQorTokenList::TTailAside aside(APasTokenList, index);
      // A line break opens the method's statements.
      index = APasTokenList.InsertLineBreakToken(index);
      int level = 1;
      // Element ids, then one constructor call per component.
      const TQorElementIdDictionary dict = TQorWebPPIteratorCalcElementIds::Execute(dfm);
      // The statements per component all come from one walk.
      const TQorFormObjects objects = CollectFormObjects(dfm);
      TQorWebPPIteratorOnlyCreate::Execute(APasTokenList, objects, index, level, dict);
      index = APasTokenList.InsertLineBreakToken(index);
      // Inline frames loaded, then every component told that loading begins.
      TQorWebPPIteratorLoadFromForm::Execute(APasTokenList, objects, index, level);
      TQorWebPPIteratorBeforeLoadDFMValues::Execute(APasTokenList, objects, index, level);
      // The property statements' try.
      index = APasTokenList.InsertIdentToken(index, level);
      index = APasTokenList.InsertTryToken(index);
      index = APasTokenList.InsertLineBreakToken(index);
      ++level;
      // The property statements.
      TQorFormReferences references;
      AddProps(APasTokenList, dfm, GetSpecialEvents(), index, level, AOptions.AHtmlDestPath, AUnitName, dict,
               AHeight, AWidth, references);
      WarnOfFormsCreatedLater(className, references, AOptions);
      // Its finally.
      --level;
      index = APasTokenList.InsertIdentToken(index, level);
      index = APasTokenList.InsertFinallyToken(index);
      index = APasTokenList.InsertLineBreakToken(index);
      ++level;
      // Every component told that loading ended.
      TQorWebPPIteratorAfterLoadDFMValues::Execute(APasTokenList, objects, index, level);
      // The end of the try.
      --level;
      index = APasTokenList.InsertIdentToken(index, level);
      index = APasTokenList.InsertEndToken(index);
      index = APasTokenList.InsertSemiColonToken(index);
      APasTokenList.InsertLineBreakToken(index);
    }
  }
  // Framework unit names, then the uses clauses cleaned of Windows units
  // and duplicates.
  RenameUnits(APasTokenList, true);
  // The rename walk may have noted where the uses clauses can begin.
  const std::optional<std::vector<int>> keywords = APasTokenList.TakeUsesKeywords();
  const std::unique_ptr<TQorUsedFileList> usedFiles =
      keywords ? TQorWebPPParseCustomPas::ParseUsesClause(APasTokenList, *keywords)
               : TQorWebPPParseCustomPas::ParseUsesClause(APasTokenList);
  const bool withLineBreak = parser->RemoveLineBreaksInUses();
  usedFiles->RemoveWindowsUnits(APasTokenList, withLineBreak);
  usedFiles->RemoveDuplicates(APasTokenList, withLineBreak);
}

// --- Overridable steps -----------------------------------------------------------

void TQorWebPPExecuteUnit::BeforeAddDeclarations(const QString& AClassName, TQorTokenList& APasTokenList,
                                                 const TQorTokenList& ADFMTokenList) const {
  // The components without a name get fields of the names of ours, at the
  // top of the form's class, where fields may always stand.
  TQorFormObjects unnamed;
  for (const TQorFormObject& object : CollectFormObjects(ADFMTokenList))
    if (object.InstanceName.isEmpty()) unnamed.push_back(object);
  if (unnamed.empty()) return;
  TQorToken* declaration = nullptr;
  const int declarationIndex = TQorWebPPParsePas::FindClassDeclaration(APasTokenList, AClassName, 1, declaration);
  if (declarationIndex < 0) return;
  // Behind the ancestor's closing parenthesis.
  int at = -1;
  for (int i = declarationIndex; i < APasTokenList.Count() && at < 0; ++i) {
    const TQorToken& token = *APasTokenList.Items(i);
    if (!token.IsValid() || token.IsString()) continue;
    if (token.IsRightRoundBracket()) at = i + 1;
    if (token.IsSemiColon()) break;
  }
  if (at < 0) return;
  const int first = at;
  int level = 2;
  TQorCodeWriter writer(APasTokenList, at, level);
  for (const TQorFormObject& object : unnamed) {
    // A message about the field points at the object line.
    writer.SetOrigin(object.Origin);
    writer.LineBreak();
    writer.Indent();
    writer.Add(object.CombinedName, QStringLiteral(":"), QStringLiteral(" "), object.ClassName, QStringLiteral(";"));
  }
  for (int i = first; i < at; ++i) APasTokenList.Items(i)->SetClassDefLevel(declaration->ClassDefLevel());
}

void TQorWebPPExecuteUnit::AddProps(TQorTokenList& APasTokenList, const TQorTokenList& ADFMTokenList,
                                    bool ASpecialEvents, int& AIndex, int& AIdentCount, const QString& AHtmlDestPath,
                                    const QString& AUnitName, const TQorElementIdDictionary& ADict, int& AHeight,
                                    int& AWidth, TQorFormReferences& AReferences) const {
  TQorWebPPIteratorProps::Class.Execute(APasTokenList, ADFMTokenList, ASpecialEvents, AIndex, AIdentCount,
                                        AHtmlDestPath, AUnitName, ADict, AHeight, AWidth, &AReferences);
}

QString TQorWebPPExecuteUnit::GetDFMExtension() const { return QStringLiteral(".dfm"); }

bool TQorWebPPExecuteUnit::GetSpecialEvents() const { return false; }

namespace {

// The units that move into the framework's namespace, with their new names.
std::vector<std::pair<QString, QString>> FrameworkUnitRenames(std::initializer_list<const char*> AUnits) {
  std::vector<std::pair<QString, QString>> renames;
  for (const char* unit : AUnits) {
    const QString name = QString::fromLatin1(unit);
    renames.emplace_back(name, QStringLiteral("VantleLib.") + name);
  }
  return renames;
}

const std::vector<std::pair<QString, QString>>& ControlUnitRenames() {
  static const std::vector<std::pair<QString, QString>> renames =
      FrameworkUnitRenames({"Forms", "Controls", "Buttons", "ComCtrls", "DBCtrls", "Dialogs", "ExtCtrls", "Graphics",
                            "Grids", "Mask", "Menus", "REST", "StdCtrls"});
  return renames;
}

}  // namespace

void TQorWebPPExecuteUnit::RenameUnits(TQorTokenList& AList, bool ARenameControls) const {
  AList.RenameValidTokens(ControlUnitRenames());
  if (ARenameControls) AList.RenameControls();
}

TQorWebPPParsePasClass TQorWebPPExecuteUnitDelphi::GetParsePasClass() const {
  return &TQorWebPPParsePasDelphi::Class;
}

bool TQorWebPPExecuteUnitDelphi::GetSpecialEvents() const { return true; }

void TQorWebPPExecuteUnitDelphi::RenameUnits(TQorTokenList& AList, bool ARenameControls) const {
  // The inherited unit renames, the namespaces and the imaging units, in
  // that order, in one walk. The controls' renames ride on it too; the
  // imaging renames can neither make nor take their prefix.
  static const std::vector<std::pair<QString, QString>> imaging =
      FrameworkUnitRenames({"Imaging.gifimg", "Imaging.jpeg", "Imaging.pngImage"});
  AList.RenameUnitsAndNamespaces(ControlUnitRenames(),
                                 {{QStringLiteral("System."), QString()},
                                  {QStringLiteral("Data."), QString()},
                                  {QStringLiteral("Datasnap."), QString()},
                                  {QStringLiteral("Vcl."), QStringLiteral("VantleLib.")}},
                                 true, ARenameControls, imaging);
}

// --- The preview reduction ---------------------------------------------------------

void TQorWebPPExecuteUnitDelphiPreview::BeforeAddDeclarations(const QString& AClassName,
                                                              TQorTokenList& APasTokenList,
                                                              const TQorTokenList& ADFMTokenList) const {
  // The declarations the unit itself would get.
  TQorWebPPExecuteUnitDelphi::BeforeAddDeclarations(AClassName, APasTokenList, ADFMTokenList);
  TQorTokenList& list = APasTokenList;
  const auto isCode = [](const TQorToken& AToken) { return AToken.IsValid() && !AToken.IsString(); };
  // The form's class declaration.
  TQorToken* declaration = nullptr;
  const int declarationIndex = TQorWebPPParsePas::FindClassDeclaration(list, AClassName, 1, declaration);
  if (declarationIndex < 0) return;
  // The ancestor: the one token after "class(".
  QString ancestor;
  for (int i = declarationIndex; i < list.Count(); ++i) {
    if (!isCode(*list.Items(i)) || !list.Items(i)->IsClass()) continue;
    TQorToken* next = nullptr;
    const int bracket = list.FindNextValidToken(i, next);
    if (bracket >= 0 && next->IsLeftRoundBracket() && list.FindNextValidToken(bracket, next) >= 0)
      ancestor = next->Token();
    break;
  }
  if (ancestor.isEmpty()) return;
  // Everything after the uses clause goes.
  int uses = -1;
  for (int i = 0; i < list.Count() && uses < 0; ++i) {
    if (isCode(*list.Items(i)) && list.Items(i)->IsUses()) uses = i;
  }
  if (uses < 0) return;
  int semiColon = -1;
  for (int i = uses + 1; i < list.Count() && semiColon < 0; ++i) {
    if (isCode(*list.Items(i)) && list.Items(i)->IsSemiColon()) semiColon = i;
  }
  if (semiColon < 0) return;
  // The implementation's uses clause stays where the form's values name
  // objects through others (a data module's data source, another form's
  // action): those may be objects of its units, as in the full unit. Other
  // forms go without it, and without a rebuild when one of its units changes.
  std::vector<TQorTokenRef> implementationUses;
  if (NamesObjectsThroughOthers(ADFMTokenList)) {
    for (const int i : ImplementationUsesClause(list, semiColon + 1)) implementationUses.push_back(list.ItemPtr(i));
  }
  list.DeleteRange(semiColon + 1, list.Count() - semiColon - 1);
  // The bare declaration; its tokens belong to the class, so that
  // the LoadDFMValues steps find it.
  const auto add = [&list](const QString& AText, bool AInClass = false) {
    TQorToken* token = list.AddToken(AText);
    if (AInClass) token->SetClassDefLevel(1);
  };
  const QString lineBreak = TQorToken::GetLineBreak(2);
  const QString indent = QStringLiteral(" ");
  for (const QString& text : {lineBreak, lineBreak, QStringLiteral("type"), lineBreak, indent, indent}) add(text);
  for (const QString& text : {AClassName, indent, QStringLiteral("="), indent, QStringLiteral("class"),
                              QStringLiteral("("), ancestor, QStringLiteral(")"), lineBreak})
    add(text, true);
  // Each field carries the position of its object line in the form file.
  for (const TQorFormObject& object : CollectFormObjects(ADFMTokenList)) {
    if (object.ObjectType == toeInherited) continue;
    const TQorFormOrigin& origin = object.Origin;
    const QString& field = object.InstanceName.isEmpty() ? object.CombinedName : object.InstanceName;
    for (const QString& text : {indent, indent, indent, indent, field, QStringLiteral(":"), indent,
                                object.ClassName, QStringLiteral(";"), lineBreak}) {
      add(text, true);
      if (origin.HasSourceFile()) {
        TQorToken* field = list.Last();
        field->SetRowOrig(origin.Row);
        field->SetColOrig(origin.Col);
        field->SetLengthOrig(origin.Length);
        // A new token has no condition variable: an origin without one has
        // the very record the field gets.
        if (!origin.HasCondition()) {
          field->SetShared(origin.Shared);
        } else {
          field->SetSourceFile(origin.Shared->SourceFile);
        }
      }
    }
  }
  add(indent, true);
  add(QStringLiteral("end"), true);
  for (const QString& text : {QStringLiteral(";"), lineBreak, lineBreak, QStringLiteral("var"), lineBreak, indent,
                              indent, TQorToken::WithoutT(AClassName), QStringLiteral(":"), indent, AClassName,
                              QStringLiteral(";"), lineBreak, lineBreak, QStringLiteral("implementation")})
    add(text);
  for (const TQorTokenRef& token : implementationUses) list.Add(token);
  for (const QString& text : {lineBreak, lineBreak, QStringLiteral("end"), QStringLiteral(".")}) add(text);
}

void TQorWebPPExecuteUnitDelphiPreview::AddProps(TQorTokenList& APasTokenList, const TQorTokenList& ADFMTokenList,
                                                 bool ASpecialEvents, int& AIndex, int& AIdentCount,
                                                 const QString& AHtmlDestPath, const QString& AUnitName,
                                                 const TQorElementIdDictionary& ADict, int& AHeight,
                                                 int& AWidth, TQorFormReferences& AReferences) const {
  TQorWebPPIteratorPropsPreview::Class.Execute(APasTokenList, ADFMTokenList, ASpecialEvents, AIndex, AIdentCount,
                                               AHtmlDestPath, AUnitName, ADict, AHeight, AWidth, &AReferences);
}

}  // namespace qor::webpp
