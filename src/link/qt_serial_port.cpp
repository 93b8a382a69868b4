#include "link/qt_serial_port.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>

namespace qz {

namespace {

constexpr int kLinePollMs = 10;

}  // namespace

QtSerialPort::QtSerialPort(const PortTable& ports, QObject* parent) : SerialPortBase(parent), ports_(ports)
{
    lineTimer_.setTimerType(Qt::PreciseTimer);
    lineTimer_.setInterval(kLinePollMs);
    sendCheck_.setSingleShot(true);
    sendCheck_.setTimerType(Qt::PreciseTimer);
    connect(&lineTimer_, &QTimer::timeout, this, &QtSerialPort::pollLines);
    connect(&sendCheck_, &QTimer::timeout, this, &QtSerialPort::checkSend);
    // readyRead is not raised again while a slot of it runs; the event comes
    // from the event loop, so that a handler that yields still sees further
    // bytes arrive.
    connect(&port_, &QSerialPort::readyRead, this, &QtSerialPort::postReceiveCheck);
    // bytesWritten comes from inside QSerialPort's write notification: only
    // schedule the check there.
    connect(&port_, &QSerialPort::bytesWritten, this, [this] {
        if (sendArmed_)
            sendCheck_.start(0);
    });
    connect(&port_, &QSerialPort::errorOccurred, this, &QtSerialPort::onError);
    wireClock_.start();
}

QtSerialPort::~QtSerialPort()
{
    lineTimer_.stop();
    sendCheck_.stop();
    disconnect(&port_, nullptr, this, nullptr);
    if (port_.isOpen())
        closeDevice();
}

void QtSerialPort::closeDevice()
{
    beforeClose();
    port_.close();
    afterClose();
}

bool QtSerialPort::applySettingsWhileOpen(const QString&, const PortSettings& p)
{
    if (applySettings(p))
        return true;
    // Put back what was in force; the reason stays the refused one's.
    const QString why = lastErrorText();
    applySettings(parsedSettings());
    applyFlowControl(flowControl());
    setLastError(why);
    return false;
}

bool QtSerialPort::applyFlowControlWhileOpen(int mode)
{
    if (!applyFlowControl(mode)) {
        applyFlowControl(flowControl());
        return false;
    }
    driveLines(mode);
    return true;
}

void QtSerialPort::sendThresholdChanged()
{
    if (sendArmed_ && port_.isOpen())
        sendCheck_.start(0);
}

OpenFailure QtSerialPort::openPort()
{
    if (port_.isOpen()) {
        setLastError(QStringLiteral("already open"));
        return OpenFailure::Other;
    }
    const QString name = ports_.systemName(portNumber());
    if (portNumber() <= 0 || name.isEmpty()) {
        setLastError(QStringLiteral("port %1 stands for no device").arg(portNumber()));
        return OpenFailure::InvalidPort;
    }
    if (namesNoDevice(name)) {
        setLastError(QStringLiteral("%1 is not a serial device").arg(name));
        return OpenFailure::InvalidPort;
    }
    if (settingsRefused())
        return OpenFailure::BadSettings;

    // Open with plain settings first, so that a failure to open and a
    // failure to apply our settings can be told apart.
    port_.setPortName(name);
    port_.setBaudRate(QSerialPort::Baud9600);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    prepareDevice(name);
    opening_ = true;
    const bool opened = port_.open(QIODevice::ReadWrite);
    if (!opened) {
        opening_ = false;
        const QSerialPort::SerialPortError e = port_.error();
        setLastError(QStringLiteral("%1: %2").arg(name, port_.errorString()));
        port_.clearError();
        switch (e) {
        case QSerialPort::DeviceNotFoundError:        // no such device
        case QSerialPort::UnsupportedOperationError:  // not a serial device
        case QSerialPort::ResourceError:              // device there but not working (no UART behind it)
            return OpenFailure::InvalidPort;
        default:  // in use, access refused, ...
            return OpenFailure::Other;
        }
    }
    if (!applySettings(parsedSettings()) || !applyFlowControl(flowControl())) {
        closeDevice();
        port_.clearError();
        opening_ = false;
        return OpenFailure::BadSettings;
    }
    port_.clear(QSerialPort::AllDirections);
    afterOpen();

    port_.clearError();
    bool cts = false, dsr = false;
    const LineQuery first = queryLines(cts, dsr);
    port_.clearError();
    if (first == LineQuery::DeviceGone) {
        setLastError(QStringLiteral("%1: device not responding").arg(name));
        closeDevice();
        port_.clearError();
        opening_ = false;
        return OpenFailure::Other;
    }
    const ModemLines lines = modemLinesAfterOpen(kHostSystem, first, cts, dsr);
    modemLines_ = lines.present;
    cts_ = lines.cts;
    dsr_ = lines.dsr;
    // RTS and DTR asked for while closed come up now.
    driveLines(flowControl());
    fineTimer_.emplace();

    sendArmed_ = false;
    lostPosted_ = false;
    lossSeen_ = false;
    lastOpened_ = name;
    ++session_;
    if (!openedNames_.contains(name))
        openedNames_.append(name);
    opening_ = false;
    setLastError(QString());
    lineTimer_.start();
    return OpenFailure::None;
}

void QtSerialPort::closePort()
{
    if (!port_.isOpen())
        return;
    shutDown();
}

void QtSerialPort::shutDown()
{
    lostPosted_ = false;
    lineTimer_.stop();
    sendCheck_.stop();
    closeDevice();
    port_.clearError();
    fineTimer_.reset();
    dropWantedLines();
    cts_ = false;
    dsr_ = false;
    sendArmed_ = false;
}

bool QtSerialPort::isOpen() const
{
    return port_.isOpen();
}

bool QtSerialPort::applySettings(const PortSettings& p)
{
    QSerialPort::DataBits data = QSerialPort::Data8;
    switch (p.dataBits) {
    case 5: data = QSerialPort::Data5; break;
    case 6: data = QSerialPort::Data6; break;
    case 7: data = QSerialPort::Data7; break;
    case 8: data = QSerialPort::Data8; break;
    default: setLastError(QStringLiteral("%1 data bits are not supported").arg(p.dataBits)); return false;
    }
    QSerialPort::Parity parity = QSerialPort::NoParity;
    switch (p.parity) {
    case 'E': parity = QSerialPort::EvenParity; break;
    case 'O': parity = QSerialPort::OddParity; break;
    case 'S': parity = QSerialPort::SpaceParity; break;
    case 'M': parity = QSerialPort::MarkParity; break;
    default: parity = QSerialPort::NoParity; break;
    }
    QSerialPort::StopBits stop = QSerialPort::OneStop;
    if (p.stopBitsTimesTen == 20)
        stop = QSerialPort::TwoStop;
    else if (p.stopBitsTimesTen == 15 && !oneAndHalfStopBits(p, stop))
        return false;
    // A pseudo-terminal carries bytes without any framing and keeps neither
    // parity nor data bits; it refuses some of them, which means nothing.
    const bool framed = !isPseudoTerminal();
    auto refused = [this](bool ok, bool matters) {
        if (ok || (!matters && port_.error() == QSerialPort::UnsupportedOperationError)) {
            port_.clearError();
            return false;
        }
        setLastError(port_.errorString());
        port_.clearError();
        return true;
    };
    port_.clearError();
    if (refused(port_.setDataBits(data), framed) || refused(port_.setParity(parity), framed) ||
        refused(port_.setStopBits(stop), true) || refused(port_.setBaudRate(p.baudRate), true))
        return false;
    return checkAppliedSpeed(p.baudRate);
}

bool QtSerialPort::applyFlowControl(int mode)
{
    const QSerialPort::FlowControl f = mode == 0   ? QSerialPort::NoFlowControl
                                       : mode == 1 ? QSerialPort::SoftwareControl
                                                   : QSerialPort::HardwareControl;
    port_.clearError();
    if (!port_.setFlowControl(f)) {
        setLastError(port_.errorString());
        port_.clearError();
        return false;
    }
    // Both: XON/XOFF on top of RTS/CTS, which QSerialPort has no name for.
    return mode != 3 || addSoftwareFlowControl();
}

void QtSerialPort::wantedLinesChanged(bool, bool)
{
    driveLines(flowControl());
}

void QtSerialPort::driveLines(int flow)
{
    if (!port_.isOpen() || !modemLines_)
        return;
    port_.setDataTerminalReady(dtrWanted());
    if (flow < 2)  // under RTS/CTS flow control the driver drives RTS
        port_.setRequestToSend(rtsWanted());
    if (port_.error() != QSerialPort::ResourceError)
        port_.clearError();
}

bool QtSerialPort::writeBytes(const QByteArray& bytes)
{
    if (!port_.isOpen())
        return false;
    if (bytes.isEmpty())
        return true;
    if (!submitWrite(bytes))
        return false;
    sendArmed_ = true;
    sendCheck_.start(0);
    return true;
}

bool QtSerialPort::writeThroughQt(const QByteArray& bytes)
{
    if (port_.write(bytes) != bytes.size()) {
        setLastError(port_.errorString());
        return false;
    }
    // QSerialPort keeps what is written in a buffer of its own until the
    // event loop runs; a fixed wait after this call would then pass before
    // the bytes leave. Hand them to the driver now.
    return handToDriver();
}

bool QtSerialPort::handToDriver()
{
    startWaitingWrites();
    // Each flush passes one piece of QSerialPort's buffer on. Only while the
    // driver has room: a write into a full driver buffer would count as a
    // write error, and the event loop passes the rest on once there is room.
    for (int piece = 0; piece < 64 && port_.bytesToWrite() > 0; ++piece) {
        if (!driverHasRoom())
            break;
        const qint64 before = port_.bytesToWrite();
        if (!port_.flush()) {
            setLastError(port_.errorString());
            if (port_.error() != QSerialPort::ResourceError)
                port_.clearError();
            return false;
        }
        if (port_.bytesToWrite() >= before)
            break;
    }
    return true;
}

bool QtSerialPort::drainOutput(int timeoutMs)
{
    if (!port_.isOpen())
        return false;
    QElapsedTimer clock;
    clock.start();
    const auto left = [&] { return std::max<qint64>(0, timeoutMs - clock.elapsed()); };
    // Our own buffer into the driver's.
    while (port_.bytesToWrite() > 0) {
        handToDriver();
        if (port_.bytesToWrite() == 0)
            break;
        if (left() == 0 || !port_.waitForBytesWritten(static_cast<int>(left()))) {
            port_.clearError();
            if (port_.bytesToWrite() > 0) {
                setLastError(QStringLiteral("output did not leave within %1 ms").arg(timeoutMs));
                return false;
            }
        }
    }
    // Then the driver's own buffers.
    return drainDriver(clock, timeoutMs);
}

QByteArray QtSerialPort::readAll()
{
    if (!port_.isOpen())
        return QByteArray();
    takeFromDriver(false);
    if (!port_.isOpen())
        return QByteArray();
    return port_.readAll();
}

int QtSerialPort::bytesWaiting() const
{
    if (!port_.isOpen())
        return 0;
    takeFromDriver(true);
    return port_.isOpen() ? static_cast<int>(port_.bytesAvailable()) : 0;
}

int QtSerialPort::bytesReceived() const
{
    return static_cast<int>(port_.bytesAvailable());
}

void QtSerialPort::discardInput()
{
    if (port_.isOpen())
        dropInput();
}

void QtSerialPort::discardOutput()
{
    if (port_.isOpen())
        dropOutput();
    sendArmed_ = false;
}

bool QtSerialPort::getCts() const
{
    if (!port_.isOpen())
        return false;
    if (!modemLines_)
        return true;
    bool cts = cts_, dsr = dsr_;
    queryLines(cts, dsr);
    return cts;
}

bool QtSerialPort::getDsr() const
{
    if (!port_.isOpen() || !modemLines_)
        return false;
    bool cts = cts_, dsr = dsr_;
    queryLines(cts, dsr);
    return dsr;
}

bool QtSerialPort::deviceLost() const
{
    // A write into a device that has just gone fails before the line poll
    // finds it missing; its node is gone already.
    return lossSeen_ || (!lastOpened_.isEmpty() && deviceNodeGone(lastOpened_));
}

int QtSerialPort::outputWaiting() const
{
    const qint64 waiting = port_.bytesToWrite() + driverOutputQueued();
    return static_cast<int>(std::min<qint64>(waiting, 1 << 30));
}

void QtSerialPort::checkSend()
{
    if (!port_.isOpen() || !sendArmed_)
        return;
    if (sendThreshold() <= 0) {
        sendArmed_ = false;
        return;
    }
    if (outputWaiting() < sendThreshold()) {
        sendArmed_ = false;
        emit serialEvent(EvSend);
    }
    // Otherwise the next write notification or line poll looks again.
}

void QtSerialPort::onError(QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::ResourceError || opening_ || !port_.isOpen() || lostPosted_)
        return;
    if (!resourceErrorIsLoss()) {
        port_.clearError();
        return;
    }
    // Never close the port from inside one of its own notifications; and
    // never close a later opening of it for this loss. Whoever asks knows
    // of it at once.
    lostPosted_ = true;
    lossSeen_ = true;
    const quint64 session = session_;
    QMetaObject::invokeMethod(
        this,
        [this, session] {
            if (session == session_)
                handleLost();
        },
        Qt::QueuedConnection);
}

void QtSerialPort::pollLines()
{
    if (!port_.isOpen())
        return;
    // The query also tells a device that is gone, even on a device without
    // modem lines.
    bool cts = cts_, dsr = dsr_;
    const LineQuery q = queryLines(cts, dsr);
    if (q == LineQuery::DeviceGone) {
        lostPosted_ = false;
        handleLost();
        return;
    }
    QPointer<QtSerialPort> self(this);
    if (modemLines_ && q == LineQuery::Read) {
        if (cts != cts_) {
            cts_ = cts;
            emit serialEvent(EvCts);
            if (!self || !port_.isOpen())
                return;
        }
        if (dsr != dsr_) {
            dsr_ = dsr;
            emit serialEvent(EvDsr);
            if (!self || !port_.isOpen())
                return;
        }
    }
    checkSend();
}

void QtSerialPort::handleLost()
{
    lostPosted_ = false;
    if (!port_.isOpen())
        return;
    setLastError(QStringLiteral("%1: device lost").arg(port_.portName()));
    lossSeen_ = true;
    shutDown();
    emit portLost();
}

}  // namespace qz
