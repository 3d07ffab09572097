// The nesting of a form survives the conversion: random component trees
// (named and unnamed components, nested panels, collections, string lists)
// written as the designer writes text and binary form files, converted for
// the preview and for the full build and compiled with the real compiler
// library; every component's generated parent and every property's owner
// are checked against the tree.
//
// QOR_FORM_STRUCTURE_RUNS sets how many random forms one run checks,
// QOR_FORM_STRUCTURE_SEED repeats a run (the seed is printed).
#include <gtest/gtest.h>

#include <QHash>
#include <QRegularExpression>

#include <cstdlib>
#include <iostream>
#include <random>
#include <vector>

#include "compiler/pas2js_nonide.h"
#include "preprocessor/execute_dpr.h"
#include "tests/common/files.h"
#include "tests/compiler/compile_fixture.h"
#include "tests/preprocessor/dfm_test_helpers.h"

namespace qor::web {
namespace {

using testutil::WriteAll;
using webpp::test::TBinaryBuilder;

enum TKind { Panel, Label, Memo, ListBox, Grid };

struct TKindInfo {
  const char* ClassName;  // as the form file writes it
  const char* Code;       // as the generated code names it
  const char* ListName;   // of its string list or collection, or nullptr
};

constexpr TKindInfo Kinds[] = {
    {"TWebPanel", "TPanel", nullptr},
    {"TWebLabel", "TLabel", nullptr},
    {"TWebMemo", "TMemo", "Lines"},
    {"TWebListBox", "TListBox", "Items"},
    {"TWebGrid", "TGrid", "Columns"},
};

// One component of the tree: its number (its Left), its name (empty for
// none), its parent (-1 for the form) and how many lines, items or columns
// it holds.
struct TNode {
  TKind Kind = Panel;
  int Id = 0;
  QString Name;
  int Parent = -1;
  std::vector<int> Children;
  int Count = 0;

  const TKindInfo& Info() const { return Kinds[Kind]; }
  bool HasCaption() const { return Kind == Panel || Kind == Label; }
  // The text of its k-th line, item or column title.
  QString Entry(int K) const { return QStringLiteral("e%1_%2").arg(Id).arg(K); }
};

class TTreeMaker {
 public:
  explicit TTreeMaker(std::uint64_t ASeed) : FRandom(ASeed) {}

  int Below(int ABound) { return std::uniform_int_distribution<int>(0, ABound - 1)(FRandom); }
  bool OneIn(int AChance) { return Below(AChance) == 0; }

  // Up to AMax components under the form, panels nested up to 4 deep.
  std::vector<TNode> Tree(int AMax) {
    std::vector<TNode> nodes;
    const int top = 1 + Below(5);
    for (int i = 0; i < top && static_cast<int>(nodes.size()) < AMax; ++i) Add(nodes, -1, 0, AMax);
    return nodes;
  }

 private:
  void Add(std::vector<TNode>& ANodes, int AParent, int ADepth, int AMax) {
    TNode node;
    node.Kind = static_cast<TKind>(ADepth < 4 && OneIn(3) ? Panel : Below(5));
    node.Id = static_cast<int>(ANodes.size()) + 1;
    node.Parent = AParent;
    // About one in four has no name; now and then a name that looks like
    // one the generator could choose.
    if (!OneIn(4)) {
      node.Name = OneIn(8) ? QStringLiteral("UnnamedComponent%1").arg(1 + Below(3))
                           : QStringLiteral("%1%2").arg(QString::fromLatin1(Kinds[node.Kind].Code + 1)).arg(node.Id);
      for (const TNode& other : ANodes)
        if (other.Name.compare(node.Name, Qt::CaseInsensitive) == 0) node.Name += QStringLiteral("x%1").arg(node.Id);
    }
    node.Count = node.Info().ListName != nullptr ? Below(4) : 0;
    const int index = static_cast<int>(ANodes.size());
    ANodes.push_back(node);
    if (AParent >= 0) ANodes[static_cast<std::size_t>(AParent)].Children.push_back(index);
    if (node.Kind != Panel) return;
    const int children = Below(4);
    for (int i = 0; i < children && static_cast<int>(ANodes.size()) < AMax; ++i) Add(ANodes, index, ADepth + 1, AMax);
  }

  std::mt19937_64 FRandom;
};

// --- The form file, as the designer writes it --------------------------------------

void WriteText(const std::vector<TNode>& ANodes, int AIndex, const QString& AIndent, QString& AOut) {
  const TNode& node = ANodes[static_cast<std::size_t>(AIndex)];
  const QString inner = AIndent + QStringLiteral("  ");
  AOut += AIndent + QStringLiteral("object ") + (node.Name.isEmpty() ? QString() : node.Name + QStringLiteral(": ")) +
          QString::fromLatin1(node.Info().ClassName) + QStringLiteral("\r\n");
  AOut += inner + QStringLiteral("Left = %1\r\n").arg(node.Id);
  if (node.HasCaption()) AOut += inner + QStringLiteral("Caption = 'c%1'\r\n").arg(node.Id);
  if (node.Kind == Memo || node.Kind == ListBox) {
    AOut += inner + QString::fromLatin1(node.Info().ListName) + QStringLiteral(".Strings = (");
    for (int k = 0; k < node.Count; ++k)
      AOut += QStringLiteral("\r\n") + inner + QStringLiteral("  '") + node.Entry(k) + u'\'';
    AOut += QStringLiteral(")\r\n");
  } else if (node.Kind == Grid) {
    AOut += inner + QStringLiteral("Columns = <");
    for (int k = 0; k < node.Count; ++k) {
      AOut += QStringLiteral("\r\n") + inner + QStringLiteral("  item\r\n") + inner + QStringLiteral("    Title = '") +
              node.Entry(k) + QStringLiteral("'\r\n") + inner + QStringLiteral("  end");
    }
    AOut += QStringLiteral(">\r\n");
  }
  for (int child : node.Children) WriteText(ANodes, child, inner, AOut);
  AOut += AIndent + QStringLiteral("end\r\n");
}

QByteArray TextForm(const std::vector<TNode>& ANodes) {
  QString out = QStringLiteral("object Form1: TForm1\r\n  Width = 640\r\n  Height = 480\r\n");
  for (int i = 0; i < static_cast<int>(ANodes.size()); ++i)
    if (ANodes[static_cast<std::size_t>(i)].Parent < 0) WriteText(ANodes, i, QStringLiteral("  "), out);
  return (out + QStringLiteral("end\r\n")).toUtf8();
}

// Value types of the binary object stream.
constexpr int vaList = 1, vaInt16 = 3, vaString = 6, vaCollection = 14;

void WriteBinary(const std::vector<TNode>& ANodes, int AIndex, TBinaryBuilder& AOut) {
  const TNode& node = ANodes[static_cast<std::size_t>(AIndex)];
  AOut.Short(node.Info().ClassName).Short(node.Name.toLatin1());
  AOut.Prop("Left", vaInt16).LE(static_cast<std::uint64_t>(node.Id), 2);
  if (node.HasCaption()) AOut.Prop("Caption", vaString).Short(QStringLiteral("c%1").arg(node.Id).toLatin1());
  if (node.Kind == Memo || node.Kind == ListBox) {
    AOut.Prop(QByteArray(node.Info().ListName) + ".Strings", vaList);
    for (int k = 0; k < node.Count; ++k) AOut.U8(vaString).Short(node.Entry(k).toLatin1());
    AOut.U8(0);
  } else if (node.Kind == Grid) {
    AOut.Prop("Columns", vaCollection);
    for (int k = 0; k < node.Count; ++k) AOut.U8(vaList).Prop("Title", vaString).Short(node.Entry(k).toLatin1()).U8(0);
    AOut.U8(0);
  }
  AOut.U8(0);
  for (int child : node.Children) WriteBinary(ANodes, child, AOut);
  AOut.U8(0);
}

QByteArray BinaryForm(const std::vector<TNode>& ANodes) {
  TBinaryBuilder out;
  out.Short("TForm1").Short("Form1");
  out.Prop("Width", vaInt16).LE(640, 2).Prop("Height", vaInt16).LE(480, 2).U8(0);
  for (int i = 0; i < static_cast<int>(ANodes.size()); ++i)
    if (ANodes[static_cast<std::size_t>(i)].Parent < 0) WriteBinary(ANodes, i, out);
  out.U8(0);
  return TBinaryBuilder::Resource(out.Bytes());
}

// The form's unit: a field for every component with a name, as the
// designer declares them.
QByteArray FormUnit(const std::vector<TNode>& ANodes) {
  QString fields;
  for (const TNode& node : ANodes) {
    if (!node.Name.isEmpty())
      fields += QStringLiteral("    %1: %2;\r\n").arg(node.Name, QString::fromLatin1(node.Info().ClassName));
  }
  return (QStringLiteral("unit Unit1;\r\n\r\ninterface\r\n\r\nuses\r\n  System.SysUtils, System.Classes, Vcl.Controls, "
                         "Vcl.Forms, Vcl.StdCtrls, Vcl.ExtCtrls;\r\n\r\ntype\r\n  TForm1 = class(TWebForm)\r\n") +
          fields +
          QStringLiteral("  private\r\n    FCount: Integer;\r\n  end;\r\n\r\nvar\r\n  Form1: TForm1;\r\n\r\n"
                         "implementation\r\n\r\n{$R *.dfm}\r\n\r\nend.\r\n"))
      .toUtf8();
}

// --- The generated statements, read back --------------------------------------------

// Who each statement of LoadDFMValues is about.
struct TStatements {
  QHash<int, QStringList> LeftOwners;     // by the number written
  QHash<int, QStringList> CaptionOwners;  // by the number in the caption
  QHash<QString, QStringList> Parents;       // by component
  QHash<QString, QString> Names;             // the Name given, by component
  QHash<QString, QString> Classes;           // the class created, by component
  QHash<QString, QStringList> Entries;       // lines, items and column titles, by component
};

TStatements ReadStatements(const QString& AUnit) {
  static const QRegularExpression parent(QStringLiteral("^\\s*(\\w+)\\.SetParentComponent\\((\\w+)\\);$"));
  static const QRegularExpression left(QStringLiteral("^\\s*(\\w+)\\.Left := (\\d+);$"));
  static const QRegularExpression caption(QStringLiteral("^\\s*(\\w+)\\.Caption := 'c(\\d+)';$"));
  static const QRegularExpression name(QStringLiteral("^\\s*(\\w+)\\.Name := '(\\w+)';$"));
  static const QRegularExpression create(QStringLiteral("^\\s*(\\w+) := (\\w+)\\.Create\\(Self\\);$"));
  static const QRegularExpression add(QStringLiteral("^\\s*(\\w+)\\.(?:Lines|Items)\\.Add\\('(e\\d+_\\d+)'\\);$"));
  static const QRegularExpression with(QStringLiteral("^\\s*with (\\w+)\\.Columns\\.Add do$"));
  static const QRegularExpression title(QStringLiteral("^\\s*Title := '(e\\d+_\\d+)';$"));
  TStatements result;
  QString collection;  // the component whose column is being filled
  for (const QString& line : AUnit.split(QStringLiteral("\r\n"))) {
    QRegularExpressionMatch m;
    if ((m = parent.match(line)).hasMatch()) {
      result.Parents[m.captured(1)] << m.captured(2);
    } else if ((m = left.match(line)).hasMatch()) {
      result.LeftOwners[m.captured(2).toInt()] << m.captured(1);
    } else if ((m = caption.match(line)).hasMatch()) {
      result.CaptionOwners[m.captured(2).toInt()] << m.captured(1);
    } else if ((m = name.match(line)).hasMatch()) {
      result.Names[m.captured(1)] = m.captured(2);
    } else if ((m = create.match(line)).hasMatch()) {
      result.Classes[m.captured(1)] = m.captured(2);
    } else if ((m = add.match(line)).hasMatch()) {
      result.Entries[m.captured(1)] << m.captured(2);
    } else if ((m = with.match(line)).hasMatch()) {
      collection = m.captured(1);
    } else if ((m = title.match(line)).hasMatch()) {
      result.Entries[collection] << m.captured(1);
    }
  }
  return result;
}

// What differs between the tree and the statements, one line each.
QStringList Differences(const std::vector<TNode>& ANodes, const TStatements& AStatements) {
  QStringList differences;
  // The generated name of each component: the owner of its Left.
  std::vector<QString> generated(ANodes.size());
  QHash<QString, int> byName;
  for (const TNode& node : ANodes) {
    const QStringList owners = AStatements.LeftOwners.value(node.Id);
    if (owners.size() != 1) {
      differences << QStringLiteral("component %1 (%2): Left written for [%3]")
                         .arg(node.Id)
                         .arg(node.Name, owners.join(u','));
      return differences;
    }
    const QString& name = owners[0];
    generated[static_cast<std::size_t>(node.Id - 1)] = name;
    if (byName.contains(name))
      differences << QStringLiteral("components %1 and %2 share %3").arg(byName[name]).arg(node.Id).arg(name);
    byName[name] = node.Id;
  }
  if (!differences.isEmpty()) return differences;
  for (const TNode& node : ANodes) {
    const QString& name = generated[static_cast<std::size_t>(node.Id - 1)];
    const QString what = QStringLiteral("component %1 (%2 as %3)")
                             .arg(node.Id)
                             .arg(node.Name.isEmpty() ? QStringLiteral("no name") : node.Name, name);
    if (!node.Name.isEmpty() && name != node.Name) differences << what + QStringLiteral(": not under its name");
    // A component without a name keeps none.
    if (AStatements.Names.value(name) != node.Name)
      differences << what + QStringLiteral(": Name := '%1'").arg(AStatements.Names.value(name));
    if (AStatements.Classes.value(name) != QLatin1String(node.Info().Code))
      differences << what + QStringLiteral(": created as [%1]").arg(AStatements.Classes.value(name));
    const QString parent = node.Parent < 0 ? QStringLiteral("Self") : generated[static_cast<std::size_t>(node.Parent)];
    const QStringList parents = AStatements.Parents.value(name);
    if (parents != QStringList{parent})
      differences << what + QStringLiteral(": parents [%1], want %2").arg(parents.join(u','), parent);
    const QStringList captions = AStatements.CaptionOwners.value(node.Id);
    if (captions != (node.HasCaption() ? QStringList{name} : QStringList()))
      differences << what + QStringLiteral(": caption written for [%1]").arg(captions.join(u','));
    QStringList entries;
    for (int k = 0; k < node.Count; ++k) entries << node.Entry(k);
    const QStringList written = AStatements.Entries.value(name);
    if (written != entries)
      differences << what + QStringLiteral(": entries [%1], want [%2]").arg(written.join(u','), entries.join(u','));
  }
  // Nothing else gets a parent, a line or an item.
  for (const QString& name : AStatements.Parents.keys())
    if (!byName.contains(name)) differences << name + QStringLiteral(" is no component of the tree, yet gets a parent");
  for (const QString& name : AStatements.Entries.keys())
    if (!byName.contains(name)) differences << name + QStringLiteral(" is no component of the tree, yet gets entries");
  return differences;
}

QString Describe(const std::vector<TNode>& ANodes) { return QString::fromUtf8(TextForm(ANodes)); }

// --- The test ------------------------------------------------------------------------

const QString ProjectFixture = QStringLiteral(QOR_FIXTURES_DIR "/project-gen");
const QString FormLibrary = QStringLiteral(QOR_FIXTURES_DIR "/formlib");

class FormStructurePropertyTest : public test::GeneratedCompileFixture {
 protected:
  void SetUp() override {
    GeneratedCompileFixture::SetUp();
    if (HasFatalFailure()) return;
    testutil::CopyTree(ProjectFixture, Project());
    params_.AUnitSearchPaths = test::RtlDir + u';' + FormLibrary;
  }

  QString Unit1() const { return Project() + QStringLiteral("/Unit1.pas"); }

  // Converts and compiles the project as it stands; the generated unit, or
  // a null text when the compile failed.
  QString Build(const webpp::TQorWebPPExecuteDpr& AGenerator) {
    map_ = std::make_unique<webpp::TQorRowColDataMetaList>(Project());
    webUnits_.clear();
    log_.clear();
    webpp::TQorExecuteDprParams p;
    p.ADprName = Dpr();
    p.AHtmlDestPath = Out();
    p.AUnit = QStringLiteral("Unit1");
    p.ARowColMetaList = map_.get();
    p.AWebUnits = &webUnits_;
    webpp::TQorContent serviceWorker;
    AGenerator.Execute(page_, p, serviceWorker);
    const QString unit = QString::fromUtf8(map_->Find(Unit1())->Stream());
    if (!Compile()) {
      ADD_FAILURE() << Log().toStdString() << "\n" << unit.toStdString();
      return {};
    }
    return unit;
  }
};

TEST_F(FormStructurePropertyTest, RandomTreesKeepTheirNesting) {
  const char* runsText = std::getenv("QOR_FORM_STRUCTURE_RUNS");
  const int runs = runsText != nullptr ? std::atoi(runsText) : (std::getenv("QOR_SANITIZED") != nullptr ? 5 : 25);
  const char* seedText = std::getenv("QOR_FORM_STRUCTURE_SEED");
  const std::uint64_t seed = seedText != nullptr ? std::strtoull(seedText, nullptr, 10) : std::random_device{}();
  std::cout << "form structures: seed " << seed << ", " << runs
            << " forms (QOR_FORM_STRUCTURE_SEED, QOR_FORM_STRUCTURE_RUNS)" << std::endl;
  RecordProperty("seed", std::to_string(seed));
  TTreeMaker maker(seed);
  struct TGenerator {
    const char* Name;
    const webpp::TQorWebPPExecuteDpr* Class;
  };
  const TGenerator generators[] = {{"preview", &webpp::TQorWebPPExecuteDprDelphiPreview::Class},
                                   {"full build", &webpp::TQorWebPPExecuteDprDelphi::Class}};
  int components = 0;
  int unnamed = 0;
  for (int run = 0; run < runs; ++run) {
    const std::vector<TNode> tree = maker.Tree(40);
    components += static_cast<int>(tree.size());
    for (const TNode& node : tree) unnamed += node.Name.isEmpty() ? 1 : 0;
    WriteAll(Unit1(), FormUnit(tree));
    for (const auto& [form, bytes] : {std::pair{"text", TextForm(tree)}, std::pair{"binary", BinaryForm(tree)}}) {
      WriteAll(Project() + QStringLiteral("/Unit1.dfm"), bytes);
      for (const TGenerator& generator : generators) {
        const QString unit = Build(*generator.Class);
        if (unit.isNull()) {
          ADD_FAILURE() << "seed " << seed << ", form " << run << ", " << form << " form, " << generator.Name << ":\n"
                        << Describe(tree).toStdString();
          return;
        }
        const QStringList differences = Differences(tree, ReadStatements(unit));
        if (!differences.isEmpty()) {
          ADD_FAILURE() << "seed " << seed << ", form " << run << ", " << form << " form, " << generator.Name << ":\n"
                        << differences.mid(0, 10).join(u'\n').toStdString() << "\n"
                        << Describe(tree).toStdString() << "\n"
                        << unit.toStdString();
          return;
        }
      }
    }
  }
  std::cout << "form structures: " << components << " components, " << unnamed << " without a name" << std::endl;
}

}  // namespace
}  // namespace qor::web
