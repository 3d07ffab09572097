// Putting generated output (units, scripts, pages, position maps, pictures)
// in place: the next build makes it again, so it is never forced to disk.
// A build opens a set of generated files, so that what it writes is put in
// place together once all of it is written, or not at all.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

#include "platform/format.h"

namespace platform {

enum class TGeneratedWrite {
  Always,       // the file is made anew, and its date says so
  WhenChanged,  // a file that already holds these bytes is left as it is
};

// Writes AData to AFileName through a new file beside it that is renamed
// into place: a reader never sees half a file, and a link at the name is
// replaced, never written through. A new file's permissions follow the
// umask; a replaced file keeps its own. While a set of generated files is
// open on the thread, the new file waits in the set instead, and "as it
// is" means as the set will leave it. False with the reason in AError when
// the file cannot be written.
bool TryWriteGeneratedFile(const QString& AFileName, QByteArrayView AData, TGeneratedWrite AMode, QString& AError);

// A name for a new file beside AFileName, as the writes here make them
// (".qor-<pid>-<random>.tmp"): for output that another program writes, which
// TryPutInPlace then puts in place.
QString TemporaryNameBeside(const QString& AFileName);

// Renames the finished file ANewFile over AFileName; a replaced file keeps
// its permissions. While a set is open on the thread, the set takes the new
// file instead. False with the reason in AError.
bool TryPutInPlace(const QString& ANewFile, const QString& AFileName, QString& AError);

// The same, raising the caller's exception class with the usual message.
template <class TError>
void WriteGeneratedFile(const QString& AFileName, QByteArrayView AData,
                        TGeneratedWrite AMode = TGeneratedWrite::Always) {
  QString error;
  if (!TryWriteGeneratedFile(AFileName, AData, AMode, error))
    throw TError(Utf8(FormatText(QStringLiteral("Cannot create file \"%s\". %s"), {AFileName, error})));
}

// The files one build writes, put in place together. While a set is open
// on a thread, every generated file written on that thread waits beside its
// target under a name of ours; Commit renames them all over their targets,
// once the build has written every one of them. A set that closes without
// Commit removes them: a build that fails anywhere (a full disk, a compile
// error) leaves the last good files as they were, none of them new. The
// first time a set writes into a folder, it removes the new files there
// that a process left behind when it was killed (its process has ended).
class TGeneratedFileSet {
 public:
  // Opens a set on this thread; within an open set, joins it: the open set
  // then puts in place, or removes, what is written under this one.
  TGeneratedFileSet();
  ~TGeneratedFileSet();
  TGeneratedFileSet(const TGeneratedFileSet&) = delete;
  TGeneratedFileSet& operator=(const TGeneratedFileSet&) = delete;

  // Puts the waiting files in place, in the order they were first written,
  // closes the set, then runs the actions given to AfterCommit. The files
  // each one replaces wait aside until all are in place: when a rename
  // fails, those put in place before it give way to the files they
  // replaced (or go, where there was none), the others are removed, and
  // TError is raised naming the file; the targets are as they were before
  // the commit. A joined set leaves all this to the one it joined.
  template <class TError>
  void Commit() {
    QString file, error;
    if (!PutInPlace(file, error))
      throw TError(Utf8(FormatText(QStringLiteral("Cannot create file \"%s\". %s"), {file, error})));
    RunAfterCommit();
  }

  // What follows concerns the set open on the calling thread, if any.
  // Runs AAction once the open set has put its files in place: for what
  // holds only once they are (a record of what the files hold). At once
  // when no set is open.
  static void AfterCommit(std::function<void()> AAction);
  // The file that holds what AFileName will hold: its new file while one
  // waits, else AFileName itself.
  static QString Pending(const QString& AFileName);
  // Whether AFileName will be a file once the open set is committed.
  static bool WillExist(const QString& AFileName);
  // The new file waiting for AFrom goes to ATo instead (an output renamed
  // by the build); one waiting for ATo goes. False when no new file waits
  // for AFrom.
  static bool Retarget(const QString& AFrom, const QString& ATo);


 private:
  friend bool TryWriteGeneratedFile(const QString&, QByteArrayView, TGeneratedWrite, QString&);
  friend bool TryPutInPlace(const QString&, const QString&, QString&);
  // The set open on this thread, or none.
  static TGeneratedFileSet* Open();
  // Takes ATemporary, written beside ATarget, as the new file of ATarget
  // (native names); a new file taken before for it is removed.
  void Take(const QByteArray& ATarget, const QByteArray& ATemporary);
  // The native name of the file holding what ATarget will hold.
  QByteArray PendingNative(const QByteArray& ATarget) const;
  bool PutInPlace(QString& AFileName, QString& AError);
  struct TEntry {
    QByteArray Target;
    QByteArray Temporary;
  };
  void RunAfterCommit();
  void Discard();

  TGeneratedFileSet* FJoined = nullptr;
  std::vector<TEntry> FEntries;
  QHash<QByteArray, std::size_t> FIndex;
  std::vector<std::function<void()>> FAfterCommit;
  // The folders in which new files left behind by ended processes were
  // removed.
  QSet<QByteArray> FSwept;
  bool FClosed = false;
};

// Notes, while it lives, every generated file written on this thread, by
// its name and bytes: for a caller that skips, next time, the work that
// wrote them, and writes them again from the notes instead (a file that is
// gone or changed on disk comes back).
class TGeneratedFileNotes {
 public:
  TGeneratedFileNotes();
  ~TGeneratedFileNotes();
  TGeneratedFileNotes(const TGeneratedFileNotes&) = delete;
  TGeneratedFileNotes& operator=(const TGeneratedFileNotes&) = delete;

  const std::vector<std::pair<QString, QByteArray>>& Files() const { return FFiles; }

 private:
  friend bool TryWriteGeneratedFile(const QString&, QByteArrayView, TGeneratedWrite, QString&);
  // Notes the write with every notes open on this thread.
  static void Note(const QString& AFileName, QByteArrayView AData);
  TGeneratedFileNotes* FOuter = nullptr;
  std::vector<std::pair<QString, QByteArray>> FFiles;
};

}  // namespace platform
