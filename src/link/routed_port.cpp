#include "link/routed_port.h"

namespace qz {

RoutedPort::RoutedPort(SerialPort& fallback, QObject* parent) : SerialPort(parent), fallback_(fallback) {}

void RoutedPort::setBackend(int number, SerialPort* port)
{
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

bool RoutedPort::setPortNumber(int number)
{
    if (active_ || number < 0 || number > 255)
        return false;
    number_ = number;
    return true;
}

bool RoutedPort::setSettings(const QString& text)
{
    if (active_) {
        if (!active_->setSettings(text))
            return false;
    } else {
        PortSettings parsed;
        if (!parseSettingsText(text, parsed))
            return false;
    }
    settings_ = text;
    return true;
}

bool RoutedPort::setFlowControl(int mode)
{
    if (mode < 0 || mode > 3)
        return false;
    if (active_ && !active_->setFlowControl(mode))
        return false;
    flow_ = mode;
    return true;
}

void RoutedPort::setReceiveThreshold(int count)
{
    rThreshold_ = count;
    if (active_)
        active_->setReceiveThreshold(count);
}

void RoutedPort::setSendThreshold(int count)
{
    sThreshold_ = count;
    if (active_)
        active_->setSendThreshold(count);
}

OpenFailure RoutedPort::openPort()
{
    if (active_)
        return OpenFailure::Other;
    SerialPort& p = backendFor(number_);
    if (p.isOpen())
        return OpenFailure::Other;
    // The backend keeps the number it is known by; the fallback opens by ours.
    if (&p == &fallback_ && !p.setPortNumber(number_))
        return OpenFailure::InvalidPort;
    if (!p.setSettings(settings_))
        return OpenFailure::BadSettings;
    if (!p.setFlowControl(flow_))
        return OpenFailure::BadSettings;
    p.setReceiveThreshold(rThreshold_);
    p.setSendThreshold(sThreshold_);
    const OpenFailure f = p.openPort();
    if (f == OpenFailure::None)
        attach(&p);
    return f;
}

void RoutedPort::attach(SerialPort* port)
{
    active_ = port;
    connect(port, &SerialPort::serialEvent, this, &SerialPort::serialEvent);
    connect(port, &SerialPort::portLost, this, [this] {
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
}

void RoutedPort::closePort()
{
    if (!active_)
        return;
    SerialPort* p = active_;
    detach();
    p->closePort();
}

bool RoutedPort::isOpen() const { return active_ && active_->isOpen(); }
bool RoutedPort::writeBytes(const QByteArray& bytes) { return active_ && active_->writeBytes(bytes); }
bool RoutedPort::drainOutput(int timeoutMs) { return active_ && active_->drainOutput(timeoutMs); }
QByteArray RoutedPort::readAll() { return active_ ? active_->readAll() : QByteArray(); }
int RoutedPort::bytesWaiting() const { return active_ ? active_->bytesWaiting() : 0; }
void RoutedPort::discardInput() { if (active_) active_->discardInput(); }
void RoutedPort::discardOutput() { if (active_) active_->discardOutput(); }
void RoutedPort::setRts(bool on) { if (active_) active_->setRts(on); }
bool RoutedPort::getCts() const { return active_ && active_->getCts(); }
void RoutedPort::setDtr(bool on) { if (active_) active_->setDtr(on); }
bool RoutedPort::getDsr() const { return active_ && active_->getDsr(); }

}  // namespace qz
