/*
 * Gives one SerialPort face to several backends, chosen by port number. While the port is closed,
 * the values set on it stay in SerialPortBase, and openPort pushes them onto the chosen backend.
 * When the backend opens, it becomes active_. While attached, every call goes to active_, and the
 * backend's serialEvent and portLost are re-emitted as this port's. detach cuts those connections
 * and drops the wanted lines, so any close or loss leaves nothing routed.
 */
#include "link/routed_port.h"

namespace qz {

RoutedPort::RoutedPort(SerialPort& fallback, QObject* parent) : SerialPortBase(parent), fallback_(fallback) {}

void RoutedPort::setBackend(int number, SerialPort* port)
{
    // A null port removes the entry, so that number goes back to fallback_.
    if (port)
        backends_.insert(number, port);
    else
        backends_.remove(number);
}

SerialPort& RoutedPort::backendFor(int number) const
{
    SerialPort* p = backends_.value(number, nullptr);
    return p ? *p : fallback_;
}

bool RoutedPort::applySettingsWhileOpen(const QString& text, const PortSettings&)
{
    // The base calls this only when isOpen() holds, and isOpen() requires active_, so it is never
    // null here.
    return active_->setSettings(text);
}

bool RoutedPort::applyFlowControlWhileOpen(int mode)
{
    return active_->setFlowControl(mode);
}

void RoutedPort::receiveThresholdChanged()
{
    if (active_)
        active_->setReceiveThreshold(receiveThreshold());
}

void RoutedPort::sendThresholdChanged()
{
    if (active_)
        active_->setSendThreshold(sendThreshold());
}

void RoutedPort::wantedLinesChanged(bool rtsBefore, bool dtrBefore)
{
    // Closed, the values wait here for the open.
    if (!active_)
        return;
    // Only a line whose wanted value really changed is passed on, so the backend raises no line
    // event for an unchanged line.
    if (rtsWanted() != rtsBefore)
        active_->setRts(rtsWanted());
    if (dtrWanted() != dtrBefore)
        active_->setDtr(dtrWanted());
}

OpenFailure RoutedPort::openPort()
{
    // An attached backend means the port is already open.
    if (active_)
        return OpenFailure::Other;
    if (settingsRefused())
        return OpenFailure::BadSettings;
    // The backend is chosen once, at open. It cannot change while open, because setPortNumber
    // refuses while isOpen() holds.
    SerialPort& p = backendFor(portNumber());
    if (p.isOpen())
        return OpenFailure::Other;
    // The backend keeps the number it is known by; the fallback opens by ours.
    if (&p == &fallback_ && !p.setPortNumber(portNumber()))
        return OpenFailure::InvalidPort;
    if (!p.setSettings(settings()))
        return OpenFailure::BadSettings;
    if (!p.setFlowControl(flowControl()))
        return OpenFailure::BadSettings;
    p.setReceiveThreshold(receiveThreshold());
    p.setSendThreshold(sendThreshold());
    // Lines wanted while closed come up with the backend's open.
    p.setRts(rtsWanted());
    p.setDtr(dtrWanted());
    const OpenFailure f = p.openPort();
    // Only a successful open attaches, so a failed one leaves this port closed with nothing
    // routed.
    if (f == OpenFailure::None)
        attach(&p);
    return f;
}

void RoutedPort::attach(SerialPort* port)
{
    active_ = port;
    connect(port, &SerialPort::serialEvent, this, &SerialPort::serialEvent);
    connect(port, &SerialPort::portLost, this, [this] {
        // Detaching before the re-emit means handlers of portLost already find this port closed.
        detach();
        emit portLost();
    });
}

void RoutedPort::detach()
{
    if (!active_)
        return;
    disconnect(active_, nullptr, this, nullptr);
    active_ = nullptr;
    dropWantedLines();
}

void RoutedPort::closePort()
{
    if (!active_)
        return;
    // The pointer is kept because detach clears active_. Detaching first keeps anything the
    // backend emits while closing away from this port's listeners.
    SerialPort* p = active_;
    detach();
    p->closePort();
}

bool RoutedPort::isOpen() const
{
    return active_ && active_->isOpen();
}
bool RoutedPort::writeBytes(const QByteArray& bytes)
{
    return active_ && active_->writeBytes(bytes);
}
bool RoutedPort::drainOutput(int timeoutMs)
{
    return active_ && active_->drainOutput(timeoutMs);
}
QByteArray RoutedPort::readAll()
{
    return active_ ? active_->readAll() : QByteArray();
}
int RoutedPort::bytesWaiting() const
{
    return active_ ? active_->bytesWaiting() : 0;
}
void RoutedPort::discardInput()
{
    if (active_)
        active_->discardInput();
}
void RoutedPort::discardOutput()
{
    if (active_)
        active_->discardOutput();
}
bool RoutedPort::getCts() const
{
    return active_ && active_->getCts();
}
bool RoutedPort::getDsr() const
{
    return active_ && active_->getDsr();
}

}  // namespace qz
