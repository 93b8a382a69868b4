#include "link/serial_port_base.h"

#include <QMetaObject>

namespace qz {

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
    // meanwhile post the next check, so it still hears of them.
    if (receivePosted_)
        return;
    receivePosted_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            receivePosted_ = false;
            if (isOpen() && rThreshold_ > 0 && bytesReceived() >= rThreshold_)
                emit serialEvent(EvReceive);
        },
        Qt::QueuedConnection);
}

}  // namespace qz
