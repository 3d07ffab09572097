// Files and a private environment for the benchmarks that run preview
// builds: nothing of the machine's user is read or written. Also the pieces
// of the projects they generate: the project's own files, the framework's
// panels and image controls, and pictures as a form file stores them.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRandomGenerator>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace bench {

inline void Write(const QString& AFileName, const QByteArray& ABytes) {
  QDir().mkpath(QFileInfo(AFileName).path());
  QFile file(AFileName);
  if (!file.open(QIODevice::WriteOnly) || file.write(ABytes) != ABytes.size()) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(AFileName));
    std::exit(2);
  }
}

inline QByteArray Read(const QString& AFileName) {
  QFile file(AFileName);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The registry file's head and the tool options' key; the tool options
// follow as lines of `"Name"="value"` or `"Name"=dword:...`.
inline QByteArray RegistryFile(const QByteArray& AToolOptions, const QByteArray& AMore = QByteArray()) {
  return "Windows Registry Editor Version 5.00\r\n\r\n"
         "[HKEY_CURRENT_USER\\Software\\QorSoftware\\Qor Vantle]\r\n" + AToolOptions + "\r\n" + AMore;
}

// Home, configuration, temporary files and tool options all below ARoot;
// the tool options name the library path (our minimal run-time) only.
inline void UsePrivateWorld(const QString& ARoot, const QString& ALibraryPath) {
  qputenv("HOME", QFile::encodeName(ARoot + "/home"));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(ARoot + "/config"));
  qputenv("TMPDIR", QFile::encodeName(ARoot));
  qputenv("QOR_REGISTRY_FILE", QFile::encodeName(ARoot + "/registry.reg"));
  qunsetenv("PAS2JS_OPTS");
  QDir().mkpath(ARoot + "/home");
  Write(ARoot + "/registry.reg", RegistryFile("\"LibraryPaths\"=\"" + ALibraryPath.toUtf8() + "\"\r\n"));
}

// One unit of a generated project: its name and the form it holds, if any.
struct ProjectUnit {
  QByteArray Unit;
  QByteArray Form;
};

// The project file, its options (those of the bundled example, listing
// AUnits), its page and resources; the first form is the main form.
inline void WriteProjectFiles(const QString& ADir, const QList<ProjectUnit>& AUnits) {
  const QString example = QStringLiteral(QOR_FIXTURES_DIR "/livepreview/Project1/");
  QByteArray dpr = "program Project1;\r\n\r\nuses\r\n  Vcl.Forms";
  QByteArray refs;
  QByteArray mainForm;
  for (const ProjectUnit& unit : AUnits) {
    const QByteArray file = unit.Unit + ".pas";
    dpr += ",\r\n  " + unit.Unit + " in '" + file + "'" + (unit.Form.isEmpty() ? "" : " {" + unit.Form + "}");
    refs += "        <DCCReference Include=\"" + file + "\"" +
            (unit.Form.isEmpty() ? QByteArray("/>\r\n") : "><Form>" + unit.Form + "</Form></DCCReference>\r\n");
    if (mainForm.isEmpty()) mainForm = unit.Form;
  }
  dpr += ";\r\n\r\n{$R *.res}\r\n\r\nbegin\r\n  Application.Initialize;\r\n  Application.CreateForm(T" + mainForm + ", " +
         mainForm + ");\r\n  Application.Run;\r\nend.\r\n";
  Write(ADir + "/Project1.dpr", dpr);
  Write(ADir + "/Project1.res", "");
  QByteArray dproj = Read(example + "Project1.dproj");
  const qsizetype from = dproj.indexOf("        <DCCReference");
  const qsizetype to = dproj.indexOf("        <BuildConfiguration");
  dproj.replace(from, to - from, refs);
  Write(ADir + "/Project1.dproj", dproj);
  Write(ADir + "/Project1.html", Read(example + "Project1.html"));
}

// The framework's panel and image control, as small as the test framework's
// other controls; written beside a project's units.
inline void WriteExtCtrlsUnit(const QString& ADir) {
  Write(ADir + "/vantlelib.extctrls.pas",
        "unit VantleLib.ExtCtrls;\r\n\r\ninterface\r\n\r\nuses\r\n  Classes, VantleLib.Controls;\r\n\r\ntype\r\n"
        "  TPanel = class(TControl)\r\n  end;\r\n\r\n"
        "  TPicture = class\r\n  private\r\n    FURL: string;\r\n  public\r\n"
        "    procedure LoadFromFile(const AFileName: string);\r\n  end;\r\n\r\n"
        "  TImageControl = class(TControl)\r\n  private\r\n    FPicture: TPicture;\r\n"
        "    function GetPicture: TPicture;\r\n  public\r\n    property Picture: TPicture read GetPicture;\r\n"
        "  end;\r\n\r\nimplementation\r\n\r\nprocedure TPicture.LoadFromFile(const AFileName: string);\r\nbegin\r\n"
        "  FURL := AFileName;\r\nend;\r\n\r\nfunction TImageControl.GetPicture: TPicture;\r\nbegin\r\n"
        "  if FPicture = nil then\r\n    FPicture := TPicture.Create;\r\n  Result := FPicture;\r\nend;\r\n\r\nend.\r\n");
}

// A picture's property as the designer stores it: the class name, then a
// PNG of ABytes bytes that differs with ASeed, in hexadecimal lines.
inline QByteArray PictureProperty(quint32 ASeed, int ABytes, const QByteArray& AIndent) {
  QByteArray png("\x89PNG\r\n\x1A\n", 8);
  QRandomGenerator random(ASeed + 1);
  while (png.size() < ABytes) png.append(static_cast<char>(random.bounded(256)));
  const QByteArray hex = (QByteArray("\x09TPngImage") + png).toHex().toUpper();
  QByteArray text = AIndent + "Picture.Data = {";
  for (qsizetype at = 0; at < hex.size(); at += 64) text += "\r\n" + AIndent + "  " + hex.mid(at, 64);
  return text + "}\r\n";
}

}  // namespace bench
