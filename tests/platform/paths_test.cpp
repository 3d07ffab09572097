// The path helpers every subsystem uses.
#include "platform/paths.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// CombinePath lets an absolute name replace the folder. JoinPath puts one slash between folder and
// name, none after an empty folder, and keeps that slash when the name is empty.
TEST(Paths, JoinAndCombine) {
  struct Case {
    QString folder, name, combined, joined;
  } cases[] = {
      {"/a", "b.txt", "/a/b.txt", "/a/b.txt"},
      {"/a/", "b.txt", "/a/b.txt", "/a/b.txt"},
      {"", "b.txt", "b.txt", "b.txt"},
      {"/a", "", "/a", "/a/"},
      // An absolute name stands for itself only when combining.
      {"/a", "/etc/passwd", "/etc/passwd", "/a//etc/passwd"},
  };
  for (const Case& c : cases) {
    const std::string name = (c.folder + " + " + c.name).toStdString();
    EXPECT_EQ(CombinePath(c.folder, c.name), c.combined) << name;
    EXPECT_EQ(JoinPath(c.folder, c.name), c.joined) << name;
  }
}

// The extension is taken only from the last part, so the dot in /p.d is ignored, and ChangeFileExt
// appends one where there is none. The folder of /x is the root itself.
TEST(Paths, FileNameParts) {
  struct Case {
    QString path, name, dir, ext, js;
  } cases[] = {
      {"/p/My.Project.dpr", "My.Project.dpr", "/p", ".dpr", "/p/My.Project.js"},
      {"/p.d/Unit1", "Unit1", "/p.d", "", "/p.d/Unit1.js"},
      {"rtl.js", "rtl.js", "", ".js", "rtl.js"},
      {"/x", "x", "/", "", "/x.js"},
      {"/d/", "", "/d", "", "/d/.js"},
  };
  for (const Case& c : cases) {
    const std::string name = c.path.toStdString();
    EXPECT_EQ(ExtractFileName(c.path), c.name) << name;
    EXPECT_EQ(ExtractFileDir(c.path), c.dir) << name;
    EXPECT_EQ(ExtractFileExt(c.path), c.ext) << name;
    EXPECT_EQ(ChangeFileExt(c.path, QStringLiteral(".js")), c.js) << name;
  }
}

// ExcludeTrailingSlash removes just one slash, so a// keeps one and the root becomes empty.
// IncludeTrailingSlash leaves an empty text empty.
TEST(Paths, TrailingSlash) {
  struct Case {
    QString text, with, without;
  } cases[] = {{"", "", ""}, {"a", "a/", "a"}, {"a/", "a/", "a"}, {"/", "/", ""}, {"a//", "a//", "a/"}};
  for (const Case& c : cases) {
    EXPECT_EQ(IncludeTrailingSlash(c.text), c.with) << c.text.toStdString();
    EXPECT_EQ(ExcludeTrailingSlash(c.text), c.without) << c.text.toStdString();
  }
}

}  // namespace
}  // namespace platform
