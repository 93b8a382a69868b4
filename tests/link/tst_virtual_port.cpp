// The in-process cable: what is its own beyond the contract every port keeps
// (tst_port_contract): paced delivery and its send events, crossed modem
// lines, garbling at other settings and the fault hooks.

#include "common/port_events.h"
#include "link/virtual_port.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace qz;

namespace {

void settle(int ms = 30)
{
    qz::test::settleFor(ms);
}

using qz::test::hasEvent;

// Both ends open with the same settings.
struct Cable {
    VirtualPortPair pair;
    VirtualPort& tool = pair.tool();
    VirtualPort& device = pair.device();
    explicit Cable(const QString& settings = QStringLiteral("9600,N,8,1"))
    {
        tool.setSettings(settings);
        device.setSettings(settings);
        device.setReceiveThreshold(1);
        tool.setReceiveThreshold(1);
    }
    bool open() { return tool.openPort() == OpenFailure::None && device.openPort() == OpenFailure::None; }
};

}  // namespace

class TstVirtualPort : public QObject {
    Q_OBJECT
private slots:
    void sendThreshold_data();
    void sendThreshold();
    void sendEventWhileBytesStillGoOut();
    void pacedDeliveryTakesWireTime();
    void piecesKeepTheirOrder();
    void writeHookFaults_data();
    void writeHookFaults();
    void differentSettingsGarble_data();
    void differentSettingsGarble();
    void modemLinesCrossed();
    void endWithoutModemLines();
    void vanishLosesBothEnds();
    void openFailures();
    void discardOutputDropsUnsentBytes();
    void writeIsThereBeforeReturn();
    void speedChangeAppliesToLaterBytes_data();
    void speedChangeAppliesToLaterBytes();
    void drainWaitsForTheLine();
    void arrivedBytesCountBeforeTheirEvent();
};

void TstVirtualPort::sendThreshold_data()
{
    QTest::addColumn<bool>("paced");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("raised");
    QTest::newRow("frame length") << false << 5 << 5 << true;
    QTest::newRow("shorter write") << false << 10 << 3 << true;
    QTest::newRow("0 = never") << false << 0 << 5 << false;
    QTest::newRow("paced frame length") << true << 8 << 8 << true;
    QTest::newRow("paced, most of it first") << true << 4 << 40 << true;
    QTest::newRow("paced 0 = never") << true << 0 << 8 << false;
}

void TstVirtualPort::sendThreshold()
{
    QFETCH(bool, paced);
    QFETCH(int, threshold);
    QFETCH(int, length);
    QFETCH(bool, raised);
    Cable c(QStringLiteral("38400,N,8,1"));
    c.pair.setPaced(paced);
    QVERIFY(c.open());
    c.tool.setSendThreshold(threshold);
    QList<int> waitingAtEvent;
    connect(&c.tool, &SerialPort::serialEvent, this, [&](int kind) {
        if (kind == EvSend)
            waitingAtEvent.append(c.tool.bytesToSend());
    });
    QVERIFY(c.tool.writeBytes(QByteArray(length, 'f')));
    QVERIFY(waitingAtEvent.isEmpty());  // never inside the write
    QTRY_COMPARE(c.device.bytesWaiting(), length);
    settle();
    if (!raised) {
        QVERIFY(waitingAtEvent.isEmpty());
        return;
    }
    QCOMPARE(waitingAtEvent.size(), 1);  // once per write
    QVERIFY(waitingAtEvent.first() < threshold);
}

// The event comes once the count falls below the threshold, not when the
// whole write has gone: at 110 baud 20 bytes take almost two seconds.
void TstVirtualPort::sendEventWhileBytesStillGoOut()
{
    Cable c(QStringLiteral("110,N,8,1"));
    c.pair.setPaced(true);
    QVERIFY(c.open());
    c.tool.setSendThreshold(20);
    QSignalSpy events(&c.tool, &SerialPort::serialEvent);
    QVERIFY(c.tool.writeBytes(QByteArray(20, 's')));
    QTRY_VERIFY(hasEvent(events, EvSend));
    QVERIFY(c.tool.bytesToSend() > 0);
    QCOMPARE(c.device.bytesWaiting(), 0);
}

void TstVirtualPort::pacedDeliveryTakesWireTime()
{
    Cable c(QStringLiteral("9600,N,8,1"));
    c.pair.setPaced(true);
    QVERIFY(c.open());
    QElapsedTimer t;
    t.start();
    QVERIFY(c.tool.writeBytes(QByteArray(24, 'a')));  // 25 ms
    QVERIFY(c.tool.writeBytes(QByteArray(24, 'b')));  // queued behind: 50 ms in all
    QTRY_COMPARE(c.device.bytesWaiting(), 48);
    QVERIFY(t.elapsed() >= 50);
    QCOMPARE(c.device.readAll(), QByteArray(24, 'a') + QByteArray(24, 'b'));
}

// Split pieces with their own delays never overtake one another, paced or not.
void TstVirtualPort::piecesKeepTheirOrder()
{
    for (bool paced : {false, true}) {
        Cable c(QStringLiteral("307200,O,8,1"));
        c.pair.setPaced(paced);
        QVERIFY(c.open());
        int n = 0;
        c.tool.setWriteHook([&n](const QByteArray& b) {
            // the first piece of every other write comes late
            const int delay = (n++ % 2) ? 0 : 15;
            const qsizetype half = b.size() / 2;
            return QList<VirtualPort::Chunk>{{delay, b.left(half)}, {0, b.mid(half)}};
        });
        QByteArray sent;
        for (int i = 0; i < 12; ++i) {
            const QByteArray w = QByteArray::number(i).repeated(i + 2);
            sent += w;
            QVERIFY(c.tool.writeBytes(w));
        }
        QCOMPARE(c.tool.written(), sent);
        QTRY_COMPARE(c.device.bytesWaiting(), int(sent.size()));
        QCOMPARE(c.device.readAll(), sent);
    }
}

void TstVirtualPort::writeHookFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("arrives");
    QTest::addColumn<int>("pieces");  // receive events on the device
    QTest::newRow("none") << "none" << QByteArray("\x01\x02\x03\x04", 4) << 1;
    QTest::newRow("drop") << "drop" << QByteArray() << 0;
    QTest::newRow("corrupt") << "corrupt" << QByteArray("\x01\x02\xFC\x04", 4) << 1;
    QTest::newRow("split") << "split" << QByteArray("\x01\x02\x03\x04", 4) << 2;
    QTest::newRow("delay") << "delay" << QByteArray("\x01\x02\x03\x04", 4) << 1;
    QTest::newRow("extra byte") << "extra" << QByteArray("\x01\x02\x03\x04\xFF", 5) << 1;
}

void TstVirtualPort::writeHookFaults()
{
    QFETCH(QString, fault);
    QFETCH(QByteArray, arrives);
    QFETCH(int, pieces);
    Cable c;
    QVERIFY(c.open());
    using Chunks = QList<VirtualPort::Chunk>;
    if (fault == QLatin1String("drop"))
        c.tool.setWriteHook([](const QByteArray&) { return Chunks{}; });
    else if (fault == QLatin1String("corrupt"))
        c.tool.setWriteHook([](const QByteArray& b) {
            QByteArray x = b;
            x[2] = static_cast<char>(~static_cast<quint8>(x[2]));
            return Chunks{{0, x}};
        });
    else if (fault == QLatin1String("split"))
        c.tool.setWriteHook([](const QByteArray& b) { return Chunks{{0, b.left(1)}, {20, b.mid(1)}}; });
    else if (fault == QLatin1String("delay"))
        c.tool.setWriteHook([](const QByteArray& b) { return Chunks{{40, b}}; });
    else if (fault == QLatin1String("extra"))
        c.tool.setWriteHook([](const QByteArray& b) { return Chunks{{0, b + QByteArray(1, '\xFF')}}; });
    QSignalSpy events(&c.device, &SerialPort::serialEvent);
    QElapsedTimer t;
    t.start();
    const QByteArray frame("\x01\x02\x03\x04", 4);
    QVERIFY(c.tool.writeBytes(frame));
    QCOMPARE(c.tool.written(), frame);  // the log shows what was written
    if (arrives.isEmpty()) {
        settle(60);
        QCOMPARE(c.device.bytesWaiting(), 0);
    } else {
        // Each piece raises its event once it is there (from the event loop).
        QTRY_COMPARE(events.count(QVariantList{int(EvReceive)}), pieces);
        QCOMPARE(c.device.bytesWaiting(), int(arrives.size()));
        if (fault == QLatin1String("delay"))
            QVERIFY(t.elapsed() >= 40);
    }
    QCOMPARE(c.device.readAll(), arrives);
    QCOMPARE(events.count(QVariantList{int(EvReceive)}), pieces);
}

void TstVirtualPort::differentSettingsGarble_data()
{
    QTest::addColumn<QString>("toolSettings");
    QTest::addColumn<QString>("deviceSettings");
    QTest::addColumn<bool>("understood");
    QTest::newRow("same") << "38400,N,8,1"
                          << "38400,n,8,1" << true;
    QTest::newRow("stop bits differ") << "38400,N,8,1"
                                      << "38400,N,8,2" << true;
    QTest::newRow("device faster") << "9600,N,8,1"
                                   << "38400,N,8,1" << false;
    QTest::newRow("device slower") << "153600,N,8,1"
                                   << "9600,N,8,1" << false;
    QTest::newRow("parity differs") << "307200,O,8,1"
                                    << "307200,E,8,1" << false;
    QTest::newRow("data bits differ") << "9600,N,8,1"
                                      << "9600,N,7,1" << false;
}

void TstVirtualPort::differentSettingsGarble()
{
    QFETCH(QString, toolSettings);
    QFETCH(QString, deviceSettings);
    QFETCH(bool, understood);
    VirtualPortPair pair;
    QVERIFY(pair.tool().setSettings(toolSettings));
    QVERIFY(pair.device().setSettings(deviceSettings));
    QCOMPARE(pair.tool().openPort(), OpenFailure::None);
    QCOMPARE(pair.device().openPort(), OpenFailure::None);
    const QByteArray frames[] = {QByteArray(1, '\0'), QByteArray("\x01\x01\x00\xFF\x03", 5),
                                 QByteArray("HELLO CONTROLLER")};
    for (const QByteArray& sent : frames) {
        QVERIFY(pair.tool().writeBytes(sent));
        QTRY_VERIFY(pair.device().bytesWaiting() > 0);
        settle(5);
        const QByteArray got = pair.device().readAll();
        if (understood)
            QCOMPARE(got, sent);
        else
            QVERIFY2(!got.contains(sent), got.toHex().constData());
    }
}

void TstVirtualPort::modemLinesCrossed()
{
    Cable c;
    // asked for before opening: comes up with the open
    c.tool.setDtr(true);
    QCOMPARE(c.device.openPort(), OpenFailure::None);
    QSignalSpy deviceEvents(&c.device, &SerialPort::serialEvent);
    QVERIFY(!c.device.getDsr());
    QCOMPARE(c.tool.openPort(), OpenFailure::None);
    QVERIFY(c.tool.dtr());
    QVERIFY(c.device.getDsr());
    QVERIFY(!c.device.getCts());
    QTRY_VERIFY(hasEvent(deviceEvents, EvDsr));
    QVERIFY(!hasEvent(deviceEvents, EvCts));

    // RTS to CTS, both ways
    deviceEvents.clear();
    QSignalSpy toolEvents(&c.tool, &SerialPort::serialEvent);
    c.tool.setRts(true);
    QVERIFY(c.device.getCts());
    QVERIFY(deviceEvents.isEmpty());  // posted, never inside the call
    QTRY_VERIFY(hasEvent(deviceEvents, EvCts));
    c.device.setRts(true);
    QVERIFY(c.tool.getCts());
    QTRY_VERIFY(hasEvent(toolEvents, EvCts));
    c.device.setDtr(true);
    QVERIFY(c.tool.getDsr());
    QTRY_VERIFY(hasEvent(toolEvents, EvDsr));

    // setting a line to what it is changes nothing
    deviceEvents.clear();
    c.tool.setRts(true);
    settle();
    QVERIFY(deviceEvents.isEmpty());

    // closing drops both lines, and the other end hears of it
    c.tool.closePort();
    QVERIFY(!c.device.getCts());
    QVERIFY(!c.device.getDsr());
    QTRY_VERIFY(hasEvent(deviceEvents, EvCts));
    QTRY_VERIFY(hasEvent(deviceEvents, EvDsr));
    QVERIFY(!c.tool.getCts());  // a closed end reads nothing
    QCOMPARE(c.tool.openPort(), OpenFailure::None);
    QVERIFY(!c.device.getCts());  // dropped lines stay down when reopened
    QVERIFY(c.tool.getCts());
}

void TstVirtualPort::endWithoutModemLines()
{
    Cable c;
    c.tool.setModemLines(false);
    QVERIFY(c.open());
    QSignalSpy deviceEvents(&c.device, &SerialPort::serialEvent);
    QVERIFY(c.tool.getCts());
    QVERIFY(!c.tool.getDsr());
    c.device.setRts(false);
    c.device.setDtr(true);
    QVERIFY(c.tool.getCts());
    QVERIFY(!c.tool.getDsr());
    c.tool.setRts(true);
    c.tool.setDtr(true);
    QVERIFY(!c.device.getCts());
    QVERIFY(!c.device.getDsr());
    settle();
    QVERIFY(deviceEvents.isEmpty());
}

void TstVirtualPort::vanishLosesBothEnds()
{
    Cable c;
    QVERIFY(c.open());
    QSignalSpy toolLost(&c.tool, &SerialPort::portLost);
    QVERIFY(c.tool.writeBytes("in flight"));
    c.device.vanish();
    QCOMPARE(toolLost.count(), 1);
    QVERIFY(!c.tool.isOpen());
    QVERIFY(!c.device.isOpen());
    QVERIFY(!c.tool.writeBytes("x"));
    QCOMPARE(c.tool.openPort(), OpenFailure::InvalidPort);
    settle();
    QCOMPARE(c.device.bytesWaiting(), 0);
    QCOMPARE(toolLost.count(), 1);

    c.device.restore();
    QVERIFY(c.open());
    QVERIFY(c.tool.writeBytes("back"));
    QTRY_COMPARE(c.device.bytesWaiting(), 4);
    QCOMPARE(c.device.readAll(), QByteArray("back"));
}

void TstVirtualPort::openFailures()
{
    VirtualPortPair pair;
    VirtualPort& port = pair.tool();
    port.setAvailablePortNumbers({3});
    QCOMPARE(port.openPort(), OpenFailure::InvalidPort);  // number 1 stands for nothing
    QVERIFY(port.setPortNumber(0));
    QCOMPARE(port.openPort(), OpenFailure::InvalidPort);
    QVERIFY(!port.setPortNumber(-1));
    QVERIFY(port.setPortNumber(3));

    port.setBusy(true);
    QCOMPARE(port.openPort(), OpenFailure::Other);
    port.setBusy(false);

    // an unreadable text is refused and fails the open until a good one comes
    QVERIFY(port.setSettings(QStringLiteral("9600,N,8,1")));
    QVERIFY(!port.setSettings(QStringLiteral("9600,N,8")));
    QCOMPARE(port.settings(), QStringLiteral("9600,N,8,1"));
    QCOMPARE(port.openPort(), OpenFailure::BadSettings);
    QVERIFY(port.setSettings(QStringLiteral("9600,n,8,1")));

    // settings the driver refuses
    port.setSettingsCheck([](const PortSettings& p) { return p.dataBits >= 5; });
    QVERIFY(port.setSettings(QStringLiteral("9600,N,4,1")));  // only the open can tell
    QCOMPARE(port.openPort(), OpenFailure::BadSettings);
    QVERIFY(port.setSettings(QStringLiteral("9600,N,8,1")));
    QCOMPARE(port.openPort(), OpenFailure::None);
    QCOMPARE(port.openPort(), OpenFailure::Other);  // already open
    QVERIFY(!port.setPortNumber(4));
    QVERIFY(!port.setSettings(QStringLiteral("9600,N,4,1")));  // refused while open
    QCOMPARE(port.settings(), QStringLiteral("9600,N,8,1"));
    QVERIFY(port.isOpen());
    QVERIFY(port.setSettings(QStringLiteral("38400,N,8,1")));  // speed change while open
    QCOMPARE(port.baudRate(), 38400);
    QVERIFY(!port.setFlowControl(4));
    QVERIFY(port.setFlowControl(3));
}

void TstVirtualPort::discardOutputDropsUnsentBytes()
{
    Cable c(QStringLiteral("110,N,8,1"));
    c.pair.setPaced(true);
    QVERIFY(c.open());
    QVERIFY(c.tool.writeBytes("slow bytes"));
    QVERIFY(c.tool.bytesToSend() > 0);
    c.tool.discardOutput();
    QCOMPARE(c.tool.bytesToSend(), 0);
    c.pair.setPaced(false);
    QVERIFY(c.tool.writeBytes("next"));
    QTRY_COMPARE(c.device.bytesWaiting(), 4);
    QCOMPARE(c.device.readAll(), QByteArray("next"));
}

// As on a driver: the bytes are with the other end when writeBytes returns;
// the event that tells of them comes from the event loop.
void TstVirtualPort::writeIsThereBeforeReturn()
{
    Cable c;
    QVERIFY(c.open());
    QSignalSpy events(&c.device, &SerialPort::serialEvent);
    QVERIFY(c.tool.writeBytes(QByteArray("\x01\x01\x00\xFF\x03", 5)));
    QCOMPARE(c.device.bytesWaiting(), 5);
    QVERIFY(!hasEvent(events, EvReceive));
    QVERIFY(c.tool.drainOutput(0));  // nothing is ever on an unpaced line
    settle();
    QCOMPARE(events.count(QVariantList{int(EvReceive)}), 1);
    QCOMPARE(c.device.readAll(), QByteArray("\x01\x01\x00\xFF\x03", 5));
}

// The baud-rate command, then the speed change. Drained first, the command
// arrives whole at the old speed; changed while the bytes are still on the
// line, they arrive as noise.
void TstVirtualPort::speedChangeAppliesToLaterBytes_data()
{
    QTest::addColumn<bool>("drain");
    QTest::newRow("drained first") << true;
    QTest::newRow("changed at once") << false;
}

void TstVirtualPort::speedChangeAppliesToLaterBytes()
{
    QFETCH(bool, drain);
    Cable c;
    c.pair.setPaced(true);
    QVERIFY(c.open());
    const QByteArray command("\x01\x02\x9A\x06\x5E\x03", 6);
    QVERIFY(c.tool.writeBytes(command));
    if (drain) {
        QVERIFY(c.tool.drainOutput(1000));
        QCOMPARE(c.tool.bytesToSend(), 0);
    }
    QVERIFY(c.tool.setSettings(QStringLiteral("38400,N,8,1")));
    QTRY_VERIFY(c.device.bytesWaiting() > 0);
    settle(20);
    const QByteArray got = c.device.readAll();
    if (drain)
        QCOMPARE(got, command);
    else
        QVERIFY(got != command);
    // What is written after the change goes at the new speed.
    c.device.setSettings(QStringLiteral("38400,N,8,1"));
    QVERIFY(c.tool.writeBytes(command));
    QTRY_COMPARE(c.device.bytesWaiting(), 6);
    QCOMPARE(c.device.readAll(), command);
}

// drainOutput sleeps until the last byte has left (a lower bound only), and
// gives up at its limit.
void TstVirtualPort::drainWaitsForTheLine()
{
    Cable c;
    c.pair.setPaced(true);
    QVERIFY(c.open());
    QVERIFY(c.tool.writeBytes(QByteArray(960, 'x')));  // 1 s at 9600 baud
    QVERIFY(!c.tool.drainOutput(5));
    QVERIFY(c.tool.bytesToSend() > 0);
    QElapsedTimer t;
    t.start();
    QVERIFY(c.tool.drainOutput(3000));
    QCOMPARE(c.tool.bytesToSend(), 0);
    QVERIFY(t.elapsed() >= 500);
    c.tool.closePort();
    QVERIFY(!c.tool.drainOutput(1000));
}

// A process that woke late: the reply has been on the line long enough to
// be there, its delivery timer has not run, and still the tool sees it.
void TstVirtualPort::arrivedBytesCountBeforeTheirEvent()
{
    Cable c;
    c.pair.setPaced(true);
    QVERIFY(c.open());
    QVERIFY(c.device.writeBytes(QByteArray("\x02\x01\x06\xF9\x03", 5)));  // 5.2 ms
    QTest::qSleep(30);                                                    // no event loop
    QCOMPARE(c.tool.bytesWaiting(), 5);
    QCOMPARE(c.tool.readAll(), QByteArray("\x02\x01\x06\xF9\x03", 5));
    settle();
    QCOMPARE(c.tool.bytesWaiting(), 0);  // delivered once only
}

QTEST_GUILESS_MAIN(TstVirtualPort)
#include "tst_virtual_port.moc"
