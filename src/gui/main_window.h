#pragma once
// frmMain: the wizard's main window. It shows what the update session reports
// through its Screen and hands the operator's clicks to the session.

#include "wizard/flash_clock.h"
#include "wizard/update_plan.h"
#include "wizard/update_report.h"

#include <QMainWindow>
#include <QStringList>
#include <QTimer>
#include <array>
#include <functional>

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace qz {

class ElidedLabel;
class PortConfDialog;
class PortTable;
class RememberedChoices;
class UpdateSession;
enum class ScreenField;

// A message's text for a box as rich text: runs of "  Label : value" lines
// as the rows of a table, so that the values line up in any font; the rest
// escaped, line by line.
QString boxFormText(const QString& text);

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // ports: what each port number stands for, shown by the port settings
    // dialog; may be null. Captions and fonts follow the session's LanguageId.
    MainWindow(UpdateSession& session, const PortTable* ports, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Where "ＭＳ ゴシック" is not installed, maps it to an installed Japanese
    // gothic family so that Japanese renders with the designed widths;
    // "Courier New" likewise to a fixed-pitch family.
    // Returns the family used ("ＭＳ ゴシック" itself when installed, empty
    // when no Japanese family was found). Call once at start-up.
    static QString installFontSubstitutions();
    // The family installFontSubstitutions uses with these families
    // installed: "ＭＳ ゴシック" itself, else its English name "MS Gothic",
    // else a Japanese gothic family; empty when there is none.
    static QString japaneseFamilyAmong(const QStringList& installed);

    // The one message box of the window, the session and the dialogs: modal,
    // no icon, the window caption as title; OK only when no button captions
    // are given; of several the last is the default button (the careful
    // choice: No, Later, Cancel), for Enter as for Esc. Returns the index of the button chosen, -1
    // when closed without a choice. Tests replace it.
    using MessageBoxFunction = std::function<int(const QString& text, const QStringList& buttons)>;
    void setMessageBoxFunction(MessageBoxFunction box);
    // The window's own box (what it uses unless replaced).
    MessageBoxFunction standardMessageBox();
    // The same for a handler that only takes the text (every choice is then
    // left unmade).
    void setMessageBoxHandler(std::function<void(const QString&)> handler);

    // qzupdate --restore FILE: the values of a backup file, and step 2 at
    // once, which reads the controller before anything else is sent (a
    // controller of another identity is refused; a second question, Cancel
    // by default, can allow it). A file that is not a readable backup is
    // told in a message; the wizard stays where it is.
    bool startRestore(const QString& path);
    // At start-up: when the backup folder holds the backup of an update that
    // did not complete, a message box names the controller it belongs to
    // and offers to restore it now, later, or to discard it (the file is
    // marked dismissed and stays on disk; the one before it is offered next).
    void offerUnfinishedRestore();
    // The open dialog of the firmware file: returns the chosen path, or an
    // empty one when cancelled. Tests replace it.
    void setFileDialog(std::function<QString()> dialog);
    // Step 8's "Save details…": the save dialog, given the path it
    // suggests; returns the path chosen (the dialog has asked before one
    // that exists is replaced), or an empty one when cancelled. Tests
    // replace it.
    void setSaveDialog(std::function<QString(const QString& suggested)> dialog) { saveDialog_ = std::move(dialog); }
    // Where the open dialog starts: a folder, or a file to preselect in its
    // folder. Empty (the default): the dialog's own choice.
    void setFileDialogStart(const QString& path) { fileDialogStart_ = path; }
    // Where the firmware file's folder and the port settings set are kept
    // for the next start; none (the default): nothing is kept.
    void setRememberedChoices(RememberedChoices* choices) { choices_ = choices; }

    // The program is asked to end from outside (SIGTERM, SIGHUP, Ctrl-C in
    // the terminal it was started from): the window closes as through Stop,
    // without a question; while the firmware is written, only once that is
    // done. Messages then go to the standard error output, not into boxes.
    void closeFromOutside();

    // After a run that lost its device while the controller is not whole
    // (error 46 in step 5 or 7), the window looks, as long as it stays
    // open, for the adapter of the port the run used, under any name; once
    // it is back, a box offers "Finish the update": the restore of the
    // update's backup file on the port that carries it now. finder: the
    // device that carries it now, empty while it is not back; by default
    // found by the stable name or USB serial number the adapter had when
    // the run began, else by the port's own name. Tests replace it.
    using AdapterFinder = std::function<QString()>;
    void setAdapterFinder(AdapterFinder finder) { adapterFinder_ = std::move(finder); }
    // The table a device that came back under a name it does not list yet
    // is added to (the window's own table); none: only its devices count.
    void setRefreshablePorts(PortTable* ports) { refreshablePorts_ = ports; }
    // Whether the window is looking for the adapter of a lost device.
    bool watchingForAdapter() const { return adapterWatch_.isActive(); }

    UpdateSession& session() { return session_; }
    // Where the history line of this window's update goes (updates.log in
    // the application data folder unless set).
    void setHistoryPath(const QString& path) { historyPath_ = path; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void buildLayout();
    void applyLanguage();
    void fitTextBoxes();
    // A change of the session's screen: shown at once, except that while a
    // run is in progress the process box, the progress bar and the status
    // panels, which change with every frame, are shown once per display
    // frame with what they last became.
    void refresh(ScreenField field);
    void refreshAll();
    void showField(ScreenField field);
    // The line below the versions: the controller's model name and item 4
    // once step 2 has read them, and the backup file once it is written.
    void showControllerLine();
    // Beside the progress bar in step 5: the block and the time left.
    void showFlashBlock();
    // The file label's tool tip: the firmware file's full path.
    QString fileToolTip() const;
    // Shows at once what waits for the next display frame.
    void showPending();
    void setBusyPointer(bool busy);
    // A step's screen is built or a run has ended: once the screen is
    // complete, the keyboard focus goes to the button that leads on (Next,
    // or "..." while Next waits for a file), so that Return goes on. A
    // disabled button loses the focus to the next control, and nothing else
    // would bring it back.
    void focusDefaultButtonSoon();
    void focusDefaultButton();
    static void keepDefaultPointer(QWidget* window);
    void showMessage(const QString& text);
    // A message of the session: after a run, with why its port did not open.
    void showSessionMessage(const QString& text);
    // A run has begun or ended: what it leaves the controller in.
    void followRun(bool running);
    // Whether the controller is not whole (the flash has begun, the values
    // are not written back) or a run of step 5 or 7 is under way.
    bool controllerAtRisk() const;
    // The state of the controller, in the second box after a failure or a
    // stop in steps 5 to 7 (and on the standard error output when stopped
    // from outside).
    QString controllerStateText() const;
    // The second box: the state, the backup file, Restore now / Later.
    // True when the restore was chosen; it starts once the event loop runs.
    bool offerRestoreOfState();
    int askChoice(const QString& text, const QStringList& buttons);
    void endProgram();

    // The adapter of a lost device: what it was, and whether it is back.
    void rememberAdapter();
    void lookForAdapter();
    int portNumberOf(const QString& device) const;

    void onFileSelect();
    void onCommSetting();
    void onForceUpdate();
    // Step 8: the details of the update (the report) into a file the
    // operator chooses, replaced whole or not at all.
    void onSaveDetails();
    // Step 8: the step-1 screen for the next controller, with the same
    // port settings and firmware file; the update just done has its
    // history line.
    void onUpdateAnother();
    // The history line of the update this session holds, if one was tried.
    void recordHistory();

    UpdateSession& session_;
    const PortTable* ports_;
    MessageBoxFunction messageBox_;
    std::function<QString()> fileDialog_;
    std::function<QString(const QString&)> saveDialog_;
    QString fileDialogStart_;
    QString saveFolder_;  // where the last details were saved
    RememberedChoices* choices_ = nullptr;
    PortConfDialog* portConf_ = nullptr;
    bool busyPointer_ = false;
    QTimer displayFrame_;
    unsigned pendingFields_ = 0;    // bits by ScreenField
    bool portTroubleDue_ = false;   // a run began: its message tells why the port did not open
    bool failureToTell_ = false;    // a run of step 5 or 7 failed: its message comes, then the second box
    bool stopConfirmed_ = false;    // the operator said Yes to the question before stopping
    bool stateTold_ = false;        // the second box has been shown for this stop
    bool closeAfterFlash_ = false;  // asked from outside to end during the flash
    bool endingFromOutside_ = false;
    bool controllerRead_ = false;  // the last step 2 read the controller's values
    bool nextBoxAsForm_ = false;   // the next box of the standard function lays out "label : value" lines as a table
    bool focusDue_ = false;        // the focus goes to the default button once the screen is built
    bool focusTimerDue_ = false;   // focusDefaultButton is on its way
    FlashClock flashClock_;
    // The adapter of the port of the last run, as it was when the run began.
    QString adapterDevice_, adapterStableName_, adapterUsbSerial_;
    bool adapterWatchDue_ = false;  // a lost device's message comes, then the looking
    QTimer adapterWatch_;
    AdapterFinder adapterFinder_;
    PortTable* refreshablePorts_ = nullptr;

    QGroupBox* fraProcess_ = nullptr;
    std::array<QLabel*, kUpdatePlan.size()> lblProcess_{};
    QPlainTextEdit* txtInfo_ = nullptr;
    QPlainTextEdit* txtProcess_ = nullptr;
    QGroupBox* fraFWInfo_ = nullptr;
    QLabel* lblFWFileTitle_ = nullptr;
    QLabel* lblFWFile_ = nullptr;
    QPushButton* cmdFWFileSel_ = nullptr;
    QLabel* lblFWOldTitle_ = nullptr;
    QLabel* lblFWOld_ = nullptr;
    QLabel* lblFWTo_ = nullptr;
    QLabel* lblFWNewTitle_ = nullptr;
    QLabel* lblFWNew_ = nullptr;
    ElidedLabel* lblController_ = nullptr;
    QLabel* lblFlashBlock_ = nullptr;
    QPushButton* cmdCommSetting_ = nullptr;
    QPushButton* cmdForceUpdate_ = nullptr;
    QPushButton* cmdCancel_ = nullptr;
    QPushButton* cmdNext_ = nullptr;
    QPushButton* cmdSaveDetails_ = nullptr;    // step 8 only, in place of Comm settings
    QPushButton* cmdUpdateAnother_ = nullptr;  // step 8 only, beside End
    QProgressBar* prgProcess_ = nullptr;
    QLabel* stsPanel1_ = nullptr;
    QLabel* stsPanel2_ = nullptr;
    QString historyPath_ = defaultHistoryPath();
};

}  // namespace qz
