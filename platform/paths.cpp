/*
 * Pure string path helpers with '/' as the only delimiter; nothing touches the file system.
 * ExtractFileExt and ChangeFileExt both use ExtensionDot, so they agree on where an extension
 * begins, and CombinePath handles absolute and empty parts before handing off to JoinPath.
 */
#include "platform/paths.h"

namespace platform {

namespace {

// Index of the dot that starts the extension of the last path part, or -1.
qsizetype ExtensionDot(const QString& AFileName) {
  // A dot counts only after the last '/': "a.b/c" gives dot 1 and slash 3, so -1; a leading dot,
  // as in ".bashrc", still counts.
  const qsizetype dot = AFileName.lastIndexOf(u'.');
  return dot > AFileName.lastIndexOf(u'/') ? dot : -1;
}

}  // namespace

QString CombinePath(const QString& AFolder, const QString& AName) {
  if (AFolder.isEmpty() || AName.startsWith(u'/')) return AName;
  if (AName.isEmpty()) return AFolder;
  return JoinPath(AFolder, AName);
}

QString JoinPath(const QString& AFolder, const QString& AName) {
  if (AFolder.isEmpty() || AFolder.endsWith(u'/')) return AFolder + AName;
  return AFolder + u'/' + AName;
}

QString ExtractFileName(const QString& AFileName) { return AFileName.mid(AFileName.lastIndexOf(u'/') + 1); }

QString ExtractFileDir(const QString& AFileName) {
  const qsizetype slash = AFileName.lastIndexOf(u'/');
  if (slash < 0) return QString();
  // A slash at index 0, as in "/etc", keeps the root instead of giving an empty folder.
  if (slash == 0) return QStringLiteral("/");
  return AFileName.left(slash);
}

QString ExtractFileExt(const QString& AFileName) {
  const qsizetype dot = ExtensionDot(AFileName);
  return dot < 0 ? QString() : AFileName.mid(dot);
}

QString ChangeFileExt(const QString& AFileName, const QString& AExt) {
  const qsizetype dot = ExtensionDot(AFileName);
  return (dot < 0 ? AFileName : AFileName.left(dot)) + AExt;
}

QString IncludeTrailingSlash(const QString& AText) {
  return AText.isEmpty() || AText.endsWith(u'/') ? AText : AText + u'/';
}

QString ExcludeTrailingSlash(const QString& AText) { return AText.endsWith(u'/') ? AText.chopped(1) : AText; }

}  // namespace platform
