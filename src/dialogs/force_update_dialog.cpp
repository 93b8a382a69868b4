/*
 * Builds the forced update dialog, keeping a reference to the session state and the message
 * callback.
 */
#include "dialogs/force_update_dialog.h"

#include "wizard/session_state.h"

namespace qz {

ForceUpdateDialog::ForceUpdateDialog(SessionState& st, std::function<void(const QString&)> showMessage,
                                     QWidget* parent)
    : QDialog(parent), st_(st), showMessage_(std::move(showMessage))
{
    // The Qt object name, by which the dialog can be found.
    setObjectName(QStringLiteral("frmForceUpdate"));
}

}  // namespace qz
