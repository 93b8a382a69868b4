// The real port's talk with a Windows serial driver: what QSerialPort has no
// call for (XON/XOFF together with RTS/CTS, waiting until the driver and the
// UART have sent everything, reading CTS and DSR without the DTR/RTS query
// some drivers lack), and what it does in a way the steps cannot use (it
// restores the driver's DTR/RTS control on close, aborts a write in flight
// on discard and then reports a lost device).

#include "link/qt_serial_port.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>

#include <qt_windows.h>
#include <mmsystem.h>

#include <string>

namespace qz {

namespace {

// Beyond the line time of the bytes in flight, what a discard allows the
// driver to finish them.
constexpr int kDiscardMarginMs = 20;

// The failures of a handle whose device went away (an adapter pulled out).
bool meansDeviceGone(DWORD error)
{
    switch (error) {
    case ERROR_INVALID_HANDLE:
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_ACCESS_DENIED:
    case ERROR_GEN_FAILURE:
        return true;
    default:
        return false;
    }
}

void sleepUs(qint64 us)
{
    if (us > 0)
        QThread::usleep(static_cast<unsigned long>(us));
}

}  // namespace

bool QtSerialPort::namesNoDevice(const QString&)
{
    // Ports are named COMn; anything else the open itself refuses.
    return false;
}

bool QtSerialPort::deviceNodeGone(const QString&)
{
    // A lost COM port is known from the driver's answers alone.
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

bool QtSerialPort::drainDriver(const QElapsedTimer& clock, int timeoutMs)
{
    const auto left = [&] { return std::max<qint64>(0, timeoutMs - clock.elapsed()); };
    const HANDLE h = port_.handle();
    const qint64 charUs = std::max<qint64>(characterTimeUs(parsedSettings()), 1);
    if (flowControl() == 0) {
        // Returns once the driver has handed every byte to the UART. Nothing
        // can hold the output back, so this wait is short.
        if (!::FlushFileBuffers(h)) {
            setLastError(QStringLiteral("FlushFileBuffers failed"));
            return false;
        }
    } else {
        // A peer may hold the output (XOFF, CTS) for ever, and
        // FlushFileBuffers would wait as long: watch the driver's queue
        // within the time-out instead.
        for (;;) {
            DWORD errors = 0;
            COMSTAT stat;
            ::ZeroMemory(&stat, sizeof(stat));
            if (!::ClearCommError(h, &errors, &stat) || stat.cbOutQue == 0)
                break;
            if (left() == 0) {
                setLastError(QStringLiteral("%1 bytes did not leave within %2 ms").arg(stat.cbOutQue).arg(timeoutMs));
                return false;
            }
            sleepUs(std::min<qint64>(qint64(stat.cbOutQue) * charUs, left() * 1000));
        }
    }
    // The driver counts a byte as sent once the UART has it; the UART's
    // transmit register and shift register still hold up to two characters.
    sleepUs(2 * charUs);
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

void QtSerialPort::prepareDevice(const QString& name)
{
    // QSerialPort keeps the driver's DTR control as it finds it (usually
    // "enabled": DTR up from the moment the port opens) and, on close, puts
    // back the control it found at open. Both would raise DTR and RTS where
    // the steps want them low: up from the open until first set, and a pulse
    // at every close. Set the driver's control of both to "disabled" first;
    // the driver keeps it from one opening to the next, so QSerialPort then
    // finds, and restores, lines held low. The lines the steps set follow
    // after the open (EscapeCommFunction, through QSerialPort).
    const std::wstring path = L"\\\\.\\" + name.toStdWString();
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;  // the open proper reports why
    DCB dcb;
    ::ZeroMemory(&dcb, sizeof(dcb));
    dcb.DCBlength = sizeof(dcb);
    if (::GetCommState(h, &dcb) &&
        (dcb.fDtrControl != DTR_CONTROL_DISABLE || dcb.fRtsControl != RTS_CONTROL_DISABLE)) {
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        ::SetCommState(h, &dcb);
    }
    ::EscapeCommFunction(h, CLRDTR);
    ::EscapeCommFunction(h, CLRRTS);
    ::CloseHandle(h);
}

LineQuery QtSerialPort::queryLines(bool& cts, bool& dsr) const
{
    // GetCommModemStatus alone: QSerialPort's pinoutSignals also asks for
    // DTR and RTS with an I/O control that some drivers do not have, and
    // then reports an error although CTS and DSR were read.
    DWORD status = 0;
    if (!::GetCommModemStatus(port_.handle(), &status))
        return meansDeviceGone(::GetLastError()) ? LineQuery::DeviceGone : LineQuery::Failed;
    cts = (status & MS_CTS_ON) != 0;
    dsr = (status & MS_DSR_ON) != 0;
    return LineQuery::Read;
}

bool QtSerialPort::resourceErrorIsLoss() const
{
    // QSerialPort also reports a write or read that was aborted (PurgeComm)
    // as a resource error. The device is gone only when it no longer answers.
    DWORD status = 0;
    return !::GetCommModemStatus(port_.handle(), &status);
}

void QtSerialPort::startWaitingWrites()
{
    // QSerialPort has one write in flight at a time and starts the next one
    // only when it hears that the last has ended, which it hears from the
    // event loop. A write made while the last is still going (the second 00h
    // byte of the boot connection after a fixed wait, with no event loop in
    // between) would wait for the next pass of the loop. Take the notices of
    // ended writes now; each starts the next write at once.
    for (int ended = 0; ended < 64 && port_.bytesToWrite() > 0; ++ended) {
        if (!port_.waitForBytesWritten(0))
            break;
    }
    if (port_.error() == QSerialPort::TimeoutError)
        port_.clearError();
}

void QtSerialPort::dropOutput()
{
    // QSerialPort's clear aborts a write in flight (PurgeComm with
    // PURGE_TXABORT). It then reports the aborted write as a lost device and
    // goes on believing the write is under way, so that nothing written
    // later would leave. The bytes in flight are already on their way to the
    // line: let them finish, within their line time, and clear only when no
    // write is in flight.
    const qint64 pending = port_.bytesToWrite();
    if (pending > 0) {
        const qint64 allowMs = pending * characterTimeUs(parsedSettings()) / 1000 + kDiscardMarginMs;
        QElapsedTimer clock;
        clock.start();
        while (port_.bytesToWrite() > 0 && clock.elapsed() < allowMs) {
            if (!port_.waitForBytesWritten(static_cast<int>(allowMs - clock.elapsed())))
                break;
        }
        if (port_.error() != QSerialPort::ResourceError)
            port_.clearError();
    }
    if (port_.bytesToWrite() == 0) {
        port_.clear(QSerialPort::Output);
    } else {
        // Still held back (flow control): drop only what the driver holds
        // beyond the write in flight, which aborts nothing.
        ::PurgeComm(port_.handle(), PURGE_TXCLEAR);
    }
}

void QtSerialPort::beforeClose()
{
    // Both lines low before QSerialPort closes; it then restores the
    // driver's control as prepareDevice left it, which holds them low.
    ::EscapeCommFunction(port_.handle(), CLRDTR);
    if (flowControl() < 2)
        ::EscapeCommFunction(port_.handle(), CLRRTS);
}

QtSerialPort::FineTimerResolution::FineTimerResolution()
    : held_(::timeBeginPeriod(1) == TIMERR_NOERROR)
{
}

QtSerialPort::FineTimerResolution::~FineTimerResolution()
{
    if (held_)
        ::timeEndPeriod(1);
}

}  // namespace qz
