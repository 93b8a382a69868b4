// The real serial port against a pseudo-terminal: the test holds the master
// side and plays the device; the port opens the slave through a PortTable.
// A pseudo-terminal has no modem lines and no real line speed, so CTS/DSR
// changes and the timing of a real UART cannot be shown here; the speed the
// driver stores is read back through the master. What every port shares
// (writes leaving at once, draining, speed changes, thresholds, loss of the
// device) is shown in tst_port_contract; this is what is the real port's own.

#include "link/qt_serial_port.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#ifdef Q_OS_LINUX
#include "common/pty_master.h"
#endif

using namespace qz;

namespace {

#ifdef Q_OS_LINUX
using Pty = test::PtyMaster;
#endif

// Lets posted events and short timers run without waiting for anything.
void settle(int ms = 50)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qSleep(1);
    }
}

}  // namespace

class TstQtSerialPort : public QObject {
    Q_OBJECT
private slots:
    void init();

    void settingsText_data();
    void settingsText();
    void openFailureCauses_data();
    void openFailureCauses();
    void busyPortIsOther();
    void refusedTextFailsOpenUntilGoodText();
    void flowControl_data();
    void flowControl();
    void bytesArriveUnchanged();
    void sendEventWaitsForStuckBytes();
    void noModemLines();
    void closedDeviceIsLeftRaw_data();
    void closedDeviceIsLeftRaw();

private:
#ifdef Q_OS_LINUX
    PortTable tableFor(const Pty& pty) const
    {
        return PortTable::fromEntries({PortEntry { 1, pty.slavePath(), pty.slavePath() }});
    }
#endif
};

void TstQtSerialPort::init()
{
#ifndef Q_OS_LINUX
    QSKIP("needs a Linux pseudo-terminal");
#endif
}

#ifdef Q_OS_LINUX

void TstQtSerialPort::settingsText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<bool>("applies");  // the driver takes it
    QTest::addColumn<int>("baud");
    QTest::addColumn<char>("parity");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("stop10");

    QTest::newRow("start-up, lower-case odd") << "307200,o,8,1" << true << true << 307200 << 'O' << 8 << 10;
    QTest::newRow("boot start") << "9600,N,8,1" << true << true << 9600 << 'N' << 8 << 10;
    QTest::newRow("31250") << "31250,N,8,1" << true << true << 31250 << 'N' << 8 << 10;
    QTest::newRow("76800") << "76800,n,8,1" << true << true << 76800 << 'N' << 8 << 10;
    QTest::newRow("153600") << "153600,N,8,1" << true << true << 153600 << 'N' << 8 << 10;
    QTest::newRow("even 7 data 2 stop") << "19200,e,7,2" << true << true << 19200 << 'E' << 7 << 20;
    QTest::newRow("space") << "38400,S,8,1" << true << true << 38400 << 'S' << 8 << 10;
    QTest::newRow("mark lower") << "1200,m,6,1" << true << true << 1200 << 'M' << 6 << 10;
    QTest::newRow("1.5 stop with 5 data") << "110,N,5,1.5" << true << true << 110 << 'N' << 5 << 15;
    QTest::newRow("blanks around fields") << " 115200 , o , 8 , 1 " << true << true << 115200 << 'O' << 8 << 10;
    // parseable, but no Linux driver does it
    QTest::newRow("4 data bits") << "9600,N,4,1" << true << false << 9600 << 'N' << 4 << 10;
    QTest::newRow("1.5 stop with 8 data") << "9600,e,8,1.5" << true << false << 9600 << 'E' << 8 << 15;
    // not a settings text
    QTest::newRow("empty") << "" << false << false << 0 << 'N' << 0 << 0;
    QTest::newRow("three fields") << "9600,N,8" << false << false << 0 << 'N' << 0 << 0;
    QTest::newRow("word rate") << "fast,N,8,1" << false << false << 0 << 'N' << 0 << 0;
    QTest::newRow("zero rate") << "0,N,8,1" << false << false << 0 << 'N' << 0 << 0;
    QTest::newRow("negative rate") << "-9600,N,8,1" << false << false << 0 << 'N' << 0 << 0;
    QTest::newRow("huge rate") << "99999999999,N,8,1" << false << false << 0 << 'N' << 0 << 0;
    QTest::newRow("unknown parity") << "9600,X,8,1" << false << false << 0 << 'N' << 0 << 0;
    QTest::newRow("parity word") << "9600,None,8,1" << false << false << 0 << 'N' << 0 << 0;
    QTest::newRow("9 data bits") << "9600,N,9,1" << false << false << 0 << 'N' << 0 << 0;
    QTest::newRow("3 data bits") << "9600,N,3,1" << false << false << 0 << 'N' << 0 << 0;
    QTest::newRow("signed data bits") << "9600,N,+8,1" << false << false << 0 << 'N' << 0 << 0;
    QTest::newRow("3 stop bits") << "9600,N,8,3" << false << false << 0 << 'N' << 0 << 0;
    QTest::newRow("1.0 stop bits") << "9600,N,8,1.0" << false << false << 0 << 'N' << 0 << 0;
    QTest::newRow("comma decimal, five fields") << "9600,N,8,1,5" << false << false << 0 << 'N' << 0 << 0;
}

// Every text is tried twice: given while closed and opened with, and given
// while open (the speed change of the flash sequence). A pseudo-terminal keeps
// the speed and the stop bits but neither parity nor data bits, so those are
// checked on the parsed form only.
void TstQtSerialPort::settingsText()
{
    QFETCH(QString, text);
    QFETCH(bool, parses);
    QFETCH(bool, applies);
    QFETCH(int, baud);
    QFETCH(char, parity);
    QFETCH(int, dataBits);
    QFETCH(int, stop10);

    PortSettings parsed;
    QCOMPARE(parseSettingsText(text, parsed), parses);
    if (parses) {
        QCOMPARE(parsed.baudRate, baud);
        QCOMPARE(parsed.parity, parity);
        QCOMPARE(parsed.dataBits, dataBits);
        QCOMPARE(parsed.stopBitsTimesTen, stop10);
    }

    Pty pty;
    QVERIFY(pty.ok());
    const PortTable table = tableFor(pty);
    QtSerialPort port(table);
    const QString before = QStringLiteral("2400,N,8,2");

    auto check = [&](int wantBaud, bool twoStop) {
        struct termios2 t;
        QVERIFY(pty.termios(t));
        QCOMPARE(int(t.c_ospeed), wantBaud);
        QCOMPARE(int(t.c_ispeed), wantBaud);
        QCOMPARE(bool(t.c_cflag & CSTOPB), twoStop);
    };

    // closed, then open
    QCOMPARE(port.setSettings(text), parses);
    const OpenFailure f = port.openPort();
    if (!parses || !applies) {
        QCOMPARE(f, OpenFailure::BadSettings);
        QVERIFY(!port.isOpen());
    } else {
        QVERIFY2(f == OpenFailure::None, qPrintable(port.lastErrorText()));
        QCOMPARE(port.settings(), text);
        check(baud, stop10 != 10);
        port.closePort();
    }

    // open, then changed
    QVERIFY(port.setSettings(before));
    const OpenFailure f2 = port.openPort();
    QVERIFY2(f2 == OpenFailure::None, qPrintable(port.lastErrorText()));
    check(2400, true);
    QCOMPARE(port.setSettings(text), parses && applies);
    QVERIFY(port.isOpen());
    if (parses && applies) {
        QCOMPARE(port.settings(), text);
        check(baud, stop10 != 10);
    } else {
        // refused: the port keeps running as before
        QCOMPARE(port.settings(), before);
        check(2400, true);
    }
}

void TstQtSerialPort::openFailureCauses_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("path");  // what the number stands for; "" = nothing
    QTest::addColumn<int>("expected");

    QTest::newRow("number 0") << 0 << QString() << int(OpenFailure::InvalidPort);
    QTest::newRow("number not in the table") << 9 << QString() << int(OpenFailure::InvalidPort);
    QTest::newRow("device does not exist")
        << 1 << QStringLiteral("/dev/qz-no-such-tty") << int(OpenFailure::InvalidPort);
    QTest::newRow("not a serial device") << 1 << QStringLiteral("FILE") << int(OpenFailure::InvalidPort);
    QTest::newRow("a directory") << 1 << QStringLiteral("/") << int(OpenFailure::InvalidPort);
    QTest::newRow("the pty") << 1 << QStringLiteral("PTY") << int(OpenFailure::None);
}

void TstQtSerialPort::openFailureCauses()
{
    QFETCH(int, number);
    QFETCH(QString, path);
    QFETCH(int, expected);

    Pty pty;
    QVERIFY(pty.ok());
    QTemporaryDir dir;
    if (path == QLatin1String("PTY")) {
        path = pty.slavePath();
    } else if (path == QLatin1String("FILE")) {
        path = dir.filePath(QStringLiteral("plain"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    QList<PortEntry> entries;
    if (!path.isEmpty())
        entries.append(PortEntry{1, path, path});
    const PortTable table = PortTable::fromEntries(entries);
    QtSerialPort port(table);
    QVERIFY(port.setPortNumber(number));
    QCOMPARE(int(port.openPort()), expected);
    QCOMPARE(port.isOpen(), expected == int(OpenFailure::None));
    // the calls of a closed port do nothing harmful
    QVERIFY(port.isOpen() || !port.writeBytes("x"));
    if (!port.isOpen()) {
        QVERIFY(port.readAll().isEmpty());
        QVERIFY(!port.getCts());
        QVERIFY(!port.getDsr());
        port.discardInput();
        port.discardOutput();
        port.closePort();
    }
}

void TstQtSerialPort::busyPortIsOther()
{
    Pty pty;
    QVERIFY(pty.ok());
    const PortTable table = tableFor(pty);
    QtSerialPort first(table), second(table);
    QCOMPARE(first.openPort(), OpenFailure::None);
    QCOMPARE(first.openPort(), OpenFailure::Other);   // already open
    QCOMPARE(second.openPort(), OpenFailure::Other);  // in use
    QVERIFY(!first.setPortNumber(2));                 // not while open
    first.closePort();
    QCOMPARE(second.openPort(), OpenFailure::None);
}

void TstQtSerialPort::refusedTextFailsOpenUntilGoodText()
{
    Pty pty;
    QVERIFY(pty.ok());
    const PortTable table = tableFor(pty);
    QtSerialPort port(table);
    QVERIFY(port.setSettings(QStringLiteral("9600,N,8,1")));
    QVERIFY(!port.setSettings(QStringLiteral("9600;N;8;1")));
    QCOMPARE(port.settings(), QStringLiteral("9600,N,8,1"));
    QCOMPARE(port.openPort(), OpenFailure::BadSettings);
    QVERIFY(port.setSettings(QStringLiteral("9600,N,8,1")));
    QCOMPARE(port.openPort(), OpenFailure::None);
}

void TstQtSerialPort::flowControl_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("rtscts");
    QTest::addColumn<bool>("xonxoff");
    QTest::newRow("none") << 0 << false << false;
    QTest::newRow("xon/xoff") << 1 << false << true;
    QTest::newRow("rts/cts") << 2 << true << false;
    QTest::newRow("both") << 3 << true << true;
}

void TstQtSerialPort::flowControl()
{
    QFETCH(int, mode);
    QFETCH(bool, rtscts);
    QFETCH(bool, xonxoff);
    Pty pty;
    QVERIFY(pty.ok());
    const PortTable table = tableFor(pty);
    QtSerialPort port(table);
    QVERIFY(!port.setFlowControl(4));
    QVERIFY(!port.setFlowControl(-1));
    struct termios2 t;

    // chosen before opening
    QVERIFY(port.setFlowControl(mode));
    QCOMPARE(port.openPort(), OpenFailure::None);
    QVERIFY(pty.termios(t));
    QCOMPARE(bool(t.c_cflag & CRTSCTS), rtscts);
    QCOMPARE(bool(t.c_iflag & IXON) && bool(t.c_iflag & IXOFF), xonxoff);

    // changed while open, from the opposite
    QVERIFY(port.setFlowControl(3 - mode));
    QVERIFY(port.setFlowControl(mode));
    QCOMPARE(port.flowControl(), mode);
    QVERIFY(pty.termios(t));
    QCOMPARE(bool(t.c_cflag & CRTSCTS), rtscts);
    QCOMPARE(bool(t.c_iflag & IXON) && bool(t.c_iflag & IXOFF), xonxoff);
    // a speed change keeps it
    QVERIFY(port.setSettings(QStringLiteral("153600,O,8,1")));
    QVERIFY(pty.termios(t));
    QCOMPARE(bool(t.c_cflag & CRTSCTS), rtscts);
    QCOMPARE(bool(t.c_iflag & IXON) && bool(t.c_iflag & IXOFF), xonxoff);
    QCOMPARE(int(t.c_ospeed), 153600);
}

void TstQtSerialPort::bytesArriveUnchanged()
{
    Pty pty;
    QVERIFY(pty.ok());
    const PortTable table = tableFor(pty);
    QtSerialPort port(table);
    QVERIFY(port.setSettings(QStringLiteral("38400,N,8,1")));
    QCOMPARE(port.openPort(), OpenFailure::None);

    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(static_cast<char>(i));  // NUL, XON, XOFF, CR, LF, 0xFF included
    QByteArray big;
    for (int i = 0; i < 20000; ++i)
        big.append(static_cast<char>((i * 7) & 0xFF));
    QVERIFY(port.writeBytes(all));
    QVERIFY(port.writeBytes(big));
    QCOMPARE(pty.read(all.size() + big.size()), all + big);

    // and the other way
    QVERIFY(pty.write(all));
    QTRY_COMPARE(port.bytesWaiting(), int(all.size()));
    QCOMPARE(port.readAll(), all);
}

// Bytes the device does not take stay in the transmit buffer: no EvSend
// until they have gone.
void TstQtSerialPort::sendEventWaitsForStuckBytes()
{
    Pty pty;
    QVERIFY(pty.ok());
    const PortTable table = tableFor(pty);
    QtSerialPort port(table);
    QCOMPARE(port.openPort(), OpenFailure::None);
    QSignalSpy events(&port, &SerialPort::serialEvent);
    port.setSendThreshold(16);
    const QByteArray block(1 << 20, 'z');  // far more than the pseudo-terminal holds
    QVERIFY(port.writeBytes(block));
    settle(200);
    QVERIFY(!events.contains(QVariantList{int(EvSend)}));
    QCOMPARE(pty.read(block.size(), 20000).size(), block.size());
    QTRY_VERIFY(events.contains(QVariantList{int(EvSend)}));
}

void TstQtSerialPort::noModemLines()
{
    Pty pty;
    QVERIFY(pty.ok());
    const PortTable table = tableFor(pty);
    QtSerialPort port(table);
    port.setRts(true);  // before opening: remembered, harmless
    port.setDtr(true);
    QCOMPARE(port.openPort(), OpenFailure::None);
    QSignalSpy events(&port, &SerialPort::serialEvent);
    QVERIFY(!port.hasModemLines());
    QVERIFY(port.getCts());
    QVERIFY(!port.getDsr());
    port.setRts(false);
    port.setDtr(false);
    port.setRts(true);
    QVERIFY(port.getCts());
    QVERIFY(!port.getDsr());
    settle(60);  // several line polls
    QVERIFY(!events.contains(QVariantList{int(EvCts)}));
    QVERIFY(!events.contains(QVariantList{int(EvDsr)}));
    QVERIFY(port.isOpen());
    // the port still works
    QVERIFY(port.writeBytes("ok"));
    QCOMPARE(pty.read(2), QByteArray("ok"));
}

void TstQtSerialPort::closedDeviceIsLeftRaw_data()
{
    QTest::addColumn<bool>("byDestructor");
    QTest::newRow("closePort") << false;
    QTest::newRow("port destroyed while open") << true;
}

// QSerialPort puts back on close the settings it found at open: a new
// terminal's echo and line editing. The port leaves the device raw instead,
// so that a byte arriving after the close is not echoed back to the device,
// nor at the next opening before the settings are made.
void TstQtSerialPort::closedDeviceIsLeftRaw()
{
    QFETCH(bool, byDestructor);
    Pty pty;
    QVERIFY(pty.ok());
    struct termios2 t;
    QVERIFY(pty.termios(t));
    QVERIFY(t.c_lflag & ECHO);  // as a new terminal comes
    QVERIFY(t.c_lflag & ICANON);
    const PortTable table = tableFor(pty);
    {
        auto port = std::make_unique<QtSerialPort>(table);
        QVERIFY(port->setSettings(QStringLiteral("38400,N,8,1")));
        QCOMPARE(port->openPort(), OpenFailure::None);
        if (!byDestructor)
            port->closePort();
    }
    QVERIFY(pty.termios(t));
    QCOMPARE(t.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN), tcflag_t(0));
    QCOMPARE(t.c_oflag & OPOST, tcflag_t(0));
    QCOMPARE(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON), tcflag_t(0));
    // A late answer of the device: nothing comes back to it.
    QVERIFY(pty.write(QByteArray("\x06\x01\x02ok\r", 6)));
    QCOMPARE(pty.readWithoutEvents(1, 200), QByteArray());
}

#else
void TstQtSerialPort::settingsText_data() {}
void TstQtSerialPort::settingsText() {}
void TstQtSerialPort::openFailureCauses_data() {}
void TstQtSerialPort::openFailureCauses() {}
void TstQtSerialPort::busyPortIsOther() {}
void TstQtSerialPort::refusedTextFailsOpenUntilGoodText() {}
void TstQtSerialPort::flowControl_data() {}
void TstQtSerialPort::flowControl() {}
void TstQtSerialPort::bytesArriveUnchanged() {}
void TstQtSerialPort::sendEventWaitsForStuckBytes() {}
void TstQtSerialPort::noModemLines() {}
void TstQtSerialPort::closedDeviceIsLeftRaw_data() {}
void TstQtSerialPort::closedDeviceIsLeftRaw() {}
#endif

QTEST_GUILESS_MAIN(TstQtSerialPort)
#include "tst_qt_serial_port.moc"
