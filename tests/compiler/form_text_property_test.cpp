// Form texts reach the page as the form file says: texts of any code units
// (pairs and lone halves of UTF-16, quotes, blanks, controls) written in the
// ways the designer writes them (literals, decimal and hexadecimal codes,
// raw characters, split with "+" on one line or over lines, also right next
// to a doubled quote), as a caption, a string-list item, a memo line and an
// element of a list value (one a line, or several on a line, as hand-edited
// forms hold them) and a collection item's property, compiled with the real
// compiler library and read back by Chromium from the page that the
// generated code builds.
//
// QOR_FORM_TEXT_RUNS sets how many random texts one run checks,
// QOR_FORM_TEXT_SEED repeats a run (the seed is printed).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdlib>
#include <iostream>
#include <random>
#include <vector>

#include "compiler/pas2js_nonide.h"
#include "preprocessor/execute_dpr.h"
#include "tests/common/files.h"
#include "tests/compiler/compile_fixture.h"

namespace qor::web {
namespace {

using testutil::ReadAll;
using testutil::WriteAll;

// The white space before an item in the designer's layout: one item a line.
const QString OwnLine = QStringLiteral("\r\n      ");

// One text and how the form file writes it at each place.
struct TTextCase {
  QString Text;
  QString Caption;  // the notation after "Caption = ", and after "Title = " in a collection item
  QString Item;     // the notation of a string-list item
  QString Line;     // the notation of a memo line
  QString Element;  // the notation of an element of a list value
  // Before its item, line and element: a line of its own, or blanks after
  // the one before on the same line.
  QString Before = OwnLine;
};

// A text with every code unit outside printable ASCII as its number.
QString Visible(const QString& AText) {
  QString result;
  for (const QChar c : AText) {
    if (c.unicode() >= 0x20 && c.unicode() < 0x7F) {
      result += c;
    } else {
      result += QStringLiteral("<%1>").arg(QString::number(c.unicode(), 16).toUpper());
    }
  }
  return result;
}

// A JavaScript string literal of the exact code units, in ASCII.
QString JsLiteral(const QString& AText) {
  QString result = QStringLiteral("\"");
  for (const QChar c : AText) {
    const char16_t u = c.unicode();
    if (u >= 0x20 && u < 0x7F && u != u'"' && u != u'\\' && u != u'<') {
      result += c;
    } else {
      result += QStringLiteral("\\u") + QString::number(u, 16).rightJustified(4, u'0');
    }
  }
  return result + u'"';
}

// --- Random texts and the designer's ways of writing them -------------------

class TTextMaker {
 public:
  explicit TTextMaker(std::uint64_t ASeed) : FRandom(ASeed) {}

  int Below(int ABound) { return std::uniform_int_distribution<int>(0, ABound - 1)(FRandom); }
  bool OneIn(int AChance) { return Below(AChance) == 0; }

  QString Text() {
    QString text;
    const int length = OneIn(8) ? 0 : 1 + Below(OneIn(4) ? 40 : 8);
    while (text.size() < length) {
      const int kind = Below(20);
      if (kind < 7) {
        static const char printable[] = " !\"#$%&'()*+,-./0123456789:;<=>?@AZaz[\\]^_`{|}~";
        text += QChar(OneIn(2) ? printable[Below(sizeof printable - 1)] : static_cast<char16_t>(0x20 + Below(95)));
      } else if (kind < 9) {
        // Quotes, also around a plus sign, as the designer doubles them.
        text += OneIn(4) ? QStringLiteral("'+'") : QString(QChar(OneIn(2) ? u'\'' : u' '));
      } else if (kind < 11) {
        text += QChar(OneIn(8) ? char16_t{0x7F} : static_cast<char16_t>(Below(32)));
      } else if (kind < 14) {
        // The rest of the basic plane: Latin-1, others, the last codes.
        const int range = Below(3);
        text += QChar(static_cast<char16_t>(range == 0   ? 0x80 + Below(0x80)
                                            : range == 1 ? 0x100 + Below(0xD800 - 0x100)
                                                         : 0xE000 + Below(0x2000)));
      } else if (kind < 17) {
        const char32_t code = 0x10000 + static_cast<char32_t>(Below(0x100000));
        text += QString::fromUcs4(&code, 1);
      } else {
        // A half of a pair alone.
        text += QChar(static_cast<char16_t>((kind == 17 ? 0xD800 : 0xDC00) + Below(0x400)));
      }
    }
    return text;
  }

  // AText in the form files' notation: each code unit in a literal where it
  // can stand there (printable ASCII, the quote doubled; other characters
  // raw, as a UTF-8 form file holds them) or as a decimal or hexadecimal
  // code, with "+" between any two parts: on the same line, with or without
  // blanks, or before a line break. Parts that begin or end with a doubled
  // quote stand next to a plus sign often.
  QString Notation(const QString& AText, const QString& AIndent) {
    if (AText.isEmpty()) return QStringLiteral("''");
    QString result;
    bool inLiteral = false;
    const auto split = [&] {
      if (inLiteral) result += u'\'';
      inLiteral = false;
      const int way = Below(4);
      result += way == 0 ? QStringLiteral("+") : way == 1 ? QStringLiteral(" + ") : QStringLiteral(" +\r\n") + AIndent;
    };
    for (qsizetype i = 0; i < AText.size(); ++i) {
      const bool byQuote = AText[i] == u'\'' || (i > 0 && AText[i - 1] == u'\'');
      if (i > 0 && (OneIn(6) || (byQuote && OneIn(2)))) split();
      const char16_t c = AText[i].unicode();
      const bool pair = QChar::isHighSurrogate(c) && i + 1 < AText.size() && AText[i + 1].isLowSurrogate();
      const bool printable = c >= 0x20 && c < 0x7F;
      const bool raw = !printable && c >= 0xA0 && !QChar::isSurrogate(c);
      if ((printable && !OneIn(6)) || ((raw || pair) && OneIn(3))) {
        if (!inLiteral) result += u'\'';
        inLiteral = true;
        result += AText[i];
        if (c == u'\'') result += u'\'';
        if (pair) result += AText[++i];
        continue;
      }
      if (inLiteral) result += u'\'';
      inLiteral = false;
      if (OneIn(2)) {
        result += u'#' + QString::number(c);
      } else {
        QString digits = QString::number(c, 16);
        if (OneIn(2)) digits = digits.toUpper();
        if (OneIn(2)) digits = digits.rightJustified(4, u'0');
        result += QStringLiteral("#$") + digits;
      }
    }
    if (inLiteral) result += u'\'';
    return result;
  }

 private:
  std::mt19937_64 FRandom;
};

// --- The project, the compile and the page --------------------------------------

const QString ProjectFixture = QStringLiteral(QOR_FIXTURES_DIR "/project-gen");
// The framework's control with a list value of texts.
const QString FormLibrary = QStringLiteral(QOR_FIXTURES_DIR "/formlib");

// Labels, list boxes, memos and text lists of a form; list boxes, memos and
// text lists take this many texts each.
constexpr int TextsPerList = 10;

class FormTextPropertyTest : public test::GeneratedCompileFixture {
 protected:
  void SetUp() override {
    GeneratedCompileFixture::SetUp();
    if (HasFatalFailure()) return;
    testutil::CopyTree(ProjectFixture, Project());
    params_.AUnitSearchPaths = test::RtlDir + u';' + FormLibrary;
  }

  // Compiles a form holding every case at every place, opens its page in
  // Chromium and returns one line for each text that the page does not
  // show as it is.
  QStringList Mismatches(const std::vector<TTextCase>& ACases, const QString& AUnitText = {}) {
    const int n = static_cast<int>(ACases.size());
    const int lists = (n + TextsPerList - 1) / TextsPerList;
    QString form = QStringLiteral("object Form1: TForm1\r\n  Width = 640\r\n  Height = 480\r\n");
    QString fields;
    for (int i = 0; i < n; ++i) {
      form += QStringLiteral("  object L%1: TWebLabel\r\n    Caption = %2\r\n  end\r\n").arg(i).arg(ACases[i].Caption);
      fields += QStringLiteral("    L%1: TWebLabel;\r\n").arg(i);
    }
    for (int l = 0; l < lists; ++l) {
      // A list value: each element after its white space, as string-list
      // items and memo lines.
      form += QStringLiteral("  object T%1: TWebTextList\r\n    Texts = (").arg(l);
      for (int i = l * TextsPerList; i < std::min(n, (l + 1) * TextsPerList); ++i)
        form += ACases[i].Before + ACases[i].Element;
      form += QStringLiteral(")\r\n  end\r\n");
      fields += QStringLiteral("    T%1: TWebTextList;\r\n").arg(l);
      for (const auto& [kind, prop] : {std::pair{"B", "Items"}, std::pair{"M", "Lines"}}) {
        const QString cls = kind == QLatin1String("B") ? QStringLiteral("TWebListBox") : QStringLiteral("TWebMemo");
        form += QStringLiteral("  object %1%2: %3\r\n    %4.Strings = (")
                    .arg(QLatin1String(kind)).arg(l).arg(cls, QLatin1String(prop));
        for (int i = l * TextsPerList; i < std::min(n, (l + 1) * TextsPerList); ++i) {
          form += ACases[i].Before + (kind == QLatin1String("B") ? ACases[i].Item : ACases[i].Line);
        }
        form += QStringLiteral(")\r\n  end\r\n");
        fields += QStringLiteral("    %1%2: %3;\r\n").arg(QLatin1String(kind)).arg(l).arg(cls);
      }
      // A collection: each text the property of an item of its own.
      form += QStringLiteral("  object G%1: TWebGrid\r\n    Columns = <").arg(l);
      for (int i = l * TextsPerList; i < std::min(n, (l + 1) * TextsPerList); ++i)
        form += QStringLiteral("\r\n      item\r\n        Title = %1\r\n      end").arg(ACases[i].Caption);
      form += QStringLiteral(">\r\n  end\r\n");
      fields += QStringLiteral("    G%1: TWebGrid;\r\n").arg(l);
    }
    form += QStringLiteral("end\r\n");
    WriteAll(Project() + QStringLiteral("/Unit1.dfm"), form.toUtf8());
    WriteAll(Project() + QStringLiteral("/Unit1.pas"),
             (QStringLiteral("unit Unit1;\r\n\r\ninterface\r\n\r\nuses\r\n  System.SysUtils, System.Classes, "
                             "Vcl.Controls, Vcl.Forms, Vcl.StdCtrls, Vcl.ExtCtrls;\r\n\r\ntype\r\n  TForm1 = class(TWebForm)\r\n") +
              fields +
              QStringLiteral("  end;\r\n\r\nvar\r\n  Form1: TForm1;\r\n\r\nimplementation\r\n\r\n{$R *.dfm}\r\n\r\n"
                             "end.\r\n"))
                 .toUtf8());
    // A Pascal literal in a unit's own code takes the same way through the
    // compiler.
    if (!AUnitText.isEmpty()) {
      const QString unit2 = Project() + QStringLiteral("/Sub/Unit2.pas");
      QByteArray source = ReadAll(unit2);
      source.replace("function Greeting(ACount: Integer): string;\r\n\r\nimplementation",
                     "function Greeting(ACount: Integer): string;\r\nfunction UnitText: string;\r\n\r\nimplementation"
                     "\r\n\r\nfunction UnitText: string;\r\nbegin\r\n  Result := " +
                         AUnitText.toUtf8() + ";\r\nend;");
      WriteAll(unit2, source);
    }

    webpp::TQorExecuteDprParams p;
    p.ADprName = Dpr();
    p.AHtmlDestPath = Out();
    p.AUnit = QStringLiteral("Unit1");
    p.ARowColMetaList = map_.get();
    p.AWebUnits = &webUnits_;
    webpp::TQorContent serviceWorker;
    webpp::TQorWebPPExecuteDprDelphiPreview::Class.Execute(page_, p, serviceWorker);
    if (!Compile()) {
      ADD_FAILURE() << Log().toStdString() << "\n" << form.toStdString();
      return {};
    }

    // The check runs after the page's own scripts: what each element shows,
    // compared as UTF-16 code units.
    QString check = QStringLiteral("(function () {\n  var cases = [\n");
    for (int i = 0; i < n; ++i) {
      const int l = i / TextsPerList;
      const int k = i % TextsPerList;
      check += QStringLiteral("    [%1, \"L%2\", -1, %3],\n").arg(i).arg(i).arg(JsLiteral(ACases[i].Text));
      check += QStringLiteral("    [%1, \"B%2\", %3, %4],\n").arg(i).arg(l).arg(k).arg(JsLiteral(ACases[i].Text));
      check += QStringLiteral("    [%1, \"T%2\", %3, %4],\n").arg(i).arg(l).arg(k).arg(JsLiteral(ACases[i].Text));
      check += QStringLiteral("    [%1, \"G%2\", %3, %4],\n").arg(i).arg(l).arg(k).arg(JsLiteral(ACases[i].Text));
    }
    for (int l = 0; l < lists; ++l) {
      QStringList lines;
      for (int i = l * TextsPerList; i < std::min(n, (l + 1) * TextsPerList); ++i) lines << ACases[i].Text;
      check += QStringLiteral("    [%1, \"M%2\", -1, %3],\n").arg(-1 - l).arg(l).arg(JsLiteral(lines.join(u'\n')));
    }
    if (!AUnitText.isEmpty()) check += QStringLiteral("    [-1000, \"Unit2\", -1, null],\n");
    check += QStringLiteral(R"(  ];
  function hex(s) {
    var r = [];
    for (var i = 0; i < s.length; i++) r.push(s.charCodeAt(i).toString(16).toUpperCase());
    return "<" + r.join("><") + ">";
  }
  var out = [];
  cases.forEach(function (c) {
    var shown = null;
    if (c[1] === "Unit2") {
      shown = pas.Unit2.UnitText();
      c[3] = window.qorUnitText;
    } else {
      var el = document.querySelector('[data-name="' + c[1] + '"]');
      if (el && c[2] >= 0) el = el.children[c[2]];
      if (el) shown = el.textContent;
    }
    if (shown !== c[3]) out.push("MISMATCH " + c[0] + " " + c[1] + " " + (shown === null ? "missing" : hex(shown)));
  });
  (window.qorErrors || []).forEach(function (e) { out.push("ERROR " + e); });
  // The page's texts go before the page is written out: its writer
  // gives nothing for a page holding a lone half of a pair.
  document.body.textContent = "";
  var pre = document.createElement("pre");
  pre.id = "qor-result";
  pre.textContent = "CHECKED " + cases.length + "\n" + out.join("\n") + "\nEND";
  document.body.appendChild(pre);
})();
)");
    QString page = QString::fromUtf8(ReadAll(page_.FileName));
    const QString errors = QStringLiteral(
        "<script>window.qorErrors = []; window.addEventListener(\"error\", function (e) { "
        "window.qorErrors.push(e.message); });</script>");
    page.insert(page.indexOf(QStringLiteral("<head>")) + 6, errors);
    QString tail = QStringLiteral("<script src=\"qor_check.js\"></script>");
    if (!AUnitText.isEmpty()) tail.prepend(QStringLiteral("<script>window.qorUnitText = %1;</script>").arg(JsLiteral(UnitTextValue(AUnitText))));
    page.insert(page.lastIndexOf(QStringLiteral("</html>")), tail);
    WriteAll(Out() + QStringLiteral("/qor_check.html"), page.toUtf8());
    WriteAll(Out() + QStringLiteral("/qor_check.js"), check.toUtf8());

    const QString dom = DumpDom(Out() + QStringLiteral("/qor_check.html"));
    const QRegularExpressionMatch result =
        QRegularExpression(QStringLiteral("CHECKED (\\d+)\\n(.*)END"), QRegularExpression::DotMatchesEverythingOption)
            .match(dom);
    if (!result.hasMatch()) {
      ADD_FAILURE() << "the page gave no result:\n" << dom.left(4000).toStdString();
      return {};
    }
    EXPECT_EQ(result.captured(1).toInt(), 4 * n + lists + (AUnitText.isEmpty() ? 0 : 1));
    QStringList mismatches;
    QString lines = result.captured(2);
    lines.replace(QStringLiteral("&lt;"), QStringLiteral("<")).replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    lines.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    for (const QString& line : lines.split(u'\n', Qt::SkipEmptyParts)) {
      const QStringList parts = line.split(u' ');
      const int index = parts.size() > 1 ? parts[1].toInt() : -1;
      if (parts[0] == QLatin1String("MISMATCH") && index >= 0 && index < n) {
        const TTextCase& c = ACases[static_cast<std::size_t>(index)];
        const QChar place = parts[2].front();
        const QString what = place == u'L'   ? QStringLiteral("caption")
                             : place == u'T' ? QStringLiteral("list value")
                             : place == u'G' ? QStringLiteral("collection item")
                                             : QStringLiteral("item");
        const QString written = place == u'L' || place == u'G' ? c.Caption : place == u'T' ? c.Element : c.Item;
        mismatches << QStringLiteral("%1 %2: want %3, page shows %4; written as %5")
                          .arg(parts[2], what, Visible(c.Text), parts.value(3), Visible(written));
      } else {
        mismatches << line;
      }
    }
    return mismatches;
  }

  // The text of a Pascal expression of literals and codes (for the unit's own literal).
  static QString UnitTextValue(const QString& AExpression) {
    const webpp::TQorFormText text = webpp::ReadFormText(AExpression);
    return text.Text;
  }

  // The page as Chromium leaves it once loaded.
  QString DumpDom(const QString& APage) {
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty()) {
      ADD_FAILURE() << "chromium is not installed (scripts/setup installs it)";
      return {};
    }
    QTemporaryDir profile;
    QProcess process;
    process.setProgram(chromium);
    process.setArguments({QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                          QStringLiteral("--disable-quic"), QStringLiteral("--no-first-run"),
                          QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
                          QStringLiteral("--disable-sync"), QStringLiteral("--user-data-dir=") + profile.path(),
                          QStringLiteral("--dump-dom"), QUrl::fromLocalFile(APage).toString()});
    process.start();
    if (!process.waitForFinished(180000)) {
      process.kill();
      process.waitForFinished();
      ADD_FAILURE() << "chromium did not finish within 180 s";
    }
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    if (out.isEmpty()) ADD_FAILURE() << process.readAllStandardError().toStdString();
    return out;
  }
};

// The cases that were seen to go wrong, one per row: the form file's
// notation and the text it stands for.
TEST_F(FormTextPropertyTest, TableOfTexts) {
  struct Row {
    const char* Notation;  // as a caption, an item and a memo line alike
    QString Text;
  };
  const Row rows[] = {
      {"'Hi '#55357#56832'!'", QStringLiteral("Hi \U0001F600!")},
      {"'x'#56832'y'", QStringLiteral("x") + QChar(0xDE00) + QStringLiteral("y")},
      {"'x'#55357", QStringLiteral("x") + QChar(0xD83D)},
      {"#56832#55357", QString(QChar(0xDE00)) + QChar(0xD83D)},
      {"'raw \xF0\x9F\x98\x80 emoji'", QStringLiteral("raw \U0001F600 emoji")},
      {"'a''' +\r\n      'b'", QStringLiteral("a'b")},
      {"'x' +\r\n      '''y'", QStringLiteral("x'y")},
      {"'n'#$E9", QStringLiteral("n\u00E9")},
      {"#$41", QStringLiteral("A")},
      {"#$d83d#$DE00'z'", QStringLiteral("\U0001F600z")},
      {"'caf\xC3\xA9'#233#$00e9", QStringLiteral("caf\u00E9\u00E9\u00E9")},
      {"'tab'#9'cr lf'#13#10'nul'#0", QStringLiteral("tab\tcr lf\r\nnul") + QChar(0)},
      {"'\\/\"</script>'", QStringLiteral("\\/\"</script>")},
      {"#$FF00#$FFFF#$FEFF", QString(QChar(0xFF00)) + QChar(0xFFFF) + QChar(0xFEFF)},
      {"''", QString()},
      // Doubled quotes next to a plus sign.
      {"'''+'''", QStringLiteral("'+'")},
      {"'a'+'''+'''", QStringLiteral("a'+'")},
      {"#65'''+'''", QStringLiteral("A'+'")},
      {"'a''' + '''b'", QStringLiteral("a''b")},
      {"'a''' +\r\n      ''", QStringLiteral("a'")},
      {"'' + '''' + ''", QStringLiteral("'")},
      {"'x'''+#9", QStringLiteral("x'\t")},
      // Literals whose content begins with a number sign, joined with plus
      // signs on a line and over lines.
      {"'#9:'+'q3'", QStringLiteral("#9:q3")},
      {"'#9'", QStringLiteral("#9")},
      {"'#'", QStringLiteral("#")},
      {"'a'+'#'+'b'", QStringLiteral("a#b")},
      {"#65'#66'", QStringLiteral("A#66")},
      {"'x'#13#10'#y'", QStringLiteral("x\r\n#y")},
      {"'#1 ' +\r\n      '#2' +\r\n      '#3:'+'x'", QStringLiteral("#1 #2#3:x")},
  };
  // Each row twice: one item a line, then items side by side on a line.
  std::vector<TTextCase> cases;
  for (const QString& before : {OwnLine, QStringLiteral(" ")}) {
    for (const Row& row : rows) {
      const QString notation = QString::fromUtf8(row.Notation);
      cases.push_back({row.Text, notation, notation, notation, notation, before});
    }
  }
  const QStringList mismatches = Mismatches(cases, QString::fromUtf8("'abc\xF0\x9F\x98\x80" "def'#$DC00'x'"));
  EXPECT_TRUE(mismatches.isEmpty()) << mismatches.join(u'\n').toStdString();
}

TEST_F(FormTextPropertyTest, RandomTextsReachThePageAsWritten) {
  const char* runsText = std::getenv("QOR_FORM_TEXT_RUNS");
  const int runs = runsText != nullptr ? std::atoi(runsText) : (std::getenv("QOR_SANITIZED") != nullptr ? 100 : 400);
  const char* seedText = std::getenv("QOR_FORM_TEXT_SEED");
  const std::uint64_t seed = seedText != nullptr ? std::strtoull(seedText, nullptr, 10) : std::random_device{}();
  std::cout << "form texts: seed " << seed << ", " << runs << " texts (QOR_FORM_TEXT_SEED, QOR_FORM_TEXT_RUNS)"
            << std::endl;
  RecordProperty("seed", std::to_string(seed));
  TTextMaker maker(seed);
  std::vector<TTextCase> cases;
  for (int i = 0; i < runs; ++i) {
    TTextCase c;
    c.Text = maker.Text();
    // A caption's value may begin on the line after the name.
    c.Caption = (maker.OneIn(4) ? QStringLiteral("\r\n      ") : QString()) + maker.Notation(c.Text, QStringLiteral("      "));
    c.Item = maker.Notation(c.Text, QStringLiteral("      "));
    c.Line = maker.Notation(c.Text, QStringLiteral("      "));
    c.Element = maker.Notation(c.Text, QStringLiteral("      "));
    // Now and then an item beside the one before, after blanks or a tab.
    if (maker.OneIn(3)) c.Before = maker.OneIn(3) ? QStringLiteral("\t") : QString(1 + maker.Below(2), u' ');
    cases.push_back(c);
  }
  const QStringList mismatches = Mismatches(cases);
  EXPECT_TRUE(mismatches.isEmpty()) << "seed " << seed << ":\n" << mismatches.mid(0, 20).join(u'\n').toStdString();
}

}  // namespace
}  // namespace qor::web
