// The Props iterator's callbacks and the property writers.
#include "preprocessor/iterator_props.h"

#include <QCryptographicHash>
#include <QHash>
#include <QRegularExpression>

#include <array>
#include <memory>
#include <optional>

#include "platform/format.h"
#include "platform/generated_file.h"
#include "platform/paths.h"
#include "preprocessor/parse_custom.h"
#include "preprocessor/used_file.h"

namespace qor::webpp {

const TQorWebPPIteratorProps TQorWebPPIteratorProps::Class{};
const TQorWebPPIteratorPropsPreview TQorWebPPIteratorPropsPreview::Class{};

namespace {

const QString Blank = QStringLiteral(" ");
const QString Colon = QStringLiteral(":");
const QString Equal = QStringLiteral("=");
const QString Dot = QStringLiteral(".");
const QString Quote = QStringLiteral("'");
const QString Comma = QStringLiteral(",");
const QString SemiColon = QStringLiteral(";");
const QString LeftRound = QStringLiteral("(");
const QString RightRound = QStringLiteral(")");

struct TImageClass {
  QStringView Name;
  QStringView Extension;
  bool StripHeader;
};

constexpr std::array<TImageClass, 11> ImageClasses = {{
    {u"tbitmap", u".bmp", true},
    {u"tgifimage", u".gif", false},
    {u"ticon", u".ico", false},
    {u"tjpegimage", u".jpg", true},
    {u"tpngimage", u".png", false},
    {u"tpngobject", u".png", false},
    {u"tportablenetworkgraphic", u".png", true},
    {u"twicimage", u".tif", false},
    {u"tmetafile", u".wmf", true},
    {u"tqortarvsvgbitmap", u".svg", true},
    {u"tuktsvgbitmap", u".svg", true},
}};

// A picture's file name is built from names in the form file: it must stay
// one plain name inside the output folder, one the file system takes.
constexpr qsizetype MaxFileNameBytes = 255;

bool IsFileNameChar(QChar AChar) {
  const char16_t c = AChar.unicode();
  return c >= 32 && c != 127 && c != u'/' && c != u'\\' && !AChar.isSurrogate();
}

// The picture file name for a name and an extension: the name as it is when
// the file system takes it; otherwise what cannot stand in a file name
// replaced, cut to fit, and a suffix from the whole name, so that names that
// differ only in what was replaced or cut off still give different files.
QString PictureFileName(const QString& AName, const QString& AExtension) {
  const qsizetype extensionBytes = AExtension.toUtf8().size();
  constexpr qsizetype suffixLength = 13;  // a tilde and 12 hexadecimal digits
  const qsizetype room = MaxFileNameBytes - suffixLength - extensionBytes;
  QString clean;
  clean.reserve(AName.size());
  bool replaced = false;
  qsizetype bytes = 0;  // the UTF-8 length of clean
  qsizetype cut = 0;    // where clean is cut when it must make room
  for (qsizetype i = 0; i < AName.size(); ++i) {
    const QChar c = AName[i];
    if (c.isHighSurrogate() && i + 1 < AName.size() && AName[i + 1].isLowSurrogate()) {
      clean.append(c).append(AName[++i]);
      bytes += 4;
    } else if (IsFileNameChar(c)) {
      clean.append(c);
      bytes += c.unicode() < 0x80 ? 1 : c.unicode() < 0x800 ? 2 : 3;
    } else {
      clean.append(u'_');
      bytes += 1;
      replaced = true;
    }
    if (bytes <= room) cut = clean.size();
  }
  if (!replaced && bytes + extensionBytes <= MaxFileNameBytes) return AName + AExtension;
  const QByteArray whole(reinterpret_cast<const char*>(AName.utf16()), AName.size() * 2);
  const QByteArray digest = QCryptographicHash::hash(whole, QCryptographicHash::Sha1).toHex().left(suffixLength - 1);
  return clean.left(cut) + u'~' + QString::fromLatin1(digest) + AExtension;
}

using platform::JoinPath;

// A value as the statement writes it: a text in the form files' notation
// read, and written so that the compiler reads the same code units
// (PascalTextOf); anything else, or what cannot be read, as it stands.
QString ValueAsCode(const QString& AValue) {
  if (AValue.isEmpty() || (AValue.front() != u'\'' && AValue.front() != u'#')) return AValue;
  const TQorFormText text = ReadFormText(AValue);
  return text.Valid ? PascalTextOf(text.Text) : AValue;
}

// A Pascal string literal's content: apostrophes doubled.
QString QuotedContent(const QString& AText) {
  QString result = AText;
  return result.replace(QLatin1String("'"), QLatin1String("''"));
}

// The file extension of a picture told by its first bytes: BMP, PNG, ICO,
// JPEG and GIF files; empty for anything else.
QString PictureExtension(QByteArrayView AData) {
  const auto byte = [&AData](qsizetype AIndex) { return static_cast<unsigned char>(AData[AIndex]); };
  if (AData.startsWith("\x89PNG\r\n\x1A\n")) return QStringLiteral(".png");
  if (AData.size() >= 3 && byte(0) == 0xFF && byte(1) == 0xD8 && byte(2) == 0xFF) return QStringLiteral(".jpg");
  if (AData.startsWith("GIF87a") || AData.startsWith("GIF89a")) return QStringLiteral(".gif");
  if (AData.size() >= 14 && AData.startsWith("BM")) return QStringLiteral(".bmp");
  if (AData.size() >= 6 && byte(0) == 0 && byte(1) == 0 && byte(2) == 1 && byte(3) == 0 && (byte(4) | byte(5)) != 0)
    return QStringLiteral(".ico");
  return {};
}

// The size in the first 4 bytes (little-endian), or -1 when there are fewer.
qint64 SizePrefix(QByteArrayView AData) {
  if (AData.size() < 4) return -1;
  qint64 size = 0;
  for (int i = 3; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(AData[i]);
  return size;
}

struct TPicture {
  QByteArray Data;
  QString Extension;
};

// A picture file as it is, or behind a 4-byte size: first where the size is
// exactly that of the rest, then as it is, then behind any size that fits.
std::optional<TPicture> PictureByContent(QByteArrayView AData) {
  const qint64 size = SizePrefix(AData);
  const auto behindSize = [&](bool AExact) -> std::optional<TPicture> {
    if (size <= 0 || size > AData.size() - 4 || (AExact && size != AData.size() - 4)) return std::nullopt;
    const QString extension = PictureExtension(AData.sliced(4));
    if (extension.isEmpty()) return std::nullopt;
    return TPicture{AData.sliced(4).toByteArray(), extension};
  };
  if (auto picture = behindSize(true)) return picture;
  if (const QString extension = PictureExtension(AData); !extension.isEmpty())
    return TPicture{AData.toByteArray(), extension};
  return behindSize(false);
}

// The class name that leads picture data of a picture property: one length
// byte, then an identifier.
std::optional<QString> LeadingClassName(QByteArrayView ABytes) {
  if (ABytes.isEmpty()) return std::nullopt;
  const int length = static_cast<unsigned char>(ABytes[0]);
  if (length < 1 || length > 63 || length + 1 > ABytes.size()) return std::nullopt;
  for (int i = 1; i <= length; ++i) {
    const char c = ABytes[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (!letter && !(i > 1 && c >= '0' && c <= '9')) return std::nullopt;
  }
  return QString::fromLatin1(ABytes.sliced(1, length));
}

// The picture that form data holds: recognised by its content, with or
// without a leading class name or size; a class of the known table whose
// format has no signature here (metafiles, SVG) as that table says.
std::optional<TPicture> RecognisePicture(const QByteArray& ABytes) {
  if (auto picture = PictureByContent(ABytes)) return picture;
  const std::optional<QString> className = LeadingClassName(ABytes);
  if (!className) return std::nullopt;
  QByteArrayView data = QByteArrayView(ABytes).sliced(1 + className->size());
  if (auto picture = PictureByContent(data)) return picture;
  QString extension;
  bool stripHeader = false;
  if (!GetImageExtension(*className, extension, stripHeader)) return std::nullopt;
  if (stripHeader) {
    if (data.size() < 4) return std::nullopt;
    data = data.sliced(4);
  }
  if (data.isEmpty()) return std::nullopt;
  return TPicture{data.toByteArray(), extension};
}

// Case-insensitive equality, told by the length first: most names differ in
// it (folding keeps a text's length).
bool SameText(const QString& AText, QLatin1StringView AWord) {
  return AText.size() == AWord.size() && AText.compare(AWord, Qt::CaseInsensitive) == 0;
}

// Why a value cannot stand in Pascal code (empty when it can): binary data,
// dates and currencies in the form files' own notation have no Pascal form.
// A single's value is written without its type letter: ATyped gets it then
// (and stays null otherwise).
QString UnwritableValue(const QString& AValue, QString& ATyped) {
  if (AValue.startsWith(u'{')) return QStringLiteral("binary data");
  // Texts side by side, which no loader of form files takes as one value:
  // nothing is made up of them.
  if (AValue.startsWith(u'\'') || AValue.startsWith(u'#')) {
    qsizetype pos = 0;
    const TQorFormText text = ReadFormText(AValue, pos);
    if (text.Valid && pos < AValue.size() && (AValue[pos] == u'\'' || AValue[pos] == u'#'))
      return QStringLiteral("texts side by side");
    return {};
  }
  // Only a value that ends in a type letter (the end may stand before a
  // final line feed) can be one: most are not asked the pattern.
  // Read through a view: indexing the string itself would copy it.
  const QStringView value(AValue);
  qsizetype last = value.size() - 1;
  if (last >= 1 && value[last] == u'\n') --last;
  if (last < 0 || !QStringView(u"sSdDcC").contains(value[last])) return {};
  static const QRegularExpression typedNumber(QStringLiteral("^([+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?)([sSdDcC])$"));
  const QRegularExpressionMatch match = typedNumber.match(AValue);
  if (!match.hasMatch()) return {};
  const QChar type = match.captured(4).front().toLower();
  if (type == u'd') return QStringLiteral("date");
  if (type == u'c') return QStringLiteral("currency value");
  ATyped = match.captured(1);
  return {};
}

// Why an element of a list that is no text cannot stand in Pascal code as
// the form file writes it (empty when it can): binary data, and anything
// holding a comment mark, which would swallow the generated code after it.
QString UnwritableListElement(const QString& AElement) {
  if (AElement.startsWith(u'{')) return QStringLiteral("binary data");
  for (const QLatin1StringView mark : {QLatin1StringView("{"), QLatin1StringView("}"), QLatin1StringView("(*"),
                                        QLatin1StringView("*)"), QLatin1StringView("//")}) {
    if (AElement.contains(mark)) return QStringLiteral("an element that is no value");
  }
  return {};
}

// The state of one Props walk.
class TPropsWriter {
 public:
  TPropsWriter(const TQorWebPPIteratorProps& AClass, TQorCodeWriter& AWriter, bool ASpecialEvents,
               const QString& AHtmlDestPath, const QString& AUnitName, const TQorElementIdDictionary& ADict,
               TQorFormReferences* AReferences)
      : FClass(AClass),
        FWriter(AWriter),
        FSpecialEvents(ASpecialEvents),
        FHtmlDestPath(AHtmlDestPath),
        FUnitName(AUnitName),
        FIds(ADict),
        FReferences(AReferences) {}

  int Height = 0;
  int Width = 0;

  // The form's name, also where it inherits its form: its ancestor's part,
  // loaded first, gave it the ancestor's.
  void FirstLine(const TQorTokenList& ALine) {
    TQorDFMObjectData data;
    if (!TQorWebPPParseDFM::IsObjectLine(ALine, data, FFirstObjectType) || data.FInstanceName.isEmpty()) return;
    FRootName = data.FInstanceName;
    FWriter.Line(QStringLiteral("Name"), Blank, Colon, Equal, Blank, Quote, data.FInstanceName, Quote, SemiColon);
  }

  void Object(const QString& ACombinedName, const TQorDFMObjectData& AData, TQorObjectType AObjectType,
              const QString& AParent) {
    // An inherited component gets its parent too: where the form file lists
    // it is where this form puts it, which may be elsewhere than in its
    // ancestor. Its name is the ancestor's.
    FWriter.Line(ACombinedName, Dot, QStringLiteral("SetParentComponent"), LeftRound, AParent, RightRound,
                 SemiColon);
    // A component without a name keeps none, as in the designer.
    if (AObjectType == toeInherited || AData.FInstanceName.isEmpty()) return;
    FWriter.Line(ACombinedName, Dot, QStringLiteral("Name"), Blank, Colon, Equal, Blank, Quote,
                 AData.FInstanceName, Quote, SemiColon);
  }

  void Property(const QString& AName, const QString& AClassName, const TQorDFMStandardData& AData,
                const QString& AParentOrCollection) {
    // The name as code: GetCodePropName without a copy of the usual name.
    QString escaped;
    const bool reserved = IsReservedWord(AData.FPropName);
    if (reserved) escaped = u'&' + AData.FPropName;
    const QString& codeName = reserved ? escaped : AData.FPropName;
    // The element id went to the component's constructor.
    if (SameText(codeName, QLatin1String("ElementId")) && FIds.contains(AName)) return;
    WriteProperty(AData, codeName, AName, AClassName, AParentOrCollection);
  }

  void StringListBegin(const QString& AName) {
    FWriter.Line(AName, Dot, QStringLiteral("BeginUpdate"), SemiColon);
    FWriter.Line(QStringLiteral("try"));
    ++FWriter.Level();
    FWriter.Line(AName, Dot, QStringLiteral("Clear"), SemiColon);
    FItems = 0;
  }

  void StringItem(const QString& AName, const QString& AItem, bool AIsText) {
    static const QString add = QStringLiteral("Add");
    InRuns(FItems++);
    if (!AIsText) {
      if (const QString reason = UnwritableListElement(AItem); !reason.isEmpty()) {
        WriteLeftOut(AName, add, reason);
        return;
      }
    }
    FWriter.Line(AName, Dot, add, LeftRound, AIsText ? PascalTextOf(AItem) : AItem, RightRound, SemiColon);
  }

  void StringListEnd(const QString& AName) {
    EndRuns();
    --FWriter.Level();
    FWriter.Line(QStringLiteral("finally"));
    ++FWriter.Level();
    FWriter.Line(AName, Dot, QStringLiteral("EndUpdate"), SemiColon);
    --FWriter.Level();
    FWriter.Line(QStringLiteral("end"), SemiColon);
  }

  // Every line's statements point at that line of the form file.
  void Line(const TQorToken& AFirst) {
    FLineOrigin = TQorFormOrigin::Of(AFirst);
    FWriter.SetOrigin(FLineOrigin);
  }

  // The statements that name a collection (emptying it, adding each item)
  // point at the line of its name, so that a message about the name points
  // there, not at an item.
  void CollectionBegin(const QString& ACollection) {
    FCollectionOrigins.insert(ACollection, FLineOrigin);
    FWriter.Line(ACollection, Dot, QStringLiteral("Clear"), SemiColon);
  }

  void CollectionItem(const QString& ACollection) {
    FWriter.SetOrigin(FCollectionOrigins.value(ACollection, FLineOrigin));
    FWriter.Line(QStringLiteral("with"), Blank, ACollection, Dot, QStringLiteral("Add"), Blank, QStringLiteral("do"));
    FWriter.Line(QStringLiteral("begin"));
    FWriter.SetOrigin(FLineOrigin);
    ++FWriter.Level();
  }

  void CollectionEnd() {
    --FWriter.Level();
    FWriter.Line(QStringLiteral("end"), SemiColon);
  }

  void ListValue(const QString& AName, const TQorArrayData& AData) {
    if (IsSkippedProperty(QString(), AData.PropName())) return;
    QStringList elements;
    QStringList unwritable;  // per element, why it is left out
    for (const TQorFormListElement& element : AData.Elements()) {
      elements.append(element.IsText ? PascalTextOf(element.Value) : element.Value);
      unwritable.append(element.IsText ? QString() : UnwritableListElement(element.Value));
    }
    static const QString leftSquare = QStringLiteral("[");
    static const QString rightSquare = QStringLiteral("]");
    for (int i = 0; i < elements.size(); ++i) {
      InRuns(i);
      const QString number = QString::number(i);
      if (!unwritable[i].isEmpty()) {
        WriteLeftOut(AName, AData.PropName() + leftSquare + number + rightSquare, unwritable[i]);
        continue;
      }
      if (AName.isEmpty()) {
        FWriter.Line(AData.PropName(), leftSquare, number, rightSquare, Blank, Colon, Equal, Blank, elements[i],
                     SemiColon);
      } else {
        FWriter.Line(AName, Dot, AData.PropName(), leftSquare, number, rightSquare, Blank, Colon, Equal, Blank,
                     elements[i], SemiColon);
      }
    }
    EndRuns();
  }

 private:
  // The statements of one list (its items, its elements) go in runs of at
  // most MaxRun, each after the first a block of its own: the compiler
  // library chains the statements of a block and frees the chain one call
  // deeper per statement, which a list of 150,000 items takes beyond a
  // thread's stack. The block changes nothing that runs.
  static constexpr int MaxRun = 1000;
  // Before the statement AIndex of a list.
  void InRuns(int AIndex) {
    if (AIndex == 0 || AIndex % MaxRun != 0) return;
    EndRuns();
    FWriter.Line(QStringLiteral("try"));
    ++FWriter.Level();
    FRunOpen = true;
  }
  // After the last statement of a list.
  void EndRuns() {
    if (!FRunOpen) return;
    --FWriter.Level();
    FWriter.Line(QStringLiteral("finally"));
    FWriter.Line(QStringLiteral("end"), SemiColon);
    FRunOpen = false;
  }

  void WriteProperty(const TQorDFMStandardData& AData, const QString& ACodeName, const QString& AName,
                     const QString& AClassName, const QString& AParentOrCollection) {
    // The form's size (its own properties, or a collection item's).
    if (AName.isEmpty()) {
      bool ok = false;
      if (Height <= 0 && SameText(ACodeName, QLatin1String("height"))) {
        const int value = AData.FValue.toInt(&ok);
        if (ok) Height = value;
      } else if (Width <= 0 && SameText(ACodeName, QLatin1String("width"))) {
        const int value = AData.FValue.toInt(&ok);
        if (ok) Width = value;
      }
    }
    // Pictures and other form data.
    if (ACodeName.endsWith(QLatin1String(".data"), Qt::CaseInsensitive)) {
      WritePicture(AData, ACodeName, AName, AParentOrCollection);
      return;
    }
    // Design-time values.
    if (IsSkippedProperty(AClassName, ACodeName)) return;
    // Events.
    if (FSpecialEvents && ACodeName.startsWith(QLatin1String("on"), Qt::CaseInsensitive)) {
      static const QString setEvent = QStringLiteral("SetEvent");
      static const QString self = QStringLiteral("Self");
      FWriter.Indent();
      FClass.BeforeSetEvent(FWriter.List(), FWriter.Index());
      if (AName.isEmpty()) {
        FWriter.Rest(setEvent, LeftRound, self, Comma, Blank, Quote, ACodeName, Quote, Comma, Blank, Quote,
                     AData.FValue, Quote, RightRound, SemiColon);
      } else {
        FWriter.Rest(setEvent, LeftRound, AName, Comma, Blank, self, Comma, Blank, Quote, ACodeName, Quote, Comma,
                     Blank, Quote, AData.FValue, Quote, RightRound, SemiColon);
      }
      return;
    }
    // A value in the form file's own notation, when Pascal can hold it.
    QString typed;
    if (const QString reason = UnwritableValue(AData.FValue, typed); !reason.isEmpty()) {
      WriteLeftOut(AName, ACodeName, reason);
      return;
    }
    const QString value = ThroughSelf(typed.isNull() ? ValueAsCode(AData.FValue) : typed);
    if (value.contains(u'.')) {
      FWriter.Indent();
      if (const QString object = GuardReference(value); !object.isEmpty() && FReferences != nullptr)
        FReferences->push_back({AName.isEmpty() ? ACodeName : AName + Dot + ACodeName, AData.FValue, object, FLineOrigin});
      FWriter.Prefix(AName);
      FWriter.Rest(ACodeName, Blank, Colon, Equal, Blank, value, SemiColon);
    } else if (AName.isEmpty()) {
      FWriter.Line(ACodeName, Blank, Colon, Equal, Blank, value, SemiColon);
    } else {
      FWriter.Line(AName, Dot, ACodeName, Blank, Colon, Equal, Blank, value, SemiColon);
    }
  }

  // A name through the form's own (the designer writes Form1.DataSource1
  // for the form's data source in a frame placed on it), bare or behind the
  // form's own unit (Unit1.Form1.DataSource1), names an object of the form
  // being loaded: through Self, not through the variable of that name,
  // which holds no form until the form is made, or another one.
  QString ThroughSelf(const QString& AValue) const {
    if (FRootName.isEmpty() || !IsReferenceThroughObject(AValue)) return AValue;
    const auto startsWith = [&AValue](qsizetype AFrom, const QString& AName) {
      return AValue.size() > AFrom + AName.size() && AValue[AFrom + AName.size()] == u'.' &&
             QStringView(AValue).sliced(AFrom, AName.size()).compare(AName, Qt::CaseInsensitive) == 0;
    };
    qsizetype root = 0;
    if (!FUnitName.isEmpty() && startsWith(0, FUnitName) && startsWith(FUnitName.size() + 1, FRootName))
      root = FUnitName.size() + 1;
    if (root == 0 && !startsWith(0, FRootName)) return AValue;
    return QStringLiteral("Self") + AValue.mid(root + FRootName.size());
  }

  // "if Assigned(A) and Assigned(A.B) then " in front of an assignment of
  // A.B.C, for every object the value goes through; a leading unit name
  // (UData.DataModule2.DataSource1) is no object. Returns the first object
  // when it is not the one being loaded (A), else nothing.
  QString GuardReference(const QString& AValue) {
    if (!IsReferenceThroughObject(AValue)) return {};
    const QStringList parts = AValue.split(u'.');
    // How many parts name a unit, or the object being loaded (Self).
    qsizetype unit = SameText(parts.first(), QLatin1String("Self")) ? 1 : 0;
    for (qsizetype n = parts.size() - 1; n > 0 && unit == 0; --n) {
      if (IsUnitName(parts.first(n).join(u'.'))) unit = n;
    }
    if (unit >= parts.size() - 1) return {};
    static const QString assigned = QStringLiteral("Assigned");
    FWriter.Add(QStringLiteral("if"), Blank);
    for (qsizetype n = unit + 1; n < parts.size(); ++n) {
      if (n > unit + 1) FWriter.Add(Blank, QStringLiteral("and"), Blank);
      FWriter.Add(assigned, LeftRound, parts.first(n).join(u'.'), RightRound);
    }
    FWriter.Add(Blank, QStringLiteral("then"), Blank);
    return SameText(parts.first(), QLatin1String("Self")) ? QString() : parts[unit];
  }

  // Whether the name is the unit's own or one its uses clauses name.
  bool IsUnitName(const QString& AName) {
    if (!FUnitNames) {
      FUnitNames.emplace();
      FUnitNames->emplace(FUnitName, true);
      const std::unique_ptr<TQorUsedFileList> used = TQorWebPPParseCustomPas::ParseUsesClause(FWriter.List());
      for (const TQorUsedFile& file : *used) FUnitNames->emplace(file.FileName, true);
    }
    return FUnitNames->contains(AName);
  }

  // A comment in place of a value that the generated code leaves out.
  void WriteLeftOut(const QString& AName, const QString& AProperty, const QString& AReason) {
    const QString property = AName.isEmpty() ? AProperty : AName + Dot + AProperty;
    FWriter.Indent();
    FWriter.Add(QStringLiteral("// ") + property + QStringLiteral(": ") + AReason + QStringLiteral(" left out"));
    FWriter.LineBreak();
  }

  void WritePicture(const TQorDFMStandardData& AData, const QString& ACodeName, const QString& AName,
                    const QString& AParentOrCollection) {
    // The property path without ".Data", and the bytes.
    const QString path = QString(ACodeName).remove(QStringLiteral(".Data"));
    const QByteArray bytes = AData.GetValueBytes();
    if (bytes.size() <= 1) return;
    const QString property = AName.isEmpty() ? ACodeName : AName + Dot + ACodeName;
    // Base name: unit, parent, component and property path.
    QString base = path;
    if (!AName.isEmpty()) base = AName + Dot + base;
    if (!AParentOrCollection.isEmpty() && AParentOrCollection != QLatin1String("Self"))
      base = AParentOrCollection + Dot + base;
    if (!FUnitName.isEmpty()) base = FUnitName + Dot + base;
    // Form data that is no picture (a data set's parameters, an unknown
    // class) stays out of the generated code.
    const std::optional<TPicture> picture = RecognisePicture(bytes);
    if (!picture) {
      WriteLeftOut(AName, ACodeName, QStringLiteral("no picture"));
      return;
    }
    // A second picture of the same name gets _1, _2, ...
    QString fileName = PictureFileName(base, picture->Extension);
    for (int counter = 1; FWritten.contains(JoinPath(FHtmlDestPath, fileName)); ++counter) {
      fileName = PictureFileName(platform::FormatText(QStringLiteral("%s_%d"), {base, QString::number(counter)}),
                                 picture->Extension);
    }
    const QString file = JoinPath(FHtmlDestPath, fileName);
    // The picture file, then the statement that loads it.
    try {
      // Pictures rarely change between builds: one that did not is not written again.
      platform::WriteGeneratedFile<EFCreateError>(file, picture->Data, platform::TGeneratedWrite::WhenChanged);
    } catch (const EFCreateError& error) {
      throw EFCreateError("Cannot write the picture of [" + platform::Utf8(property) + "]: " + error.Message());
    }
    FWritten.emplace(file, true);
    FWriter.Indent();
    FWriter.Prefix(AName);
    FWriter.Add(path, Dot, QStringLiteral("LoadFromFile"), LeftRound);
    FWriter.AddString(QuotedContent(fileName));
    FWriter.Add(RightRound, SemiColon);
    FWriter.LineBreak();
  }

  const TQorWebPPIteratorProps& FClass;
  TQorCodeWriter& FWriter;
  bool FSpecialEvents;
  const QString& FHtmlDestPath;
  const QString& FUnitName;
  const TQorElementIdDictionary& FIds;
  TQorFormReferences* FReferences;  // may be null
  TQorObjectType FFirstObjectType = toeNothing;
  TQorStringDictionary<bool> FWritten;
  // The name of the form (or frame, or data module) the file describes.
  QString FRootName;
  // The names of the unit and of the units it uses, read when first asked.
  std::optional<TQorStringDictionary<bool>> FUnitNames;
  TQorFormOrigin FLineOrigin;  // of the line being written
  // Of the line that opened each collection (the latest of a name).
  QHash<QString, TQorFormOrigin> FCollectionOrigins;
  int FItems = 0;         // of the string list being written
  bool FRunOpen = false;  // a block of a run of list statements
};

}  // namespace

bool IsReferenceThroughObject(const QString& AValue) {
  static const QRegularExpression dotted(QStringLiteral("^[A-Za-z_]\\w*(\\.[A-Za-z_]\\w*)+$"));
  return AValue.contains(u'.') && dotted.match(AValue).hasMatch();
}

bool IsSkippedProperty(const QString& AClassName, const QString& APropName) {
  static constexpr QStringView prefixes[] = {u"Explicit", u"DesignSize", u"OldWidth"};
  static constexpr QStringView names[] = {
      u"HelpContext", u"HelpType",      u"HelpKeyword",        u"ParentCustomHint", u"ClientWidth",
      u"ClientHeight", u"OldCreateOrder", u"PixelsPerInch",    u"IgnoreFontProperty", u"LCLVersion",
      u"Font.Pitch",  u"Font.Quality",  u"DesignTimePPI",      u"HorizontalOffset", u"VerticalOffset",
      u"PPI"};
  for (QStringView prefix : prefixes)
    if (APropName.startsWith(prefix, Qt::CaseInsensitive)) return true;
  for (QStringView name : names)
    if (name.size() == APropName.size() && QStringView(APropName).compare(name, Qt::CaseInsensitive) == 0) return true;
  return AClassName == QLatin1String("TForm") && APropName.compare(QLatin1String("TextHeight"), Qt::CaseInsensitive) == 0;
}

bool GetImageExtension(const QString& AClassName, QString& AExtension, bool& AStripHeader) {
  const QString name = AClassName.toLower();
  for (const TImageClass& image : ImageClasses) {
    if (name == image.Name) {
      AExtension = image.Extension.toString();
      AStripHeader = image.StripHeader;
      return true;
    }
  }
  return false;
}

void TQorWebPPIteratorProps::BeforeSetEvent(TQorTokenList&, int&) const {}

void TQorWebPPIteratorPropsPreview::BeforeSetEvent(TQorTokenList& AList, int& AIndex) const {
  AIndex = AList.InsertSlashCommentToken(AIndex);
}

void TQorWebPPIteratorProps::Execute(TQorTokenList& APasTokenList, const TQorTokenList& ADFMTokenList,
                                     bool ASpecialEvents, int& AIndex, int& AIdentCount,
                                     const QString& AHtmlDestPath, const QString& AUnitName,
                                     const TQorElementIdDictionary& ADict, int& AHeight, int& AWidth,
                                     TQorFormReferences* AReferences) const {
  int index = AIndex;
  int level = AIdentCount;
  TQorCodeWriter writer(APasTokenList, index, level);
  TPropsWriter props(*this, writer, ASpecialEvents, AHtmlDestPath, AUnitName, ADict, AReferences);
  TQorIteratorCallbacks callbacks;
  callbacks.Line = [&](const TQorToken& AFirst) { props.Line(AFirst); };
  callbacks.FirstLine = [&](const QString&, const TQorTokenList& ALine) { props.FirstLine(ALine); };
  callbacks.Object = [&](const QString& ACombinedName, const QString&, const TQorDFMObjectData& AData,
                         TQorObjectType AObjectType, const QString& AParent) {
    props.Object(ACombinedName, AData, AObjectType, AParent);
  };
  callbacks.Property = [&](const QString& AName, const QString& AClassName, const TQorDFMStandardData& AData,
                           const QString& AParentOrCollection) {
    props.Property(AName, AClassName, AData, AParentOrCollection);
  };
  callbacks.CollectionBegin = [&](const QString& ACollection) { props.CollectionBegin(ACollection); };
  callbacks.CollectionItem = [&](const QString& ACollection, const QString&, bool) { props.CollectionItem(ACollection); };
  callbacks.CollectionEnd = [&] { props.CollectionEnd(); };
  callbacks.StringListBegin = [&](const QString& AName) { props.StringListBegin(AName); };
  callbacks.StringItem = [&](const QString& AName, const QString& AItem, bool AIsText) {
    props.StringItem(AName, AItem, AIsText);
  };
  callbacks.StringListEnd = [&](const QString& AName, const QString&) { props.StringListEnd(AName); };
  callbacks.ListValue = [&](const QString& AName, const TQorArrayData& AData) { props.ListValue(AName, AData); };
  Iterate(ADFMTokenList, callbacks);
  AIndex = index;
  AIdentCount = level;
  AHeight = props.Height;
  AWidth = props.Width;
}

}  // namespace qor::webpp
