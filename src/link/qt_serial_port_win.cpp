// The real port's talk with a Windows serial driver: what QSerialPort has no
// call for (XON/XOFF together with RTS/CTS, waiting until the driver and the
// UART have sent everything, reading CTS and DSR without the DTR/RTS query
// some drivers lack), and what it does in a way the steps cannot use (it
// restores the driver's DTR/RTS control on close, aborts a write in flight
// on discard and then reports a lost device).
//
// Reading and writing. QSerialPort 6.4 hears of every completed request on
// Windows through one notifier (an I/O completion port and a thread), which
// miscounts when its blocking waits (waitForReadyRead, waitForBytesWritten)
// are mixed with reading on its signals: a reply is then noticed only at the
// next completion, missed, or the program crashes. So, on Windows:
//  - the port writes itself: WriteFile on QSerialPort's handle with a
//    request and an event of its own, flagged so that the completion never
//    reaches QSerialPort's notifier; the bytes are with the driver when
//    writeBytes returns, and a drain waits on those events;
//  - it reads on QSerialPort's signals only, and never calls a waitFor…;
//    what the notifier has been told and not yet delivered (a process that
//    woke late) is delivered by sending the notifier's posted events.

#include "link/qt_serial_port.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QThread>

#include <algorithm>
#include <cstdlib>

#include <qt_windows.h>
#include <mmsystem.h>

#include <string>

namespace qz {

namespace {

// How far the speed the driver reports may lie from the one asked for.
constexpr int kSpeedTolerancePercent = 3;

// How long a discard or a close allows aborted writes to report that they
// ended.
constexpr DWORD kAbortWaitMs = 200;

// How often, at most, a read looks again for bytes the driver still holds
// (each time after a millisecond): QSerialPort's read of them completes at
// once, and its notice comes from Qt's I/O thread.
constexpr int kTakeRounds = 5;

// The failures of a handle whose device went away (an adapter pulled out).
bool meansDeviceGone(DWORD error)
{
    return windowsErrorMeansDeviceGone(error);
}

// One write this port made itself: the request, the event that tells its
// end and the bytes, which must live until it has ended.
struct PendingWrite {
    OVERLAPPED request;
    HANDLE ended = nullptr;
    QByteArray bytes;
};

bool hasEnded(const PendingWrite* w)
{
    return HasOverlappedIoCompleted(&w->request);
}

void release(PendingWrite* w)
{
    ::CloseHandle(w->ended);
    delete w;
}

bool commStatus(HANDLE h, COMSTAT& stat)
{
    DWORD errors = 0;
    ::ZeroMemory(&stat, sizeof(stat));
    return ::ClearCommError(h, &errors, &stat) != 0;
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

bool QtSerialPort::checkAppliedSpeed(qint32 wanted)
{
    // Most drivers refuse a rate they cannot set; some take it and run at
    // another. Read back what the driver holds.
    DCB dcb;
    ::ZeroMemory(&dcb, sizeof(dcb));
    dcb.DCBlength = sizeof(dcb);
    if (!::GetCommState(port_.handle(), &dcb))
        return true;  // nothing to check against
    const qint64 actual = dcb.BaudRate;
    if (std::llabs(actual - wanted) * 100 > qint64(wanted) * kSpeedTolerancePercent) {
        setLastError(QStringLiteral("the driver runs at %1 baud instead of %2").arg(actual).arg(wanted));
        return false;
    }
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
    // Our writes first: each ends once the driver has passed its bytes on.
    if (!waitForWrites(clock, timeoutMs))
        return false;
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
    // The driver counts a byte as sent once the UART's FIFO (or the USB
    // adapter) has it, up to a FIFO's worth before it is on the line: wait
    // until the line has had the time to send everything handed over, and
    // the margin for the transmit and shift registers.
    const qint64 nowUs = wireClock_.nsecsElapsed() / 1000;
    const qint64 doneUs = lineBusyUntilUs_ + drainMarginUs(charUs);
    sleepUs(std::min<qint64>(std::max(doneUs - nowUs, 2 * charUs), left() * 1000));
    return true;
}

bool QtSerialPort::driverHasInput() const
{
    COMSTAT stat;
    return commStatus(port_.handle(), stat) && stat.cbInQue > 0;
}

qint64 QtSerialPort::driverOutputQueued() const
{
    COMSTAT stat;
    const qint64 queued = commStatus(port_.handle(), stat) ? stat.cbOutQue : 0;
    // A driver may take a request before it counts its bytes as queued.
    qint64 unfinished = 0;
    for (void* p : pendingWrites_) {
        const auto* w = static_cast<const PendingWrite*>(p);
        if (!hasEnded(w))
            unfinished += w->bytes.size();
    }
    return queued > 0 ? queued : unfinished;
}

bool QtSerialPort::submitWrite(const QByteArray& bytes)
{
    reapWrites();
    auto* w = new PendingWrite;
    ::ZeroMemory(&w->request, sizeof(w->request));
    w->ended = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!w->ended) {
        delete w;
        setLastError(QStringLiteral("no event for a write (error %1)").arg(::GetLastError()));
        return false;
    }
    w->bytes = bytes;
    // The low bit of the event keeps the completion away from the handle's
    // completion port, which is QSerialPort's notifier.
    w->request.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(w->ended) | 1);
    const qint64 charUs = characterTimeUs(parsedSettings());
    const qint64 nowUs = wireClock_.nsecsElapsed() / 1000;
    if (!::WriteFile(port_.handle(), w->bytes.constData(), static_cast<DWORD>(w->bytes.size()), nullptr, &w->request)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING) {
            release(w);
            setLastError(QStringLiteral("%1: write failed (error %2)").arg(port_.portName()).arg(error));
            if (meansDeviceGone(error))
                onError(QSerialPort::ResourceError);
            return false;
        }
    }
    lineBusyUntilUs_ = lineBusyAfterHandOver(lineBusyUntilUs_, nowUs, bytes.size(), charUs);
    pendingWrites_.append(w);
    return true;
}

void QtSerialPort::reapWrites()
{
    while (!pendingWrites_.isEmpty() && hasEnded(static_cast<PendingWrite*>(pendingWrites_.first())))
        release(static_cast<PendingWrite*>(pendingWrites_.takeFirst()));
}

bool QtSerialPort::waitForWrites(const QElapsedTimer& clock, int timeoutMs)
{
    for (;;) {
        reapWrites();
        if (pendingWrites_.isEmpty())
            return true;
        auto* w = static_cast<PendingWrite*>(pendingWrites_.first());
        const qint64 left = std::max<qint64>(0, timeoutMs - clock.elapsed());
        if (::WaitForSingleObject(w->ended, static_cast<DWORD>(left)) != WAIT_OBJECT_0 && !hasEnded(w)) {
            setLastError(QStringLiteral("output did not leave within %1 ms").arg(timeoutMs));
            return false;
        }
        if (!hasEnded(w)) {
            // The event came before the status: a moment more.
            ::Sleep(0);
            if (!hasEnded(w))
                continue;
        }
        DWORD sent = 0;
        if (!::GetOverlappedResult(port_.handle(), &w->request, &sent, FALSE)) {
            const DWORD error = ::GetLastError();
            release(static_cast<PendingWrite*>(pendingWrites_.takeFirst()));
            setLastError(QStringLiteral("%1: write failed (error %2)").arg(port_.portName()).arg(error));
            if (meansDeviceGone(error))
                onError(QSerialPort::ResourceError);
            return false;
        }
    }
}

void QtSerialPort::cancelWrites()
{
    if (pendingWrites_.isEmpty())
        return;
    ::PurgeComm(port_.handle(), PURGE_TXABORT | PURGE_TXCLEAR);
    for (void* p : pendingWrites_) {
        auto* w = static_cast<PendingWrite*>(p);
        if (!hasEnded(w))
            ::CancelIoEx(port_.handle(), &w->request);
    }
    QElapsedTimer clock;
    clock.start();
    for (void* p : pendingWrites_) {
        auto* w = static_cast<PendingWrite*>(p);
        const qint64 left = std::max<qint64>(0, kAbortWaitMs - clock.elapsed());
        if (!hasEnded(w))
            ::WaitForSingleObject(w->ended, static_cast<DWORD>(left));
    }
    // A request the driver has not ended yet may still write to its status:
    // keep it (a few bytes lost) rather than free memory the driver uses.
    QList<void*> unended;
    for (void* p : pendingWrites_) {
        auto* w = static_cast<PendingWrite*>(p);
        if (hasEnded(w))
            release(w);
        else
            unended.append(w);
    }
    pendingWrites_.clear();
    Q_UNUSED(unended);
}

void QtSerialPort::takeFromDriver(bool settle) const
{
    // A reply the driver received reaches QSerialPort's buffer through its
    // notifier's posted events (the wait for a character, then the read,
    // each a completion). A process that woke late must see it before it
    // decides that nothing came: deliver those events now, and (settle)
    // while the driver still holds bytes, give the read of them a moment to
    // report.
    if (!ioNotifier_)
        return;
    if (!settle) {
        QCoreApplication::sendPostedEvents(ioNotifier_, QEvent::MetaCall);
        return;
    }
    // Bytes in the driver now are on their way: delivering the notice of
    // the wait starts the read that takes them, whose own notice follows.
    const qint64 before = port_.bytesAvailable();
    bool onTheirWay = driverHasInput();
    for (int round = 0; round < kTakeRounds; ++round) {
        QCoreApplication::sendPostedEvents(ioNotifier_, QEvent::MetaCall);
        if (!port_.isOpen() || !ioNotifier_)
            return;
        const bool held = driverHasInput();
        if (!held && (!onTheirWay || port_.bytesAvailable() > before))
            return;  // nothing was coming, or it has come
        onTheirWay = true;
        ::Sleep(1);
    }
}

void QtSerialPort::dropInput()
{
    // What QSerialPort and the driver hold goes. A read that has completed
    // and not yet been delivered comes after, as bytes that arrive after a
    // flush do on Linux: a reply read in pieces keeps its later pieces.
    port_.clear(QSerialPort::Input);
}

void QtSerialPort::afterOpen()
{
    // QSerialPort's notifier: a child it makes at every opening.
    ioNotifier_.clear();
    for (QObject* child : port_.findChildren<QObject*>(Qt::FindDirectChildrenOnly)) {
        if (qstrcmp(child->metaObject()->className(), "QWinOverlappedIoNotifier") == 0)
            ioNotifier_ = child;
    }
    lineBusyUntilUs_ = 0;
    // Fields of the driver's state QSerialPort leaves as another program may
    // have set them: DSR must neither hold the output nor make the driver
    // drop input (boot mode keeps DSR off); what was XOFFed stays sendable;
    // DTR is driven by the port (driveLines), never by the driver.
    const HANDLE h = port_.handle();
    DCB dcb;
    ::ZeroMemory(&dcb, sizeof(dcb));
    dcb.DCBlength = sizeof(dcb);
    if (::GetCommState(h, &dcb)) {
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fTXContinueOnXoff = TRUE;
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        ::SetCommState(h, &dcb);
    }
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
    const std::wstring path = windowsDevicePath(name).toStdWString();
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;  // the open proper reports why
    DCB dcb;
    ::ZeroMemory(&dcb, sizeof(dcb));
    dcb.DCBlength = sizeof(dcb);
    if (::GetCommState(h, &dcb) && (dcb.fDtrControl != DTR_CONTROL_DISABLE || dcb.fRtsControl != RTS_CONTROL_DISABLE)) {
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
    // The port writes itself (submitWrite): nothing waits in QSerialPort.
}

void QtSerialPort::dropOutput()
{
    // What the driver holds goes, as tcflush does on Linux; the writes the
    // driver aborts end at once. QSerialPort is not involved: its own
    // output is never used here.
    reapWrites();
    if (pendingWrites_.isEmpty())
        ::PurgeComm(port_.handle(), PURGE_TXCLEAR);
    else
        cancelWrites();
    lineBusyUntilUs_ = 0;
}

void QtSerialPort::beforeClose()
{
    // Our writes end before the handle closes (their requests are ours).
    cancelWrites();
    // Both lines low before QSerialPort closes; it then restores the
    // driver's control as prepareDevice left it, which holds them low.
    ::EscapeCommFunction(port_.handle(), CLRDTR);
    if (flowControl() < 2)
        ::EscapeCommFunction(port_.handle(), CLRRTS);
}

void QtSerialPort::afterClose()
{
    // QSerialPort puts back the device's settings as it found them; the
    // next opening sets its own before any byte is taken.
}

QtSerialPort::FineTimerResolution::FineTimerResolution() : held_(::timeBeginPeriod(1) == TIMERR_NOERROR) {}

QtSerialPort::FineTimerResolution::~FineTimerResolution()
{
    if (held_)
        ::timeEndPeriod(1);
}

}  // namespace qz
