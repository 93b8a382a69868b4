#pragma once
// The command line of qz-sim and the texts it prints about the controller.

#include "sim/normal_controller.h"
#include "simapp/adapter_line.h"
#include "sim/virtual_controller.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace qz::sim {

struct SimOptions {
    NormalController::Store store;  // what the controller holds at start
    bool haveNewVersion = false;
    quint8 newVersion[2] = {0, 0};  // after a complete update (A*10+B, C)
    QString comm = QStringLiteral("307200,O,8,1");
    QList<ControllerFault> faults;
    bool exitAfterUpdate = false;
    bool verbose = false;
    AdapterFaults adapter;  // what a USB adapter does to the answers
    bool paced = false;     // bytes at the line speed the tool set
    QString link;           // a symbolic link that names the terminal, moved when plugged in again
    bool help = false;
};

// The store qz-sim starts with when nothing is given.
NormalController::Store defaultSimStore();

// Parses the arguments after the program name; false with the reason.
bool parseSimOptions(const QStringList& args, SimOptions& out, QString& error);
QString simUsage();

// Bytes as a quoted text: printable ASCII as it is, \0 for NUL, \\ and \"
// for backslash and quote, \xNN for any other byte.
QString quotedBytes(const QByteArray& bytes);
// The reverse for option values (without the quotes): \0, \\, \", \xNN;
// any other character stands for itself (Latin-1). False for a broken escape
// or a character beyond Latin-1.
bool unescapeBytes(const QString& text, QByteArray& out);

// What the controller holds, one "key: value" line each: model, serial,
// item04, item06, version, mode, updates, flash-sha256.
QString describeController(const VirtualController& controller);

}  // namespace qz::sim
