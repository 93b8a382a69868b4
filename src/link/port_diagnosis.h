#pragma once
// Why a serial device cannot be opened, as far as the system tells: the
// device is gone, this user may not open it (and which group may), or
// another program holds it (which one, and whether by a lock file or an
// exclusive open). It shows nothing and words nothing: it returns the
// facts, which wizard/port_texts.h turns into the operator's lines. On
// Linux it looks at the device node, the lock folders and /proc; on Windows
// it opens the port for a moment (a port opens for one program at a time)
// and reads the system's answer.
//
// What it reads comes from outside (device paths, /proc, lock files): it is
// only read and shown, with every unprintable character replaced.

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace qz {

enum class PortProblem {
    None,           // it opens, nobody else has it open
    Shared,         // it opens, but another program has it open too
    Vanished,       // the device was there and is gone (unplugged, switched off)
    Missing,        // nothing at that path, and nothing was seen there before
    NotSerial,      // something is there, but no serial port (/dev/null, a file, a folder)
    AccessRefused,  // this user may not open it
    Busy,           // another program holds it: lock file or exclusive open
    Unknown,        // the open failed for another reason (errorText)
};

// A program with the device open.
struct PortHolder {
    qint64 pid = 0;
    QString program;  // its /proc/PID/comm; empty when it cannot be read
};

// What stands at a path that is no serial port.
enum class NotSerialKind { NoTerminal, File, Folder, Other };

struct PortDiagnosis {
    QString device;  // as given
    PortProblem problem = PortProblem::None;
    bool checked = false;                                // false: the system gives no facts
    bool windows = false;                                // the facts are a Windows open's answer
    int systemError = 0;                                 // the failed open's or look's errno (Windows: its error code)
    QString errorText;                                   // the system's words for it (not ours: shown as they are)
    NotSerialKind notSerialKind = NotSerialKind::Other;  // for NotSerial

    // Who may open it.
    QString user;   // this user's name
    QString owner;  // the device's owner and group (names, or numbers)
    QString group;
    uint mode = 0;               // permission bits, e.g. 0660
    bool groupMayOpen = false;   // the group has read and write permission
    bool userInGroup = false;    // the user is a member of the group...
    bool loginHasGroup = false;  // ...and this login has it already

    // Who holds it.
    QList<PortHolder> holders;  // other programs with it open, as far as /proc shows
    QString lockFile;           // a lock file of a running program
    PortHolder lockHolder;      // the program the lock file names
    bool exclusive = false;     // opened exclusively (TIOCEXCL) by another program
};

// Looks at the device now; opens it for a moment when its permissions allow
// (to learn whether the driver refuses a second open). A name without a
// folder is looked for in /dev, where the serial layer looks. seenBefore:
// the device was there earlier in this run (opened, or listed by the
// system), so that a missing one has vanished rather than never existed.
PortDiagnosis diagnosePort(const QString& device, bool seenBefore = false);

// What a Windows open's system error code (0: it opened) says of the port.
// seenBefore as for diagnosePort.
PortProblem windowsOpenProblem(quint32 error, bool seenBefore);

// The programs (other than exceptPid) that have a descriptor open on the
// device, found through procRoot/<pid>/fd and named by procRoot/<pid>/comm.
QList<PortHolder> portHolders(const QString& device, const QString& procRoot, qint64 exceptPid);
// The pid a lock file names (its first word, in decimal); 0 when none.
qint64 lockFilePid(const QByteArray& content);
// Text from outside made safe to print: control characters become '?'.
QString printableText(const QString& text);

}  // namespace qz
