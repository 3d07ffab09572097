// The runner's work: reads the ini file and opens the application's page in a
// browser, hands it to a debug manager, or runs the application in Electron
// through npm. Programs are started without waiting for them.
#pragma once

#include <QString>

#include "platform/paths.h"
#include <QStringList>

#include "compiler/browser_enum.h"
#include "compiler/build_enum.h"
#include "platform/exception.h"
#include "platform/ini_file.h"

namespace qor::vk {

QOR_DECLARE_EXCEPTION(EQorVelkoWork, platform::Exception);

using qor::web::TQorBrowserEnum;
using qor::web::TQorBuildEnum;

// The exit code the program ends with (0 until something sets it).
int ExitCode();
void SetExitCode(int ACode);

// Reads the ini file (a missing or empty name reads as empty) and acts.
void Execute(const QString& AConfigFile);
void OpenURL(const QString& AURL, TQorBrowserEnum ABrowser, const platform::IniFile& AIni);
// Sets the exit code to 1 when no page file is found.
void OpenHTMLFile(TQorBrowserEnum ABrowser, const platform::IniFile& AIni);
void RunElectron(const QString& AFolder, TQorBuildEnum ABuild);
// npm that cannot be started (missing, or a folder that does not exist) is
// said on standard error; the exit code stays 0.
void RunNpmStart(const QString& AFolder);
void RunNpmScript(const QString& AFolder, TQorBuildEnum ABuild);
// Opens the page; what could not be started (a browser, the desktop's
// opener, the debug manager) is said on standard error and changes no exit
// code. All starts every installed browser and names those that failed once.
void LaunchBrowser(const QString& APage, TQorBrowserEnum ABrowser, const platform::IniFile& AIni);
// Starts ACommand (a program and its arguments as a command text; the
// command-interpreter forms of platform/process.h are understood) with each
// of AParameters as one further argument, in AFolder when not empty. True
// when the process was created; nobody waits for it. The show flag has no
// meaning here: children share the runner's terminal.
bool RunProcess(const QString& ACommand, const QStringList& AParameters, const QString& AFolder, bool AShow);
// Hands a file or URL to the desktop's opener; an opener that is missing or
// fails is said on standard error.
void ShellOpen(const QString& AFile, const QString& AParameters);
// $(ProjectName), $(OutputDir) and $(DefaultURL), letters in any case.
QString ReplaceVariables(const QString& AText, const platform::IniFile& AIni);
QString QuoteIfNecessary(const QString& AText);
QString IncludeHttpPrefix(const QString& AText);
using platform::ExcludeTrailingSlash;
using platform::IncludeTrailingSlash;
// True when AIndex (1-based) lies in the text and the character there is "/".
bool EndsWithSlash(const QString& AText, int AIndex);

}  // namespace qor::vk
