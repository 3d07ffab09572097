// How much of what a program prints is kept, and how much of a text a log
// or a message box shows: whatever a program we wait for prints, our memory
// stays small and no window lays out more than a few KiB in one line or
// more than a few hundred lines. What is left out is counted and said where
// the rest is shown.
#pragma once

#include <QString>
#include <QStringView>

namespace platform {

// The last bytes kept of each output stream of a program we read (the
// web-server program, npm, the minifier, the desktop's opener).
inline constexpr qsizetype kKeptTailBytes = 256 * 1024;
// Of the kept tail of a stream as text, at most this many lines: the first
// and last half of them. Many short lines cost a window as much as a few
// long ones.
inline constexpr qsizetype kKeptTailLines = 100;
// The longest line a log shows: its first and last half, and between them
// how many characters were left out.
inline constexpr qsizetype kLogLineChars = 4096;
// The most lines one entry of a log shows; more than a failing program's
// two kept streams with their notes.
inline constexpr qsizetype kLogLines = 256;
// A message box shows at most this many lines (the first and last half of
// them) of at most this many characters.
inline constexpr qsizetype kBoxLines = 16;
inline constexpr qsizetype kBoxLineChars = 256;

// The line that stands for ABytes bytes of a program's output left out
// before what was kept.
QString LeftOutBytesNote(qint64 ABytes);

// AText as a log or a box draws it line for line: a line feed, or a
// carriage return and line feed, ends a line; every other character that a
// text view draws as a line break or not at all (a control character, a
// lone carriage return, a form feed, the Unicode line and paragraph
// separators, a format character such as a bidirectional override or a
// zero width space, but not the joiners) is a visible mark instead: the control picture of a C0
// control (U+2400 to U+241F, U+2421 for DEL), else "<U+XXXX>". A tab stays.
QString VisibleText(QStringView AText);

// ALine, or, when it is longer than AMaxChars (and AMaxChars is 0 or
// more), its first and last AMaxChars / 2 characters with a note of how many
// lie between them.
QString BoundLine(QStringView ALine, qsizetype AMaxChars);

// AText made visible (VisibleText) with each line bounded by BoundLine;
// with AMaxLines at 0 or more, of more lines only the first and last
// AMaxLines / 2, with a line that says how many lie between them (a note of
// an earlier cut among them counts as the lines it says were left out).
QString BoundText(QStringView AText, qsizetype AMaxLineChars, qsizetype AMaxLines = -1);

}  // namespace platform
