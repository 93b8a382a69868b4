#pragma once
// The command line's machine-readable output (--events): besides the text
// for people, one line per event on the standard output, for a program that
// runs the update (the several-port update runs one qzupdate per port and
// follows each through these lines). Every line starts with "@qz " and
// holds words separated by single blanks; a text comes last:
//
//   @qz step N RATE        working step N (2, 5 or 7) begins at RATE baud
//   @qz model NAME         the controller's model name
//   @qz backup PATH        the backup file of this update's values
//   @qz block N WORK       step 5, block N (0..511) is written or verified
//                          (WORK: write, verify)
//   @qz prompt N           waiting for Enter before step N (5 or 7)
//   @qz message TEXT       the message of an error
//   @qz diagnosis TEXT     why the port did not open, as far as the system
//                          tells (after the message of the error)
//   @qz result CODE        the update has ended with exit code CODE
//
// In NAME, PATH and TEXT a backslash stands as \\ and every control
// character (C0 with the line breaks, DEL, C1) as \xNN. Unescaped, a NAME
// holds the controller's bytes as they are: a program shows it to people
// as it stands here, or through displayText. A reader skips kinds it does
// not know: kinds may be added.
//
// The update of several ports passes on the events of each port's update
// with the port as the first word after the kind, written as a text whose
// blanks, too, stand as \x20:
//
//   @qz step /dev/ttyUSB0 5 153600
//   @qz message /dev/ttyUSB1 TEXT
//   @qz result /dev/ttyUSB1 33
//
// A port's update that ended without telling its result (it crashed, or
// did not start) gets its result line from the update of several ports.

#include "wizard/flash_screen.h"

#include <QString>
#include <functional>
#include <QStringList>
#include <QTextStream>
#include <optional>

namespace qz {

class UpdateSession;

struct CliEvent {
    QString kind;
    QStringList words;  // what follows the kind; a text is one word
};

// The event a line of the standard output holds (without its line break);
// nothing for text meant for people.
std::optional<CliEvent> parseCliEvent(const QString& line);

// Text as one event word and back: backslashes as \\, control characters
// as \xNN.
QString escapedEventText(const QString& text);
QString unescapedEventText(const QString& word);

// A port as the word after an event's kind: as a text, blanks as \x20.
QString eventPortWord(const QString& port);
// An event line of a port's update with the port after its kind.
QString eventLineWithPort(const QString& line, const QString& port);

// Writes the events of one update to out (the standard output), in order
// with the text the command line writes there.
class CliEventWriter {
public:
    CliEventWriter(UpdateSession& session, QTextStream& out);

    // The update waits for Enter before the next working step.
    void promptReached();
    // Why the port did not open (after the message of its error).
    void diagnosis(const QString& text);
    // One event written without an update session (a refusal before the
    // update begins: the port is held by another update).
    static void writeLine(QTextStream& out, const QString& kind, const QString& rest);
    // The update has ended with the exit code.
    void finished(int exitCode);
    // Called before each line: on a terminal the progress line redrawn in
    // place is ended first, so that no event is glued onto it.
    void setBeforeLine(std::function<void()> beforeLine) { beforeLine_ = std::move(beforeLine); }

private:
    void write(const QString& kind, const QString& rest);
    // The model name and the backup file, once known or changed.
    void catchUp();

    UpdateSession& s_;
    QTextStream& out_;
    QString model_;
    QString backup_;
    std::function<void()> beforeLine_;
};

}  // namespace qz
