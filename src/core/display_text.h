#pragma once
// Text from outside the tool as it is shown to people: on a terminal, in a
// pipe read by people, in the window and its message boxes, in the readable
// forms of the reports. What a controller holds (its model name and serial
// number) is data: a byte that would move the cursor, clear the screen,
// retitle a terminal window or end a line never reaches a screen as it is,
// it is shown as \xNN, the spelling of the command line's events. Outputs
// for programs (the hex of the JSON files, the backup file's values) keep
// the exact bytes.

#include <QString>
#include <QStringView>

namespace qz {

// What a controller holds (one character per byte, as the link reads it)
// as text for people: printable ASCII as it is, a backslash as \\, every
// other byte (control characters, DEL, and every byte above 7Fh: the
// controller's texts are single-byte, with no agreed meaning above ASCII)
// as \xNN. The characters of `alsoAsHex` are written as \xNN too (the
// quote of a quoted value). A character beyond one byte, which no
// controller value holds, is written as \uNNNN.
QString displayText(const QString& bytes, QStringView alsoAsHex = {});

// A text of the tool's own that may carry something from outside (a path,
// a message with a value in it, a line another process wrote) as one line
// for people: every control character (C0, DEL, C1), line breaks included,
// as \xNN (the line and paragraph separators U+2028, U+2029 as \uNNNN);
// everything else, Japanese included, as it is.
QString displayLine(const QString& text);

}  // namespace qz
