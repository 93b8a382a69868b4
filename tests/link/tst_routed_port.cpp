/*
 * Tests for RoutedPort, which is built on one VirtualPortPair's tool end and given another pair's
 * tool end as the backend for a port number. Each test drives only the router, then checks the
 * backend or its far device end to see which one received the open, the bytes, the settings and
 * the events, and that refused values change nothing.
 */
#include "link/routed_port.h"
#include "link/virtual_port.h"

#include <QSignalSpy>
#include <QTest>

using namespace qz;

class TstRoutedPort : public QObject {
    Q_OBJECT
private slots:
    void numberChoosesBackend();
    void settingsAndThresholdsReachBackend();
    void eventsAndLossComeFromActiveBackendOnly();
    void refusedValuesLeaveState();
};

// Number 7 was given its own backend, so writes land on demo's device. Number 2 has no backend of
// its own and falls to real, which takes it as its own number. Number 3 is not in real's list {1,
// 2}, so the open is refused.
void TstRoutedPort::numberChoosesBackend()
{
    VirtualPortPair real, demo;
    real.tool().setAvailablePortNumbers({1, 2});
    RoutedPort port(real.tool());
    port.setBackend(7, &demo.tool());
    QVERIFY(demo.device().openPort() == OpenFailure::None);
    QVERIFY(real.device().openPort() == OpenFailure::None);

    QVERIFY(port.setPortNumber(7));
    QCOMPARE(port.openPort(), OpenFailure::None);
    QVERIFY(port.writeBytes("\x01\x02"));
    QTRY_COMPARE(demo.device().bytesWaiting(), 2);
    QCOMPARE(real.device().bytesWaiting(), 0);
    QVERIFY(!port.setPortNumber(2));  // not while open
    port.closePort();
    // Closing the router also closes the backend it opened.
    QVERIFY(!demo.tool().isOpen());

    QVERIFY(port.setPortNumber(2));
    QCOMPARE(port.openPort(), OpenFailure::None);
    QCOMPARE(real.tool().portNumber(), 2);
    port.closePort();
    QVERIFY(port.setPortNumber(3));
    QCOMPARE(port.openPort(), OpenFailure::InvalidPort);
    QVERIFY(!port.isOpen());
}

void TstRoutedPort::settingsAndThresholdsReachBackend()
{
    VirtualPortPair real, demo;
    RoutedPort port(real.tool());
    port.setBackend(1, &demo.tool());
    QVERIFY(port.setSettings(QStringLiteral("307200,o,8,1")));
    port.setReceiveThreshold(5);
    port.setSendThreshold(6);
    QVERIFY(port.setFlowControl(2));
    // Values set before this open are handed to the backend here, and the text keeps its
    // lower-case o as written.
    QCOMPARE(port.openPort(), OpenFailure::None);
    QCOMPARE(demo.tool().settings(), QStringLiteral("307200,o,8,1"));
    QCOMPARE(demo.tool().receiveThreshold(), 5);
    QCOMPARE(demo.tool().sendThreshold(), 6);
    QCOMPARE(demo.tool().flowControl(), 2);
    // speed change while open goes to the backend at once
    QVERIFY(port.setSettings(QStringLiteral("38400,N,8,1")));
    QCOMPARE(demo.tool().baudRate(), 38400);
}

void TstRoutedPort::eventsAndLossComeFromActiveBackendOnly()
{
    VirtualPortPair real, demo;
    RoutedPort port(real.tool());
    port.setBackend(1, &demo.tool());
    port.setReceiveThreshold(1);
    QSignalSpy events(&port, &SerialPort::serialEvent);
    QSignalSpy lost(&port, &SerialPort::portLost);
    QVERIFY(demo.device().openPort() == OpenFailure::None);
    QCOMPARE(port.openPort(), OpenFailure::None);
    demo.device().writeBytes("x");
    QTRY_VERIFY(events.contains(QVariantList{int(EvReceive)}));
    QCOMPARE(port.readAll(), QByteArray("x"));

    // Losing the demo device reaches the router as exactly one portLost and leaves it closed.
    demo.device().vanish();
    QCOMPARE(lost.count(), 1);
    QVERIFY(!port.isOpen());
    // a later open of the same number is refused while the device is gone
    QCOMPARE(port.openPort(), OpenFailure::InvalidPort);
}

void TstRoutedPort::refusedValuesLeaveState()
{
    VirtualPortPair real;
    RoutedPort port(real.tool());
    QVERIFY(port.setSettings(QStringLiteral("9600,N,8,1")));
    QVERIFY(!port.setSettings(QStringLiteral("fast,Q,9,3")));
    QCOMPARE(port.settings(), QStringLiteral("9600,N,8,1"));
    QVERIFY(!port.setFlowControl(4));
    QCOMPARE(port.flowControl(), 0);
    QVERIFY(!port.setPortNumber(-1));
}

QTEST_GUILESS_MAIN(TstRoutedPort)
#include "tst_routed_port.moc"
