#pragma once
// frmForceUpdate: the modal forced update dialog.

#include <QDialog>
#include <functional>

namespace qz {

struct SessionState;

class ForceUpdateDialog : public QDialog {
    Q_OBJECT
public:
    // Writes ModelName, SerialNumber and ForcedUpdate of st; messages go
    // through showMessage (the replaceable message box).
    ForceUpdateDialog(SessionState& st, std::function<void(const QString&)> showMessage,
                      QWidget* parent = nullptr);

private:
    SessionState& st_;
    std::function<void(const QString&)> showMessage_;
};

}  // namespace qz
