// Form-data walker and iterators: combined names, the callbacks a form file
// gives, the statements each iterator writes, pictures and their files.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <array>
#include <set>

#include "preprocessor/iterator_props.h"
#include "tests/preprocessor/dfm_test_helpers.h"

namespace qor::webpp::test {
namespace {

// What the generated code calls a component: the form's own components
// (also those it adds inside a frame) by their names, which are fields of
// the form; what a frame brings along through the frame.
TEST(InstanceDataStackTest, CombinedNames) {
  struct Case {
    std::vector<TQorInstanceData> Stack;  // bottom first
    const char* Instance;
    const char* Combined;
  };
  const TQorInstanceData frame{QStringLiteral("HeaderFrame1"), toeInline};
  const TQorInstanceData frame2{QStringLiteral("HeaderFrame2"), toeInline};
  const TQorInstanceData panel1{QStringLiteral("Panel1"), toeObject};
  const TQorInstanceData inheritedPanel{QStringLiteral("Panel2"), toeInherited};
  const TQorInstanceData button1{QStringLiteral("Button1"), toeObject};
  const TQorInstanceData inheritedButton{QStringLiteral("Button2"), toeInherited};
  const TQorInstanceData listBox{QStringLiteral("ListBox1"), toeObject};
  // A frame that the ancestor, or an enclosing frame, put inline.
  const TQorInstanceData inheritedFrame{QStringLiteral("Frame3"), toeInherited, true};
  const TQorInstanceData inheritedListBox{QStringLiteral("ListBox1"), toeInherited};
  const Case cases[] = {
      {{panel1, button1}, "", ""},
      {{panel1, button1}, "Button1", "Button1"},
      // Added inside a frame: a field of the form.
      {{frame, button1}, "Button1", "Button1"},
      {{frame, panel1, button1}, "Button1", "Button1"},
      // The frame's own, wherever the frame nests them.
      {{frame, inheritedButton}, "Button2", "HeaderFrame1.Button2"},
      {{frame, inheritedPanel, inheritedButton}, "Button2", "HeaderFrame1.Button2"},
      {{frame, inheritedPanel}, "Panel2", "HeaderFrame1.Panel2"},
      {{frame, panel1, inheritedButton}, "Button2", "HeaderFrame1.Button2"},
      // A frame the form adds inside another: its own are its own.
      {{frame, frame2, inheritedButton}, "Button2", "HeaderFrame2.Button2"},
      {{frame, frame2}, "HeaderFrame2", "HeaderFrame2"},
      // Inherited from the form's ancestor: fields of the form.
      {{inheritedPanel, inheritedButton}, "Button2", "Button2"},
      // The ancestor's frame, and a frame's frame: their own through them.
      {{inheritedFrame, inheritedButton}, "Button2", "Frame3.Button2"},
      {{inheritedFrame}, "Frame3", "Frame3"},
      {{inheritedFrame, button1}, "Button1", "Button1"},
      {{inheritedPanel, inheritedFrame, inheritedPanel, inheritedButton}, "Button2", "Frame3.Button2"},
      {{frame, inheritedFrame}, "Frame3", "HeaderFrame1.Frame3"},
      {{frame, inheritedFrame, inheritedButton}, "Button2", "HeaderFrame1.Frame3.Button2"},
      {{frame, inheritedFrame, inheritedListBox}, "ListBox1.Items", "HeaderFrame1.Frame3.ListBox1.Items"},
      // Property paths of the top component.
      {{frame, inheritedListBox}, "ListBox1.Items", "HeaderFrame1.ListBox1.Items"},
      {{frame, listBox}, "ListBox1.Items", "ListBox1.Items"},
      {{panel1, listBox}, "ListBox1.Items", "ListBox1.Items"},
      {{frame, inheritedListBox}, "ListBox10.Items", "ListBox10.Items"},
      // Names in form files are the same whatever their letter case.
      {{frame, inheritedButton}, "BUTTON2", "HeaderFrame1.Button2"},
      {{frame, inheritedListBox}, "listbox1.Items", "HeaderFrame1.ListBox1.Items"},
      {{inheritedFrame, inheritedButton}, "button2", "Frame3.Button2"},
      {{frame, inheritedListBox}, "listbox10.Items", "listbox10.Items"},
      {{frame}, "", ""},
      {{frame}, "HeaderFrame1", "HeaderFrame1"},
      {{}, "Self", "Self"},
      {{}, "", ""},
  };
  for (const Case& c : cases) {
    TQorInstanceDataStack stack;
    for (const TQorInstanceData& item : c.Stack) stack.Push(item);
    EXPECT_EQ(stack.GetCombinedName(QString::fromUtf8(c.Instance)), QString::fromUtf8(c.Combined))
        << c.Instance << " on a stack of " << c.Stack.size();
    QString store;
    EXPECT_EQ(stack.CombinedName(QString::fromUtf8(c.Instance), store), QString::fromUtf8(c.Combined))
        << c.Instance << " on a stack of " << c.Stack.size();
  }
}

// A text with every character outside printable ASCII as its code: <13>.
QString Visible(const QString& AText) {
  QString result;
  for (const QChar c : AText) {
    if (c.unicode() >= 0x20 && c.unicode() < 0x7F) {
      result += c;
    } else {
      result += QStringLiteral("<%1>").arg(c.unicode());
    }
  }
  return result;
}

// Every callback of a walk as one text line.
QStringList WalkLog(const TQorTokenList& ADfm) {
  QStringList log;
  TQorIteratorCallbacks callbacks;
  callbacks.FirstLine = [&](const QString& AName, const TQorTokenList& ALine) {
    log << QStringLiteral("first [%1] %2").arg(AName, TokenTexts(ALine).join(u' '));
  };
  callbacks.ObjectData = [&](const TQorDFMObjectData& AData, TQorObjectType AType) {
    log << QStringLiteral("data %1 %2 %3").arg(AData.FInstanceName, AData.FClassName).arg(AType);
  };
  callbacks.Object = [&](const QString& AName, const QString& AClass, const TQorDFMObjectData&, TQorObjectType,
                         const QString& AParent) { log << QStringLiteral("object %1 %2 in %3").arg(AName, AClass, AParent); };
  callbacks.Property = [&](const QString& AName, const QString& AClass, const TQorDFMStandardData& AData,
                           const QString& AParent) {
    log << QStringLiteral("prop [%1] %2 %3=%4 (%5)").arg(AName, AClass, AData.FPropName, AData.FValue, AParent);
  };
  callbacks.CollectionItem = [&](const QString& AName, const QString& AClass, bool AFirst) {
    log << QStringLiteral("item %1 %2 %3").arg(AName, AClass).arg(AFirst);
  };
  callbacks.CollectionEnd = [&] { log << QStringLiteral("itemEnd"); };
  callbacks.StringListBegin = [&](const QString& AName) { log << QStringLiteral("strings %1").arg(AName); };
  callbacks.StringItem = [&](const QString& AName, const QString& AItem, bool AIsText) {
    log << QStringLiteral("string %1 [%2] %3").arg(AName, Visible(AItem)).arg(AIsText);
  };
  callbacks.StringListEnd = [&](const QString& AName, const QString& ALast) {
    log << QStringLiteral("stringsEnd %1 %2").arg(AName, ALast);
  };
  // Elements read as texts in brackets.
  callbacks.ListValue = [&](const QString& AName, const TQorArrayData& AData) {
    QStringList elements;
    for (const TQorFormListElement& element : AData.Elements())
      elements << (element.IsText ? u'[' + Visible(element.Value) + u']' : element.Value);
    log << QStringLiteral("list [%1] %2 %3").arg(AName, AData.PropName(), elements.join(u','));
  };
  TQorWebPPIterator::Iterate(ADfm, callbacks);
  return log;
}

QStringList WalkLog(const QString& AForm) { return WalkLog(*ParseDfm(Crlf(AForm))); }

// A form walked several times splits it into lines once: the walks give
// what walks without the kept lines give, also after a walk that an error
// stopped half-way, a walk that takes no string items, and for a second
// list walked inside the scope of the first.
TEST(IteratorTest, KeptLinesGiveTheSameWalks) {
  const auto dfm = ParseDfm(Crlf(QStringLiteral(
      "object Form1: TForm1\n"
      "  object Memo1: TMemo\n"
      "    Lines.Strings = (\n"
      "      'a'\n"
      "      #9'b' +\n"
      "      'c')\n"
      "    Tag = 1\n"
      "  end\n"
      "  object Panel1: TPanel\n"
      "    Caption = 'P'\n"
      "  end\n"
      "end\n")));
  const auto other = ParseDfm(Crlf(QStringLiteral("object Form2: TForm2\n  Tag = 2\nend\n")));
  const QStringList expected = WalkLog(*dfm);
  const QStringList otherExpected = WalkLog(*other);
  ASSERT_GT(expected.size(), 8);
  const TQorDFMLinesScope lines(*dfm);
  TQorIteratorCallbacks stopping;
  stopping.Property = [](const QString&, const QString&, const TQorDFMStandardData& AData, const QString&) {
    if (AData.FPropName == u"Tag") throw std::runtime_error("stop");
  };
  EXPECT_THROW(TQorWebPPIterator::Iterate(*dfm, stopping), std::runtime_error);
  QStringList properties;
  TQorIteratorCallbacks onlyProperties;
  onlyProperties.Property = [&](const QString& AName, const QString&, const TQorDFMStandardData& AData,
                                const QString&) { properties << AName + u'.' + AData.FPropName; };
  TQorWebPPIterator::Iterate(*dfm, onlyProperties);
  EXPECT_EQ(properties, QStringList({"Memo1.Tag", "Panel1.Caption"}));
  EXPECT_EQ(WalkLog(*dfm), expected);
  EXPECT_EQ(WalkLog(*dfm), expected);
  EXPECT_EQ(WalkLog(*other), otherExpected);
}

// The tokens made for the walks share their white space, yet every walk
// sees what it sees over the parser's own list: literals of blanks, blanks
// in binary data, continued literals, a property written without blanks.
TEST(IteratorTest, WalksOverSharedWhiteSpaceMatchThoseOverTheParsedList) {
  const QStringList forms = {
      QString::fromUtf8(ReadDfmFixture(QStringLiteral("Form1.dfm"))),
      QString::fromUtf8(ReadDfmFixture(QStringLiteral("StringItems.dfm"))),
      Crlf(QStringLiteral("object F: TF\n  Caption = ' '\n  Hint =\n    '  ' +\n    ' x'\n  Tag=1\n"
                          "  Data = {\n    0A 0B\n    0C}\n  object L: TListBox\n    Items.Strings = (\n"
                          "      ' '\n      '\t')\n  end\nend\n")),
  };
  for (const QString& form : forms) {
    const auto parsed = TQorWebPPParseDFM::Class.Parse(form, TextEncoding::UTF8());
    const auto walked = TQorWebPPParseDFM::Class.ParseForWalks(form, TextEncoding::UTF8());
    ASSERT_EQ(walked->Count(), parsed->Count());
    EXPECT_EQ(TokenTexts(*walked), TokenTexts(*parsed));
    EXPECT_EQ(WalkLog(*walked), WalkLog(*parsed));
    std::set<const TQorToken*> distinct;
    for (int i = 0; i < walked->Count(); ++i) distinct.insert(walked->Items(i));
    EXPECT_LT(distinct.size() * 3, static_cast<std::size_t>(walked->Count()) * 2);
  }
}

// The walk cuts the form into the lines that the list's own line search
// gives, one after the other: the same first token for each line and the
// same values. The forms hold what moves a line's end: a property without
// blanks around its "=", two on one line, keywords as values and inside
// literals, a literal or an "=" first on a line, tab indentation, bare
// line feeds, comments and binary data.
TEST(IteratorTest, WalkCutsTheLinesTheLineSearchGives) {
  const QString forms[] = {
      QStringLiteral("object F: TF\r\n  Tag=1\r\n  Left=2\r\nend\r\n"),
      QStringLiteral("object F: TF\r\n  A = 1 B = 2\r\n  C = 3\r\nend\r\n"),
      QStringLiteral("object F: TF\r\n  Caption = 'end'\r\n  Hint = 'object = x'\r\n  Kind = item\r\n"
                     "  object B: TB end\r\nend\r\n"),
      QStringLiteral("object F: TF\r\n  'x' = 1\r\n  = 2\r\n  Tag = 3\r\nend"),
      QStringLiteral("object F: TF\n\tLeft = 1\n\t\tTop = 2\n\n\ninherited G: TG\n\tend\nend\n"),
      QStringLiteral("object F: TF\r\n  { c } Tag = 1\r\n  Data = {\r\n    0A0B}\r\n  if = 2\r\n"
                     "  Cols = <\r\n    item\r\n      W = 1\r\n    end>\r\nend\r\n"),
      QStringLiteral("inline F: TF\r\n  Items.Strings = (\r\n    'a'\r\n    'b = c')\r\n  X = Y = Z\r\nend\r\n"),
      QStringLiteral("Tag = 1"),
  };
  for (const QString& form : forms) {
    const auto list = ParseDfm(form);
    std::vector<const TQorToken*> expectedFirst;
    QStringList expectedValues;
    for (const auto& line : DfmLines(*list)) {
      expectedFirst.push_back(line->Items(0));
      TQorDFMStandardData data;
      if (TQorWebPPParseDFM::IsStandardAssignLine(*line, data)) expectedValues << data.FPropName + u'=' + data.FValue;
    }
    std::vector<const TQorToken*> first;
    QStringList values;
    TQorIteratorCallbacks callbacks;
    callbacks.Line = [&](const TQorToken& AFirst) { first.push_back(&AFirst); };
    callbacks.Property = [&](const QString&, const QString&, const TQorDFMStandardData& AData, const QString&) {
      values << AData.FPropName + u'=' + AData.FValue;
    };
    TQorWebPPIterator::Iterate(*list, callbacks);
    EXPECT_EQ(first, expectedFirst) << form.toStdString();
    // The walk reports the property lines among them.
    for (const QString& value : values) EXPECT_TRUE(expectedValues.contains(value)) << value.toStdString();
  }
}

TEST(IteratorTest, WalkReportsEveryLineWithItsNames) {
  const QStringList log = WalkLog(QStringLiteral(
      "object Form1: TForm1\n"
      "  Height = 300\n"
      "  object Panel1: TPanel\n"
      "    object Button1: TButton\n"
      "      Caption = 'OK'\n"
      "    end\n"
      "    object TPanel\n"
      "      Caption = 'inner'\n"
      "      object Edit1: TEdit\n"
      "        Text = 'x'\n"
      "      end\n"
      "    end\n"
      "    Tag = 1\n"
      "  end\n"
      "  object DBGrid1: TDBGrid\n"
      "    Columns = <\n"
      "      item\n"
      "        FieldName = 'ID'\n"
      "      end\n"
      "      item\n"
      "        Width = 40\n"
      "      end>\n"
      "    Empty = <>\n"
      "    ColWidths = (\n"
      "      64\n"
      "      32)\n"
      "    Titles = (\n"
      "      'a''' +\n"
      "      'b'\n"
      "      '''+'''\n"
      "      #65'''+''')\n"
      "  end\n"
      "  inline HeaderFrame1: THeaderFrame\n"
      "    object TPanel\n"
      "      Caption = 'none'\n"
      "      object Edit2: TEdit\n"
      "      end\n"
      "    end\n"
      "    inherited TLabel\n"
      "      Caption = 'none'\n"
      "    end\n"
      "    inherited Label1: TLabel\n"
      "      Caption = 'Title'\n"
      "    end\n"
      "    inherited Panel3: TPanel\n"
      "      inherited Label3: TLabel\n"
      "      end\n"
      "      object New3: TButton\n"
      "      end\n"
      "    end\n"
      "    inherited ListBox1: TListBox\n"
      "      Items.Strings = (\n"
      "        'a')\n"
      "    end\n"
      "  end\n"
      "end\n"));
  const QStringList expected = {
      "first [] object Form1 : TForm1",
      "prop [] TForm Height=300 ()",
      "data Panel1 TPanel 1",
      "object Panel1 TPanel in Self",
      "data Button1 TButton 1",
      "object Button1 TButton in Panel1",
      "prop [Button1] TButton Caption='OK' (Panel1)",
      // A component without a name, under a name of ours.
      "data  TPanel 1",
      "object UnnamedComponent1 TPanel in Panel1",
      "prop [UnnamedComponent1] TPanel Caption='inner' (Panel1)",
      "data Edit1 TEdit 1",
      "object Edit1 TEdit in UnnamedComponent1",
      "prop [Edit1] TEdit Text='x' (UnnamedComponent1)",
      // After a child's end the parent's own lines go on under its name.
      "prop [Panel1] TPanel Tag=1 (Self)",
      "data DBGrid1 TDBGrid 1",
      "object DBGrid1 TDBGrid in Self",
      "item DBGrid1.Columns TDBGrid 1",
      "prop [] TDBGrid FieldName='ID' (DBGrid1.Columns)",
      "itemEnd",
      "item DBGrid1.Columns TDBGrid 0",
      "prop [] TDBGrid Width=40 (DBGrid1.Columns)",
      "itemEnd",
      "list [DBGrid1] ColWidths 64,32",
      "list [DBGrid1] Titles [a'b],['+'],[A'+']",
      "data HeaderFrame1 THeaderFrame 3",
      "object HeaderFrame1 THeaderFrame in Self",
      // What the form adds inside a frame is the form's, a component
      // without a name too; an inherited one without a name no field can
      // hold: it is left out with what it holds.
      "data  TPanel 1",
      "object UnnamedComponent2 TPanel in HeaderFrame1",
      "prop [UnnamedComponent2] TPanel Caption='none' (HeaderFrame1)",
      "data Edit2 TEdit 1",
      "object Edit2 TEdit in UnnamedComponent2",
      // The frame's own are reached through the frame, and so are their
      // parents.
      "data Label1 TLabel 2",
      "object HeaderFrame1.Label1 TLabel in HeaderFrame1",
      "prop [HeaderFrame1.Label1] TLabel Caption='Title' (HeaderFrame1)",
      "data Panel3 TPanel 2",
      "object HeaderFrame1.Panel3 TPanel in HeaderFrame1",
      "data Label3 TLabel 2",
      "object HeaderFrame1.Label3 TLabel in HeaderFrame1.Panel3",
      "data New3 TButton 1",
      "object New3 TButton in HeaderFrame1.Panel3",
      "data ListBox1 TListBox 2",
      "object HeaderFrame1.ListBox1 TListBox in HeaderFrame1",
      "strings HeaderFrame1.ListBox1.Items",
      "string HeaderFrame1.ListBox1.Items [a] 1",
      "stringsEnd HeaderFrame1.ListBox1.Items )",
  };
  EXPECT_EQ(log, expected);
}

TEST(IteratorTest, StringListItems) {
  struct Case {
    const char* Items;  // the lines inside the parentheses
    QStringList Log;
  };
  const Case cases[] = {
      {"'a'\n    #13#10'b'\n    ''", {"[a] 1", "[<13><10>b] 1", "[] 1"}},
      {"'c'#13#10\n    'd'", {"[c<13><10>] 1", "[d] 1"}},
      {"#9", {"[<9>] 1"}},
      {"#9 +\n    'x'", {"[<9>x] 1"}},
      {"'It''s'\n    'x'''", {"[It's] 1", "[x'] 1"}},
      {"'a'#13#10'b'", {"[a<13><10>b] 1"}},
      // A long item continued with "+" after a code stays one item.
      {"'aaa' +\n    #13 +\n    'b'\n    'c' +\n    #10", {"[aaa<13>b] 1", "[c<10>] 1"}},
      // A literal whose text begins with a number sign is no code.
      {"'#1 item'", {"[#1 item] 1"}},
      // Codes and literals joined on one row or by "+" across rows.
      {"'you input '#39'curtime' +\n    #39' and select'\n    'next'",
       {"[you input 'curtime' and select] 1", "[next] 1"}},
      {"#39'abc'", {"['abc] 1"}},
      {"#39'abc'#39#39", {"['abc''] 1"}},
      {"#39 +\n    'abc' +\n    #39\n    #9", {"['abc'] 1", "[<9>] 1"}},
      {"'abc ' +\n    'def'#13#10\n    'g'", {"[abc def<13><10>] 1", "[g] 1"}},
      {"'a' +\n    #39'b'#39 +\n    'c'", {"[a'b'c] 1"}},
      // Blank literals are text like any other.
      {"' '\n    '  '#65\n    #65' '#66", {"[ ] 1", "[  A] 1", "[A B] 1"}},
      {"'a' +\n    ' ' +\n    'b'", {"[a b] 1"}},
      // Quotes doubled where the designer split a long item.
      {"'a''' +\n    'b'", {"[a'b] 1"}},
      {"'x' +\n    '''y'", {"[x'y] 1"}},
      {"'''' +\n    '''' +\n    ''''", {"['''] 1"}},
      // Hexadecimal codes, and codes of UTF-16: a pair, and halves alone.
      {"'n'#$E9\n    #$41\n    #$a +\n    'b'", {"[n<233>] 1", "[A] 1", "[<10>b] 1"}},
      {"'Hi '#55357#56832'!'\n    'x'#56832'y'\n    #$D83D", {"[Hi <55357><56832>!] 1", "[x<56832>y] 1", "[<55357>] 1"}},
      // What the rule cannot read goes on as written, and the items after it
      // are read all the same.
      {"'a' +\n    #\n    'b'", {"['a' +<13><10>    #] 0", "[b] 1"}},
      {"'a' +", {"['a' +] 0"}},
      {"x 'y'", {"[x] 0", "[y] 1"}},
  };
  for (const Case& c : cases) {
    QStringList log = WalkLog(QStringLiteral("object F: TF\n  object L: TListBox\n    Items.Strings = (\n    ") +
                              QString::fromUtf8(c.Items) + QStringLiteral(")\n  end\nend\n"));
    QStringList items;
    for (const QString& line : log.filter(QStringLiteral("string ")))
      items << line.mid(QStringLiteral("string L.Items ").size());
    EXPECT_EQ(items, c.Log) << c.Items;
  }
}

TEST(IteratorTest, StringItemsOfTextAndBinaryFormsAgree) {
  // The binary form was made from the text form with Free Pascal's
  // converter (tests/fixtures/dfm/tools).
  const QStringList expected = {
      "you input 'curtime' and select", "'quoted'", "abc\r\n", "\ty", "tab\tseparated\tcolumns", "It's",
      "A long line that the designer wrapped after sixty-four characters, as it does", "", "last"};
  for (const char* file : {"StringItems.dfm", "StringItems.bin.dfm"}) {
    const TextEncoding* encoding = TextEncoding::UTF8();
    const QString text = TQorWebPPParseDFM::Class.GetData(ReadDfmFixture(QString::fromLatin1(file)), encoding);
    const auto dfm = TQorWebPPParseDFM::Class.Parse(text, encoding);
    QStringList items;
    TQorIteratorCallbacks callbacks;
    callbacks.StringItem = [&](const QString&, const QString& AItem, bool AIsText) {
      EXPECT_TRUE(AIsText) << AItem.toStdString();
      items << AItem;
    };
    TQorWebPPIterator::Iterate(*dfm, callbacks);
    EXPECT_EQ(items, expected) << file;
  }
}

// The statements an iterator writes into an empty unit list at level 1.
QString Written(const std::function<void(TQorTokenList&, int&, int&)>& AExecute) {
  TQorTokenList pas;
  int index = 0;
  int level = 1;
  AExecute(pas, index, level);
  EXPECT_EQ(index, pas.Count());
  return pas.ToData();
}

const QString FrameForm = Crlf(QStringLiteral(
    "object Form1: TForm1\n"
    "  object WebButton1: TWebButton\n"
    "    ElementId = 'btn1'\n"
    "  end\n"
    "  object Panel1: TPanel\n"
    "    object Edit1: TEdit\n"
    "    end\n"
    "  end\n"
    "  inline HeaderFrame1: THeaderFrame\n"
    "    inherited Label1: TLabel\n"
    "    end\n"
    "  end\n"
    "end\n"));

TEST(IteratorTest, CreateFrameLoadAndLoadingCalls) {
  const auto dfm = ParseDfm(FrameForm);
  const TQorElementIdDictionary dict = TQorWebPPIteratorCalcElementIds::Execute(*dfm);
  ASSERT_EQ(dict.size(), 1U);
  EXPECT_EQ(dict.at(QStringLiteral("webbutton1")), QStringLiteral("'btn1'"));

  EXPECT_EQ(Written([&](TQorTokenList& APas, int& AIndex, int& ALevel) {
              TQorWebPPIteratorOnlyCreate::Execute(APas, *dfm, AIndex, ALevel, dict);
            }),
            Crlf(QStringLiteral("  WebButton1 := TWebButton.Create('btn1');\n"
                                "  Panel1 := TPanel.Create(Self);\n"
                                "  Edit1 := TEdit.Create(Self);\n"
                                "  HeaderFrame1 := THeaderFrame.Create(Self);\n")));
  EXPECT_EQ(Written([&](TQorTokenList& APas, int& AIndex, int& ALevel) {
              TQorWebPPIteratorLoadFromForm::Execute(APas, *dfm, AIndex, ALevel);
            }),
            Crlf(QStringLiteral("  HeaderFrame1.LoadFromForm;\n")));
  const QString calls = QStringLiteral(
      "  WebButton1.%1;\n  Panel1.%1;\n  Edit1.%1;\n  HeaderFrame1.%1;\n  HeaderFrame1.Label1.%1;\n");
  EXPECT_EQ(Written([&](TQorTokenList& APas, int& AIndex, int& ALevel) {
              TQorWebPPIteratorBeforeLoadDFMValues::Execute(APas, *dfm, AIndex, ALevel);
            }),
            Crlf(calls.arg(QStringLiteral("BeforeLoadDFMValues"))));
  EXPECT_EQ(Written([&](TQorTokenList& APas, int& AIndex, int& ALevel) {
              TQorWebPPIteratorAfterLoadDFMValues::Execute(APas, *dfm, AIndex, ALevel);
            }),
            Crlf(calls.arg(QStringLiteral("AfterLoadDFMValues"))));

  QStringList objects;
  TQorWebPPIteratorIsObjectLine::Execute(*dfm, [&](const TQorDFMObjectData& AData, TQorObjectType AType) {
    objects << QStringLiteral("%1:%2:%3").arg(AData.FInstanceName, AData.FClassName).arg(AType);
  });
  EXPECT_EQ(objects, (QStringList{"WebButton1:TWebButton:1", "Panel1:TPanel:1", "Edit1:TEdit:1",
                                  "HeaderFrame1:THeaderFrame:3", "Label1:TLabel:2"}));
}

TEST(IteratorTest, ElementIdsComeOnlyFromThatPropertyInAnyCase) {
  struct TCase {
    const char* Lines;
    const char* Id;  // the button's id, nullptr for none
  };
  const TCase cases[] = {
      {"    ELEMENTID = 'up'\n", "'up'"},
      {"    Caption = 'x'\n    elementId = 'b1'\n    Tag = 1\n", "'b1'"},
      {"    ElementIdX = 'q'\n    Element = 'r'\n    ElementI = 's'\n", nullptr},
      // A list value is no id.
      {"    ElementId = ('a' 'b')\n", nullptr},
  };
  for (const TCase& c : cases) {
    const auto dfm = ParseDfm(Crlf(QStringLiteral("object Form1: TForm1\n  object WebButton1: TWebButton\n%1  end\nend\n")
                                       .arg(QString::fromLatin1(c.Lines))));
    const TQorElementIdDictionary dict = TQorWebPPIteratorCalcElementIds::Execute(*dfm);
    if (c.Id == nullptr) {
      EXPECT_TRUE(dict.empty()) << c.Lines;
    } else {
      ASSERT_EQ(dict.size(), 1U) << c.Lines;
      EXPECT_EQ(dict.at(QStringLiteral("WebButton1")), QString::fromLatin1(c.Id)) << c.Lines;
    }
  }
}

// A statement is made in one go at the end of the list, token by token
// elsewhere or when deeply indented: both ways give the same tokens, in
// order, with ids in order and the origin's position and file (an origin
// under a condition gives its file alone). A statement may also be begun by
// Indent and single texts and ended by Rest, or made of texts chosen at run
// time.
TEST(CodeWriterTest, StatementsAtTheEndAndInsideAgree) {
  TQorTokenList form;
  TQorToken* origin = form.AddToken(QStringLiteral("object"));
  origin->SetRowOrig(7);
  origin->SetColOrig(3);
  origin->SetLengthOrig(6);
  origin->SetSourceFile(QStringLiteral("/p/Unit1.dfm"));
  TQorToken* conditional = form.AddToken(QStringLiteral("Left"));
  conditional->SetRowOrig(9);
  conditional->SetColOrig(5);
  conditional->SetLengthOrig(4);
  conditional->SetSourceFile(QStringLiteral("/p/Inc.dfm"));
  conditional->SetConditionVariableName(QStringLiteral("DEBUG"));
  const auto write = [&](bool AInside, int ALevel) {
    auto pas = std::make_unique<TQorTokenList>();
    if (AInside) pas->AddToken(QStringLiteral("tail"));
    int index = 0;
    int level = ALevel;
    TQorCodeWriter writer(*pas, index, level);
    writer.SetOrigin(*origin);
    const int first = writer.Line(QStringLiteral("A"), QStringLiteral(":="), QStringLiteral("B"));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(index, 2 * ALevel + 4);
    writer.SetOrigin(*conditional);
    writer.Indent();
    writer.Add(QStringLiteral("C"));
    writer.Rest(QStringLiteral("D"), QStringLiteral("E"));
    const QString f = QStringLiteral("F");
    const QString g = QStringLiteral("G");
    const QString h = QStringLiteral("H");
    const std::array<const QString*, 3> texts = {&f, &g, &h};
    EXPECT_EQ(writer.LineOf(texts), 2 * (2 * ALevel + 4));
    EXPECT_EQ(index, 3 * (2 * ALevel + 4));
    return pas;
  };
  for (const int level : {0, 1, 20}) {
    const auto atEnd = write(false, level);
    const auto inside = write(true, level);
    ASSERT_EQ(atEnd->Count() + 1, inside->Count());
    EXPECT_EQ(inside->Last()->Token(), QStringLiteral("tail"));
    const int statement = atEnd->Count() / 3;
    for (int i = 0; i < atEnd->Count(); ++i) {
      const TQorToken& a = *atEnd->Items(i);
      const TQorToken& b = *inside->Items(i);
      EXPECT_EQ(a.Token(), b.Token()) << i;
      const bool second = i >= statement;
      const int at = i % statement;
      const QStringList texts = i >= 2 * statement ? QStringList{"F", "G", "H"}
                                : second           ? QStringList{"C", "D", "E"}
                                                   : QStringList{"A", ":=", "B"};
      const QString expected = at < 2 * level         ? QStringLiteral(" ")
                               : at == statement - 1  ? QStringLiteral("\r\n")
                                                      : texts[at - 2 * level];
      EXPECT_EQ(a.Token(), expected) << level << " " << i;
      for (const TQorToken* token : {&a, &b}) {
        EXPECT_EQ(token->RowOrig(), second ? 9 : 7) << i;
        EXPECT_EQ(token->ColOrig(), second ? 5 : 3) << i;
        EXPECT_EQ(token->LengthOrig(), second ? 4 : 6) << i;
        EXPECT_EQ(token->SourceFile(), second ? QStringLiteral("/p/Inc.dfm") : QStringLiteral("/p/Unit1.dfm")) << i;
        EXPECT_TRUE(token->ConditionVariableName().isEmpty()) << i;
      }
      if (i > 0) {
        EXPECT_GT(a.Id(), atEnd->Items(i - 1)->Id()) << i;
      }
    }
  }
}

TEST(IteratorTest, DuplicateElementIdFails) {
  // The form and a collection item share the empty combined name.
  const auto dfm = ParseDfm(Crlf(QStringLiteral("object F: TF\n  ElementId = 'a'\n  object G: TG\n"
                                                "    Columns = <\n      item\n        ElementId = 'b'\n      end>\n"
                                                "  end\nend\n")));
  EXPECT_THROW(TQorWebPPIteratorCalcElementIds::Execute(*dfm), EQorWebPPExecuteUnit);
}

// --- Props ----------------------------------------------------------------------

struct TPropsResult {
  QString Text;
  int Height = -1;
  int Width = -1;
};

TPropsResult RunProps(const QString& AForm, const QString& ADestPath, const TQorWebPPIteratorProps& AClass =
                                                                          TQorWebPPIteratorProps::Class,
                      const QString& AUnitName = QStringLiteral("Unit1"), TQorFormReferences* AReferences = nullptr) {
  const auto dfm = ParseDfm(AForm);
  const TQorElementIdDictionary dict = TQorWebPPIteratorCalcElementIds::Execute(*dfm);
  TQorTokenList pas;
  int index = 0;
  int level = 2;
  TPropsResult result;
  AClass.Execute(pas, *dfm, true, index, level, ADestPath, AUnitName, dict, result.Height, result.Width, AReferences);
  EXPECT_EQ(level, 2);
  EXPECT_EQ(index, pas.Count());
  result.Text = pas.ToData();
  return result;
}

QByteArray ReadFile(const QString& AFileName) {
  QFile file(AFileName);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

TEST(IteratorPropsTest, FixtureFormGivesItsStatementsAndPictures) {
  QTemporaryDir dest;
  ASSERT_TRUE(dest.isValid());
  const TextEncoding* encoding = nullptr;
  const QString form = TQorWebPPParseDFM::Class.GetData(DfmFixturePath(QStringLiteral("Form1.dfm")), encoding);
  const TPropsResult result = RunProps(form, dest.path());
  EXPECT_EQ(result.Text, QString::fromUtf8(ReadDfmFixture(QStringLiteral("Form1.props.expected"))));
  EXPECT_EQ(result.Height, 500);
  EXPECT_EQ(result.Width, 660);
  // The PNG keeps its data; the bitmap loses its 4-byte length.
  EXPECT_EQ(ReadFile(dest.filePath(QStringLiteral("Unit1.Image1.Picture.png"))),
            QByteArray::fromHex("89504E470D0A1A0A0102030405060708090A0B0C0D0E0F10"));
  EXPECT_EQ(ReadFile(dest.filePath(QStringLiteral("Unit1.Image2.Picture.bmp"))), QByteArray("BM\x01\x02\x03\x04"));
  EXPECT_EQ(QDir(dest.path()).entryList(QDir::Files).size(), 2);
}

TEST(IteratorPropsTest, PreviewCommentsEventsOut) {
  const QString form = Crlf(QStringLiteral("object Form1: TForm1\n  OnCreate = FormCreate\n"
                                           "  object B: TButton\n    OnClick = BClick\n    OnlineMode = X\n  end\nend\n"));
  const QString active = Crlf(QStringLiteral("    SetEvent(Self, 'OnCreate', 'FormCreate');\n"
                                             "    B.SetParentComponent(Self);\n"
                                             "    B.Name := 'B';\n"
                                             "    SetEvent(B, Self, 'OnClick', 'BClick');\n"
                                             "    SetEvent(B, Self, 'OnlineMode', 'X');\n"));
  EXPECT_EQ(RunProps(form, QString()).Text, Crlf(QStringLiteral("    Name := 'Form1';\n")) + active);
  QString commented = active;
  commented.replace(QStringLiteral("    SetEvent"), QStringLiteral("    //SetEvent"));
  EXPECT_EQ(RunProps(form, QString(), TQorWebPPIteratorPropsPreview::Class).Text,
            Crlf(QStringLiteral("    Name := 'Form1';\n")) + commented);
}

TEST(IteratorPropsTest, FormWithOnlyItsFirstAndEndLine) {
  EXPECT_EQ(RunProps(Crlf(QStringLiteral("object Form1: TForm1\nend\n")), QString()).Text,
            Crlf(QStringLiteral("    Name := 'Form1';\n")));
  // An inherited form gets its own name back from its ancestor's.
  EXPECT_EQ(RunProps(Crlf(QStringLiteral("inherited Form2: TForm2\nend\n")), QString()).Text,
            Crlf(QStringLiteral("    Name := 'Form2';\n")));
  // An inherited component gets the parent it is listed under (it may have
  // moved), never its ancestor's name again.
  EXPECT_EQ(RunProps(Crlf(QStringLiteral("inherited Form2: TForm2\n  object P: TPanel\n    inherited L: TLabel\n"
                                         "      Caption = 'x'\n    end\n  end\nend\n")),
                     QString())
                .Text,
            Crlf(QStringLiteral("    Name := 'Form2';\n    P.SetParentComponent(Self);\n    P.Name := 'P';\n"
                                "    L.SetParentComponent(P);\n    L.Caption := 'x';\n")));
}

TEST(IteratorPropsTest, SizeAndSkippedProperties) {
  struct Case {
    const char* Body;
    int Height;
    int Width;
    const char* Text;  // the statements after the Name statement
  };
  const Case cases[] = {
      // Client size is never written; a collection item's size is then taken.
      {"  ClientHeight = 200\n  ClientWidth = 300\n  object G: TG\n    Columns = <\n      item\n"
       "        Width = 40\n        Height = 20\n      end>\n  end\n",
       20, 40,
       "    G.SetParentComponent(Self);\n    G.Name := 'G';\n    G.Columns.Clear;\n    with G.Columns.Add do\n"
       "    begin\n      Width := 40;\n      Height := 20;\n    end;\n"},
      {"  Height = abc\n  Width = 1.5\n", 0, 0, "    Height := abc;\n    Width := 1.5;\n"},
      {"  ExplicitLeft = 1\n  DesignSize = (\n    1\n    2)\n  OldWidthSetting = 3\n  Font.Pitch = fpDefault\n"
       "  TextHeight = 13\n  HelpType = htContext\n  object L: TLabel\n    TextHeight = 13\n    PPI = 96\n  end\n",
       0, 0, "    L.SetParentComponent(Self);\n    L.Name := 'L';\n    L.TextHeight := 13;\n"},
      // The form's element id went to nothing that is created: with the
      // empty name in the dictionary it is dropped.
      {"  ElementId = 'root'\n  Type = 1\n", 0, 0, "    &Type := 1;\n"},
      // Values that Pascal cannot hold are named in comments; a single's
      // type letter goes.
      {"  Bitmap = {\n    0102\n    03}\n  Date = 34700d\n  Amount = 12.5c\n  Scale = 1.5s\n  Left = 3\n", 0, 0,
       "    // Bitmap: binary data left out\n    // Date: date left out\n    // Amount: currency value left out\n"
       "    Scale := 1.5;\n    Left := 3;\n"},
      // A literal is one list element, with the codes written against it.
      {"  Values = (\n    'a b'\n    'c'#13\n    ''\n    1 2)\n", 0, 0,
       "    Values[0] := 'a b';\n    Values[1] := 'c'#13;\n    Values[2] := '';\n    Values[3] := 1;\n"
       "    Values[4] := 2;\n"},
  };
  for (const Case& c : cases) {
    const TPropsResult result =
        RunProps(Crlf(QStringLiteral("object F: TF\n") + QString::fromUtf8(c.Body) + QStringLiteral("end\n")), QString());
    EXPECT_EQ(result.Text, Crlf(QStringLiteral("    Name := 'F';\n") + QString::fromUtf8(c.Text))) << c.Body;
    EXPECT_EQ(result.Height, c.Height) << c.Body;
    EXPECT_EQ(result.Width, c.Width) << c.Body;
  }
}

// Texts side by side on a plain property, which no loader of form files
// takes as one value, are left out: no character that the file does not
// hold shows. A doubled quote, a plus sign or codes written against a text
// are one text.
TEST(IteratorPropsTest, TextsSideBySideAreLeftOut) {
  struct Case {
    const char* Body;
    const char* Text;  // the statements after the Name statement
  };
  const Case cases[] = {
      {"  Caption = 'x' 'y'\n", "    // Caption: texts side by side left out\n"},
      {"  Caption = 'x'  #65\n", "    // Caption: texts side by side left out\n"},
      {"  Caption = #65 #66\n", "    // Caption: texts side by side left out\n"},
      {"  Caption = 'x' +\n    'y' 'z'\n", "    // Caption: texts side by side left out\n"},
      {"  Caption = 'x''y'\n", "    Caption := 'x''y';\n"},
      {"  Caption = 'x' + 'y'\n", "    Caption := 'xy';\n"},
      {"  Caption = 'x' +\n    'y'\n", "    Caption := 'xy';\n"},
      {"  Caption = 'x'#13'y'\n", "    Caption := 'x'#13'y';\n"},
      {"  Caption = ' a  b '\n", "    Caption := ' a  b ';\n"},
  };
  for (const Case& c : cases) {
    const TPropsResult result =
        RunProps(Crlf(QStringLiteral("object F: TF\n") + QString::fromUtf8(c.Body) + QStringLiteral("end\n")), QString());
    EXPECT_EQ(result.Text, Crlf(QStringLiteral("    Name := 'F';\n") + QString::fromUtf8(c.Text))) << c.Body;
  }
}

// A value that names an object through another (another form's or data
// module's, a frame's) is assigned only when every object it goes through
// exists: the preview creates no form but its own, and a program may create
// a form before the one whose objects it names. Such a value is reported
// with the first object it goes through.
TEST(IteratorPropsTest, ReferencesThroughObjectsAreAssignedWhenTheyExist) {
  struct Case {
    const char* Value;
    const char* Guard;   // in front of the assignment
    const char* Object;  // reported; none: ""
  };
  const Case cases[] = {
      {"DataModule2.DataSource1", "if Assigned(DataModule2) then ", "DataModule2"},
      {"MainForm.Frame1.actSave", "if Assigned(MainForm) and Assigned(MainForm.Frame1) then ", "MainForm"},
      {"Unit1.DataModule2.DataSource1", "if Assigned(Unit1.DataModule2) then ", "DataModule2"},
      {"unit1.DataModule2.DataSource1", "if Assigned(unit1.DataModule2) then ", "DataModule2"},
      {"DataSource1", "", ""},
      {"1.5", "", ""},
      {"'Main.Form'", "", ""},
  };
  for (const TQorWebPPIteratorProps* props : {&TQorWebPPIteratorProps::Class,
                                              static_cast<const TQorWebPPIteratorProps*>(&TQorWebPPIteratorPropsPreview::Class)}) {
    for (const Case& c : cases) {
      const QString form = Crlf(QStringLiteral("object Form1: TForm1\n  object B: TB\n    Link = %1\n  end\nend\n")
                                    .arg(QString::fromUtf8(c.Value)));
      const QString head = QStringLiteral("    Name := 'Form1';\n    B.SetParentComponent(Self);\n    B.Name := 'B';\n");
      const QString assignment = QStringLiteral("B.Link := %1;\n").arg(QString::fromUtf8(c.Value));
      TQorFormReferences references;
      EXPECT_EQ(RunProps(form, QString(), *props, QStringLiteral("Unit1"), &references).Text,
                Crlf(head + QStringLiteral("    ") + QString::fromUtf8(c.Guard) + assignment))
          << c.Value;
      if (*c.Object == 0) {
        EXPECT_TRUE(references.empty()) << c.Value;
        continue;
      }
      ASSERT_EQ(references.size(), 1U) << c.Value;
      EXPECT_EQ(references[0].Object, QString::fromUtf8(c.Object)) << c.Value;
      EXPECT_EQ(references[0].Property, QStringLiteral("B.Link")) << c.Value;
      EXPECT_EQ(references[0].Value, QString::fromUtf8(c.Value)) << c.Value;
      EXPECT_EQ(references[0].Origin.Row, 3) << c.Value;
    }
  }
}

// A name through the form's own, as the designer writes it for the form's
// object in a frame placed on it (the frame is the root it writes names
// from), or through the form's own unit, names the form being loaded: the
// form's variable holds no form while it is made, or holds another one.
TEST(IteratorPropsTest, NamesThroughTheFormsOwnNameAreThroughSelf) {
  const QString form = Crlf(QStringLiteral(
      "object Form1: TForm1\n"
      "  object DataSource1: TDataSource\n  end\n"
      "  inline Frame11: TFrame1\n"
      "    inherited Grid1: TGrid\n"
      "      DataSource = Form1.DataSource1\n"
      "      PopupMenu = FORM1.Frame11.Menu1\n"
      "      Link = Form10.DataSource1\n"
      "      Source = Unit1.Form1.DataSource1\n"
      "      Menu = unit1.FORM1.Frame11.Menu1\n"
      "    end\n"
      "  end\n"
      "end\n"));
  const QString lines = Crlf(QStringLiteral(
      "    Frame11.Grid1.DataSource := Self.DataSource1;\n"
      "    if Assigned(Self.Frame11) then Frame11.Grid1.PopupMenu := Self.Frame11.Menu1;\n"
      "    if Assigned(Form10) then Frame11.Grid1.Link := Form10.DataSource1;\n"
      "    Frame11.Grid1.Source := Self.DataSource1;\n"
      "    if Assigned(Self.Frame11) then Frame11.Grid1.Menu := Self.Frame11.Menu1;\n"));
  for (const TQorWebPPIteratorProps* props : {&TQorWebPPIteratorProps::Class,
                                              static_cast<const TQorWebPPIteratorProps*>(&TQorWebPPIteratorPropsPreview::Class)}) {
    TQorFormReferences references;
    const QString text = RunProps(form, QString(), *props, QStringLiteral("Unit1"), &references).Text;
    EXPECT_TRUE(text.contains(lines)) << text.toStdString();
    // The form being loaded is no other form.
    ASSERT_EQ(references.size(), 1U);
    EXPECT_EQ(references[0].Object, QStringLiteral("Form10"));
  }
}

TEST(IteratorPropsTest, CharacterCodesBeyondAsciiAreWrittenAsUtf16) {
  struct Case {
    const char* Body;
    const char* Text;  // the statements after the Name statement
  };
  const Case cases[] = {
      {"  Caption = #233'ck'#8364\n", "    Caption := #$00E9'ck'#$20AC;\n"},
      {"  Caption = 'a'#13#10'b'#127\n", "    Caption := 'a'#13#10'b'#127;\n"},
      {"  Caption = '#233 '#128\n", "    Caption := '#233 '#$0080;\n"},
      {"  Caption = #$E9#$00E9#$1F600\n", "    Caption := #$00E9#$00E9#$D83D#$DE00;\n"},
      {"  Caption = #1114112\n", "    Caption := #1114112;\n"},
      {"  Hint = 'x' +\n    #233\n", "    Hint := 'x'#$00E9;\n"},
      {"  object L: TListBox\n    Items.Strings = (\n      #233'a'#8364\n      'b'#13'c'#228)\n  end\n",
       "    L.SetParentComponent(Self);\n    L.Name := 'L';\n    L.Items.BeginUpdate;\n    try\n      L.Items.Clear;\n"
       "      L.Items.Add(#$00E9'a'#$20AC);\n      L.Items.Add('b'#13'c'#$00E4);\n    finally\n      L.Items.EndUpdate;\n"
       "    end;\n"},
      {"  Values = (\n    'a'#233\n    #8364)\n", "    Values[0] := 'a'#$00E9;\n    Values[1] := #$20AC;\n"},
  };
  for (const Case& c : cases) {
    const TPropsResult result =
        RunProps(Crlf(QStringLiteral("object F: TF\n") + QString::fromUtf8(c.Body) + QStringLiteral("end\n")), QString());
    EXPECT_EQ(result.Text, Crlf(QStringLiteral("    Name := 'F';\n") + QString::fromUtf8(c.Text))) << c.Body;
  }
}

QString PictureValue(const QByteArray& AClassName, const QByteArray& AData) {
  const QByteArray bytes = static_cast<char>(AClassName.size()) + AClassName + AData;
  return u'{' + QString::fromLatin1(bytes.toHex().toUpper()) + u'}';
}

TEST(IteratorPropsTest, PicturesOfTheSameNameAreNumbered) {
  QTemporaryDir dest;
  const QString png = PictureValue("TPngImage", "PNG1");
  const QString png2 = PictureValue("TPNGIMAGE", "PNG2");
  const QString form = Crlf(QStringLiteral("object F: TF\n  object G: TG\n    Columns = <\n      item\n"
                                           "        Picture.Data = %1\n      end\n      item\n"
                                           "        Picture.Data = %2\n      end>\n  end\n"
                                           "  object P: TPanel\n    object I: TImage\n      Picture.Data = %1\n"
                                           "    end\n  end\nend\n")
                                .arg(png, png2));
  const TPropsResult result = RunProps(form, dest.path());
  EXPECT_TRUE(result.Text.contains(QStringLiteral("      Picture.LoadFromFile('Unit1.G.Columns.Picture.png');")));
  EXPECT_TRUE(result.Text.contains(QStringLiteral("      Picture.LoadFromFile('Unit1.G.Columns.Picture_1.png');")));
  EXPECT_TRUE(result.Text.contains(QStringLiteral("    I.Picture.LoadFromFile('Unit1.P.I.Picture.png');")));
  EXPECT_EQ(ReadFile(dest.filePath(QStringLiteral("Unit1.G.Columns.Picture.png"))), QByteArray("PNG1"));
  EXPECT_EQ(ReadFile(dest.filePath(QStringLiteral("Unit1.G.Columns.Picture_1.png"))), QByteArray("PNG2"));
  EXPECT_EQ(ReadFile(dest.filePath(QStringLiteral("Unit1.P.I.Picture.png"))), QByteArray("PNG1"));
  // A new walk (the next build) writes the same names again.
  RunProps(form, dest.path());
  EXPECT_EQ(QDir(dest.path()).entryList(QDir::Files).size(), 3);
}

QByteArray TinyPicture(const char* AName) {
  return ReadFile(QStringLiteral(QOR_FIXTURES_DIR "/dfm/pictures/") + QString::fromLatin1(AName));
}
// Form data as the designer stores it: behind a class name, behind a size.
QByteArray WithClass(const QByteArray& AClassName, const QByteArray& AData) {
  return static_cast<char>(AClassName.size()) + AClassName + AData;
}
QByteArray WithSize(const QByteArray& AData) {
  const auto size = static_cast<quint32>(AData.size());
  const char bytes[4] = {static_cast<char>(size), static_cast<char>(size >> 8), static_cast<char>(size >> 16),
                         static_cast<char>(size >> 24)};
  return QByteArray(bytes, 4) + AData;
}
QString HexValue(const QByteArray& ABytes) { return u'{' + QString::fromLatin1(ABytes.toHex().toUpper()) + u'}'; }

TEST(IteratorPropsTest, FormDataIsRecognisedByItsContent) {
  const QByteArray bmp = TinyPicture("tiny.bmp"), png = TinyPicture("tiny.png"), ico = TinyPicture("tiny.ico"),
                   gif = TinyPicture("tiny.gif"), jpg = TinyPicture("tiny.jpg");
  const QByteArray wmf = QByteArray("\xD7\xCD\xC6\x9A", 4) + QByteArray(18, '\x01');
  struct Case {
    const char* Property;
    QByteArray Data;
    const char* Statement;  // after the component's name
    const char* File;       // written into the output folder (none: "")
    QByteArray Written;
  };
  const Case cases[] = {
      {"Glyph.Data", WithSize(bmp), "B.Glyph.LoadFromFile('Unit1.B.Glyph.bmp');", "Unit1.B.Glyph.bmp", bmp},
      {"Image.Data", png, "B.Image.LoadFromFile('Unit1.B.Image.png');", "Unit1.B.Image.png", png},
      {"Icon.Data", ico, "B.Icon.LoadFromFile('Unit1.B.Icon.ico');", "Unit1.B.Icon.ico", ico},
      {"Picture.Data", WithClass("TBitmap", WithSize(bmp)), "B.Picture.LoadFromFile('Unit1.B.Picture.bmp');",
       "Unit1.B.Picture.bmp", bmp},
      {"Picture.Data", WithClass("TPngImage", png), "B.Picture.LoadFromFile('Unit1.B.Picture.png');",
       "Unit1.B.Picture.png", png},
      {"Picture.Data", WithClass("TJPEGImage", WithSize(jpg)), "B.Picture.LoadFromFile('Unit1.B.Picture.jpg');",
       "Unit1.B.Picture.jpg", jpg},
      {"Picture.Data", WithClass("TGIFImage", gif), "B.Picture.LoadFromFile('Unit1.B.Picture.gif');",
       "Unit1.B.Picture.gif", gif},
      {"Picture.Data", WithClass("TIcon", ico), "B.Picture.LoadFromFile('Unit1.B.Picture.ico');",
       "Unit1.B.Picture.ico", ico},
      // The content decides, whatever class holds it.
      {"Picture.Data", WithClass("TWICImage", png), "B.Picture.LoadFromFile('Unit1.B.Picture.png');",
       "Unit1.B.Picture.png", png},
      {"Picture.Data", WithClass("TdxSmartImage", WithSize(gif)), "B.Picture.LoadFromFile('Unit1.B.Picture.gif');",
       "Unit1.B.Picture.gif", gif},
      // A known class whose format has no signature here.
      {"Picture.Data", WithClass("TMetafile", WithSize(wmf)), "B.Picture.LoadFromFile('Unit1.B.Picture.wmf');",
       "Unit1.B.Picture.wmf", wmf},
      // No picture: named in a comment, nothing written.
      {"Params.Data", QByteArray("\x01\x00\x00\x00\x06\x03ID\x00", 10), "// B.Params.Data: no picture left out", "", {}},
      {"Picture.Data", WithClass("TFancyImage", QByteArray("x\0\x01", 3)), "// B.Picture.Data: no picture left out",
       "", {}},
      {"Picture.Data", WithClass("TBitmap", QByteArray(4, '\0')), "// B.Picture.Data: no picture left out", "", {}},
      {"Picture.Data", QByteArray("\x09\x54", 2), "// B.Picture.Data: no picture left out", "", {}},
  };
  for (const Case& c : cases) {
    QTemporaryDir dest;
    const TPropsResult result = RunProps(Crlf(QStringLiteral("object F: TF\n  object B: TImage\n    %1 = %2\n  end\nend\n")
                                                  .arg(QString::fromLatin1(c.Property), HexValue(c.Data))),
                                         dest.path());
    EXPECT_EQ(result.Text, Crlf(QStringLiteral("    Name := 'F';\n    B.SetParentComponent(Self);\n    B.Name := 'B';\n    ") +
                                QString::fromLatin1(c.Statement) + u'\n'))
        << c.Property << " " << c.Statement;
    const QStringList written = QDir(dest.path()).entryList(QDir::Files);
    if (*c.File == '\0') {
      EXPECT_TRUE(written.isEmpty()) << c.Statement;
    } else {
      EXPECT_EQ(written, QStringList{QString::fromLatin1(c.File)}) << c.Statement;
      EXPECT_EQ(ReadFile(dest.filePath(QString::fromLatin1(c.File))), c.Written) << c.Statement;
    }
  }
  // A single byte of data writes nothing and raises nothing.
  EXPECT_EQ(RunProps(Crlf(QStringLiteral("object F: TF\n  Picture.Data = {07}\nend\n")), QString()).Text,
            Crlf(QStringLiteral("    Name := 'F';\n")));
}

// The file names of the LoadFromFile statements, in order (read by hand:
// the text may hold what a pattern refuses to match, a lone surrogate).
QStringList LoadedFiles(const QString& AText) {
  static const QString load = QStringLiteral("LoadFromFile('");
  QStringList files;
  for (qsizetype at = AText.indexOf(load); at >= 0; at = AText.indexOf(load, at)) {
    at += load.size();
    QString file;
    while (at < AText.size() && !(AText[at] == u'\'' && (at + 1 == AText.size() || AText[at + 1] != u'\''))) {
      if (AText[at] == u'\'') ++at;  // a doubled apostrophe
      file += AText[at++];
    }
    files << file;
  }
  return files;
}

TEST(IteratorPropsTest, PictureNamesThatCannotBeUsedAsGivenStillGiveAFile) {
  const QString longName(300, u'N');
  const QString png = HexValue(TinyPicture("tiny.png"));
  struct Case {
    const char* What;
    QString Component;
    QString File;  // the file name, when it is known beforehand
  };
  const Case cases[] = {
      {"a fine name", QStringLiteral("Ok"), QStringLiteral("Unit1.Ok.Picture.png")},
      {"a fine name beyond ASCII", QStringLiteral("Bild\u00E4\U0001F600"), QStringLiteral("Unit1.Bild\u00E4\U0001F600.Picture.png")},
      {"a path out of the folder", QStringLiteral("../../x"), {}},
      {"a backslash", QStringLiteral("a\\b"), {}},
      {"a control character", QStringLiteral("a\x01" "b"), {}},
      {"a lone surrogate", QStringLiteral("L") + QChar(0xD800), {}},
      {"too long", longName, {}},
      // Cut to the same text as the last one: the suffix tells them apart.
      {"too long, another end", longName + QStringLiteral("X"), {}},
  };
  QString form = QStringLiteral("object F: TF\r\n");
  for (const Case& c : cases)
    form += QStringLiteral("  object %1: TImage\r\n    Picture.Data = %2\r\n  end\r\n").arg(c.Component, png);
  form += QStringLiteral("end\r\n");
  QTemporaryDir dest;
  const QString sub = dest.filePath(QStringLiteral("a/b"));
  ASSERT_TRUE(QDir().mkpath(sub));
  const QString text = RunProps(form, sub).Text;
  const QStringList files = LoadedFiles(text);
  ASSERT_EQ(files.size(), std::ssize(cases));
  for (qsizetype i = 0; i < files.size(); ++i) {
    const Case& c = cases[i];
    const QString& file = files[i];
    if (!c.File.isEmpty()) {
      EXPECT_EQ(file, c.File) << c.What;
    }
    EXPECT_LE(file.toUtf8().size(), 255) << c.What;
    EXPECT_FALSE(file.contains(u'/') || file.contains(u'\\')) << c.What;
    EXPECT_EQ(QString::fromUtf8(file.toUtf8()), file) << c.What << ": no valid text";
    EXPECT_EQ(ReadFile(QDir(sub).filePath(file)), TinyPicture("tiny.png")) << c.What;
  }
  // One file per picture, all in the output folder.
  EXPECT_EQ(QDir(sub).entryList(QDir::Files).size(), std::ssize(cases));
  EXPECT_TRUE(QDir(dest.path()).entryList(QDir::Files).isEmpty());
  EXPECT_TRUE(QDir(dest.filePath(QStringLiteral("a"))).entryList(QDir::Files).isEmpty());
  // The long names keep what fits of themselves.
  EXPECT_TRUE(files[6].startsWith(QStringLiteral("Unit1.") + longName.left(200))) << files[6].toStdString();
  // The next build gives the same names.
  EXPECT_EQ(LoadedFiles(RunProps(form, sub).Text), files);
  // Pictures of one such name in one form are numbered before they are cut.
  const QString twice = QStringLiteral("object F: TF\r\n  object %1: TImage\r\n    Picture.Data = %2\r\n"
                                       "    Glyph.Data = %2\r\n  end\r\n  object %1: TImage\r\n    Picture.Data = %2\r\n"
                                       "  end\r\nend\r\n")
                            .arg(longName, png);
  QTemporaryDir other;
  const QStringList numbered = LoadedFiles(RunProps(twice, other.path()).Text);
  ASSERT_EQ(numbered.size(), 3);
  EXPECT_NE(numbered[0], numbered[2]);
  EXPECT_EQ(QDir(other.path()).entryList(QDir::Files).size(), 3);
}

TEST(IteratorPropsTest, UnwritableFolderFails) {
  QTemporaryDir dest;
  const QString missing = dest.filePath(QStringLiteral("missing"));
  try {
    RunProps(Crlf(QStringLiteral("object F: TF\n  object I: TImage\n    Picture.Data = %1\n  end\nend\n"))
                 .arg(PictureValue("TGIFImage", "GIF")),
             missing);
    ADD_FAILURE() << "no error";
  } catch (const EFCreateError& e) {
    EXPECT_TRUE(e.Message().starts_with("Cannot write the picture of [I.Picture.Data]: ")) << e.Message();
  }
}

TEST(IteratorPropsTest, IndexAndLevelStayOnFailure) {
  const auto dfm = ParseDfm(
      Crlf(QStringLiteral("object F: TF\n  Left = 1\n  object x: TImage\n    Picture.Data = %1\n  end\nend\n"))
          .arg(HexValue(TinyPicture("tiny.png"))));
  TQorTokenList pas;
  int index = 0;
  int level = 3;
  int height = 7;
  int width = 7;
  QTemporaryDir dest;
  EXPECT_THROW(TQorWebPPIteratorProps::Class.Execute(pas, *dfm, true, index, level, dest.filePath(QStringLiteral("missing")),
                                                     QString(), {}, height, width),
               EFCreateError);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(level, 3);
  EXPECT_EQ(height, 7);
}

}  // namespace
}  // namespace qor::webpp::test
