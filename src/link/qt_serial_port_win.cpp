// The real port's talk with a Windows serial driver: what QSerialPort has no
// call for (XON/XOFF together with RTS/CTS, waiting until the driver has
// sent everything).

#include "link/qt_serial_port.h"

#include <QElapsedTimer>

#include <qt_windows.h>

namespace qz {

bool QtSerialPort::namesNoDevice(const QString&)
{
    // Ports are named COMn; anything else the open itself refuses.
    return false;
}

bool QtSerialPort::oneAndHalfStopBits(const PortSettings&, QSerialPort::StopBits& stop)
{
    stop = QSerialPort::OneAndHalfStop;
    return true;
}

bool QtSerialPort::isPseudoTerminal() const
{
    return false;
}

bool QtSerialPort::checkAppliedSpeed(qint32)
{
    // The driver refuses a rate it cannot set; there is nothing to read back.
    return true;
}

bool QtSerialPort::addSoftwareFlowControl()
{
    DCB dcb;
    ::ZeroMemory(&dcb, sizeof(dcb));
    dcb.DCBlength = sizeof(dcb);
    if (!::GetCommState(port_.handle(), &dcb))
        return false;
    dcb.fOutX = TRUE;
    dcb.fInX = TRUE;
    if (!::SetCommState(port_.handle(), &dcb)) {
        setLastError(QStringLiteral("XON/XOFF with RTS/CTS refused"));
        return false;
    }
    return true;
}

bool QtSerialPort::driverHasRoom() const
{
    // Writes to the driver do not block: it queues what it is given.
    return true;
}

bool QtSerialPort::drainDriver(const QElapsedTimer&, int)
{
    // Returns once the driver has transmitted everything.
    if (!::FlushFileBuffers(port_.handle())) {
        setLastError(QStringLiteral("FlushFileBuffers failed"));
        return false;
    }
    return true;
}

bool QtSerialPort::driverHasInput() const
{
    // No cheap count to ask first: let QSerialPort look (it does not block).
    return true;
}

qint64 QtSerialPort::driverOutputQueued() const
{
    return 0;
}

}  // namespace qz
