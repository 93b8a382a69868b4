/*
 * The serial-port settings dialog, non-modal. subSetPort opens it for a SerialPort and records
 * that port's number, settings and flow control. subFillDialog then has subFindPorts borrow the
 * port to probe every candidate number, and fills the lists from the session's CommSettings. Set
 * writes each list that has a selection back into CommSettings; Cancel restores the recorded
 * values on the port when it is closed. While a run is in progress, the session's runningChanged
 * signal keeps Set and Cancel disabled.
 */
#include "gui/port_conf_dialog.h"

#include "core/display_text.h"
#include "core/host_system.h"
#include "core/update_rates.h"
#include "wizard/wizard_texts.h"
#include "gui/access_keys.h"
#include "gui/dialog_texts.h"
#include "link/port_table.h"
#include "link/qt_serial_port.h"
#include "link/serial_port_base.h"
#include "link/serial_port.h"
#include "wizard/port_texts.h"
#include "wizard/update_session.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace qz {

namespace {

// Items that are numbers (data).
template <std::size_t N> void fillList(QComboBox* list, const std::array<const char*, N>& items)
{
    // Cleared first, because the dialog refills its lists each time it is opened anew; without it
    // the items would pile up.
    list->clear();
    for (const char* item : items)
        list->addItem(QString::fromLatin1(item));
}

// Items that are words, in the dialog's language.
template <std::size_t N> void fillList(QComboBox* list, const std::array<DialogText, N>& items, quint16 languageId)
{
    list->clear();
    for (DialogText item : items)
        list->addItem(dialogText(item, languageId));
}

// Index of the first item whose text is text, -1 when there is none.
int indexOfText(const QComboBox* list, const QString& text)
{
    // Exact, case-sensitive comparison; the first match wins.
    for (int i = 0; i < list->count(); ++i)
        if (list->itemText(i) == text)
            return i;
    return -1;
}

// Selects index when it stands for an item, else leaves the list without a
// selection (Set then keeps the field's value).
void selectIndex(QComboBox* list, int index)
{
    // An out-of-range index, such as 7 in a list of 5 items, also ends with no selection, so
    // cmdSetClick leaves that field of CommSettings unchanged.
    list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
}

}  // namespace

// The lists are filled only when subSetPort shows the dialog, not here.
PortConfDialog::PortConfDialog(UpdateSession& session, const PortTable* ports, QWidget* parent)
    : QDialog(parent), session_(session), ports_(ports)
{
    setObjectName(QStringLiteral("frmPortConf"));
    // Non-modal, so runs can begin while the dialog is open; that is why Set and Cancel must
    // follow runningChanged.
    setModal(false);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    buildControls();

    // Set and Cancel follow the runs while the dialog is shown.
    connect(&session_, &UpdateSession::runningChanged, this, [this] {
        // A hidden dialog needs no update here: subSetPort calls subUpdateRunState before it shows
        // the dialog.
        if (isVisible())
            subUpdateRunState();
    });
}

void PortConfDialog::buildControls()
{
    fraPort = new QFrame(this);
    fraPort->setObjectName(QStringLiteral("fraPort"));
    fraPort->setFrameShape(QFrame::StyledPanel);
    fraPort->setFrameShadow(QFrame::Sunken);

    auto makeLabel = [this](const char* name) {
        auto* l = new QLabel(fraPort);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    auto makeList = [this](const char* name) {
        auto* c = new QComboBox(fraPort);
        c->setObjectName(QString::fromLatin1(name));
        // Each list widens to its longest item, such as a long adapter description.
        c->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        return c;
    };
    lblCommPortTitle = makeLabel("lblCommPortTitle");
    lblCommBaudrateTitle = makeLabel("lblCommBaudrateTitle");
    lblUpBaudrateTitle = makeLabel("lblUpBaudrateTitle");
    lblParityTitle = makeLabel("lblParityTitle");
    lblDataBitsTitle = makeLabel("lblDataBitsTitle");
    lblStopBitsTitle = makeLabel("lblStopBitsTitle");
    lblFlowTitle = makeLabel("lblFlowTitle");
    cmbComPort = makeList("cmbComPort");
    cmbCommBaudrate = makeList("cmbCommBaudrate");
    cmbUpBaudrate = makeList("cmbUpBaudrate");
    cmbParity = makeList("cmbParity");
    cmbDataBits = makeList("cmbDataBits");
    cmbStopBits = makeList("cmbStopBits");
    cmbFlowCtl = makeList("cmbFlowCtl");

    auto* grid = new QGridLayout(fraPort);
    // Label in column 0, list in column 1; the label's buddy lets its access key move the focus to
    // the list.
    const std::array<std::pair<QLabel*, QComboBox*>, 7> rows{{
        {lblCommPortTitle, cmbComPort},
        {lblCommBaudrateTitle, cmbCommBaudrate},
        {lblUpBaudrateTitle, cmbUpBaudrate},
        {lblParityTitle, cmbParity},
        {lblDataBitsTitle, cmbDataBits},
        {lblStopBitsTitle, cmbStopBits},
        {lblFlowTitle, cmbFlowCtl},
    }};
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        rows[r].first->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        rows[r].first->setBuddy(rows[r].second);
        grid->addWidget(rows[r].first, r, 0);
        grid->addWidget(rows[r].second, r, 1);
    }
    // The list column takes any extra width.
    grid->setColumnStretch(1, 1);

    cmdSet = new QPushButton(this);
    cmdSet->setObjectName(QStringLiteral("cmdSet"));
    cmdCancel = new QPushButton(this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    // Return presses the button that has the focus, elsewhere Set: it only
    // keeps the choice for the next step that opens the port.
    cmdSet->setAutoDefault(true);
    cmdCancel->setAutoDefault(true);
    cmdSet->setDefault(true);
    connect(cmdSet, &QPushButton::clicked, this, &PortConfDialog::cmdSetClick);
    connect(cmdCancel, &QPushButton::clicked, this, &PortConfDialog::cmdCancelClick);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdSet);
    buttons->addWidget(cmdCancel);

    auto* top = new QVBoxLayout(this);
    top->addWidget(fraPort);
    top->addLayout(buttons);
    // The dialog's size follows its contents; subCentre relies on adjustSize giving that size.
    top->setSizeConstraint(QLayout::SetFixedSize);
}

bool PortConfDialog::runInProgress() const
{
    return session_.runInProgress();
}

QString PortConfDialog::portItemText(int n) const
{
    // The device's description is the adapter's USB product string as the
    // system reports it: shown on one line, its control characters escaped.
    if (ports_ && n != 0)
        return displayLine(ports_->displayName(n));
    return comPortName(n);
}

void PortConfDialog::subSetPort(SerialPort& port)
{
    // The dialog is not opened under a run: the scan would take the port
    // away from the working step.
    if (!isVisible() && runInProgress())
        return;

    // Recorded on every call, even while shown, so Cancel returns the port to what it had at the
    // last request.
    PortObject = &port;
    SavedCommPort = port.portNumber();
    SavedSettings = port.settings();
    SavedHandshaking = port.flowControl();

    const bool shown = isVisible();
    // Filled only on a fresh open: a second request raises the dialog and keeps the operator's
    // unsaved choices and the last scan.
    if (!shown)
        subFillDialog();
    subCentre();
    subUpdateRunState();
    show();
    if (shown)
        raise();  // a new window comes up on top anyway
    activateWindow();
}

void PortConfDialog::applyLanguage()
{
    // Only the font family changes; each control keeps its own size and style.
    const quint16 lang = session_.languageId();
    const QString family = uiFontFamily(lang);
    const QList<QWidget*> controls{lblCommPortTitle,
                                   lblCommBaudrateTitle,
                                   lblUpBaudrateTitle,
                                   lblParityTitle,
                                   lblDataBitsTitle,
                                   lblStopBitsTitle,
                                   lblFlowTitle,
                                   cmbComPort,
                                   cmbCommBaudrate,
                                   cmbUpBaudrate,
                                   cmbParity,
                                   cmbDataBits,
                                   cmbStopBits,
                                   cmbFlowCtl,
                                   cmdSet,
                                   cmdCancel,
                                   fraPort};
    for (QWidget* w : controls) {
        QFont f = w->font();
        f.setFamilies({family});
        w->setFont(f);
    }

    setWindowTitle(dialogText(DialogText::PortConfCaption, lang));
    lblCommPortTitle->setText(dialogText(DialogText::LblCommPortTitle, lang));
    lblCommBaudrateTitle->setText(dialogText(DialogText::LblCommBaudrateTitle, lang));
    lblUpBaudrateTitle->setText(dialogText(DialogText::LblUpBaudrateTitle, lang));
    lblParityTitle->setText(dialogText(DialogText::LblParityTitle, lang));
    lblDataBitsTitle->setText(dialogText(DialogText::LblDataBitsTitle, lang));
    lblStopBitsTitle->setText(dialogText(DialogText::LblStopBitsTitle, lang));
    lblFlowTitle->setText(dialogText(DialogText::LblFlowTitle, lang));
    cmdSet->setText(withAccessKey(dialogText(DialogText::PortCmdSet, lang), QLatin1Char('S')));
    cmdCancel->setText(withAccessKey(dialogText(DialogText::PortCmdCancel, lang), QLatin1Char('C')));
}

void PortConfDialog::subFillDialog()
{
    applyLanguage();
    const CommSettings& cs = session_.commSettings();

    // The scan comes first, because PortList and closedPorts_ feed the port list below.
    subFindPorts();
    cmbComPort->clear();
    // The ports that open, and among them, in the order of their numbers,
    // those that are there but do not open, which cannot be chosen.
    auto* model = qobject_cast<QStandardItemModel*>(cmbComPort->model());
    qsizetype next = 0;
    // Merges two lists that both follow the scan's candidate order; n < 0 flushes all the rest.
    // Example: PortList {3, 7} and closed ports 1, 5 and 20 give 1 (disabled), 3, 5 (disabled), 7,
    // 20 (disabled).
    auto addClosedBefore = [&](int n) {
        for (; next < closedPorts_.size() && (n < 0 || closedPorts_[next].number < n); ++next) {
            const ClosedPort& c = closedPorts_[next];
            cmbComPort->addItem(
                dialogText(DialogText::PortCannotOpen, session_.languageId()).arg(portItemText(c.number), c.reason),
                c.number);
            const int i = cmbComPort->count() - 1;
            cmbComPort->setItemData(i, c.details, Qt::ToolTipRole);
            if (model)
                model->item(i)->setEnabled(false);
        }
    };
    for (int n : PortList) {
        // The placeholder 0 has no closed ports before it; all of them then follow it through
        // addClosedBefore(-1).
        if (n != 0)
            addClosedBefore(n);
        cmbComPort->addItem(portItemText(n), n);
    }
    addClosedBefore(-1);
    // The item of the port chosen last (CommSettings), the first when that
    // port no longer opens.
    int portIndex = cmbComPort->findData(static_cast<int>(cs.PortNumber));
    if (portIndex >= 0 && !PortList.contains(static_cast<int>(cs.PortNumber)))
        portIndex = -1;
    cmbComPort->setCurrentIndex(portIndex >= 0 ? portIndex : cmbComPort->findData(PortList.first()));

    fillList(cmbCommBaudrate, kCommBaudrateItems);
    selectIndex(cmbCommBaudrate, indexOfText(cmbCommBaudrate, cs.CommBaudRate));

    cmbUpBaudrate->clear();
    for (const UpdateBaudRate& r : kUpdateBaudRates)
        cmbUpBaudrate->addItem(QString::fromLatin1(r.text));
    // The saved index is used directly; selectIndex drops one beyond the list.
    selectIndex(cmbUpBaudrate, cs.UpdateBaudIndex);

    fillList(cmbParity, kParityItems, session_.languageId());
    const QString parity = cs.Parity.toUpper();
    int parityIndex = -1;
    // Parity matches in either case but only as a single letter; longer text leaves no selection.
    // Any later match overrides an earlier one.
    for (int i = 0; i < 5; ++i)
        if (parity == QLatin1Char(kParityLetters[i]))
            parityIndex = i;
    selectIndex(cmbParity, parityIndex);

    fillList(cmbDataBits, kDataBitsItems);
    bool ok = false;
    const int dataBits = cs.DataBits.toInt(&ok);
    // Item index is the bit count minus 4, so "8" selects index 4; a value that is not a number
    // selects nothing.
    selectIndex(cmbDataBits, ok ? dataBits - 4 : -1);

    fillList(cmbStopBits, kStopBitsItems);
    selectIndex(cmbStopBits, indexOfText(cmbStopBits, cs.StopBits));

    fillList(cmbFlowCtl, kFlowCtlItems, session_.languageId());
    selectIndex(cmbFlowCtl, cs.FlowControl);
}

void PortConfDialog::subFindPorts()
{
    // Without a port, or during a run, the lists of the last scan stay.
    if (!PortObject || runInProgress())
        return;
    SerialPort& port = *PortObject;
    // A port a failed run left open would refuse every number.
    if (port.isOpen())
        port.closePort();

    // Recorded so that the scan leaves the port with the number and settings it had.
    const int savedNumber = port.portNumber();
    const QString savedSettings = port.settings();
    port.setSettings(QString::fromLatin1(kScanSettings));

    // The first port that opens replaces the 0 and later ones are appended, so PortList is never
    // empty and PortList.first() is always valid.
    PortList = {0};
    closedPorts_.clear();
    // Null for other SerialPort types; only a QtSerialPort has a system name to diagnose.
    const auto* real = qobject_cast<const QtSerialPort*>(&port);
    const quint16 lang = session_.languageId();
    bool found = false;
    // COM1 to COM16, and the ports above them that were named at start.
    QList<int> candidates;
    for (int n = kScanFirstPort; n <= kScanLastPort; ++n)
        candidates.append(n);
    // Table entries above the scanned range are probed in the table's order.
    if (ports_) {
        for (const PortEntry& e : ports_->entries())
            if (e.number > kScanLastPort)
                candidates.append(e.number);
    }
    for (int n : candidates) {
        // A number the port cannot take is skipped and not listed.
        if (!port.setPortNumber(n))
            continue;
        const OpenFailure failure = port.openPort();
        if (failure == OpenFailure::None) {
            if (found)
                PortList.append(n);
            else
                PortList[0] = n;
            found = true;
        } else if (failure != OpenFailure::InvalidPort) {
            // There, but refused: the operator learns why.
            const auto* base = dynamic_cast<const SerialPortBase*>(&port);
            const QString said = base ? base->lastErrorText() : QString();
            // The port's own error text serves as both reason and tooltip until a diagnosis gives
            // a summary.
            ClosedPort closed{n, said, said};
            if (real) {
                const PortDiagnosis d = diagnosePort(real->systemName());
                if (!problemSummary(d, lang).isEmpty()) {
                    closed.reason = problemSummary(d, lang);
                    closed.details = diagnosisLines(d, lang).join(QLatin1Char('\n'));
                }
            }
            closedPorts_.append(closed);
        }
        // Closed after every probe, whether it opened or not, so that the next number can open.
        port.closePort();
    }

    port.setPortNumber(savedNumber);
    port.setSettings(savedSettings);
}

void PortConfDialog::subCentre()
{
    adjustSize();
    QScreen* s = screen();
    if (!s)
        return;
    // Centred on the screen's whole geometry, including any taskbar area.
    const QRect area = s->geometry();
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
}

void PortConfDialog::subUpdateRunState()
{
    const bool idle = !runInProgress();
    cmdSet->setEnabled(idle);
    cmdCancel->setEnabled(idle);
}

void PortConfDialog::cmdSetClick()
{
    // A click that arrives during a run, or before any port was given, only resyncs the buttons.
    if (runInProgress() || !PortObject) {
        subUpdateRunState();
        return;
    }
    if (PortObject->isOpen())
        PortObject->closePort();

    CommSettings cs = session_.commSettings();
    // Each field is written only when its list has a selection. Example: a saved stop-bits value
    // that is not among the items leaves no selection, and the old value stays.
    if (cmbComPort->currentIndex() >= 0)
        cs.PortNumber = static_cast<quint8>(cmbComPort->currentData().toInt());
    if (cmbCommBaudrate->currentIndex() >= 0)
        cs.CommBaudRate = cmbCommBaudrate->currentText();
    if (cmbUpBaudrate->currentIndex() >= 0)
        cs.UpdateBaudIndex = static_cast<quint8>(cmbUpBaudrate->currentIndex());
    if (cmbParity->currentIndex() >= 0)
        cs.Parity = QString(QLatin1Char(kParityLetters[cmbParity->currentIndex()]));
    if (cmbDataBits->currentIndex() >= 0)
        cs.DataBits = cmbDataBits->currentText();
    if (cmbStopBits->currentIndex() >= 0)
        cs.StopBits = cmbStopBits->currentText();
    if (cmbFlowCtl->currentIndex() >= 0)
        cs.FlowControl = static_cast<quint8>(cmbFlowCtl->currentIndex());
    session_.setCommSettings(cs);
    // Set and Cancel both end by hiding the dialog: accept here, reject below.
    accept();
}

void PortConfDialog::cmdCancelClick()
{
    if (runInProgress() || !PortObject) {
        subUpdateRunState();
        return;
    }
    // Each setter runs even when an earlier one failed, because ok is tested after the call; a
    // single message then reports any failure.
    if (!PortObject->isOpen()) {
        bool ok = PortObject->setPortNumber(SavedCommPort);
        ok = PortObject->setSettings(SavedSettings) && ok;
        ok = PortObject->setFlowControl(SavedHandshaking) && ok;
        if (!ok)
            session_.showMessage(dialogText(DialogText::PortCancelFailed, session_.languageId()));
    }
    reject();
}

}  // namespace qz
