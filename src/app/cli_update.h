#pragma once
// The command-line update: steps 2 to 7 of the wizard run by the same update
// session as the window, for service benches and scripts. No display needed.

#include "app/cli_texts.h"
#include "app/console.h"
#include "core/adapter_identity.h"
#include "core/step.h"
#include "core/update_rates.h"
#include "link/port_table.h"
#include "wizard/flash_clock.h"
#include "wizard/flash_screen.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <QTimer>
#include <functional>

namespace qz {

// During the flash a first stop request is only told what it would cost; a
// second one within this time ends the flash.
inline constexpr qint64 kSecondStopMs = 3000;

// How the operator names a stop request in a notice: Ctrl-C or SIGTERM.
QString stopRequestName(StopRequest request);

class ParentWatch;
class PortLock;
class SerialPort;
class UpdateSession;

struct CliOptions {
    QString device;    // system port name or device path
    QString firmware;  // firmware file
    int updateBaudIndex = kDefaultUpdateBaudIndex;
    bool yes = false;  // no Enter before steps 5 and 7
    QString model;     // forced update: model and serial number instead of reading them
    QString serial;
    QString restore;  // a backup file whose values are written back (steps 2 to 7)
    bool restoreAnyway = false;
    bool restoreBlank = false;  // ... also onto a controller without serial number, from another adapter's backup
    bool allowDowngrade =
        false;  // with --yes: an older firmware is flashed too  // ... also onto a controller of another identity
    QString backupDir;        // folder of the backup files; empty: the default one
    QStringList dismiss;      // backup files to mark as dismissed (nothing else is done)
    QByteArray expectSha256;  // the firmware file's SHA-256 (lower-case hex); empty: its checksum file's
    QString report;           // a JSON report of the run goes there; empty: none
    bool events = false;      // --events: machine-readable lines on stdout too (cli_events.h)
    bool help = false;        // --help: the usage is shown, nothing else is done
    bool version = false;     // --version
};

// Exit codes besides the error codes 11..99 of the steps.
inline constexpr int kCliOk = 0;
inline constexpr int kCliUsage = 2;
inline constexpr int kCliNoConfirmation = 3;
inline constexpr int kCliPortBusy = 4;       // another update of this tool holds the port
inline constexpr int kCliInterrupted = 130;  // Ctrl-C (SIGINT)
inline constexpr int kCliTerminated = 143;   // SIGTERM

// Parses the arguments after the program name (--cli included or not).
// False with a message on a usage error. With --help or --version only that
// is set.
bool parseCliOptions(const QStringList& args, CliOptions& out, QString& error, quint16 languageId);

// --dismiss: marks each backup file as dismissed and says so. 0 when every
// file is dismissed (or needs no dismissing: restored, dismissed already);
// otherwise the first failure's code: 2 for a file that is no backup, the
// error code of an unwritable backup file for one that could not be marked.
int dismissBackups(const QStringList& paths, QTextStream& out, QTextStream& err, quint16 languageId);

// Whether a report can be written at path, checked before anything is sent;
// when it cannot, the reason is told on err with the place as the operator
// gave it (shown).
bool reportWritableOrTold(const QString& path, const QString& shown, QTextStream& err, quint16 languageId);

// Why the port lock's folder or file was not used (PortLock::Result::Refused):
// which one and why, for the standard error output.
QString portLockRefusedText(const PortLock& lock, quint16 languageId);

class CliUpdate {
public:
    // confirm: reads the operator's answer to a prompt (a line, the end of
    // input or a stop). terminal: out is a terminal (progress bars) rather
    // than a file or pipe (lines).
    CliUpdate(UpdateSession& session, QTextStream& out, QTextStream& err, std::function<PromptAnswer()> confirm,
              bool terminal);

    // The terminal's width; 0: unknown (80 assumed).
    void setColumns(int columns) { columns_ = columns > 0 ? columns : kDefaultColumns; }

    // The program that follows this update (the several-ports update):
    // once it is gone the update stops before its next step.
    void setParentWatch(const ParentWatch* watch) { parentWatch_ = watch; }
    // The adapter the port is, as the system tells it at the start; what the
    // backup and the report name beside the port (nothing when not set).
    void setPortAdapter(const AdapterIdentity& adapter) { adapter_ = adapter; }
    // portNumber: the number the port stands for in the session's port.
    int run(const CliOptions& options, int portNumber);
    // Why the update stopped when nobody asked it to: the text told, empty
    // otherwise.
    QString stopNote() const { return stopNote_; }
    // Ctrl-C: ends a run in progress cleanly; during step 5 only a second
    // one within 3 s does (the first tells how long the flash still takes).
    void interrupt() { stop(StopRequest::Interrupt); }
    // Ctrl-C, SIGTERM, or a closing Windows console (which stops at once,
    // even the flash: the system ends the program a moment later anyway).
    void stop(StopRequest request);
    // Ends the progress line redrawn in place on a terminal, if one is
    // open: another line follows.
    void endProgressLine() { finishProgressLine(); }

private:
    int runStep(Step step);
    // What the command line does around the steps of the plan besides
    // running them: before (non-zero: the exit code, the step is not run),
    // after (non-zero: the exit code, the update ends there), and after a
    // failure with its exit code.
    int beforeStep(Step step);
    int afterStep(Step step, const CliOptions& o);
    void stepFailed(Step step, int rc, const CliOptions& o);
    // After a completed update: the restarted controller's firmware version.
    void tellNewVersion();
    // The program that followed the update has ended: told before the
    // step that is not begun. True when it has.
    bool followerGone(Step nextStep);
    int stopCode() const { return stopRequest_ == StopRequest::Interrupt ? kCliInterrupted : kCliTerminated; }
    // The step-5 blocks: where the flash stands, for the time it still takes.
    void followFlash(int block, FlashBlockWork work);
    int flashSecondsLeft() const;
    // The wait for the answer to the parameter initialisation has no limit:
    // every 10 s a line says so.
    void followInitWait();
    bool waitingForInit() const;
    void tellStillWaiting();
    // After a stop or a failure once the flash has begun: where the values are.
    void tellBackup();
    QString restoreCommand(const QString& backupPath) const;
    // The port given is not there: where the adapter a backup of it (the
    // one restored, else the newest unfinished one taken on that port) was
    // taken through is now, if it is plugged in again under another name.
    void tellWhereTheAdapterIs(const CliOptions& o);
    // "m:ss, m:ss left" on the block lines of step 5.
    QString flashTimes() const;
    // done: the step has ended well, the bar is shown full.
    void showProgress(bool done = false);
    void finishProgressLine();
    QString stepName(Step step) const;
    // The line below the message of a code that tells which file or
    // setting and why (21, 23: the firmware file; 15: the port's settings);
    // empty when there is none.
    QString messageReason(Error errorCode) const;

    UpdateSession& s_;
    QTextStream& out_;
    QTextStream& err_;
    // Asks before the next working step until the answer is clear; true
    // when the operator confirms.
    bool ask(CliText prompt, Step nextStep, bool yes);
    std::function<PromptAnswer()> confirm_;
    bool terminal_;
    bool interrupted_ = false;
    // The step-8 version read runs: its texts are told in full, not as progress.
    bool versionWait_ = false;
    StopRequest stopRequest_ = StopRequest::Interrupt;
    QElapsedTimer firstStopInFlash_;  // valid: a first stop request was refused in step 5
    QElapsedTimer flashStepClock_;    // since step 5 began
    FlashClock flashClock_;           // the blocks of step 5 and the time they take
    QTimer initWaitTimer_;
    QElapsedTimer initWaitClock_;
    QString device_, firmware_;
    QString commandDevice_;  // the port in the commands printed: its stable name where it has one
    static constexpr int kDefaultColumns = 80;
    int columns_ = kDefaultColumns;
    bool progressLineOpen_ = false;
    int shownColumns_ = 0;  // columns of the progress line on the screen
    QString lastShown_;
    int nextLineBlock_ = -1;  // the block whose line is about to be shown
    int lineBlock_ = -1;      // the block of the line shown last; -1: no block line
    Error lastCode_ = Error::None;
    const ParentWatch* parentWatch_ = nullptr;
    QString stopNote_;
    AdapterIdentity adapter_;
};

// The port table of a command line's --port DEVICE, and the number the
// device has in it: 1 (the device is the table's only port), or n for a
// Windows COMn name in the system's table.
PortTable commandLinePortTable(const QString& device, int& number);

// The record of a run that ended with exit code rc: the report of
// options.report (when asked for) and the history line of an update that
// got as far as a working step; what could not be written is told on err.
void recordCliRun(const UpdateSession& session, const CliOptions& options, int rc, const QString& stopNote,
                  QTextStream& err);

// The whole program in command-line mode (QCoreApplication already made).
int runCliProgram(const QStringList& arguments, quint16 languageId);

}  // namespace qz
