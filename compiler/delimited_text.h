// Lists kept in one text, separated by semicolons, as the IDE writes them
// into project values (search paths, defines): the one splitter and joiner.
#pragma once

#include <QString>
#include <QStringList>

namespace qor::web {

// The items of AText. An item that begins with a double quote runs to the
// closing quote and loses the quotes (two double quotes inside are one).
// Strict: only semicolons separate. Otherwise blanks and control characters
// outside quotes separate too and are dropped around items. A text ending
// in a semicolon has a last empty item.
QStringList SplitDelimited(const QString& AText, bool AStrict);

// The items joined with semicolons; an item holding blanks, control
// characters, semicolons or double quotes is written in double quotes with
// inner double quotes doubled (so that SplitDelimited reads it back).
QString JoinDelimited(const QStringList& AItems);

}  // namespace qor::web
