#include "link/serial_port_base.h"

#include <QMetaObject>

namespace qz {

SerialPortBase::SerialPortBase(QObject* parent) : SerialPort(parent)
{
    receiveCheck_.setSingleShot(true);
    connect(&receiveCheck_, &QTimer::timeout, this, [this] {
        if (isOpen() && rThreshold_ > 0 && bytesReceived() >= rThreshold_)
            emit serialEvent(EvReceive);
    });
}

bool SerialPortBase::setPortNumber(int number)
{
    if (isOpen() || number < 0 || number > 255)
        return false;
    number_ = number;
    return true;
}

bool SerialPortBase::setSettings(const QString& text)
{
    PortSettings p;
    if (!parseSettingsText(text, p)) {
        lastError_ = QStringLiteral("settings text \"%1\" not understood").arg(text);
        settingsRefused_ = true;
        return false;
    }
    if (isOpen() && !applySettingsWhileOpen(text, p)) {
        // The text asked for is not in force: the next open says so.
        settingsRefused_ = true;
        return false;
    }
    settingsText_ = text;
    parsed_ = p;
    settingsRefused_ = false;
    return true;
}

bool SerialPortBase::setFlowControl(int mode)
{
    if (mode < 0 || mode > 3)
        return false;
    if (isOpen() && !applyFlowControlWhileOpen(mode))
        return false;
    flow_ = mode;
    return true;
}

void SerialPortBase::setReceiveThreshold(int count)
{
    rThreshold_ = count < 0 ? 0 : count;
    receiveThresholdChanged();
}

void SerialPortBase::setSendThreshold(int count)
{
    sThreshold_ = count < 0 ? 0 : count;
    sendThresholdChanged();
}

void SerialPortBase::setRts(bool on)
{
    const bool rtsBefore = rts_, dtrBefore = dtr_;
    rts_ = on;
    wantedLinesChanged(rtsBefore, dtrBefore);
}

void SerialPortBase::setDtr(bool on)
{
    const bool rtsBefore = rts_, dtrBefore = dtr_;
    dtr_ = on;
    wantedLinesChanged(rtsBefore, dtrBefore);
}

void SerialPortBase::dropWantedLines()
{
    rts_ = false;
    dtr_ = false;
}

void SerialPortBase::postEvent(int kind)
{
    // Queued on the port itself: dropped if the port is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this, kind] {
            if (isOpen())
                emit serialEvent(kind);
        },
        Qt::QueuedConnection);
}

void SerialPortBase::postReceiveCheck()
{
    // A handler of the event may yield to the event loop; bytes that arrive
    // meanwhile start the next check, so it still hears of them. Several
    // arrivals before it runs make one check. A zero timer rather than a
    // queued call: a call posted to the loop wakes it through the system
    // (a write to its wake-up descriptor) for every reply.
    if (!receiveCheck_.isActive())
        receiveCheck_.start(0);
}

}  // namespace qz
