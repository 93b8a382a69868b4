#pragma once
// frmForceUpdate: the modal forced update dialog. The operator picks the
// model and types the five-digit serial number; Set hands them to the session
// as a forced update, Cancel calls the forced update off, and the window's
// close box leaves it as it was.

#include <QDialog>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qz {

class UpdateSession;

class ForceUpdateDialog : public QDialog {
    Q_OBJECT
public:
    // Sets or clears the session's forced update; messages go through
    // showMessage (the replaceable message box).
    ForceUpdateDialog(UpdateSession& session, std::function<void(const QString&)> showMessage,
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

    UpdateSession& session_;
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
