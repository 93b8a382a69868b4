#pragma once
// One update session: the state of the whole wizard, the step sequencer, and
// the subsystems that do the work (the link and the flash listen to the port
// themselves while they run). It reports to a Screen and never touches a
// widget, so the same session runs under the main window or from the command
// line. Its owner talks to it through the calls below and hears from it
// through its signals.

#include "flash/firmware_file.h"
#include "flash/flash_sequence.h"
#include "link/normal_link.h"
#include "wizard/flash_screen.h"
#include "wizard/parameter_steps.h"
#include "wizard/screen.h"
#include "wizard/update_plan.h"
#include "wizard/update_report.h"
#include "core/session_state.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>

namespace qz {

struct SessionInternals;

// How the firmware of the file chosen stands to the controller's, as their
// versions show them (major, minor, revision).
enum class VersionOrder {
    Unknown,  // the controller's version was not read (a forced update, a restore)
    Newer,
    Same,
    Older,
};

// What the restarted controller's firmware version says of the update.
enum class NewVersionCheck {
    None,      // not asked (no valid file, or stopped)
    Reading,   // asking, again now and then until it answers
    Matches,   // it reports the file's version
    Differs,   // it reports another
    NoAnswer,  // it did not answer in time (the update still completed)
};

class UpdateSession : public QObject {
    Q_OBJECT
public:
    UpdateSession(SerialPort& port, quint16 languageId, QObject* parent = nullptr);
    ~UpdateSession() override;

    // What the session holds and shows.
    const SessionState& state() const { return st; }
    const Screen& screen() const { return screen_; }
    quint16 languageId() const { return st.LanguageId; }
    // True while step 2, 5 or 7 runs.
    bool runInProgress() const { return running_; }
    // Step 7 waits, without a time-out, for the controller to initialise
    // its parameters.
    bool awaitingInitialisation() const { return link.awaitingInitialisation(); }
    // What this session has done, for the report and the history: the
    // working steps as they ran, with the outcome the owner gives.
    QJsonObject report(const QString& origin, const UpdateOutcome& outcome) const;
    // Whether a working step (2, 5 or 7) has run: an update was tried.
    bool hasRunSteps() const { return !runs_.isEmpty(); }
    // What the controller risks after the steps run so far (from the start
    // of a step that puts it at risk), as the plan's rows say. A new start
    // or "Update another" begins with a whole controller; a restore keeps
    // what the update before it left.
    ControllerRisk controllerRisk() const { return risk_; }
    // How a use of the window ends, read from where the wizard stands:
    // completed on step 8, failed with the last error, otherwise stopped.
    UpdateOutcome windowOutcome() const;
    SerialPort& port() { return port_; }

    // Where the backup files of new updates go (backups/ under the
    // application data folder unless the owner sets another).
    const QString& backupFolder() const { return backupFolder_; }
    void setBackupFolder(const QString& folder) { backupFolder_ = folder; }
    // What port number n stands for, as the backup file tells it; "COMn"
    // when not set.
    void setPortNames(std::function<QString(int)> names) { portName_ = std::move(names); }
    // Which adapter port number n is, as the system tells it; nothing known
    // when not set.
    void setPortAdapters(std::function<AdapterIdentity(int)> adapters) { portAdapter_ = std::move(adapters); }
    // The port and its adapter as the backup and the report name them.
    QString currentPortName() const;
    AdapterIdentity currentAdapter() const;

    // The controller at hand as the tool flashes it: the profile of the
    // model read in step 2 or given for a forced update or a restore (the
    // first of the table for a model without one).
    const ControllerProfile& profile() const;
    // The table the profile is chosen from; it must outlive the session.
    void setProfiles(std::span<const ControllerProfile> profiles)
    {
        profiles_ = profiles;
        firmwareFile.setLongestFile(largestFileLength(profiles));
    }

    // The port settings the normal-mode link and step 5 use.
    const CommSettings& commSettings() const { return st.Comm; }
    void setCommSettings(const CommSettings& settings) { st.Comm = settings; }

    // Start values, port configuration (closed), tmrComm off, step-1 screen.
    void startUp();
    // Step 8's "Update another": the step-1 screen of a fresh session for
    // the next controller. Only the port settings and the firmware file
    // chosen (as it was read and checked) are kept; nothing of the
    // controller just updated is (its values, its backup file, a forced
    // update's values, the working steps of the report).
    void startOver();

    // The firmware file the open dialog returned (an empty path: none). The
    // file is checked at once; a refused file is told in a message.
    void selectFirmware(const QString& path, const QString& name);
    // The SHA-256 (lower-case hex) the files chosen from now on must have,
    // in place of their checksum files; empty: their checksum files'.
    void setExpectedSha256(const QByteArray& sha256) { firmwareFile.setExpectedSha256(sha256); }

    // Next: the next step runs (cmdNext).
    void next() { cmdNext(); }
    // Stop: asks the owner to end the program (cmdCancel).
    void stop() { cmdCancel(); }
    void cmdNext();
    void cmdCancel();
    // Runs the current step's procedure and shows its error, if any.
    void subRunStep();
    // Makes `step` the current step and runs it, without the screens of the
    // steps between (the command line's way through the wizard).
    void runStep(Step step);
    // Step 2's reads alone, for an inventory of controllers: the controller
    // is read as step 2 reads it and nothing else is done (no backup file, no
    // message, nothing sent but the reads). ErrorCode tells how it went; the
    // values are in state().Params.
    void readController();
    void subShowError();

    // The forced update's values, as entered: the model name and the five
    // digits of the serial number. They replace the values of a restore, so
    // this update gets a backup file of its own.
    void setForcedUpdate(const QString& model, const QString& serialDigits);
    // The forced update is called off (its values stay).
    void clearForcedUpdate() { st.ForcedUpdate = false; }
    // After the forced-update dialog has closed: a forced update leads to
    // the step-3 screen.
    void forcedUpdateEntry();
    // A restore from a backup file: its model name, serial number and item 4
    // (byte for byte) become the values step 7 writes back, as a forced
    // update whose values come from the file; the file follows the restore's
    // progress. False with the reason when the file is not a readable backup
    // (nothing changes then).
    bool loadRestore(const QString& path, QString& why);
    // loadRestore, then step 2 as Next on the step-1 screen runs it: the
    // controller is read before anything else is sent.
    bool restoreEntry(const QString& path, QString& why);
    // A restore writes the backup's values only onto the controller they
    // came from or onto one that holds no identity (error 41 otherwise),
    // unless the operator has said otherwise: on the command line with
    // setRestoreAnyway (after loadRestore), in the window by answering a
    // second question (the text names both identities; true: restore
    // anyway), asked after the message of error 41. The step that failed
    // then runs again.
    void setRestoreAnyway(bool on) { st.Backup.RestoreAnyway = on; }
    // A restore onto a controller without serial number goes on only from a
    // backup taken through the adapter on the port now (without adapter
    // data: the same port), unless the operator has chosen the file: on the
    // command line with setRestoreBlank (after loadRestore), in the window
    // from the list of the question below (error 48 otherwise).
    void setRestoreBlank(bool on) { st.Backup.RestoreBlank = on; }
    // After error 45 or 48 with backups to choose from: the list (the text,
    // and the files in its order); the index chosen, or -1 for none. The
    // file chosen is restored at once, as setRestoreBlank allows.
    void setBlankChoiceQuestion(std::function<int(const QString& text, const QStringList& files)> ask)
    {
        blankChoiceQuestion_ = std::move(ask);
    }
    // Before step 4: the file's firmware against the controller's, and what
    // the operator is told of a same or older one (empty otherwise).
    VersionOrder versionOrder() const;
    QString versionNotice() const;
    // Next on the step-3 screen with a same or older firmware asks first
    // (the notice and the question; true: go on). Without a question the
    // wizard goes on.
    void setVersionQuestion(std::function<bool(const QString& text)> ask) { versionQuestion_ = std::move(ask); }
    void setRestoreAnywayQuestion(std::function<bool(const QString& text)> ask)
    {
        restoreAnywayQuestion_ = std::move(ask);
    }

    void subStartScreen();
    void subCheckVersion();
    void subPrepareUpdate();
    void subPrepareParameters();
    void subFinishScreen();

    // Step 8: the restarted controller's firmware version is read (read
    // access, the version, access closed) and held against the file's; the
    // outcome goes to the process text. Until it answers the read is tried
    // again every `intervalMs` for up to `limitMs` from the first try. It
    // runs without blocking: the owner hears of it through screenChanged and
    // newVersionChecked. It ends at once on Next, Stop, a new start, or when
    // the program ends.
    void checkNewVersion();
    void stopVersionCheck();
    NewVersionCheck newVersionCheck() const { return versionCheck_; }
    // The outcome as told (empty while reading or not asked).
    const QString& newVersionText() const { return versionText_; }
    void setVersionCheckTiming(int intervalMs, int limitMs)
    {
        versionIntervalMs_ = intervalMs;
        versionLimitMs_ = limitMs;
    }

    // The window is closing: end a run in progress at once (timer stopped,
    // port closed). The step procedure returns soon after.
    void abortRun();
    // The operator takes a stop back (a restore follows it): runs go on again.
    void clearAbort()
    {
        st.AbortRequested = false;
        flash.clearAbort();
    }
    // The program ends with no run in progress: nothing more is sent, the
    // port is released.
    void release();

    // Writes (or rewrites) this update's backup file with the state given:
    // read before step 5, flashing as step 5 begins. False, with ErrorCode
    // Error::BackupNotWritten, when it cannot be written.
    bool saveBackup(BackupProgress state = BackupProgress::Read);

    // Shows `text` in the message box and returns once it is closed.
    void showMessage(const QString& text) { emit messageRequested(text); }

signals:
    // Stop, or Next on step 8: the owner ends the program.
    void quitRequested();
    // A field of the screen has changed.
    void screenChanged(qz::ScreenField field);
    // A run (step 2, 5 or 7) has begun or ended.
    void runningChanged(bool running);
    // The progress bar: value of max.
    void progress(double value, double max);
    // The message box: the owner shows `text`, and returns once the box is
    // closed (connected directly).
    void messageRequested(const QString& text);
    // Step 5 is about to show the line of block `block` (from 0) of the
    // firmware file read, written or verified.
    void flashBlock(int block, qz::FlashBlockWork work);
    // The step-8 version check has its outcome.
    void newVersionChecked(qz::NewVersionCheck outcome);

private:
    friend struct SessionInternals;

    void advanceBackup(BackupProgress progress);
    // saveBackup without the error code: false with the reason in
    // Backup.Failure.
    bool writeBackup(BackupProgress state);
    // A restore has completed: its file, and the backup of what step 2 read,
    // say so where they can; what could not be recorded is told.
    void finishRestore();
    // A restore: what step 2 read goes into a file of its own (the file
    // restored is not rewritten before anything is erased). False when it
    // cannot be written and holds something the file restored does not.
    bool saveReadBeforeRestore();
    // A backup of these values, with the facts of this update.
    BackupRecord newBackupRecord(const ParameterImage& values) const;
    // Writes the record to a new file of the backup folder; its path, or
    // empty with the file and the reason in why.
    QString writeNewBackupFile(const BackupRecord& record, QString& why) const;
    // Step 2 found no identity: the one backup of an update that did not
    // complete which may hold it (Backup.BlankSuggestion), or the ones to
    // choose from (Backup.BlankChoices).
    void findBackupsOfBlankController();
    // Error 48: the file restored and the other unfinished backups.
    void listBackupsToChooseFrom();
    // The numbered lines of these backups, as the notes show them.
    QString backupChoiceLines(const QStringList& paths) const;
    // The file chosen from the list is restored.
    void restoreChosen(const QString& path);
    void noteAdapterOfRestore();
    // The chosen file's version as the screen says it.
    QString fileVersionText() const;
    QString restoreAnywayText() const;
    void setRunning(bool running);
    // A run of a step that puts the controller at risk has ended.
    void followRisk(const PlannedStep& planned, ControllerRisk before);
    void tryVersionRead();
    void versionReadEnded(const LinkResult& result);
    void endVersionCheck(NewVersionCheck outcome, const QString& text);

    SessionState st;
    Screen screen_;
    NormalLink link;
    ParameterSteps paramSteps;
    FirmwareFile firmwareFile;
    FlashSequence flash;
    QString backupFolder_;
    std::function<QString(int)> portName_;
    std::function<AdapterIdentity(int)> portAdapter_;
    std::function<int(const QString&, const QStringList&)> blankChoiceQuestion_;
    std::function<bool(const QString&)> restoreAnywayQuestion_;
    std::function<bool(const QString&)> versionQuestion_;
    FlashScreen flashScreen_;
    std::span<const ControllerProfile> profiles_ = kControllerProfiles;
    SerialPort& port_;
    bool running_ = false;
    ControllerRisk risk_ = ControllerRisk::None;
    QList<StepRun> runs_;
    QDateTime startedUtc_ = QDateTime::currentDateTimeUtc();
    NewVersionCheck versionCheck_ = NewVersionCheck::None;
    QString versionText_;
    bool versionRunActive_ = false;
    int versionIntervalMs_ = 1000;
    int versionLimitMs_ = 10000;
    QTimer versionRetry_;
    QElapsedTimer versionClock_;
};

}  // namespace qz
