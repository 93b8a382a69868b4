#pragma once
// frmPortConf: the modeless port settings dialog. Each opening rebuilds its
// lists from CommSettings and a fresh scan of the openable ports; Set stores
// the choice in CommSettings, Cancel gives the port back the values it had
// when the dialog opened.
//
// The dialog never disturbs a run in progress (steps 2, 5 and 7 own the port
// then): while a run is in progress Set and Cancel are disabled and their
// handlers do nothing, the port is not scanned and the dialog is not opened.

#include <QDialog>
#include <QList>
#include <QString>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;

namespace qz {

class UpdateSession;
class PortTable;
class SerialPort;

class PortConfDialog : public QDialog {
    Q_OBJECT
public:
    // ports: what each port number stands for (shown in the list); may be null.
    PortConfDialog(UpdateSession& session, const PortTable* ports, QWidget* parent = nullptr);
    // Keeps the port, saves its values, (re)fills the lists when not shown,
    // centres the dialog and shows it without making it modal.
    void subSetPort(SerialPort& port);

    // Fills PortList with the numbers of the ports that open, ascending; a
    // single 0 when none does. Works on PortObject and leaves its number and
    // settings as they were (a port left open is closed first).
    void subFindPorts();
    const QList<int>& portList() const { return PortList; }
    // A port the scan found there but could not open (access refused, in
    // use): listed, disabled, with the reason; the details (who holds it,
    // the command that gives access) are the item's tool tip.
    struct ClosedPort {
        int number = 0;
        QString reason;
        QString details;
    };
    const QList<ClosedPort>& closedPorts() const { return closedPorts_; }

    // Set and Cancel are enabled only while no run is in progress. Called
    // whenever a run begins or ends while the dialog is shown.
    void subUpdateRunState();

    // Text of the cmbComPort item that stands for port number n.
    QString portItemText(int n) const;

public slots:
    void cmdSetClick();
    void cmdCancelClick();

private:
    void buildControls();
    void subFillDialog();
    void applyLanguage();
    void subCentre();
    bool runInProgress() const;

    UpdateSession& session_;
    const PortTable* ports_;

    SerialPort* PortObject = nullptr;
    int SavedCommPort = 0;
    QString SavedSettings;
    int SavedHandshaking = 0;
    QList<int> PortList{0};
    QList<ClosedPort> closedPorts_;

    QFrame* fraPort = nullptr;
    QLabel* lblCommPortTitle = nullptr;
    QLabel* lblCommBaudrateTitle = nullptr;
    QLabel* lblUpBaudrateTitle = nullptr;
    QLabel* lblParityTitle = nullptr;
    QLabel* lblDataBitsTitle = nullptr;
    QLabel* lblStopBitsTitle = nullptr;
    QLabel* lblFlowTitle = nullptr;
    QComboBox* cmbComPort = nullptr;
    QComboBox* cmbCommBaudrate = nullptr;
    QComboBox* cmbUpBaudrate = nullptr;
    QComboBox* cmbParity = nullptr;
    QComboBox* cmbDataBits = nullptr;
    QComboBox* cmbStopBits = nullptr;
    QComboBox* cmbFlowCtl = nullptr;
    QPushButton* cmdSet = nullptr;
    QPushButton* cmdCancel = nullptr;
};

}  // namespace qz
