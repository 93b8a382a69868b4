// The port settings dialog: the port scan, the lists and their selection,
// Set and Cancel, re-opening, and its behaviour while a run is in progress.

#include "gui/access_keys.h"
#include "gui/dialog_texts.h"
#include "gui/port_conf_dialog.h"
#include "link/port_table.h"
#include "link/virtual_port.h"
#include "core/error_messages.h"
#include "common/session_access.h"
#include "wizard/update_session.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace qz;

namespace {

// A port whose setters can be made to fail (the port vanished, a driver that
// refuses the values); everything else is inert.
class RefusingPort : public SerialPort {
public:
    // When set, the three setters below fail and store nothing. cancelFailureShowsMessage turns it
    // on only after the scan, so the dialog's own restore at the end of the scan succeeds and only
    // Cancel's restore fails.
    bool refuse = false;
    // The port starts on number 1. openPort accepts only 2, so a scan over this port lists just
    // {2}.
    int number = 1;
    // These are the line settings that settings() reports and setSettings replaces. Any text is
    // stored without checking.
    QString text = QStringLiteral("307200,o,8,1");
    int flow = 0;
    // While this is true, setPortNumber refuses, so a renumbering attempt while the port is open
    // shows up as a failure.
    bool open = false;

    // This fails when refusing or while open. Otherwise it keeps the number, which only matters to
    // openPort.
    bool setPortNumber(int n) override
    {
        if (refuse || open)
            return false;
        number = n;
        return true;
    }
    int portNumber() const override { return number; }
    // This fails only when refusing. It never parses the text, so a round trip gives back exactly
    // the string that was set.
    bool setSettings(const QString& t) override
    {
        if (refuse)
            return false;
        text = t;
        return true;
    }
    QString settings() const override { return text; }
    // Any mode is accepted unless refusing. The value is only stored and returned.
    bool setFlowControl(int mode) override
    {
        if (refuse)
            return false;
        flow = mode;
        return true;
    }
    int flowControl() const override { return flow; }
    void setReceiveThreshold(int) override {}
    int receiveThreshold() const override { return 0; }
    void setSendThreshold(int) override {}
    int sendThreshold() const override { return 0; }
    // Number 2 is the one port that opens. Every other number gives InvalidPort, which decides
    // what a scan finds.
    OpenFailure openPort() override
    {
        if (number != 2)
            return OpenFailure::InvalidPort;
        open = true;
        return OpenFailure::None;
    }
    void closePort() override { open = false; }
    bool isOpen() const override { return open; }
    // Writes and drains always fail and reads are always empty, so this port can be scanned and
    // configured but never carries a transfer.
    bool writeBytes(const QByteArray&) override { return false; }
    bool drainOutput(int) override { return false; }
    QByteArray readAll() override { return {}; }
    int bytesWaiting() const override { return 0; }
    void discardInput() override {}
    void discardOutput() override {}
    void setRts(bool) override {}
    bool getCts() const override { return false; }
    void setDtr(bool) override {}
    bool getDsr() const override { return false; }
};

// This returns the captions in list order, so QCOMPARE against a QStringList checks order as well
// as content. An empty list gives an empty result.
QStringList itemTexts(const QComboBox* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->itemText(i);
    return out;
}

// This reads each item's data as an int, which is the port number for cmbComPort. An item with no
// data reads as 0.
QList<int> itemNumbers(const QComboBox* list)
{
    QList<int> out;
    for (int i = 0; i < list->count(); ++i)
        out << list->itemData(i).toInt();
    return out;
}

// The items every opening puts in each list but the port list.
QStringList expectedItems(const char* list)
{
    // Each list is matched by object name. An unknown name gives an empty list.
    const QString name = QString::fromLatin1(list);
    if (name == QLatin1String("cmbCommBaudrate"))
        return {"110", "300", "1200", "2400", "4800", "9600", "19200", "38400", "56000", "115200", "307200"};
    if (name == QLatin1String("cmbUpBaudrate"))
        return {"9600", "19200", "31250", "38400", "76800", "153600"};
    if (name == QLatin1String("cmbParity"))
        return {"Even", "None", "Odd", "Space", "Mark"};
    if (name == QLatin1String("cmbDataBits"))
        return {"4", "5", "6", "7", "8"};
    if (name == QLatin1String("cmbStopBits"))
        return {"1", "1.5", "2"};
    if (name == QLatin1String("cmbFlowCtl"))
        return {"No handshake", "Xon / Xoff", "RTS / CTS", "Xon/Xoff RTS/CTS"};
    return {};
}

// These are the six lists whose items never depend on the scan. cmbComPort is left out because its
// items come from which ports open.
constexpr const char* kFixedLists[] = {"cmbCommBaudrate", "cmbUpBaudrate", "cmbParity",
                                       "cmbDataBits",     "cmbStopBits",   "cmbFlowCtl"};

// This compares only the seven fields the dialog's lists map to. A test that says "unchanged"
// means these seven are equal.
bool sameSettings(const CommSettings& a, const CommSettings& b)
{
    return a.PortNumber == b.PortNumber && a.CommBaudRate == b.CommBaudRate && a.UpdateBaudIndex == b.UpdateBaudIndex &&
           a.Parity == b.Parity && a.DataBits == b.DataBits && a.StopBits == b.StopBits &&
           a.FlowControl == b.FlowControl;
}

// A started session on the tool end of a virtual cable whose ports 3 and 10
// open, and the dialog on it.
struct Fixture {
    // The initializer list binds the session to pair.tool() and the dialog to the session. That
    // only works because the members are declared pair, session, dlg in that order, and members
    // are built in declaration order.
    explicit Fixture(quint16 lang = 1033, const PortTable* ports = nullptr)
        : session(pair.tool(), lang), dlg(session, ports)
    {
        // From here on, only numbers 3 and 10 open on the tool end. A scan lists exactly COM3 and
        // COM10 unless a test changes this set.
        pair.tool().setAvailablePortNumbers({3, 10});
        // Messages the session asks to show are collected here instead of shown. Tests can then
        // compare them, and an empty list means none was raised.
        QObject::connect(&session, &UpdateSession::messageRequested, &session,
                         [this](const QString& m) { messages << m; });
        // startUp comes after the connection, so a message raised during start-up would be
        // recorded as well.
        session.startUp();
    }
    // This finds the widget by object name and gives null if none has that name.
    QComboBox* list(const char* name) { return dlg.findChild<QComboBox*>(QString::fromLatin1(name)); }
    QPushButton* button(const char* name) { return dlg.findChild<QPushButton*>(QString::fromLatin1(name)); }
    // This stands for pressing the settings button. The dialog is handed the same port the session
    // was built on.
    void open() { dlg.subSetPort(pair.tool()); }

    // The declaration order fixes both construction and destruction order: the dialog is destroyed
    // first and the pair last.
    VirtualPortPair pair;
    UpdateSession session;
    PortConfDialog dlg;
    QStringList messages;
};

}  // namespace

// Qt Test runs each private slot as a test case. A slot ending in _data feeds rows to the slot of
// the same name.
class TstPortConfDialog : public QObject {
    Q_OBJECT
private slots:
    void scanListsOpenablePortsAscendingAndRestoresPort();
    void selectingPortTenStoresTen();
    void listsHoldTheirItems();
    void selectionFollowsCommSettings_data();
    void selectionFollowsCommSettings();
    void setStoresEveryListAndClosesPort();
    void cancelAfterChangingEveryListKeepsSettings();
    void cancelFailureShowsMessage_data();
    void cancelFailureShowsMessage();
    void reopeningRebuildsWithoutDuplicates();
    void reclickWhileShownOnlyTakesPresentPortValues();
    void noOpenablePortGivesCom0AndStep2FailsWithCode11();
    void portLeftOpenIsClosedBeforeScan();
    void itemsShowTheDeviceOfEachNumber();
    void adapterDescriptionShownEscaped();
    void portNamedAboveSixteenIsScanned();
    void captionsAndFontsByLanguage_data();
    void captionsAndFontsByLanguage();
    void dialogIsModelessAndCentred();
    void returnTakesTheFocusedButtonElseSet_data();
    void returnTakesTheFocusedButtonElseSet();
    void runInProgressIsNeverDisturbed();
};

void TstPortConfDialog::scanListsOpenablePortsAscendingAndRestoresPort()
{
    Fixture f;
    VirtualPort& port = f.pair.tool();
    // The port is given a number and settings that differ from both scanned numbers, so a restored
    // value can be told apart from one left over by the scan.
    port.setPortNumber(7);
    port.setSettings(QStringLiteral("115200,e,7,2"));
    CommSettings comm = f.session.commSettings();
    // A stored choice of 10 does not change what is listed. Only ports that actually open appear.
    comm.PortNumber = 10;
    f.session.setCommSettings(comm);
    f.open();

    // The scan lists the ports in ascending order whatever the port started on: 3 before 10.
    QCOMPARE(f.dlg.portList(), (QList<int>{3, 10}));
    QCOMPARE(itemTexts(f.list("cmbComPort")), (QStringList{"COM3", "COM10"}));
    QCOMPARE(itemNumbers(f.list("cmbComPort")), (QList<int>{3, 10}));
    // The scan leaves the port as it found it, closed.
    QCOMPARE(port.portNumber(), 7);
    QCOMPARE(port.settings(), QStringLiteral("115200,e,7,2"));
    QVERIFY(!port.isOpen());
}

void TstPortConfDialog::selectingPortTenStoresTen()
{
    Fixture f;
    f.open();
    QComboBox* ports = f.list("cmbComPort");
    QCOMPARE(ports->currentIndex(), 0);  // port 1 of the defaults is not there: first item
    ports->setCurrentIndex(1);
    QTest::mouseClick(f.button("cmdSet"), Qt::LeftButton);
    // Set stores the item's data, the number 10, not its index 1.
    QCOMPARE(f.session.state().Comm.PortNumber, quint8(10));
    QVERIFY(!f.dlg.isVisible());

    // Opening again shows the stored choice.
    f.open();
    QCOMPARE(ports->currentText(), QStringLiteral("COM10"));
}

void TstPortConfDialog::listsHoldTheirItems()
{
    Fixture f;
    f.open();
    // Each list must hold exactly its items in this order, with no extras and no duplicates.
    for (const char* name : kFixedLists)
        QCOMPARE(itemTexts(f.list(name)), expectedItems(name));
}

void TstPortConfDialog::selectionFollowsCommSettings_data()
{
    QTest::addColumn<QString>("baud");
    QTest::addColumn<int>("updateIndex");
    QTest::addColumn<QString>("parity");
    QTest::addColumn<QString>("dataBits");
    QTest::addColumn<QString>("stopBits");
    QTest::addColumn<int>("flow");
    QTest::addColumn<QStringList>("shown");  // selected texts of the six lists

    // Parity is given as one letter and shown as a word. Here "O" shows as Odd, and update index 3
    // shows as 38400.
    QTest::newRow("defaults") << "307200" << 3 << "O"
                              << "8"
                              << "1" << 0 << QStringList{"307200", "38400", "Odd", "8", "1", "No handshake"};
    // The parity letter is matched without regard to case: "o" shows as Odd just as "O" does.
    QTest::newRow("lower-case parity") << "9600" << 0 << "o"
                                       << "7"
                                       << "2" << 1 << QStringList{"9600", "9600", "Odd", "7", "2", "Xon / Xoff"};
    // Index 0 of every list.
    QTest::newRow("first items") << "110" << 0 << "e"
                                 << "4"
                                 << "1" << 0 << QStringList{"110", "9600", "Even", "4", "1", "No handshake"};
    // The last item of each list: update index 5 is 153600, flow 3 is the combined handshake, and
    // "M" is Mark.
    QTest::newRow("last items") << "307200" << 5 << "M"
                                << "8"
                                << "2" << 3 << QStringList{"307200", "153600", "Mark", "8", "2", "Xon/Xoff RTS/CTS"};
    // Items from the middle: "s" is Space, update index 2 is 31250, and flow 2 is RTS / CTS.
    QTest::newRow("middle items") << "56000" << 2 << "s"
                                  << "6"
                                  << "1.5" << 2 << QStringList{"56000", "31250", "Space", "6", "1.5", "RTS / CTS"};
    QTest::newRow("none parity") << "19200" << 4 << "N"
                                 << "5"
                                 << "1" << 0 << QStringList{"19200", "76800", "None", "5", "1", "No handshake"};
}

void TstPortConfDialog::selectionFollowsCommSettings()
{
    QFETCH(QString, baud);
    QFETCH(int, updateIndex);
    QFETCH(QString, parity);
    QFETCH(QString, dataBits);
    QFETCH(QString, stopBits);
    QFETCH(int, flow);
    QFETCH(QStringList, shown);

    Fixture f;
    CommSettings cs = f.session.commSettings();
    cs.CommBaudRate = baud;
    cs.UpdateBaudIndex = static_cast<quint8>(updateIndex);
    cs.Parity = parity;
    cs.DataBits = dataBits;
    cs.StopBits = stopBits;
    cs.FlowControl = static_cast<quint8>(flow);
    // The settings are stored before the dialog opens, so the selections shown come from the
    // session, not from any earlier choice.
    f.session.setCommSettings(cs);
    f.open();

    // These are read in the same order as the "shown" column.
    const QStringList selected{f.list("cmbCommBaudrate")->currentText(), f.list("cmbUpBaudrate")->currentText(),
                               f.list("cmbParity")->currentText(),       f.list("cmbDataBits")->currentText(),
                               f.list("cmbStopBits")->currentText(),     f.list("cmbFlowCtl")->currentText()};
    QCOMPARE(selected, shown);
}

void TstPortConfDialog::returnTakesTheFocusedButtonElseSet_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("set");
    // Return on a list has no button of its own to press, so it acts like Set. Return on a focused
    // Cancel cancels.
    QTest::newRow("a list") << "cmbCommBaudrate" << true;
    QTest::newRow("Set") << "cmdSet" << true;
    QTest::newRow("Cancel") << "cmdCancel" << false;
}

void TstPortConfDialog::returnTakesTheFocusedButtonElseSet()
{
    QFETCH(QString, focus);
    QFETCH(bool, set);
    Fixture f;
    f.open();
    // 9600 differs from the 307200 this session holds, so Set and Cancel give different stored
    // rates.
    f.list("cmbCommBaudrate")->setCurrentIndex(5);  // 9600
    auto* w = f.dlg.findChild<QWidget*>(focus);
    w->setFocus();
    QTest::keyClick(w, Qt::Key_Return);
    QCOMPARE(f.session.state().Comm.CommBaudRate, set ? QStringLiteral("9600") : QStringLiteral("307200"));
    // The dialog closes whichever button Return took.
    QVERIFY(!f.dlg.isVisible());
}

void TstPortConfDialog::setStoresEveryListAndClosesPort()
{
    Fixture f;
    f.open();
    // Index 0 is COM3, the lower of the two openable ports.
    f.list("cmbComPort")->setCurrentIndex(0);
    f.list("cmbCommBaudrate")->setCurrentIndex(5);  // 9600
    f.list("cmbUpBaudrate")->setCurrentIndex(5);    // 153600
    f.list("cmbParity")->setCurrentIndex(3);        // Space
    f.list("cmbDataBits")->setCurrentIndex(3);      // 7
    f.list("cmbStopBits")->setCurrentIndex(1);      // 1.5
    f.list("cmbFlowCtl")->setCurrentIndex(2);       // RTS / CTS
    // Something opened the port meanwhile (not a run): Set closes it.
    f.pair.tool().setPortNumber(3);
    QCOMPARE(f.pair.tool().openPort(), OpenFailure::None);

    QTest::mouseClick(f.button("cmdSet"), Qt::LeftButton);

    const CommSettings& cs = f.session.state().Comm;
    // Each list is stored in its own form: a number for the port, text for the rates and bits, a
    // letter for parity, and indexes for the update rate and flow control.
    QCOMPARE(cs.PortNumber, quint8(3));
    QCOMPARE(cs.CommBaudRate, QStringLiteral("9600"));
    QCOMPARE(cs.UpdateBaudIndex, quint8(5));
    QCOMPARE(cs.Parity, QStringLiteral("S"));
    QCOMPARE(cs.DataBits, QStringLiteral("7"));
    QCOMPARE(cs.StopBits, QStringLiteral("1.5"));
    QCOMPARE(cs.FlowControl, quint8(2));
    // Set closes the port that was opened outside a run, and raises no message.
    QVERIFY(!f.pair.tool().isOpen());
    QVERIFY(!f.dlg.isVisible());
    QVERIFY(f.messages.isEmpty());
}

void TstPortConfDialog::cancelAfterChangingEveryListKeepsSettings()
{
    Fixture f;
    CommSettings comm = f.session.commSettings();
    // Storing an openable port (3) makes the port list open on a known item, so stepping it moves
    // to COM10.
    comm.PortNumber = 3;
    f.session.setCommSettings(comm);
    const CommSettings before = f.session.state().Comm;
    VirtualPort& port = f.pair.tool();
    f.open();
    for (const char* name :
         {"cmbComPort", "cmbCommBaudrate", "cmbUpBaudrate", "cmbParity", "cmbDataBits", "cmbStopBits", "cmbFlowCtl"}) {
        QComboBox* list = f.list(name);
        // Each list moves one item forward, wrapping to index 0 past the end, so every list
        // differs from its opening selection. With two port items this flips 3 to 10.
        list->setCurrentIndex((list->currentIndex() + 1) % list->count());
    }
    // The port's values changed while the dialog was shown; Cancel gives back
    // those it had when the dialog opened.
    port.setPortNumber(9);
    port.setSettings(QStringLiteral("1200,n,7,2"));
    port.setFlowControl(3);

    QTest::mouseClick(f.button("cmdCancel"), Qt::LeftButton);

    QVERIFY(sameSettings(f.session.state().Comm, before));
    // 1, "307200,o,8,1" and flow 0 are the values the tool end held when the dialog opened, not
    // the ones set just before Cancel.
    QCOMPARE(port.portNumber(), 1);
    QCOMPARE(port.settings(), QStringLiteral("307200,o,8,1"));
    QCOMPARE(port.flowControl(), 0);
    QVERIFY(!f.dlg.isVisible());
    QVERIFY(f.messages.isEmpty());
}

void TstPortConfDialog::cancelFailureShowsMessage_data()
{
    QTest::addColumn<int>("lang");
    QTest::addColumn<QString>("message");
    // The message comes in the session's language. 1033 and 1041 pick the two texts.
    QTest::newRow("English") << 1033 << QStringLiteral("Please do the resetting that setting of a port is invalidity.");
    QTest::newRow("Japanese") << 1041 << QStringLiteral("ポートの設定が無効です再設定してください。");
}

void TstPortConfDialog::cancelFailureShowsMessage()
{
    QFETCH(int, lang);
    QFETCH(QString, message);

    // A RefusingPort stands in for the virtual pair, so only port 2 opens and the setters can be
    // made to fail.
    RefusingPort port;
    UpdateSession session(port, static_cast<quint16>(lang));
    QStringList messages;
    QObject::connect(&session, &UpdateSession::messageRequested, &session,
                     [&messages](const QString& m) { messages << m; });
    PortConfDialog dlg(session, nullptr);
    dlg.subSetPort(port);
    // The scan tried the numbers and only 2 opened.
    QCOMPARE(dlg.portList(), (QList<int>{2}));
    const CommSettings before = session.state().Comm;

    // Refusing starts after the scan. Only the values Cancel writes back fail to take.
    port.refuse = true;
    QTest::mouseClick(dlg.findChild<QPushButton*>(QStringLiteral("cmdCancel")), Qt::LeftButton);

    // A failed restore raises exactly one message, yet the dialog still closes and the stored
    // settings stay as they were.
    QCOMPARE(messages, QStringList{message});
    QVERIFY(!dlg.isVisible());
    QVERIFY(sameSettings(session.state().Comm, before));
}

void TstPortConfDialog::reopeningRebuildsWithoutDuplicates()
{
    Fixture f;
    f.open();
    // The first opening is cancelled, the second is confirmed with Set, and the third comes after
    // the available ports change.
    QTest::mouseClick(f.button("cmdCancel"), Qt::LeftButton);
    f.open();
    QTest::mouseClick(f.button("cmdSet"), Qt::LeftButton);

    // Port 3 has gone, 5 has come: the third opening scans afresh.
    f.pair.tool().setAvailablePortNumbers({5, 10});
    f.open();
    // The port list is replaced, not appended to: exactly two items, and COM3 is gone.
    QCOMPARE(itemTexts(f.list("cmbComPort")), (QStringList{"COM5", "COM10"}));
    for (const char* name : kFixedLists)
        QCOMPARE(itemTexts(f.list(name)), expectedItems(name));
}

void TstPortConfDialog::reclickWhileShownOnlyTakesPresentPortValues()
{
    Fixture f;
    VirtualPort& port = f.pair.tool();
    f.open();
    f.list("cmbParity")->setCurrentIndex(0);
    // If this second open scanned again, the port list would show COM4. It must not.
    f.pair.tool().setAvailablePortNumbers({4});
    // The port's values change while the dialog stays shown.
    port.setPortNumber(6);
    port.setSettings(QStringLiteral("4800,e,7,1"));
    port.setFlowControl(1);
    // Moving the dialog to the corner lets the test see whether the second click centres it again.
    f.dlg.move(0, 0);

    f.open();  // the settings button again, dialog still shown

    QCOMPARE(itemTexts(f.list("cmbComPort")), (QStringList{"COM3", "COM10"}));  // no new scan
    QCOMPARE(f.list("cmbParity")->currentText(), QStringLiteral("Even"));       // choice kept
    QCOMPARE(itemTexts(f.list("cmbParity")), expectedItems("cmbParity"));
    QVERIFY(f.dlg.pos() != QPoint(0, 0));  // centred again

    // Cancel restores the values taken at the second click (6, "4800,e,7,1", flow 1). It does not
    // restore the number set here or the values from the first opening.
    port.setPortNumber(2);
    QTest::mouseClick(f.button("cmdCancel"), Qt::LeftButton);
    QCOMPARE(port.portNumber(), 6);
    QCOMPARE(port.settings(), QStringLiteral("4800,e,7,1"));
    QCOMPARE(port.flowControl(), 1);
}

void TstPortConfDialog::noOpenablePortGivesCom0AndStep2FailsWithCode11()
{
    Fixture f;
    // No number opens, so the scan finds nothing.
    f.pair.tool().setAvailablePortNumbers({});
    f.open();
    // With nothing found, the list holds a single COM0 item whose number is 0.
    QCOMPARE(itemTexts(f.list("cmbComPort")), QStringList{"COM0"});
    QCOMPARE(itemNumbers(f.list("cmbComPort")), QList<int>{0});
    QTest::mouseClick(f.button("cmdSet"), Qt::LeftButton);
    // Set stores that 0 as the port number.
    QCOMPARE(f.session.state().Comm.PortNumber, quint8(0));

    // The step number is reset through the session's internals, so cmdNext starts a run with port
    // 0 stored.
    inside(f.session).st.StepNo = 0;
    f.session.cmdNext();
    // The run stops with error 11 in English, stays at step number 0 and writes nothing to the
    // port.
    QCOMPARE(f.messages, QStringList{errorMessage(11, 1033)});
    QCOMPARE(f.session.state().StepNo, quint8(0));
    QVERIFY(f.pair.tool().written().isEmpty());
}

void TstPortConfDialog::portLeftOpenIsClosedBeforeScan()
{
    Fixture f;
    VirtualPort& port = f.pair.tool();
    port.setPortNumber(3);
    // The port is open on 3 when the dialog opens.
    QCOMPARE(port.openPort(), OpenFailure::None);  // left open by a failed run
    f.open();
    // 3 is still listed, and the port ends closed on 3. The scan closed it first, tried the
    // numbers, then put the number back and left it closed.
    QCOMPARE(f.dlg.portList(), (QList<int>{3, 10}));
    QVERIFY(!port.isOpen());
    QCOMPARE(port.portNumber(), 3);
}

void TstPortConfDialog::itemsShowTheDeviceOfEachNumber()
{
    // The table maps each port number to a device and a description. The dialog's item text for a
    // number is the table's displayName of it.
    const PortTable table = PortTable::fromEntries(
        {PortEntry{3, QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyUSB0 (FTDI)")},
         PortEntry{10, QStringLiteral("/tmp/qz-controller"), QStringLiteral("/tmp/qz-controller")}});
    Fixture f(1033, &table);
    f.open();
    QComboBox* ports = f.list("cmbComPort");
    QCOMPARE(itemNumbers(ports), (QList<int>{3, 10}));
    QCOMPARE(ports->itemText(0), table.displayName(3));
    QCOMPARE(ports->itemText(1), table.displayName(10));
#ifdef Q_OS_WIN
    // Port n is COMn: the item is the port's name.
    QCOMPARE(ports->itemText(0), QStringLiteral("COM3"));
    QCOMPARE(ports->itemText(1), QStringLiteral("COM10"));
#else
    QVERIFY(ports->itemText(0).contains(QStringLiteral("/dev/ttyUSB0")));
    QVERIFY(ports->itemText(1).contains(QStringLiteral("/tmp/qz-controller")));
#endif
    // Item 1 carries number 10. Set stores the number, not the device path.
    ports->setCurrentIndex(1);
    QTest::mouseClick(f.button("cmdSet"), Qt::LeftButton);
    QCOMPARE(f.session.state().Comm.PortNumber, quint8(10));
}

// The description is the adapter's USB product string as the system
// reports it: any character it holds is shown on one line, never obeyed.
void TstPortConfDialog::adapterDescriptionShownEscaped()
{
    // The description holds control characters and a line separator, followed by text that looks
    // like another port entry.
    const PortTable table = PortTable::fromEntries(
        {PortEntry{3, QStringLiteral("/dev/ttyUSB0"),
                   QStringLiteral("/dev/ttyUSB0 (FT\x1b]0;X\x07 \u009b2J\u2028COM4  /dev/ttyUSB1)")}});
    Fixture f(1033, &table);
    f.open();
    QComboBox* ports = f.list("cmbComPort");
    // The item is found by its number rather than by position.
    const int at = int(itemNumbers(ports).indexOf(3));
    QVERIFY(at >= 0);
#ifndef Q_OS_WIN
    // Each control character and the line separator appear as backslash escapes with their hex
    // code, so the whole entry stays on one visible line.
    QCOMPARE(ports->itemText(at),
             QStringLiteral("COM3  /dev/ttyUSB0 (FT\\x1b]0;X\\x07 \\x9b2J\\u2028COM4  /dev/ttyUSB1)"));
#else
    // On Windows the item is just COMn, so the description never reaches the list.
    QCOMPARE(ports->itemText(at), QStringLiteral("COM3"));
#endif
}

// A port named at start above COM16 (on Windows COM17 and up are no rarity)
// is tried as well, and can be chosen.
void TstPortConfDialog::portNamedAboveSixteenIsScanned()
{
    // One name is given plainly and one in the device-path form. Both count as named ports.
    const PortTable table = PortTable::fromComNames({QStringLiteral("COM21"), QStringLiteral(R"(\\.\COM17)")});
    Fixture f(1033, &table);
    // 3, 17, 21 and 22 all open, but numbers above 16 are tried only when the table names them.
    f.pair.tool().setAvailablePortNumbers({3, 17, 21, 22});
    f.open();
    QComboBox* ports = f.list("cmbComPort");
    QCOMPARE(itemNumbers(ports), (QList<int>{3, 17, 21}));  // 22 stands for nothing
    // Item 2 shows the table's name for 21.
    QCOMPARE(ports->itemText(2), QStringLiteral("COM21"));
    ports->setCurrentIndex(2);
    QTest::mouseClick(f.button("cmdSet"), Qt::LeftButton);
    QCOMPARE(f.session.state().Comm.PortNumber, quint8(21));
}

void TstPortConfDialog::captionsAndFontsByLanguage_data()
{
    QTest::addColumn<int>("lang");
    QTest::addColumn<QString>("font");
    QTest::addColumn<QStringList>("texts");  // caption, seven labels, Set, Cancel
    QTest::newRow("English") << 1033 << QStringLiteral("Courier New")
                             << QStringList{"Comm settings", "Comm port :", "Comm baud rate :", "Update baud rate :",
                                            "Parity :",      "Data bit :",  "Stop bit :",       "Flow control :",
                                            "Set",           "Cancel"};
    // Japanese (1041) switches both the texts and the font. Any other language id, such as 1031,
    // keeps the English texts and Courier New.
    QTest::newRow("Japanese") << 1041 << QStringLiteral("ＭＳ ゴシック")
                              << QStringList{"通信設定",
                                             "ポート番号：",
                                             "通信用ボーレート：",
                                             "更新用ボーレート：",
                                             "パリティ・チェック：",
                                             "データ・ビット：",
                                             "ストップ・ビット：",
                                             "フロー制御：",
                                             "設定",
                                             "中止"};
    QTest::newRow("other language") << 1031 << QStringLiteral("Courier New")
                                    << QStringList{
                                           "Comm settings", "Comm port :", "Comm baud rate :", "Update baud rate :",
                                           "Parity :",      "Data bit :",  "Stop bit :",       "Flow control :",
                                           "Set",           "Cancel"};
}

void TstPortConfDialog::captionsAndFontsByLanguage()
{
    QFETCH(int, lang);
    QFETCH(QString, font);
    QFETCH(QStringList, texts);

    Fixture f(static_cast<quint16>(lang));
    f.open();
    QStringList shown{f.dlg.windowTitle()};
    for (const char* name : {"lblCommPortTitle", "lblCommBaudrateTitle", "lblUpBaudrateTitle", "lblParityTitle",
                             "lblDataBitsTitle", "lblStopBitsTitle", "lblFlowTitle"}) {
        QLabel* label = f.dlg.findChild<QLabel*>(QString::fromLatin1(name));
        QVERIFY2(label, name);
        // Every caption label sits inside the fraPort frame.
        QCOMPARE(label->parent()->objectName(), QStringLiteral("fraPort"));
        shown << label->text();
    }
    // The access-key marker is stripped before comparing, so only the visible caption counts.
    shown << withoutAccessKey(f.button("cmdSet")->text()) << withoutAccessKey(f.button("cmdCancel")->text());
    QCOMPARE(shown, texts);

    for (const char* name :
         {"lblCommPortTitle", "lblCommBaudrateTitle", "lblUpBaudrateTitle", "lblParityTitle", "lblDataBitsTitle",
          "lblStopBitsTitle", "lblFlowTitle", "cmbComPort", "cmbCommBaudrate", "cmbUpBaudrate", "cmbParity",
          "cmbDataBits", "cmbStopBits", "cmbFlowCtl", "cmdSet", "cmdCancel"}) {
        QWidget* w = f.dlg.findChild<QWidget*>(QString::fromLatin1(name));
        QVERIFY2(w, name);
        // Every label, list and button must list the language's font as its first family.
        QVERIFY2(w->font().families().value(0) == font, name);
    }
}

void TstPortConfDialog::dialogIsModelessAndCentred()
{
    Fixture f;
    f.open();
    QVERIFY(f.dlg.isVisible());
    QVERIFY(!f.dlg.isModal());
    QCOMPARE(f.dlg.objectName(), QStringLiteral("frmPortConf"));
    // The dialog is centred on its own screen. For example, a screen at x 0 that is 1920 wide with
    // a 400-wide dialog gives x = 0 + (1920 - 400) / 2 = 760.
    const QRect screen = f.dlg.screen()->geometry();
    QCOMPARE(f.dlg.pos(), QPoint(screen.x() + (screen.width() - f.dlg.width()) / 2,
                                 screen.y() + (screen.height() - f.dlg.height()) / 2));
}

// A run in progress (step 2 here) owns the port: the shown dialog disables
// Set and Cancel, their handlers leave everything alone, and the settings
// button does not open a new dialog; afterwards the buttons come back.
void TstPortConfDialog::runInProgressIsNeverDisturbed()
{
    Fixture f;
    CommSettings comm = f.session.commSettings();
    // Storing port 3 makes the run open the tool end on the one number the device end listens on.
    comm.PortNumber = 3;
    f.session.setCommSettings(comm);
    // The controller end listens with RTS up but never answers: step 2
    // retries and fails.
    VirtualPort& device = f.pair.device();
    // The device end opens 3 and raises RTS but never answers, so step 2 waits, retries and fails.
    // That keeps the run going long enough for the handler below.
    device.setPortNumber(3);
    device.setAvailablePortNumbers({3});
    QCOMPARE(device.openPort(), OpenFailure::None);
    device.setRts(true);

    // Before any run, Set is enabled.
    f.open();
    QVERIFY(f.button("cmdSet")->isEnabled());
    const CommSettings before = f.session.state().Comm;
    // This second dialog is never opened before the run. It tests whether the settings button can
    // open one mid-run.
    PortConfDialog second(f.session, nullptr);

    // The findings are recorded in flags and checked after cmdNext returns, because they are
    // gathered inside a handler that runs in the middle of the run.
    bool sawRun = false;
    bool disabledInRun = false;
    bool portKept = false;
    bool settingsKept = false;
    bool stillShown = false;
    bool secondStayedShut = false;
    // The zero-delay timer fires only when an event loop runs. That happens while the run waits on
    // the port, so the handler runs with the run still in progress.
    QTimer::singleShot(0, &f.dlg, [&] {
        // If the handler finds no run or a closed port, it does nothing. sawRun then stays false
        // and the check after the run fails.
        if (!f.session.runInProgress() || !f.pair.tool().isOpen())
            return;
        sawRun = true;
        // The dialog's own watch notices the run (the run cannot end while
        // this handler runs inside it).
        QElapsedTimer guard;
        // This polls every 10 ms for the dialog to disable Set, giving up after 10000 ms.
        // disabledInRun then tells which case happened.
        guard.start();
        while (f.button("cmdSet")->isEnabled() && guard.elapsed() < 10000)
            QTest::qWait(10);
        disabledInRun = !f.button("cmdSet")->isEnabled() && !f.button("cmdCancel")->isEnabled();
        // The lists are changed, the disabled Set is clicked, both handlers are called directly to
        // get past the disabled buttons, and the second dialog is asked to open.
        f.list("cmbComPort")->setCurrentIndex(1);
        f.list("cmbParity")->setCurrentIndex(0);
        QTest::mouseClick(f.button("cmdSet"), Qt::LeftButton);
        f.dlg.cmdSetClick();
        f.dlg.cmdCancelClick();
        second.subSetPort(f.pair.tool());
        // The run's port must still be open on 3, with the stored settings equal to the snapshot
        // and only the first dialog shown.
        portKept = f.pair.tool().isOpen() && f.pair.tool().portNumber() == 3;
        settingsKept = sameSettings(f.session.state().Comm, before);
        stillShown = f.dlg.isVisible();
        secondStayedShut = !second.isVisible();
    });
    inside(f.session).st.StepNo = 0;
    // cmdNext returns only once the run has ended. The timer handler has fired inside it by then.
    f.session.cmdNext();

    QVERIFY2(sawRun, "step 2 did not run with the port open");
    QVERIFY(disabledInRun);
    QVERIFY(portKept);
    QVERIFY(settingsKept);
    QVERIFY(stillShown);
    QVERIFY(secondStayedShut);

    // The run is over: the buttons work again.
    QVERIFY(!f.session.runInProgress());
    // The buttons are re-enabled by the dialog's watch after the run, so the check polls instead
    // of asserting once.
    QTRY_VERIFY(f.button("cmdSet")->isEnabled());
    QVERIFY(f.button("cmdCancel")->isEnabled());
    QTest::mouseClick(f.button("cmdSet"), Qt::LeftButton);
    // The list changes made during the run were kept. Set now stores COM10 (index 1) and Even
    // (index 0, stored as "E").
    QCOMPARE(f.session.state().Comm.PortNumber, quint8(10));
    QCOMPARE(f.session.state().Comm.Parity, QStringLiteral("E"));
}

// This creates the application object and runs every test slot in declaration order.
QTEST_MAIN(TstPortConfDialog)
#include "tst_port_conf_dialog.moc"
