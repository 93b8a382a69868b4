#pragma once
// Several controllers updated at once from one command line, as on a service
// bench: `qzupdate --cli --port A --port B ... --firmware FILE`. Each port's
// update is the ordinary single-port command line in a process of its own
// (this same program), so that a fault, hang or crash on one port never
// touches the others; each has its own backup file and report. This program
// follows them through their --events lines, shows one status line per port,
// asks the operator once for all of them before steps 5 and 7, and ends with
// a summary.

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace qz {

// The name of a port on a status line, at most maxColumns wide (display
// columns): the device without its folder (/dev/ttyUSB0 is ttyUSB0,
// /dev/serial/by-id/usb-... is by-id/usb-..., \\.\COM12 is COM12), cut from
// the left behind an ellipsis when longer, so that its distinctive end stays.
QString shortPortName(const QString& device, int maxColumns);

// The terminal rows that lines of these widths (in columns) take once the
// terminal is this wide: a terminal that is made narrower wraps the lines
// already drawn onto more rows.
int rowsOnTerminal(const QList<int>& lineWidths, int columns);

// True when the command line (program name first) asks for the command-line
// update of more than one --port.
bool severalPortsRequested(const QStringList& arguments);

// The whole program for several ports (QCoreApplication already made). Exit
// code 0 when every update completed, otherwise the code of the first port
// (in the order given) that did not.
int runMultiUpdate(const QStringList& arguments, quint16 languageId);

}  // namespace qz
