#pragma once
// The record of what one use of the tool did: the JSON report that
// `--report FILE` writes, and the line that every update adds to the history
// (updates.log in the application data folder). Both hold the serial
// number, the controller's write password, so both are readable by their
// owner only.

#include "core/session_state.h"
#include "wizard/screen.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace qz {

// One working step (2, 5 or 7) as it ran.
struct StepRun {
    int step = 0;  // 1..8
    QDateTime startUtc;
    qint64 ms = 0;
    Error errorCode = Error::None;
};

// How the use of the tool ended.
struct UpdateOutcome {
    QString result;   // "completed", "failed" or "stopped"
    int code = 0;     // 0, the error code, or the command line's exit code
    QString message;  // the error's message, if any
};

struct UpdateFacts {
    QString origin;  // "window" or "command line"
    QString port;
    AdapterIdentity adapter;  // the adapter the port is, as far as the system tells it
    QDateTime startedUtc;
    QDateTime endedUtc;
    QList<StepRun> steps;
    UpdateOutcome outcome;
};

QJsonObject updateReportJson(const SessionState& st, const Screen& screen, const UpdateFacts& facts);

// updates.log in the application data folder.
QString defaultHistoryPath();

// The report, replaced whole (never half written), mode 0600. Something
// other than a regular file at path is refused, not replaced.
bool writeReportFile(const QString& path, const QJsonObject& report, QString& why);
// Whether a report can be written at path: its folder exists (it is made
// when missing, as writeReportFile would) and takes a new file, and the path
// is no folder. False with the reason when not. Nothing is left behind but
// the folder.
bool reportPathWritable(const QString& path, QString& why);
// One line of compact JSON at the end of the history, which is created with
// mode 0600 (its folder 0700) when missing, and made 0600 when it is this
// user's file of another mode. Anything there that is not a regular file (a
// named pipe, a device) is refused at once, never waited on: false with the
// reason, like a report that cannot be written. Neither changes the
// outcome of the update they record.
bool appendHistoryLine(const QString& path, const QJsonObject& report, QString& why);

}  // namespace qz
