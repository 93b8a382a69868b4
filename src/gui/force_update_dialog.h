#pragma once
// frmForceUpdate: the modal forced update dialog. The operator picks the
// model and types the five-digit serial number; Set stores them in the
// ParameterImage and sets ForcedUpdate, Cancel clears ForcedUpdate, and the
// window's close box leaves ForcedUpdate as it was.

#include <QDialog>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qz {

struct SessionState;

class ForceUpdateDialog : public QDialog {
    Q_OBJECT
public:
    // Writes ModelName, SerialNumber and ForcedUpdate of st; messages go
    // through showMessage (the replaceable message box).
    ForceUpdateDialog(SessionState& st, std::function<void(const QString&)> showMessage,
                      QWidget* parent = nullptr);

public slots:
    void cmdSetClick();
    void cmdCancelClick();

protected:
    // Every showing starts afresh: texts and fonts of the language, the
    // first model, an empty serial number.
    void showEvent(QShowEvent* event) override;

private:
    void subLoad();

    SessionState& st_;
    std::function<void(const QString&)> showMessage_;

    QLabel* txtModelInfo = nullptr;
    QLabel* lblModelTitle = nullptr;
    QComboBox* cboModel = nullptr;
    QLabel* txtSerialInfo = nullptr;
    QLabel* lblSerialTitle = nullptr;
    QLineEdit* txtSerial = nullptr;
    QPushButton* cmdSet = nullptr;
    QPushButton* cmdCancel = nullptr;
};

}  // namespace qz
