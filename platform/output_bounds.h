// How much of what a program prints is kept, and how much of a text a log
// or a message box shows: whatever a program we wait for prints, our memory
// stays small and no window lays out more than a few KiB in one line. What
// is left out is counted and said where the rest is shown.
#pragma once

#include <QString>
#include <QStringView>

namespace platform {

// The last bytes kept of each output stream of a program we read (the
// web-server program, npm, the minifier, the desktop's opener).
inline constexpr qsizetype kOutputTailBytes = 256 * 1024;
// The longest line a log shows: its first and last half, and between them
// how many characters were left out.
inline constexpr qsizetype kLogLineChars = 4096;
// A message box shows at most this many lines (the first and last half of
// them) of at most this many characters.
inline constexpr qsizetype kBoxLines = 16;
inline constexpr qsizetype kBoxLineChars = 256;

// The line that stands for ABytes bytes of a program's output left out
// before what was kept.
QString LeftOutBytesNote(qint64 ABytes);

// ALine, or, when it is longer than AMaxChars, its first and last
// AMaxChars / 2 characters with a note of how many lie between them.
QString BoundLine(QStringView ALine, qsizetype AMaxChars);

// AText with each line bounded by BoundLine; with AMaxLines at 0 or more,
// of more lines only the first and last AMaxLines / 2, with a line that
// says how many lie between them.
QString BoundText(const QString& AText, qsizetype AMaxLineChars, qsizetype AMaxLines = -1);

}  // namespace platform
