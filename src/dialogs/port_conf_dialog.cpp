/*
 * Builds the port settings dialog, holding the session and the port table, which may be null.
 */
#include "dialogs/port_conf_dialog.h"

namespace qz {

PortConfDialog::PortConfDialog(UpdateSession& session, const PortTable* ports, QWidget* parent)
    : QDialog(parent), session_(session), ports_(ports)
{
    setObjectName(QStringLiteral("frmPortConf"));
}

void PortConfDialog::subSetPort(SerialPort&) { show(); }

}  // namespace qz
