// The runner's command line: the ini file to read and the help switch.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace qor::vk {

// The parameters after the program's name: the process's own, or the list
// set here (main hands over argv; tests set their own).
QStringList Parameters();
void SetParameters(std::optional<QStringList> AParams);

// The program's own full file name (from /proc/self/exe), or the one set here.
QString ProgramFileName();
void SetProgramFileName(std::optional<QString> AFileName);

// True when a parameter is exactly "help" after a switch character.
bool Help();
// The three help lines, each ending with a line break.
QString ShowHelp();
// The ini file: the value of the configfile switch when it is present (even
// empty); else the first parameter, taken beside the program when no such
// file exists; else "QorVelko.ini" beside the program.
QString ConfigFile();

}  // namespace qor::vk
