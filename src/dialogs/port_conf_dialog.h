#pragma once
// frmPortConf: the modeless port settings dialog.

#include <QDialog>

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

private:
    UpdateSession& session_;
    const PortTable* ports_;
};

}  // namespace qz
