#pragma once
// One update session: the state of the whole wizard, the step sequencer, the
// routing of timer ticks and serial events, and the subsystems that do the
// work. It reports to a Screen and never touches a widget, so the same session
// runs under the main window or from the command line.

#include "flash/firmware_file.h"
#include "flash/flash_sequence.h"
#include "link/comm_timer.h"
#include "link/normal_link.h"
#include "wizard/flash_screen.h"
#include "wizard/parameter_steps.h"
#include "wizard/screen.h"
#include "link/session_context.h"
#include "core/session_state.h"

#include <QObject>
#include <functional>

namespace qz {

class UpdateSession : public QObject {
    Q_OBJECT
public:
    UpdateSession(SerialPort& port, quint16 languageId, QObject* parent = nullptr);
    ~UpdateSession() override;

    SessionState st;
    Screen screen;
    CommTimer tmrComm;
    std::function<void(const QString&)> showMessage;  // replaceable message box
    SessionContext ctx;

    NormalLink link;
    ParameterSteps paramSteps;
    FirmwareFile firmwareFile;
    FlashSequence flash;

    // Where the backup files of new updates go (backups/ under the
    // application data folder unless the owner sets another).
    QString backupFolder;
    // What port number n stands for, as the backup file tells it; "COMn"
    // when not set.
    std::function<QString(int)> portName;

    SerialPort& port() { return port_; }

    // Start values, port configuration (closed), tmrComm off, step-1 screen.
    void startUp();

    void cmdNext();
    void cmdCancel();  // Stop: asks the owner to end the program
    void subRunStep();
    void subShowError();
    // After the forced-update dialog has closed.
    void forcedUpdateEntry();
    // A restore from a backup file: its model name, serial number and item 4
    // (byte for byte) become the values step 7 writes back, as a forced
    // update whose values come from the file; the file follows the restore's
    // progress. False with the reason when the file is not a readable backup
    // (nothing changes then).
    bool loadRestore(const QString& path, QString& why);
    // loadRestore, then the step-3 screen (where the forced update leads).
    bool restoreEntry(const QString& path, QString& why);

    void subStartScreen();
    void subCheckVersion();
    void subPrepareUpdate();
    void subPrepareParameters();
    void subFinishScreen();

    // True while step 2, 5 or 7 runs.
    bool runInProgress() const { return running_; }
    // The window is closing: end a run in progress at once (timer stopped,
    // port closed). The step procedure returns soon after.
    void abortRun();

    // Before step 5: writes (or rewrites) this update's backup file. False,
    // with ErrorCode kBackupNotWrittenCode, when it cannot be written.
    bool saveBackup();

signals:
    // Stop, or Next on step 8: the owner ends the program.
    void quitRequested();

private:
    void onTick();
    void onSerialEvent(int kind);
    void onPortLost();
    void advanceBackup(BackupProgress progress);

    FlashScreen flashScreen_;
    SerialPort& port_;
    bool running_ = false;
};

}  // namespace qz
