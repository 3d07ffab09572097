// The nesting of a form survives the conversion: random component trees
// (named and unnamed components, nested panels, collections, string lists)
// written as the designer writes text and binary form files, converted for
// the preview and for the full build and compiled with the real compiler
// library; every component's generated parent and every property's owner
// are checked against the tree. About half the forms inherit a form of
// their own (its unit and form file written too), listing some of its
// components again with inherited lines, some changed, some moved to a
// panel of the form's; about half hold inline frames of a frame of the
// project, with some of the frame's components changed and components
// added inside, a frame inside a frame now and then.
//
// QOR_FORM_STRUCTURE_RUNS sets how many random forms one run checks,
// QOR_FORM_STRUCTURE_SEED repeats a run (the seed is printed).
#include <gtest/gtest.h>

#include <QHash>
#include <QSet>
#include <QRegularExpression>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>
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

enum TKind { Panel, Label, Memo, ListBox, Grid, Frame };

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
    {"TFrameA", "TFrameA", nullptr},
};

// How a component stands in its form file: added by it (object, inline
// for a frame), or one of the ancestor's or the frame's listed again.
enum TOrigin { Added, Inherited };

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
  TOrigin Origin = Added;
  bool Changed = false;  // an inherited one given a caption of its own
  int Frame = -1;        // the frame it stands in, -1 for none

  const TKindInfo& Info() const { return Kinds[Kind]; }
  bool HasCaption() const { return Kind == Panel || Kind == Label; }
  // The caption an inherited one is given, told apart by its place.
  QString ChangedCaption(int AIndex) const { return QStringLiteral("d%1").arg(AIndex); }
  // The text of its k-th line, item or column title.
  QString Entry(int K) const { return QStringLiteral("e%1_%2").arg(Id).arg(K); }
};

class TTreeMaker {
 public:
  explicit TTreeMaker(std::uint64_t ASeed) : FRandom(ASeed) {}

  int Below(int ABound) { return std::uniform_int_distribution<int>(0, ABound - 1)(FRandom); }
  bool OneIn(int AChance) { return Below(AChance) == 0; }

  // Up to AMax components under the form, panels nested up to 4 deep; ids
  // from AFirstId on. Names are unique among all trees one maker makes.
  // Without ANamesLikeOurs no name looks like one the generator chooses:
  // an ancestor's would clash with the field of a name of ours that its
  // descendant declares (left to the project).
  std::vector<TNode> Tree(int AMax, int AFirstId = 1, bool ANamesLikeOurs = true) {
    std::vector<TNode> nodes;
    FFirstId = AFirstId;
    FFrame = nullptr;
    FNamesLikeOurs = ANamesLikeOurs;
    const int top = 1 + Below(5);
    for (int i = 0; i < top && static_cast<int>(nodes.size()) < AMax; ++i) Add(nodes, -1, 0, AMax);
    return nodes;
  }

  // A form that inherits ABase (when given) and may hold frames AFrame
  // (when given): some of the ancestor's components listed again, some
  // changed, some moved to a panel of its own; its own components, also
  // inside those listed and inside its frames.
  std::vector<TNode> Derived(const std::vector<TNode>* ABase, const std::vector<TNode>* AFrame, int AMax,
                             int AFirstId) {
    std::vector<TNode> nodes;
    FFirstId = AFirstId;
    FFrame = AFrame;
    FNamesLikeOurs = true;
    std::vector<int> panels{-1};  // where components of its own may go
    if (ABase != nullptr) {
      const std::vector<int> listed = ListAgain(nodes, *ABase, -1, -1);
      for (int index : listed)
        if (nodes[static_cast<std::size_t>(index)].Kind == Panel) panels.push_back(index);
      // Moved out of their place in the ancestor, into a panel of this form.
      for (int index : listed) {
        const TNode& node = nodes[static_cast<std::size_t>(index)];
        if (node.Kind == Panel || node.Parent < 0 || !OneIn(3)) continue;
        // Adding the panel may move the nodes: keep the old parent first.
        const int oldParent = node.Parent;
        const int panel = AddPanel(nodes);
        std::vector<int>& old = nodes[static_cast<std::size_t>(oldParent)].Children;
        old.erase(std::find(old.begin(), old.end(), index));
        nodes[static_cast<std::size_t>(index)].Parent = panel;
        nodes[static_cast<std::size_t>(panel)].Children.push_back(index);
      }
    }
    const int top = 1 + Below(5);
    for (int i = 0; i < top && static_cast<int>(nodes.size()) < AMax; ++i) {
      const int parent = panels[static_cast<std::size_t>(Below(static_cast<int>(panels.size())))];
      Add(nodes, parent, 0, AMax);
    }
    return nodes;
  }

 private:
  // Lists again some named components of ATree whose parents are listed,
  // under AParent, within frame AFrame; the indexes listed.
  std::vector<int> ListAgain(std::vector<TNode>& ANodes, const std::vector<TNode>& ATree, int AParent, int AFrame) {
    std::vector<int> listed;
    std::vector<int> entryOf(ATree.size(), -1);
    for (std::size_t i = 0; i < ATree.size(); ++i) {
      const TNode& source = ATree[i];
      const int sourceParent = source.Parent;
      if (source.Name.isEmpty() || (sourceParent >= 0 && entryOf[static_cast<std::size_t>(sourceParent)] < 0)) continue;
      if (!OneIn(2)) continue;
      TNode node;
      node.Kind = source.Kind;
      node.Id = source.Id;
      node.Name = source.Name;
      node.Origin = Inherited;
      node.Changed = source.HasCaption() && OneIn(2);
      node.Frame = AFrame;
      node.Parent = sourceParent >= 0 ? entryOf[static_cast<std::size_t>(sourceParent)] : AParent;
      const int index = static_cast<int>(ANodes.size());
      ANodes.push_back(node);
      if (node.Parent >= 0) ANodes[static_cast<std::size_t>(node.Parent)].Children.push_back(index);
      entryOf[i] = index;
      listed.push_back(index);
    }
    return listed;
  }

  QString NewName(const QString& ABase) {
    QString name = ABase;
    for (int k = 2; FNames.contains(name.toLower()); ++k) name = ABase + QStringLiteral("x%1").arg(k);
    FNames.insert(name.toLower());
    return name;
  }

  int AddPanel(std::vector<TNode>& ANodes) {
    TNode node;
    node.Kind = Panel;
    node.Id = FFirstId + static_cast<int>(ANodes.size());
    node.Name = NewName(QStringLiteral("Moved%1").arg(node.Id));
    ANodes.push_back(node);
    return static_cast<int>(ANodes.size()) - 1;
  }

  void Add(std::vector<TNode>& ANodes, int AParent, int ADepth, int AMax) {
    TNode node;
    node.Kind = static_cast<TKind>(ADepth < 4 && OneIn(3) ? Panel : Below(5));
    if (FFrame != nullptr && ADepth < 3 && OneIn(5)) node.Kind = Frame;
    node.Id = FFirstId + static_cast<int>(ANodes.size());
    node.Parent = AParent;
    if (AParent >= 0) {
      const TNode& parent = ANodes[static_cast<std::size_t>(AParent)];
      node.Frame = parent.Kind == Frame ? AParent : parent.Frame;
    }
    // About one in four has no name (a frame always has one); now and then
    // a name that looks like one the generator could choose.
    if (node.Kind == Frame || !OneIn(4)) {
      node.Name = NewName(FNamesLikeOurs && OneIn(8)
                              ? QStringLiteral("UnnamedComponent%1").arg(1 + Below(3))
                              : QStringLiteral("%1%2").arg(QString::fromLatin1(Kinds[node.Kind].Code + 1)).arg(node.Id));
    }
    node.Count = node.Info().ListName != nullptr ? Below(4) : 0;
    const int index = static_cast<int>(ANodes.size());
    ANodes.push_back(node);
    if (AParent >= 0) ANodes[static_cast<std::size_t>(AParent)].Children.push_back(index);
    if (node.Kind == Frame) {
      // Some of the frame's own listed again, then some added inside it or
      // inside a panel of the frame's.
      std::vector<int> places{index};
      for (int listed : ListAgain(ANodes, *FFrame, index, index))
        if (ANodes[static_cast<std::size_t>(listed)].Kind == Panel) places.push_back(listed);
      const int added = Below(3);
      for (int i = 0; i < added && static_cast<int>(ANodes.size()) < AMax; ++i)
        Add(ANodes, places[static_cast<std::size_t>(Below(static_cast<int>(places.size())))], ADepth + 1, AMax);
      return;
    }
    if (node.Kind != Panel) return;
    const int children = Below(4);
    for (int i = 0; i < children && static_cast<int>(ANodes.size()) < AMax; ++i) Add(ANodes, index, ADepth + 1, AMax);
  }

  std::mt19937_64 FRandom;
  int FFirstId = 1;
  const std::vector<TNode>* FFrame = nullptr;
  bool FNamesLikeOurs = true;
  QSet<QString> FNames;
};

// --- The form file, as the designer writes it --------------------------------------

// How an object line begins, by its origin and kind.
const char* ObjectWord(const TNode& ANode) {
  if (ANode.Origin == Inherited) return "inherited ";
  return ANode.Kind == Frame ? "inline " : "object ";
}

void WriteText(const std::vector<TNode>& ANodes, int AIndex, const QString& AIndent, QString& AOut) {
  const TNode& node = ANodes[static_cast<std::size_t>(AIndex)];
  const QString inner = AIndent + QStringLiteral("  ");
  AOut += AIndent + QString::fromLatin1(ObjectWord(node)) +
          (node.Name.isEmpty() ? QString() : node.Name + QStringLiteral(": ")) +
          QString::fromLatin1(node.Info().ClassName) + QStringLiteral("\r\n");
  if (node.Origin == Inherited) {
    if (node.Changed) AOut += inner + QStringLiteral("Caption = '%1'\r\n").arg(node.ChangedCaption(AIndex));
  } else {
    AOut += inner + QStringLiteral("Left = %1\r\n").arg(node.Id);
    if (node.HasCaption()) AOut += inner + QStringLiteral("Caption = 'c%1'\r\n").arg(node.Id);
  }
  if (node.Origin == Inherited) {
  } else if (node.Kind == Memo || node.Kind == ListBox) {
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

// The root's line: "object Form1: TForm1", or "inherited ..." for a form
// that inherits its form.
struct TRoot {
  QString Name;
  QString ClassName;
  bool Inherits = false;
};

QByteArray TextForm(const std::vector<TNode>& ANodes, const TRoot& ARoot = {QStringLiteral("Form1"), QStringLiteral("TForm1")}) {
  QString out = QString::fromLatin1(ARoot.Inherits ? "inherited " : "object ") + ARoot.Name + QStringLiteral(": ") +
                ARoot.ClassName + QStringLiteral("\r\n");
  if (!ARoot.Inherits) out += QStringLiteral("  Width = 640\r\n  Height = 480\r\n");
  for (int i = 0; i < static_cast<int>(ANodes.size()); ++i)
    if (ANodes[static_cast<std::size_t>(i)].Parent < 0) WriteText(ANodes, i, QStringLiteral("  "), out);
  return (out + QStringLiteral("end\r\n")).toUtf8();
}

// Value types of the binary object stream, and the filer flags of the
// prefix byte that inherited and inline objects begin with.
constexpr int vaList = 1, vaInt16 = 3, vaString = 6, vaCollection = 14;
constexpr int ffInherited = 1, ffInline = 4;

void WriteBinary(const std::vector<TNode>& ANodes, int AIndex, TBinaryBuilder& AOut) {
  const TNode& node = ANodes[static_cast<std::size_t>(AIndex)];
  if (node.Origin == Inherited) {
    AOut.U8(0xF0 | ffInherited);
  } else if (node.Kind == Frame) {
    AOut.U8(0xF0 | ffInline);
  }
  AOut.Short(node.Info().ClassName).Short(node.Name.toLatin1());
  if (node.Origin == Inherited) {
    if (node.Changed) AOut.Prop("Caption", vaString).Short(node.ChangedCaption(AIndex).toLatin1());
  } else {
    AOut.Prop("Left", vaInt16).LE(static_cast<std::uint64_t>(node.Id), 2);
    if (node.HasCaption()) AOut.Prop("Caption", vaString).Short(QStringLiteral("c%1").arg(node.Id).toLatin1());
    if (node.Kind == Memo || node.Kind == ListBox) {
      AOut.Prop(QByteArray(node.Info().ListName) + ".Strings", vaList);
      for (int k = 0; k < node.Count; ++k) AOut.U8(vaString).Short(node.Entry(k).toLatin1());
      AOut.U8(0);
    } else if (node.Kind == Grid) {
      AOut.Prop("Columns", vaCollection);
      for (int k = 0; k < node.Count; ++k)
        AOut.U8(vaList).Prop("Title", vaString).Short(node.Entry(k).toLatin1()).U8(0);
      AOut.U8(0);
    }
  }
  AOut.U8(0);
  for (int child : node.Children) WriteBinary(ANodes, child, AOut);
  AOut.U8(0);
}

QByteArray BinaryForm(const std::vector<TNode>& ANodes, const TRoot& ARoot = {QStringLiteral("Form1"), QStringLiteral("TForm1")}) {
  TBinaryBuilder out;
  if (ARoot.Inherits) out.U8(0xF0 | ffInherited);
  out.Short(ARoot.ClassName.toLatin1()).Short(ARoot.Name.toLatin1());
  if (!ARoot.Inherits) out.Prop("Width", vaInt16).LE(640, 2).Prop("Height", vaInt16).LE(480, 2);
  out.U8(0);
  for (int i = 0; i < static_cast<int>(ANodes.size()); ++i)
    if (ANodes[static_cast<std::size_t>(i)].Parent < 0) WriteBinary(ANodes, i, out);
  out.U8(0);
  return TBinaryBuilder::Resource(out.Bytes(), ARoot.ClassName.toUpper().toLatin1());
}

// A form's or frame's unit: a field for every component with a name that
// its form file adds, as the designer declares them.
struct TUnit {
  QString Name;      // of the unit
  QString Class;     // of the form or frame
  QString Ancestor;  // its class's
  QString Uses;      // further units
  bool Frame = false;
};

QByteArray FormUnit(const std::vector<TNode>& ANodes,
                    const TUnit& AUnit = {QStringLiteral("Unit1"), QStringLiteral("TForm1"), QStringLiteral("TWebForm"), {}}) {
  QString fields;
  for (const TNode& node : ANodes) {
    if (!node.Name.isEmpty() && node.Origin == Added)
      fields += QStringLiteral("    %1: %2;\r\n").arg(node.Name, QString::fromLatin1(node.Info().ClassName));
  }
  const QString variable = AUnit.Frame ? QString()
                                       : QStringLiteral("var\r\n  %1: %2;\r\n\r\n").arg(AUnit.Class.mid(1), AUnit.Class);
  return (QStringLiteral("unit %1;\r\n\r\ninterface\r\n\r\nuses\r\n  System.SysUtils, System.Classes, Vcl.Controls, "
                         "Vcl.Forms, Vcl.StdCtrls, Vcl.ExtCtrls%2;\r\n\r\ntype\r\n  %3 = class(%4)\r\n")
              .arg(AUnit.Name, AUnit.Uses, AUnit.Class, AUnit.Ancestor) +
          fields + QStringLiteral("  private\r\n    FCount: Integer;\r\n  end;\r\n\r\n") + variable +
          QStringLiteral("implementation\r\n\r\n{$R *.dfm}\r\n\r\nend.\r\n"))
      .toUtf8();
}

// --- The generated statements, read back --------------------------------------------

// Who each statement of LoadDFMValues is about.
struct TStatements {
  QHash<int, QStringList> LeftOwners;        // by the number written
  QHash<QString, QStringList> CaptionOwners;  // by the caption
  QHash<QString, QStringList> Parents;        // by component
  QHash<QString, QString> Names;              // the Name given, by component
  QHash<QString, QString> Classes;            // the class created, by component
  QHash<QString, QStringList> Entries;        // lines, items and column titles, by component
  QStringList Loads;                          // frames told to load their own
};

TStatements ReadStatements(const QString& AUnit) {
  static const QRegularExpression parent(QStringLiteral("^\\s*([\\w.]+)\\.SetParentComponent\\(([\\w.]+)\\);$"));
  static const QRegularExpression left(QStringLiteral("^\\s*([\\w.]+)\\.Left := (\\d+);$"));
  static const QRegularExpression caption(QStringLiteral("^\\s*([\\w.]+)\\.Caption := '([cd]\\d+)';$"));
  static const QRegularExpression name(QStringLiteral("^\\s*([\\w.]+)\\.Name := '(\\w+)';$"));
  static const QRegularExpression create(QStringLiteral("^\\s*([\\w.]+) := (\\w+)\\.Create\\(Self\\);$"));
  static const QRegularExpression add(QStringLiteral("^\\s*([\\w.]+)\\.(?:Lines|Items)\\.Add\\('(e\\d+_\\d+)'\\);$"));
  static const QRegularExpression with(QStringLiteral("^\\s*with ([\\w.]+)\\.Columns\\.Add do$"));
  static const QRegularExpression title(QStringLiteral("^\\s*Title := '(e\\d+_\\d+)';$"));
  static const QRegularExpression load(QStringLiteral("^\\s*([\\w.]+)\\.LoadFromForm;$"));
  TStatements result;
  QString collection;  // the component whose column is being filled
  for (const QString& line : AUnit.split(QStringLiteral("\r\n"))) {
    QRegularExpressionMatch m;
    if ((m = parent.match(line)).hasMatch()) {
      result.Parents[m.captured(1)] << m.captured(2);
    } else if ((m = left.match(line)).hasMatch()) {
      result.LeftOwners[m.captured(2).toInt()] << m.captured(1);
    } else if ((m = caption.match(line)).hasMatch()) {
      result.CaptionOwners[m.captured(2)] << m.captured(1);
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
    } else if ((m = load.match(line)).hasMatch()) {
      result.Loads << m.captured(1);
    }
  }
  return result;
}

// What differs between the tree and the statements, one line each.
QStringList Differences(const std::vector<TNode>& ANodes, const TStatements& AStatements) {
  QStringList differences;
  // How the code names each component: one the form adds by the owner of
  // its Left; one listed again by its name, through its frame inside one.
  std::vector<QString> generated(ANodes.size());
  QHash<QString, int> byName;
  for (std::size_t i = 0; i < ANodes.size(); ++i) {
    const TNode& node = ANodes[i];
    if (node.Origin == Inherited) continue;
    const QStringList owners = AStatements.LeftOwners.value(node.Id);
    if (owners.size() != 1) {
      differences << QStringLiteral("component %1 (%2): Left written for [%3]")
                         .arg(node.Id)
                         .arg(node.Name, owners.join(u','));
      return differences;
    }
    generated[i] = owners[0];
  }
  for (std::size_t i = 0; i < ANodes.size(); ++i) {
    const TNode& node = ANodes[i];
    if (node.Origin == Inherited)
      generated[i] = node.Frame >= 0 ? generated[static_cast<std::size_t>(node.Frame)] + u'.' + node.Name : node.Name;
    const QString& name = generated[i];
    if (byName.contains(name))
      differences << QStringLiteral("components %1 and %2 share %3").arg(byName[name]).arg(node.Id).arg(name);
    byName[name] = node.Id;
  }
  if (!differences.isEmpty()) return differences;
  for (std::size_t i = 0; i < ANodes.size(); ++i) {
    const TNode& node = ANodes[i];
    const QString& name = generated[i];
    const QString what = QStringLiteral("component %1 (%2 as %3)")
                             .arg(node.Id)
                             .arg(node.Name.isEmpty() ? QStringLiteral("no name") : node.Name, name);
    const QString parent = node.Parent < 0 ? QStringLiteral("Self") : generated[static_cast<std::size_t>(node.Parent)];
    const QStringList parents = AStatements.Parents.value(name);
    if (parents != QStringList{parent})
      differences << what + QStringLiteral(": parents [%1], want %2").arg(parents.join(u','), parent);
    if (node.Origin == Inherited) {
      // Its ancestor made it and named it; only a changed caption is new.
      if (AStatements.Names.contains(name)) differences << what + QStringLiteral(": named again");
      if (AStatements.Classes.contains(name)) differences << what + QStringLiteral(": created again");
      const QStringList captions = AStatements.CaptionOwners.value(node.ChangedCaption(static_cast<int>(i)));
      if (captions != (node.Changed ? QStringList{name} : QStringList()))
        differences << what + QStringLiteral(": changed caption written for [%1]").arg(captions.join(u','));
      continue;
    }
    if (!node.Name.isEmpty() && name != node.Name) differences << what + QStringLiteral(": not under its name");
    // A component without a name keeps none.
    if (AStatements.Names.value(name) != node.Name)
      differences << what + QStringLiteral(": Name := '%1'").arg(AStatements.Names.value(name));
    if (AStatements.Classes.value(name) != QLatin1String(node.Info().Code))
      differences << what + QStringLiteral(": created as [%1]").arg(AStatements.Classes.value(name));
    if ((node.Kind == Frame) != AStatements.Loads.contains(name))
      differences << what + QStringLiteral(": loads [%1]").arg(AStatements.Loads.join(u','));
    const QStringList captions = AStatements.CaptionOwners.value(QStringLiteral("c%1").arg(node.Id));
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

// The project's forms of one run: the form, and its ancestor and its frame
// when it has them.
struct TForms {
  std::vector<TNode> Form;
  std::optional<std::vector<TNode>> Base;
  std::optional<std::vector<TNode>> Frame;

  TRoot FormRoot() const { return {QStringLiteral("Form1"), QStringLiteral("TForm1"), Base.has_value()}; }
  static TRoot BaseRoot() { return {QStringLiteral("BaseForm"), QStringLiteral("TBaseForm")}; }
  static TRoot FrameRoot() { return {QStringLiteral("FrameA"), QStringLiteral("TFrameA")}; }
};

QString Describe(const TForms& AForms) {
  QString text = QString::fromUtf8(TextForm(AForms.Form, AForms.FormRoot()));
  if (AForms.Base) text += QStringLiteral("UBase.dfm:\n") + QString::fromUtf8(TextForm(*AForms.Base, TForms::BaseRoot()));
  if (AForms.Frame)
    text += QStringLiteral("UFrame.dfm:\n") + QString::fromUtf8(TextForm(*AForms.Frame, TForms::FrameRoot()));
  return text;
}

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

  QString UnitFile(const QString& AUnit) const { return Project() + u'/' + AUnit + QStringLiteral(".pas"); }

  // The project's files for the forms of one run, text or binary forms.
  void WriteProject(const TForms& AForms, bool ABinary) {
    const auto form = [&](const std::vector<TNode>& ANodes, const TRoot& ARoot) {
      return ABinary ? BinaryForm(ANodes, ARoot) : TextForm(ANodes, ARoot);
    };
    QString uses;
    QString units;
    if (AForms.Base) {
      uses += QStringLiteral(", UBase");
      units += QStringLiteral("  UBase in 'UBase.pas' {BaseForm},\r\n");
      WriteAll(UnitFile(QStringLiteral("UBase")),
               FormUnit(*AForms.Base, {QStringLiteral("UBase"), QStringLiteral("TBaseForm"), QStringLiteral("TWebForm"), {}}));
      WriteAll(Project() + QStringLiteral("/UBase.dfm"), form(*AForms.Base, TForms::BaseRoot()));
    }
    if (AForms.Frame) {
      uses += QStringLiteral(", UFrame");
      units += QStringLiteral("  UFrame in 'UFrame.pas' {FrameA: TFrame},\r\n");
      WriteAll(UnitFile(QStringLiteral("UFrame")),
               FormUnit(*AForms.Frame,
                        {QStringLiteral("UFrame"), QStringLiteral("TFrameA"), QStringLiteral("TWebFrame"), {}, true}));
      WriteAll(Project() + QStringLiteral("/UFrame.dfm"), form(*AForms.Frame, TForms::FrameRoot()));
    }
    WriteAll(UnitFile(QStringLiteral("Unit1")),
             FormUnit(AForms.Form, {QStringLiteral("Unit1"), QStringLiteral("TForm1"),
                                    AForms.Base ? QStringLiteral("TBaseForm") : QStringLiteral("TWebForm"), uses}));
    WriteAll(Project() + QStringLiteral("/Unit1.dfm"), form(AForms.Form, AForms.FormRoot()));
    WriteAll(Dpr(), (QStringLiteral("program Project1;\r\n\r\nuses\r\n  Vcl.Forms,\r\n  Unit1 in 'Unit1.pas' {Form1},\r\n") +
                     units +
                     QStringLiteral("  Unit2 in 'Sub\\Unit2.pas';\r\n\r\n{$R *.res}\r\n\r\nbegin\r\n"
                                    "  Application.Initialize;\r\n  Application.CreateForm(TForm1, Form1);\r\n"
                                    "  Application.Run;\r\nend.\r\n"))
                        .toUtf8());
  }

  // Converts and compiles the project as it stands; false when the compile
  // failed.
  bool Build(const webpp::TQorWebPPExecuteDpr& AGenerator) {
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
    if (!Compile()) {
      ADD_FAILURE() << Log().toStdString() << "\n" << Generated(QStringLiteral("Unit1")).toStdString();
      return false;
    }
    return true;
  }

  // A unit as the last build generated it.
  QString Generated(const QString& AUnit) const {
    const webpp::TQorRowColDataList* entry = map_->Find(UnitFile(AUnit));
    return entry != nullptr ? QString::fromUtf8(entry->Stream()) : QString();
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
  int inherited = 0;
  int frames = 0;
  for (int run = 0; run < runs; ++run) {
    TForms forms;
    if (maker.OneIn(2)) forms.Base = maker.Tree(15, 1, false);
    if (maker.OneIn(2)) forms.Frame = maker.Tree(10, 1000, false);
    forms.Form = forms.Base || forms.Frame
                     ? maker.Derived(forms.Base ? &*forms.Base : nullptr, forms.Frame ? &*forms.Frame : nullptr, 40, 2000)
                     : maker.Tree(40);
    for (const TNode& node : forms.Form) {
      ++components;
      unnamed += node.Name.isEmpty() ? 1 : 0;
      inherited += node.Origin == Inherited ? 1 : 0;
      frames += node.Kind == Frame ? 1 : 0;
    }
    for (const bool binary : {false, true}) {
      WriteProject(forms, binary);
      for (const TGenerator& generator : generators) {
        const std::string where = "seed " + std::to_string(seed) + ", form " + std::to_string(run) + ", " +
                                  (binary ? "binary" : "text") + " forms, " + generator.Name;
        if (!Build(*generator.Class)) {
          ADD_FAILURE() << where << ":\n" << Describe(forms).toStdString();
          return;
        }
        struct TChecked {
          const char* Unit;
          const std::vector<TNode>* Nodes;
        };
        for (const TChecked& checked : {TChecked{"Unit1", &forms.Form},
                                        TChecked{"UBase", forms.Base ? &*forms.Base : nullptr},
                                        TChecked{"UFrame", forms.Frame ? &*forms.Frame : nullptr}}) {
          if (checked.Nodes == nullptr) continue;
          const QString unit = Generated(QString::fromLatin1(checked.Unit));
          const QStringList differences = Differences(*checked.Nodes, ReadStatements(unit));
          if (!differences.isEmpty()) {
            ADD_FAILURE() << where << ", " << checked.Unit << ":\n"
                          << differences.mid(0, 10).join(u'\n').toStdString() << "\n"
                          << Describe(forms).toStdString() << "\n"
                          << unit.toStdString();
            return;
          }
        }
      }
    }
  }
  std::cout << "form structures: " << components << " components, " << unnamed << " without a name, " << inherited
            << " inherited, " << frames << " frames" << std::endl;
}

}  // namespace
}  // namespace qor::web
