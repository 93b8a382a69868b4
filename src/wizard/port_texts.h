#pragma once
// What the operator reads of a port that cannot be opened: the facts of
// link/port_diagnosis.h in words, for the command line, the port list and
// the window alike.

#include "link/port_diagnosis.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace qz {

// The lines for the operator, in the language; empty for None.
QStringList diagnosisLines(const PortDiagnosis& diagnosis, quint16 languageId);
// Whether this user can open it, in a few words: "yes", "no: access refused".
QString accessSummary(const PortDiagnosis& diagnosis, quint16 languageId);
// Why it cannot be opened, in a few words ("access refused"); empty when it
// can, or when the system gives no facts.
QString problemSummary(const PortDiagnosis& diagnosis, quint16 languageId);

class QtSerialPort;
// Why the real port did not open (or was lost), as the operator's lines;
// empty while it is open, after an open that worked, or when the system
// shows nothing wrong.
QStringList portTroubleLines(const QtSerialPort& port, quint16 languageId);

}  // namespace qz
