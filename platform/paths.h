// The one set of path helpers ('/' is the delimiter here).
#pragma once

#include <QString>

namespace platform {

// Folder and name joined; an absolute name stands for itself, an empty
// folder gives the name and an empty name the folder.
QString CombinePath(const QString& AFolder, const QString& AName);
// Folder and name joined, the name always taken as relative to the folder
// (for names that must stay inside it; the caller checks the name).
QString JoinPath(const QString& AFolder, const QString& AName);

QString ExtractFileName(const QString& AFileName);
// The folder part without a final '/', "/" for the root, empty when none.
QString ExtractFileDir(const QString& AFileName);
// The extension with its dot, empty when the name has none.
QString ExtractFileExt(const QString& AFileName);
// The file name with its extension replaced (or added); the folder stays.
QString ChangeFileExt(const QString& AFileName, const QString& AExt);

// The text followed by '/' unless it is empty or ends with '/'.
QString IncludeTrailingSlash(const QString& AText);
// The text without one final '/'.
QString ExcludeTrailingSlash(const QString& AText);

}  // namespace platform
