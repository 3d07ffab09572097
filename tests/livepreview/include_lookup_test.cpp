// Include files as a preview build finds them, checked by the compiled
// script: the one the compiler would take, wherever it lives, however the
// directive spells it, from the disk or from the editor.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>

#include "livepreview/pk_work.h"
#include "sandbox.h"

namespace qor::pk {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ReadAll;
using testing::Sandbox;
using testing::WriteAll;

// The include text that says where it came from.
QByteArray IncludeText(const QString& ALabel) {
  return "function Marker: string;\r\nbegin\r\n  Result := '" + ALabel.toUtf8() + "';\r\nend;\r\n";
}

// Unit2 (in Sub) includes part.inc, which may live beside it, in the
// project folder, in a folder of the project's search path, or in more
// than one of them; the directive spells the name as the disk does, in
// other letters, or without its extension; the file's unsaved text may come
// from the editor, sent under the disk's name or in other letters. The
// script holds the text of the file the compiler searches first (the
// unit's folder, then the include folders), in the editor's version when
// the editor has it.
TEST(IncludeLookup, TheIncludeTheCompilerWouldTakeIsCompiled) {
  struct Where {
    const char* name;
    QStringList folders;  // below the project folder, where part.inc is
  };
  const Where wheres[] = {
      {"beside the unit", {QStringLiteral("Sub")}},
      {"in the project folder", {QString()}},
      {"in the search path", {QStringLiteral("Incs")}},
      {"beside the unit and in the project folder", {QStringLiteral("Sub"), QString()}},
      {"in the project folder and the search path", {QString(), QStringLiteral("Incs")}},
  };
  const char* spellings[] = {"part.inc", "Part.INC", "part"};
  enum class Editor { None, DiskName, OtherLetters };
  const Editor editors[] = {Editor::None, Editor::DiskName, Editor::OtherLetters};
  for (const Where& where : wheres) {
    for (const char* spelling : spellings) {
      for (const Editor editor : editors) {
        const std::string trace = std::string(where.name) + ", {$I " + spelling + "}, editor " +
                                  std::to_string(static_cast<int>(editor));
        SCOPED_TRACE(trace);
        Sandbox box;
        box.WriteRegistry();
        const QString project = box.Project();
        const QString dproj = project + QStringLiteral("/Project1.dproj");
        WriteAll(dproj, ReadAll(dproj).replace("<QorWebOutputPath>",
                                               "<QorWebSourcePaths>Incs</QorWebSourcePaths><QorWebOutputPath>"));
        const QString unit2 = project + QStringLiteral("/Sub/Unit2.pas");
        QByteArray source = ReadAll(unit2);
        source.replace("function Greeting(ACount: Integer): string;\r\n\r\nimplementation",
                       "function Greeting(ACount: Integer): string;\r\nfunction Marker: string;\r\n\r\nimplementation");
        source.replace("\r\nend.", "\r\n{$I " + QByteArray(spelling) + "}\r\n\r\nend.");
        WriteAll(unit2, source);
        QDir().mkpath(project + QStringLiteral("/Incs"));
        for (const QString& folder : where.folders) {
          WriteAll(project + u'/' + folder + QStringLiteral("/part.inc"),
                   IncludeText(folder.isEmpty() ? QStringLiteral("project folder") : folder));
        }
        // The file the compiler takes: the first of the folders above.
        const QString first = where.folders.first();
        QString expected = first.isEmpty() ? QStringLiteral("project folder") : first;
        TQorPkContentDict contents;
        if (editor != Editor::None) {
          const QString name = editor == Editor::DiskName ? QStringLiteral("part.inc") : QStringLiteral("PART.INC");
          const QString file = QDir::cleanPath(project + u'/' + first + u'/' + name);
          expected = QStringLiteral("editor ") + expected;
          contents[file] = TQorPkEditorContent{QString::fromUtf8(IncludeText(expected)),
                                               QDateTime::currentDateTimeUtc().addSecs(3600)};
        }
        // The editor contents as the program's window hands them on.
        const webpp::TQorGetEditorContent editorContent = [&](const QString& AFileName) -> std::optional<QByteArray> {
          const auto it = contents.find(AFileName);
          if (it == contents.end()) return std::nullopt;
          return it->second.Text.toUtf8();
        };
        TQorPkFileDict files;
        TQorPkBuildCache cache;
        web::TQorBrowserEnum browser = web::TQorBrowserEnum::tbnChrome;
        QStringList log;
        const bool built = TQorPkWork::Class.Execute(box.Dpr(), QStringLiteral("Unit1"), false, files, contents,
                                                     browser, [&](const QString& ALine) { log << ALine; },
                                                     editorContent, &cache);
        EXPECT_TRUE(built) << log.join(u'\n').toStdString();
        if (!built) continue;
        const std::string script = ReadAll(box.Out() + QStringLiteral("/Unit2.js")).toStdString();
        EXPECT_THAT(script, HasSubstr("Result = \"" + expected.toStdString() + "\""));
        for (const char* other : {"Sub", "project folder", "Incs"}) {
          if (expected.endsWith(QLatin1String(other))) continue;
          EXPECT_THAT(script, Not(HasSubstr(std::string("\"") + other))) << other;
        }
      }
    }
  }
}

}  // namespace
}  // namespace qor::pk
