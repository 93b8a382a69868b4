#pragma once
// qzupdate --inventory: which controllers are on the bench, with which serial
// numbers, at which firmware. Each port is read as step 2 of an update reads
// it (read access with the default password, model name, serial number, item
// 4, firmware version, item 6, access closed), one port after the other in
// the order given, and nothing is written: no parameter, no firmware, no
// backup file. The list goes out as a table, as JSON or as CSV; each
// controller read is a line of the history (kind "inventory").
//
// One port after the other rather than a process per port: a read takes a
// fraction of a second (a silent controller is given up after its resends
// as quickly), the list comes out in the order given, the first failure is
// plainly the first, and one process writes the history.

#include "core/parameter_image.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace qz {

enum class InventoryForm { Table, Json, Csv };

struct InventoryOptions {
    QStringList ports;  // in the order given
    InventoryForm form = InventoryForm::Table;
    QString report;  // the list as JSON goes there too; empty: nowhere
    bool help = false;
    bool version = false;
};

// Parses the arguments after the program name (--inventory among them).
// False with the reason and where the help is on a usage error: an option of
// another mode, no --port, --json with --csv, a port named twice (also by
// two names of one device).
bool parseInventoryOptions(const QStringList& args, InventoryOptions& out, QString& error, quint16 languageId);

// What became of one port.
struct InventoryEntry {
    QString port;
    // 0: read. Otherwise why not: 4 an update of this tool holds the port,
    // the error code of step 2 (11, 12, 13, 15, 42, 45, 99), 130 or 143
    // stopped by Ctrl-C or SIGTERM before the read ended or began.
    int code = 0;
    // The values were read whole: code 0, or 45 (the controller answered,
    // but holds no model name or serial number).
    bool valuesRead = false;
    ParameterImage values;
    QString message;          // why it was not read, in the language; empty when read
    QStringList portTrouble;  // what the system tells of a port that did not open
    QDateTime started;        // when its read began (UTC); invalid when it did not
};

// "read", "failed" or "stopped".
QString inventoryResult(const InventoryEntry& entry);

// The table for the operator: port, model, serial number, firmware version,
// item 4 and result under their headings, in the language, no line wider
// than `width` columns (a cell too wide for it is cut in the middle).
QString inventoryTable(const QList<InventoryEntry>& entries, quint16 languageId, int width = 79);
// For scripts: a header row, then one row a port (port, modelName,
// serialNumber, firmwareVersion, item04, item06, result, code), fields quoted
// where they need it.
QString inventoryCsv(const QList<InventoryEntry>& entries);
// One port as JSON: port, result, code, message, started, and the values
// (modelName and serialNumber with their exact bytes, firmwareVersion,
// item04, item06; null where not read).
QJsonObject inventoryEntryJson(const InventoryEntry& entry);
QJsonArray inventoryJson(const QList<InventoryEntry>& entries);

// The whole program as qzupdate --inventory (QCoreApplication already made).
// 0 when every controller was read; 130 or 143 when stopped (the read in
// progress ends with its port closed, the ports after it are not begun);
// otherwise the code of the first port, in the order given, not read.
int runInventory(const QStringList& arguments, quint16 languageId);

}  // namespace qz
