/*
 * Builds and runs the modal forced update dialog: a model list filled from forcedUpdateModels(), a
 * serial number field, and Set and Cancel buttons. subLoad() applies the fonts and texts of the
 * session's language, fixes the widths and resets the entries. It runs once in the constructor and
 * again on every show the program itself causes. Set checks the serial number and, only when it
 * passes, hands the model and serial to the session and accepts. Cancel clears the session's
 * forced update and rejects, while the close box only rejects.
 */
#include "gui/force_update_dialog.h"

#include "core/forced_update.h"
#include "wizard/wizard_texts.h"

#include "gui/access_keys.h"
#include "gui/dialog_texts.h"
#include "wizard/update_session.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace qz {

namespace {

// Width of the info texts, in average characters of their font.
constexpr int kInfoWidthChars = 64;

}  // namespace

ForceUpdateDialog::ForceUpdateDialog(UpdateSession& session, std::function<void(const QString&)> showMessage,
                                     QWidget* parent)
    : QDialog(parent), session_(session), showMessage_(std::move(showMessage))
{
    setObjectName(QStringLiteral("frmForceUpdate"));
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    // The info labels are plain, wrapped text, so anything in the catalogue text that looks like
    // markup is shown as written.
    auto makeInfo = [this](const char* name) {
        auto* l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        l->setWordWrap(true);
        l->setTextFormat(Qt::PlainText);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return l;
    };
    txtModelInfo = makeInfo("txtModelInfo");
    txtSerialInfo = makeInfo("txtSerialInfo");

    lblModelTitle = new QLabel(this);
    lblModelTitle->setObjectName(QStringLiteral("lblModelTitle"));
    cboModel = new QComboBox(this);
    cboModel->setObjectName(QStringLiteral("cboModel"));
    cboModel->addItems(forcedUpdateModels());
    lblModelTitle->setBuddy(cboModel);

    lblSerialTitle = new QLabel(this);
    lblSerialTitle->setObjectName(QStringLiteral("lblSerialTitle"));
    txtSerial = new QLineEdit(this);
    txtSerial->setObjectName(QStringLiteral("txtSerial"));
    lblSerialTitle->setBuddy(txtSerial);

    cmdSet = new QPushButton(this);
    cmdSet->setObjectName(QStringLiteral("cmdSet"));
    cmdCancel = new QPushButton(this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    // Return presses the button that has the focus, elsewhere Cancel: the
    // values typed replace the controller's own only by a deliberate Set.
    cmdSet->setAutoDefault(true);
    cmdCancel->setAutoDefault(true);
    cmdCancel->setDefault(true);
    connect(cmdSet, &QPushButton::clicked, this, &ForceUpdateDialog::cmdSetClick);
    connect(cmdCancel, &QPushButton::clicked, this, &ForceUpdateDialog::cmdCancelClick);

    auto* modelRow = new QHBoxLayout;
    modelRow->addWidget(lblModelTitle);
    modelRow->addWidget(cboModel);
    modelRow->addStretch(1);
    auto* serialRow = new QHBoxLayout;
    serialRow->addWidget(lblSerialTitle);
    serialRow->addWidget(txtSerial);
    serialRow->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdSet);
    buttons->addWidget(cmdCancel);

    auto* top = new QVBoxLayout(this);
    top->addWidget(txtModelInfo);
    top->addLayout(modelRow);
    top->addSpacing(12);
    top->addWidget(txtSerialInfo);
    top->addLayout(serialRow);
    top->addSpacing(12);
    top->addLayout(buttons);
    // The dialog takes its layout's size hint and cannot be resized, so its size follows the
    // widths fixed in subLoad() for the current language.
    top->setSizeConstraint(QLayout::SetFixedSize);

    subLoad();
}

void ForceUpdateDialog::subLoad()
{
    const quint16 lang = session_.languageId();
    const QString family = uiFontFamily(lang);
    const QList<QWidget*> controls{txtModelInfo,   lblModelTitle, cboModel, txtSerialInfo,
                                   lblSerialTitle, txtSerial,     cmdSet,   cmdCancel};
    // Only the family is replaced, so each control keeps its own size and other font attributes.
    for (QWidget* w : controls) {
        QFont f = w->font();
        f.setFamilies({family});
        w->setFont(f);
    }

    setWindowTitle(dialogText(DialogText::ForceCaption, lang));
    txtModelInfo->setText(withLineFeeds(dialogText(DialogText::TxtModelInfo, lang)));
    lblModelTitle->setText(dialogText(DialogText::LblModelTitle, lang));
    txtSerialInfo->setText(withLineFeeds(dialogText(DialogText::TxtSerialInfo, lang)));
    lblSerialTitle->setText(dialogText(DialogText::LblSerialTitle, lang));
    cmdSet->setText(withAccessKey(dialogText(DialogText::ForceCmdSet, lang), QLatin1Char('S')));
    cmdCancel->setText(withAccessKey(dialogText(DialogText::ForceCmdCancel, lang), QLatin1Char('C')));

    // The info width is measured in the current language's font. For example, an average character
    // of 7 px gives 7 × 64 = 448 px. The serial field is twelve '0' advances wide, so 8 px per
    // digit gives 96 px.
    const QFontMetrics fm(txtSerialInfo->font());
    const int infoWidth = fm.averageCharWidth() * kInfoWidthChars;
    txtModelInfo->setFixedWidth(infoWidth);
    txtSerialInfo->setFixedWidth(infoWidth);
    txtSerial->setFixedWidth(fm.horizontalAdvance(QLatin1Char('0')) * 12);

    // Every load starts afresh with the first model, an empty serial number and the focus in the
    // serial field, ready for typing.
    cboModel->setCurrentIndex(0);
    txtSerial->clear();
    txtSerial->setFocus();
}

void ForceUpdateDialog::showEvent(QShowEvent* event)
{
    // Spontaneous show events come from the window system, for example when the dialog is restored
    // from minimized. They skip the reload, so a serial number that is already typed survives.
    if (!event->spontaneous())
        subLoad();
    QDialog::showEvent(event);
}

void ForceUpdateDialog::cmdSetClick()
{
    const QString serial = txtSerial->text();
    // A refused entry shows its message through the callback, or nothing when no callback was
    // given. The dialog then stays open for correction.
    switch (checkSerialEntry(serial)) {
    case SerialEntry::NotNumeric:
        if (showMessage_)
            showMessage_(dialogText(DialogText::MsgSerialNotNumeric, session_.languageId()));
        return;
    case SerialEntry::WrongDigitCount:
        if (showMessage_)
            showMessage_(dialogText(DialogText::MsgSerialDigitCount, session_.languageId()));
        return;
    case SerialEntry::Ok: break;
    }
    // The session receives the model as its visible text and the serial exactly as typed.
    session_.setForcedUpdate(cboModel->currentText(), serial);
    accept();
}

void ForceUpdateDialog::cmdCancelClick()
{
    // Cancel calls off any forced update already set. The close box goes to reject() alone and
    // leaves the session as it was.
    session_.clearForcedUpdate();
    reject();
}

}  // namespace qz
