// The contract of serial_port.h, one table run against every port the tool
// talks through: the real port on a pseudo-terminal (the test holds the
// master side), the virtual cable's tool end, and the routed port in front of
// each of them. Each row plays the other side of the line its own way (a
// Line); the checks are the same for all.

#include "common/port_events.h"
#include "link/qt_serial_port.h"
#include "link/routed_port.h"
#include "link/virtual_port.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#ifdef Q_OS_LINUX
#include "common/pty_master.h"
#endif

using namespace qz;

namespace {

void settle(int ms = 50)
{
    qz::test::settleFor(ms);
}

using qz::test::hasEvent;

// The port under test and the other side of its line.
class Line {
public:
    virtual ~Line() = default;
    virtual bool ready() const = 0;
    virtual SerialPort& port() = 0;
    // What the other side has received by now, taken without running the
    // event loop. Where the bytes travel through a kernel worker (a
    // pseudo-terminal) it waits up to a second for `expected` of them.
    virtual QByteArray take(qsizetype expected) = 0;
    // The other side sends.
    virtual bool send(const QByteArray& bytes) = 0;
    // The speed the line runs at, as the driver holds it.
    virtual qint64 speed() const = 0;
    // Whether bytes sent at another speed than the other side's arrive
    // garbled (a pseudo-terminal has no line speed).
    virtual bool hasLineSpeed() const = 0;
    // The other side changes to these settings.
    virtual void follow(const QString& settings) = 0;
    // Empty when the other side can read RTS and DTR; else why it cannot.
    virtual QString noModemLines() const = 0;
    virtual bool seesRts() const = 0;
    virtual bool seesDtr() const = 0;
    // The device goes away while the port is open (cable pulled).
    virtual void loseDevice() = 0;
};

// The virtual cable: the test holds the device end.
class VirtualLine : public Line {
public:
    explicit VirtualLine(bool routed)
    {
        VirtualPort& dev = pair_.device();
        dev.openPort();
        if (routed) {
            // The demo's arrangement: port 1 is the virtual cable, every other
            // number the system's ports.
            routed_ = std::make_unique<RoutedPort>(others_.tool());
            routed_->setBackend(1, &pair_.tool());
        }
    }
    bool ready() const override { return pair_.device().isOpen(); }
    SerialPort& port() override { return routed_ ? static_cast<SerialPort&>(*routed_) : pair_.tool(); }
    QByteArray take(qsizetype) override { return pair_.device().readAll(); }
    bool send(const QByteArray& bytes) override { return pair_.device().writeBytes(bytes); }
    qint64 speed() const override { return pair_.tool().baudRate(); }
    bool hasLineSpeed() const override { return true; }
    void follow(const QString& settings) override { pair_.device().setSettings(settings); }
    QString noModemLines() const override { return QString(); }
    bool seesRts() const override { return pair_.device().getCts(); }
    bool seesDtr() const override { return pair_.device().getDsr(); }
    void loseDevice() override { pair_.device().vanish(); }

private:
    mutable VirtualPortPair pair_;  // its ends are reached through non-const calls
    VirtualPortPair others_;
    std::unique_ptr<RoutedPort> routed_;
};

#ifdef Q_OS_LINUX
// The real port on the slave of a pseudo-terminal: the test holds the master.
// The port opens it through a link of its own, as a USB adapter's device
// node: losing the device removes the link, so a new pseudo-terminal that
// takes the same number (another test's) is not the device come back.
class PtyLine : public Line {
public:
    explicit PtyLine(bool routed)
        : device_(linkTo(dir_, pty_.slavePath())),
          table_(PortTable::fromEntries({PortEntry{1, device_, device_}})),
          real_(table_)
    {
        if (routed)
            routed_ = std::make_unique<RoutedPort>(real_);
    }
    bool ready() const override { return pty_.ok(); }
    SerialPort& port() override { return routed_ ? static_cast<SerialPort&>(*routed_) : real_; }
    QByteArray take(qsizetype expected) override { return pty_.readWithoutEvents(expected); }
    bool send(const QByteArray& bytes) override { return pty_.write(bytes); }
    qint64 speed() const override
    {
        struct termios2 t {};
        return pty_.termios(t) ? qint64(t.c_ospeed) : -1;
    }
    bool hasLineSpeed() const override { return false; }
    void follow(const QString&) override {}
    QString noModemLines() const override
    {
        return QStringLiteral("a pseudo-terminal has no modem lines: RTS and DTR reach nothing the other "
                              "side could read");
    }
    bool seesRts() const override { return false; }
    bool seesDtr() const override { return false; }
    void loseDevice() override
    {
        pty_.closeMaster();
        QFile::remove(device_);
        // Another pseudo-terminal takes the number that was freed, as
        // another test's may at any moment.
        reuse_ = std::make_unique<test::PtyMaster>();
    }

private:
    static QString linkTo(const QTemporaryDir& dir, const QString& target)
    {
        const QString path = dir.filePath(QStringLiteral("ttyQZ0"));
        return dir.isValid() && QFile::link(target, path) ? path : target;
    }

    test::PtyMaster pty_;
    QTemporaryDir dir_;
    QString device_;
    std::unique_ptr<test::PtyMaster> reuse_;
    PortTable table_;
    QtSerialPort real_;
    std::unique_ptr<RoutedPort> routed_;
};
#endif

enum class Kind { RealPty, Virtual, RoutedVirtual, RoutedRealPty };

std::unique_ptr<Line> makeLine(Kind kind)
{
    switch (kind) {
    case Kind::Virtual: return std::make_unique<VirtualLine>(false);
    case Kind::RoutedVirtual: return std::make_unique<VirtualLine>(true);
#ifdef Q_OS_LINUX
    case Kind::RealPty: return std::make_unique<PtyLine>(false);
    case Kind::RoutedRealPty: return std::make_unique<PtyLine>(true);
#else
    default: break;
#endif
    }
    return nullptr;
}

}  // namespace

Q_DECLARE_METATYPE(Kind)

class TstPortContract : public QObject {
    Q_OBJECT
private slots:
    void valuesRefusedLeaveState_data() { addLines(); }
    void valuesRefusedLeaveState();
    void writeLeavesAtOnce_data() { addLines(); }
    void writeLeavesAtOnce();
    void drainOutput_data() { addLines(); }
    void drainOutput();
    void speedChangeWhileOpen_data() { addLines(); }
    void speedChangeWhileOpen();
    void receiveThreshold_data() { addLines(); }
    void receiveThreshold();
    void receiveWhileHandlerYields_data() { addLines(); }
    void receiveWhileHandlerYields();
    void driverBytesCountWithoutEvent_data() { addLines(); }
    void driverBytesCountWithoutEvent();
    void sendThreshold_data() { addLines(); }
    void sendThreshold();
    void linesSetWhileClosed_data();
    void linesSetWhileClosed();
    void deviceLost_data() { addLines(); }
    void deviceLost();

private:
    static void addLines()
    {
        QTest::addColumn<Kind>("kind");
        QTest::newRow("real port, pty") << Kind::RealPty;
        QTest::newRow("virtual port") << Kind::Virtual;
        QTest::newRow("routed, virtual") << Kind::RoutedVirtual;
        QTest::newRow("routed, real port, pty") << Kind::RoutedRealPty;
    }
};

// Sets up the row's line, or skips where the system has no pseudo-terminal.
#define QZ_LINE(line)                                                                                                  \
    QFETCH(Kind, kind);                                                                                                \
    const std::unique_ptr<Line> line = makeLine(kind);                                                                 \
    if (!line)                                                                                                         \
        QSKIP("needs a Linux pseudo-terminal");                                                                        \
    QVERIFY(line->ready());                                                                                            \
    SerialPort& port = line->port()

// A value out of range is refused and changes nothing; the number cannot
// change while open, flow control can.
void TstPortContract::valuesRefusedLeaveState()
{
    QZ_LINE(line);
    QVERIFY(port.setFlowControl(1));
    for (int mode : {-1, 4})
        QVERIFY(!port.setFlowControl(mode));
    QCOMPARE(port.flowControl(), 1);
    for (int number : {-1, 256})
        QVERIFY(!port.setPortNumber(number));
    QCOMPARE(port.portNumber(), 1);
    port.setReceiveThreshold(-3);
    QCOMPARE(port.receiveThreshold(), 0);
    port.setSendThreshold(-3);
    QCOMPARE(port.sendThreshold(), 0);

    QCOMPARE(port.openPort(), OpenFailure::None);
    QCOMPARE(port.openPort(), OpenFailure::Other);  // already open
    QVERIFY(port.isOpen());
    QVERIFY(!port.setPortNumber(2));
    QCOMPARE(port.portNumber(), 1);
    QVERIFY(port.setFlowControl(0));
    QCOMPARE(port.flowControl(), 0);
    QVERIFY(!port.setFlowControl(4));
    QCOMPARE(port.flowControl(), 0);
    port.closePort();
    QVERIFY(!port.isOpen());
    QVERIFY(port.setPortNumber(2));
    QCOMPARE(port.portNumber(), 2);
}

// The boot connection's bytes, written one after the other with fixed waits
// between them: each is with the other side when writeBytes returns, though
// the event loop never ran.
void TstPortContract::writeLeavesAtOnce()
{
    QZ_LINE(line);
    QCOMPARE(port.openPort(), OpenFailure::None);
    QSignalSpy events(&port, &SerialPort::serialEvent);
    const QByteArray zero(1, '\0');
    const QByteArray reset("\x01\x01\x00\xFF\x03", 5);
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));  // NUL, XON, XOFF, CR, LF, 0xFF: unchanged
    for (const QByteArray& bytes : {zero, zero, reset, QByteArray(260, '\x5A'), all}) {
        QVERIFY(port.writeBytes(bytes));
        QCOMPARE(line->take(bytes.size()), bytes);
    }
    QVERIFY(events.isEmpty());  // nothing is raised inside a write
    port.closePort();
    QVERIFY(!port.writeBytes(zero));
    QVERIFY(line->take(0).isEmpty());
}

void TstPortContract::drainOutput()
{
    QZ_LINE(line);
    QVERIFY(!port.drainOutput(100));  // closed
    QCOMPARE(port.openPort(), OpenFailure::None);
    QVERIFY(port.drainOutput(100));  // nothing to send
    QByteArray block;
    for (int i = 0; i < 2048; ++i)
        block.append(char((i * 7) & 0xFF));
    QVERIFY(port.writeBytes(block));
    QVERIFY(port.drainOutput(5000));
    QCOMPARE(line->take(block.size()), block);
    port.closePort();
    QVERIFY(!port.drainOutput(100));
}

// The flash's baud-rate change: the command drained at the old speed, the
// settings changed while open, the next bytes at the new speed. A text the
// driver cannot take leaves the port as it was, open, and fails the next
// open until a good text is given.
void TstPortContract::speedChangeWhileOpen()
{
    QZ_LINE(line);
    const QString slow = QStringLiteral("19200,N,8,1");  // not the default: set while closed, in force on open
    const QString fast = QStringLiteral("38400,n,8,1");
    QVERIFY(port.setSettings(slow));
    line->follow(slow);
    QCOMPARE(port.openPort(), OpenFailure::None);
    QCOMPARE(line->speed(), qint64(19200));

    const QByteArray command("\x01\x02\x9A\x06\x5E\x03", 6);
    QVERIFY(port.writeBytes(command));
    QVERIFY(port.drainOutput(1000));
    QVERIFY(port.setSettings(fast));
    QCOMPARE(port.settings(), fast);
    QCOMPARE(line->speed(), qint64(38400));
    QVERIFY(port.isOpen());
    QCOMPARE(line->take(command.size()), command);  // whole, at the old speed

    const QByteArray after("after the change");
    if (line->hasLineSpeed()) {
        // The other side still at the old speed reads noise.
        QVERIFY(port.writeBytes(after));
        const QByteArray got = line->take(1);
        QVERIFY(!got.isEmpty());
        QVERIFY2(!got.contains(after), got.toHex().constData());
    }
    line->follow(fast);
    QVERIFY(port.writeBytes(after));
    QCOMPARE(line->take(after.size()), after);

    // Refused while open: nothing changes.
    QVERIFY(!port.setSettings(QStringLiteral("38400;N;8;1")));
    QCOMPARE(port.settings(), fast);
    QCOMPARE(line->speed(), qint64(38400));
    QVERIFY(port.isOpen());
    QVERIFY(port.writeBytes(command));
    QCOMPARE(line->take(command.size()), command);
    // ... and the next open says so, until a text is taken.
    port.closePort();
    QCOMPARE(port.openPort(), OpenFailure::BadSettings);
    QVERIFY(!port.isOpen());
    QVERIFY(port.setSettings(slow));
    QCOMPARE(port.openPort(), OpenFailure::None);
    QCOMPARE(line->speed(), qint64(19200));
}

void TstPortContract::receiveThreshold()
{
    QZ_LINE(line);
    const QString startUp = QStringLiteral("307200,o,8,1");
    QVERIFY(port.setSettings(startUp));
    line->follow(startUp);
    port.setReceiveThreshold(3);
    QCOMPARE(port.openPort(), OpenFailure::None);
    QSignalSpy events(&port, &SerialPort::serialEvent);

    QVERIFY(line->send(QByteArray("\x01\x02", 2)));
    QVERIFY(events.isEmpty());  // never inside the other side's write
    QTRY_COMPARE(port.bytesWaiting(), 2);
    settle();
    QVERIFY(!hasEvent(events, EvReceive));  // below the threshold
    QVERIFY(line->send(QByteArray(1, '\0')));
    QTRY_VERIFY(hasEvent(events, EvReceive));
    QCOMPARE(port.readAll(), QByteArray("\x01\x02\x00", 3));
    QCOMPARE(port.bytesWaiting(), 0);

    // Changed while open, it counts from then on; every further arrival
    // raises it again.
    events.clear();
    port.setReceiveThreshold(1);
    QCOMPARE(port.receiveThreshold(), 1);
    QVERIFY(line->send("A"));
    QTRY_COMPARE(events.count(QVariantList{int(EvReceive)}), 1);
    QVERIFY(line->send("B"));
    QTRY_COMPARE(events.count(QVariantList{int(EvReceive)}), 2);
    QCOMPARE(port.readAll(), QByteArray("AB"));

    // 0 = never
    events.clear();
    port.setReceiveThreshold(0);
    QVERIFY(line->send("CDEF"));
    QTRY_COMPARE(port.bytesWaiting(), 4);
    settle();
    QVERIFY(!hasEvent(events, EvReceive));

    // Discarded input is gone.
    port.discardInput();
    QCOMPARE(port.bytesWaiting(), 0);
    QVERIFY(port.readAll().isEmpty());
}

// A handler that yields to the event loop (as the wait loops do) still gets
// the event for bytes that arrive meanwhile.
void TstPortContract::receiveWhileHandlerYields()
{
    QZ_LINE(line);
    port.setReceiveThreshold(1);
    QCOMPARE(port.openPort(), OpenFailure::None);
    int depth = 0;
    bool nested = false;
    QByteArray got;
    connect(&port, &SerialPort::serialEvent, this, [&](int kind) {
        if (kind != EvReceive)
            return;
        got += port.readAll();
        if (++depth == 1) {
            line->send("second");
            QElapsedTimer t;
            t.start();
            while (!nested && t.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        } else {
            nested = true;
        }
        --depth;
    });
    QVERIFY(line->send("first"));
    QTRY_VERIFY(nested);
    QCOMPARE(got, QByteArray("firstsecond"));
}

// A process that woke late: the reply is there before the event loop has
// run, and taking it raises nothing inside the call. Its event, once the
// loop runs, tells of what is still waiting.
void TstPortContract::driverBytesCountWithoutEvent()
{
    QZ_LINE(line);
    port.setReceiveThreshold(5);
    QCOMPARE(port.openPort(), OpenFailure::None);
    QSignalSpy events(&port, &SerialPort::serialEvent);
    const QByteArray reply("\x02\x01\x06\xF9\x03", 5);
    QVERIFY(line->send(reply));
    // No event loop; a pseudo-terminal's worker passes the bytes on meanwhile.
    QElapsedTimer t;
    t.start();
    while (port.bytesWaiting() < reply.size() && t.elapsed() < 1000)
        QTest::qSleep(2);
    QCOMPARE(port.bytesWaiting(), int(reply.size()));
    QVERIFY(events.isEmpty());
    QTRY_VERIFY(hasEvent(events, EvReceive));
    QCOMPARE(port.readAll(), reply);

    // Taken before the loop ran, the bytes raise no event afterwards.
    events.clear();
    QVERIFY(line->send(reply));
    t.restart();
    while (port.bytesWaiting() < reply.size() && t.elapsed() < 1000)
        QTest::qSleep(2);
    QCOMPARE(port.readAll(), reply);
    settle();
    QVERIFY(!hasEvent(events, EvReceive));
}

void TstPortContract::sendThreshold()
{
    QZ_LINE(line);
    QCOMPARE(port.openPort(), OpenFailure::None);
    QSignalSpy events(&port, &SerialPort::serialEvent);
    const QByteArray frame("\x01\x01\x00\xFF\x03", 5);

    // threshold = frame length: once the frame is going out
    port.setSendThreshold(int(frame.size()));
    QCOMPARE(port.sendThreshold(), int(frame.size()));
    QVERIFY(port.writeBytes(frame));
    QVERIFY(events.isEmpty());  // never inside the write
    QTRY_VERIFY(hasEvent(events, EvSend));
    QCOMPARE(line->take(frame.size()), frame);
    settle();
    QCOMPARE(events.count(QVariantList{int(EvSend)}), 1);  // once per write

    // 0 = never
    events.clear();
    port.setSendThreshold(0);
    QVERIFY(port.writeBytes(frame));
    QCOMPARE(line->take(frame.size()), frame);
    settle();
    QVERIFY(!hasEvent(events, EvSend));
}

void TstPortContract::linesSetWhileClosed_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("rts");
    QTest::addColumn<bool>("dtr");
    const struct {
        const char* name;
        Kind kind;
    } lines[] = {{"real port, pty", Kind::RealPty},
                 {"virtual port", Kind::Virtual},
                 {"routed, virtual", Kind::RoutedVirtual},
                 {"routed, real port, pty", Kind::RoutedRealPty}};
    for (const auto& l : lines) {
        QTest::addRow("%s, RTS", l.name) << l.kind << true << false;
        QTest::addRow("%s, DTR", l.name) << l.kind << false << true;
        QTest::addRow("%s, both", l.name) << l.kind << true << true;
    }
}

// RTS and DTR asked for while closed come up with the open (the other side
// hears of them from the event loop); closing drops both, and they stay
// down when the port opens again.
void TstPortContract::linesSetWhileClosed()
{
    QZ_LINE(line);
    QFETCH(bool, rts);
    QFETCH(bool, dtr);
    if (!line->noModemLines().isEmpty())
        QSKIP(qPrintable(line->noModemLines()));
    port.setRts(rts);
    port.setDtr(dtr);
    QVERIFY(!line->seesRts());
    QVERIFY(!line->seesDtr());
    QCOMPARE(port.openPort(), OpenFailure::None);
    QCOMPARE(line->seesRts(), rts);
    QCOMPARE(line->seesDtr(), dtr);

    port.closePort();
    QVERIFY(!line->seesRts());
    QVERIFY(!line->seesDtr());
    QVERIFY(!port.getCts());  // a closed port reads both as inactive
    QVERIFY(!port.getDsr());
    QCOMPARE(port.openPort(), OpenFailure::None);
    QVERIFY(!line->seesRts());
    QVERIFY(!line->seesDtr());
    // Set while open, at once.
    port.setRts(rts);
    port.setDtr(dtr);
    QCOMPARE(line->seesRts(), rts);
    QCOMPARE(line->seesDtr(), dtr);
}

void TstPortContract::deviceLost()
{
    QZ_LINE(line);
    port.setReceiveThreshold(1);
    port.setRts(true);
    QCOMPARE(port.openPort(), OpenFailure::None);
    QSignalSpy lost(&port, &SerialPort::portLost);
    bool openAtSignal = true;
    connect(&port, &SerialPort::portLost, this, [&] { openAtSignal = port.isOpen(); });
    QVERIFY(!port.deviceLost());
    line->loseDevice();
    // Known at once, before the loss is delivered: a write failing now is
    // told as the lost device it is.
    QVERIFY(port.deviceLost());
    QTRY_COMPARE(lost.count(), 1);
    QVERIFY(!openAtSignal);  // already closed when told
    QVERIFY(!port.isOpen());
    QVERIFY(!port.writeBytes("x"));
    QVERIFY(!port.drainOutput(100));
    QVERIFY(port.readAll().isEmpty());
    QCOMPARE(port.bytesWaiting(), 0);
    QVERIFY(!port.getCts());
    QVERIFY(!port.getDsr());
    // The device is gone: the port does not open again, and stays lost.
    QCOMPARE(port.openPort(), OpenFailure::InvalidPort);
    settle();
    QCOMPARE(lost.count(), 1);
    QVERIFY(port.deviceLost());
}

QTEST_GUILESS_MAIN(TstPortContract)
#include "tst_port_contract.moc"
