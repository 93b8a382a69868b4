/*
 * Plays a boot-mode controller on the device end of a virtual port. Receive events append bytes to
 * rx_, parse cuts them into command and data frames, and handleCommand or handleData act on each
 * one, changing mode_ and nextBlock_ and replying with status frames. Every reply goes through
 * answer, which takes a matching fault from faults_ and tells the caller whether to do the work.
 * Commands other than Reset need connected_. Data frames are taken only after a Program, Verify or
 * Security command has set the mode, and blocks must come in order from 0.
 */
#include "sim/boot_controller.h"

namespace qz::sim {

namespace {

constexpr quint8 kSoh = 0x01;
constexpr quint8 kStx = 0x02;
constexpr quint8 kEtx = 0x03;
constexpr quint8 kEtb = 0x17;

constexpr quint8 kComReset = 0x00;
constexpr quint8 kComClock = 0x90;
constexpr quint8 kComBaudRate = 0x9A;
constexpr quint8 kComChipErase = 0x20;
constexpr quint8 kComProgram = 0x40;
constexpr quint8 kComVerify = 0x13;
constexpr quint8 kComSecurity = 0xA0;

constexpr int kFrameGapMs = 100;

quint8 at(const QByteArray& bytes, qsizetype i)
{
    // Bytes are read unsigned so that values of 80h and above compare with the constants and add
    // into checksums without sign extension. Callers check the index.
    return static_cast<quint8>(bytes[i]);
}

}  // namespace

BootController::BootController(VirtualPort& port, QObject* parent)
    : BootController(port, defaultControllerProfile(), parent)
{
}

BootController::BootController(VirtualPort& port, const ControllerProfile& profile, QObject* parent)
    : QObject(parent), port_(port), profile_(profile), flash_(flashSize(), static_cast<char>(0xFF))
{
    gapTimer_.setSingleShot(true);
    connect(&gapTimer_, &QTimer::timeout, this, &BootController::frameGapElapsed);
    connect(&port_, &SerialPort::serialEvent, this, &BootController::onSerialEvent);
    port_.setDtr(false);
    if (!port_.isOpen()) {
        port_.setSettings(QStringLiteral("9600,N,8,1"));
        port_.openPort();
    }
    // With a threshold of 1, even a single arriving byte raises a receive event, so a frame is
    // parsed as soon as its last byte is in.
    port_.setReceiveThreshold(1);
}

void BootController::addFault(const Fault& fault)
{
    // A fault with a count of zero or less would spoil nothing, so it is not stored.
    if (fault.count > 0)
        faults_.append(fault);
}

void BootController::setDsrHeld(bool held)
{
    dsrHeld_ = held;
    // DTR is crossed over to the tool's DSR.
    port_.setDtr(held);
}

void BootController::powerCycle()
{
    // Flash, faults, logs, counters, clockSet_ and dsrHeld_ survive the cycle.
    rx_.clear();
    gapTimer_.stop();
    connected_ = false;
    speedChanged_ = false;
    mode_ = Mode::Idle;
    nextBlock_ = 0;
    port_.setSettings(QStringLiteral("9600,N,8,1"));
    port_.discardInput();
}

void BootController::setFlash(const QByteArray& contents)
{
    // Short contents are padded with erased FFh bytes and long ones are cut. For example, 100
    // bytes become those 100 bytes followed by flashSize()-100 bytes of FFh.
    flash_ = contents.left(flashSize());
    if (flash_.size() < flashSize())
        flash_.append(QByteArray(flashSize() - flash_.size(), static_cast<char>(0xFF)));
}

bool BootController::wholeFlash(const QByteArray& data) const
{
    // 000000h .. 01FFFFh for 128 KiB.
    const int last = flashSize() - 1;
    // Start and end addresses are each three bytes, high byte first. For 128 KiB the last address
    // is 1FFFFh, so only 00 00 00 01 FF FF matches.
    const char range[] = {0, 0, 0, char((last >> 16) & 0xFF), char((last >> 8) & 0xFF), char(last & 0xFF)};
    return data == QByteArray(range, 6);
}

qint32 BootController::rateOfCode(quint8 code) const
{
    // If a code appears twice, the first entry wins.
    for (const UpdateBaudRate& rate : profile_.updateRates)
        if (rate.code == code)
            return rate.rate;
    return 0;
}

qint32 BootController::baudRate() const
{
    return port_.baudRate();
}

void BootController::onSerialEvent(int kind)
{
    if (kind != EvReceive)
        return;
    rx_.append(port_.readAll());
    parse();
    // Each arrival restarts the gap timer, so the gap counts from the last byte received. An empty
    // buffer needs no timer.
    if (rx_.isEmpty())
        gapTimer_.stop();
    else
        gapTimer_.start(kFrameGapMs);
}

void BootController::frameGapElapsed()
{
    if (rx_.isEmpty())
        return;
    // Only the first byte is given up, as junk, so that a real frame starting later in the buffer
    // can still be found.
    ++junkBytes_;
    rx_.remove(0, 1);
    parse();
    if (!rx_.isEmpty())
        gapTimer_.start(kFrameGapMs);
}

void BootController::parse()
{
    while (!rx_.isEmpty()) {
        const quint8 first = at(rx_, 0);
        // Anything before a frame start is skipped one byte at a time. 00h bytes count as
        // preamble, everything else as junk.
        if (first != kSoh && first != kStx) {
            if (first == 0x00)
                ++preambleBytes_;
            else
                ++junkBytes_;
            rx_.remove(0, 1);
            continue;
        }
        if (rx_.size() < 2)
            return;
        const int len = at(rx_, 1);
        // A command frame with LEN 0 would have no COM byte, so its start byte is treated as junk.
        if (first == kSoh && len == 0) {
            ++junkBytes_;
            rx_.remove(0, 1);
            continue;
        }
        // Four more bytes surround the counted ones: start, LEN, SUM and end. A data frame with
        // LEN 00h is 256+4 = 260 bytes long.
        const int count = first == kSoh ? len : (len == 0 ? 256 : len);  // bytes LEN counts
        const int total = count + 4;
        if (rx_.size() < total)
            return;  // the rest is still on its way
        const quint8 last = at(rx_, total - 1);
        // ETX ends both kinds of frame, and ETB ends only data frames. A wrong end byte drops just
        // the start byte, and the scan continues.
        if (!(last == kEtx || (first == kStx && last == kEtb))) {
            ++junkBytes_;
            rx_.remove(0, 1);
            continue;
        }
        const QByteArray frame = rx_.left(total);
        rx_.remove(0, total);
        unsigned sum = 0;
        // LEN through SUM must add to 0 mod 256. For example, Reset is 01 01 00 FF 03, and
        // 01+00+FF = 100h.
        for (int i = 1; i < total - 1; ++i)
            sum += at(frame, i);
        if ((sum & 0xFF) != 0) {
            log(QStringLiteral("refused checksum"));
            // ST2 is added only for a data frame during a programming or verify transfer. The
            // frame is not recorded and the mode is kept.
            sendStatus(kChecksumError,
                       first == kStx && mode_ != Mode::Idle && mode_ != Mode::SecurityData ? kChecksumError : -1,
                       false);
            continue;
        }
        // Every frame that passes the checksum is recorded, including frames refused afterwards.
        received_.append(Received{frame, baudRate()});
        if (first == kSoh)
            handleCommand(frame);
        else
            handleData(frame);
    }
}

void BootController::handleCommand(const QByteArray& frame)
{
    const quint8 com = at(frame, 2);
    // LEN counts COM, so the data after COM is LEN-1 bytes.
    const QByteArray data = frame.mid(3, at(frame, 1) - 1);
    // A command ends any transfer of data frames in progress.
    mode_ = Mode::Idle;

    if (com == kComReset) {
        // A Reset after the speed change answers as BaudReset, so a fault can target either Reset.
        // connected_ is set only when answer allows the work.
        if (answer(speedChanged_ ? Stage::BaudReset : Stage::Reset)) {
            connected_ = true;
            log(QStringLiteral("reset"));
        }
        return;
    }
    if (!connected_) {
        log(QStringLiteral("refused command before reset"));
        sendStatus(kNak, -1, false);
        return;
    }
    switch (com) {
    case kComClock:
        // Only the length of the clock data is checked, not its value.
        if (data.size() != 4) {
            sendStatus(kNak, -1, false);
            return;
        }
        if (answer(Stage::Clock)) {
            clockSet_ = true;
            log(QStringLiteral("clock"));
        }
        return;
    case kComBaudRate: {
        const qint32 rate = data.size() == 1 ? rateOfCode(at(data, 0)) : 0;
        if (rate == 0) {
            sendStatus(kNak, -1, false);
            return;
        }
        // The answer leaves at the old speed; then the speed changes.
        if (answer(Stage::BaudRate)) {
            // The status has already been handed to writeBytes at the old speed when the new speed
            // is applied. Parity and data bits stay N,8,1.
            port_.setSettings(QString::number(rate) + QStringLiteral(",N,8,1"));
            speedChanged_ = true;
            log(QStringLiteral("baud %1").arg(rate));
        }
        return;
    }
    case kComChipErase:
        if (eraseDelayMs_ > 0) {
            // The erase and its reply come later. Meanwhile mode_ is Idle and further frames are
            // handled as usual. The timer call is tied to this object.
            QTimer::singleShot(eraseDelayMs_, this, [this] {
                if (answer(Stage::ChipErase))
                    chipErase();
            });
        } else if (answer(Stage::ChipErase)) {
            chipErase();
        }
        return;
    case kComProgram:
    case kComVerify: {
        if (!wholeFlash(data)) {
            sendStatus(kNak, -1, false);
            return;
        }
        const bool program = com == kComProgram;
        if (answer(program ? Stage::ProgramCommand : Stage::VerifyCommand)) {
            // The mode and block counter are reset only when the reply allows the work.
            mode_ = program ? Mode::Programming : Mode::Verifying;
            nextBlock_ = 0;
            log(program ? QStringLiteral("program") : QStringLiteral("verify"));
        }
        return;
    }
    case kComSecurity:
        if (answer(Stage::SecurityCommand)) {
            mode_ = Mode::SecurityData;
            log(QStringLiteral("security"));
        }
        return;
    default:
        // The code is printed as two hex digits, so COM 07h logs "refused command 07".
        log(QStringLiteral("refused command %1").arg(com, 2, 16, QLatin1Char('0')));
        sendStatus(kNak, -1, false);
        return;
    }
}

void BootController::chipErase()
{
    flash_.fill(static_cast<char>(0xFF));
    log(QStringLiteral("erase"));
}

void BootController::handleData(const QByteArray& frame)
{
    const int len = at(frame, 1) == 0 ? 256 : at(frame, 1);
    const QByteArray data = frame.mid(2, len);
    // ETX marks the final frame of a transfer, and ETB means more frames follow.
    const bool last = at(frame, frame.size() - 1) == kEtx;
    switch (mode_) {
    case Mode::Programming: handleProgramData(data, last); return;
    case Mode::Verifying: handleVerifyData(data, last); return;
    case Mode::SecurityData: handleSecurityData(data); return;
    case Mode::Idle:
        log(QStringLiteral("refused data"));
        sendStatus(kNak, -1, false);
        return;
    }
}

void BootController::handleProgramData(const QByteArray& data, bool last)
{
    const int block = nextBlock_;
    // With 512 blocks, blocks 0 to 510 must end in ETB and block 511 in ETX. A wrong frame ends
    // the transfer.
    if (data.size() != blockSize() || block >= blockCount() || last != (block == blockCount() - 1)) {
        log(QStringLiteral("refused program %1").arg(block));
        sendStatus(kNak, kNak, false);
        mode_ = Mode::Idle;
        return;
    }
    const int base = block * blockSize();
    // Programming only clears bits: a byte whose new value needs a 1 where
    // the flash holds a 0 has not been erased.
    for (int i = 0; i < blockSize(); ++i) {
        const quint8 want = at(data, i);
        // If the flash holds F0h, then 30h can be written (F0h & 30h = 30h), but 0Fh is refused
        // (F0h & 0Fh = 00h). This refusal keeps the transfer open, so the block can be sent again.
        if ((at(flash_, base + i) & want) != want) {
            log(QStringLiteral("refused program %1").arg(block));
            sendStatus(kNak, kNak, false);
            return;
        }
    }
    // The flash is written only after the reply allows it. After Silence or a NAK, nextBlock_
    // stays put, so the same block can be retried.
    if (!answer(Stage::ProgramData, block, true))
        return;
    for (int i = 0; i < blockSize(); ++i)
        flash_[base + i] = data[i];
    ++blocksProgrammed_;
    ++nextBlock_;
    if (last) {
        mode_ = Mode::Idle;
        log(QStringLiteral("program-end"));
        // Programming done: one more status, right behind the reply.
        answer(Stage::ProgramEnd);
    }
}

void BootController::handleVerifyData(const QByteArray& data, bool last)
{
    const int block = nextBlock_;
    if (data.size() != blockSize() || block >= blockCount() || last != (block == blockCount() - 1)) {
        log(QStringLiteral("refused verify %1").arg(block));
        sendStatus(kNak, kNak, false);
        mode_ = Mode::Idle;
        return;
    }
    // A mismatch keeps the Verifying mode and the block number, so the block can be sent again.
    if (flash_.mid(block * blockSize(), blockSize()) != data) {
        ++verifyMismatches_;
        log(QStringLiteral("mismatch %1").arg(block));
        sendStatus(kNak, kNak, false);
        return;
    }
    if (!answer(Stage::VerifyData, block, true))
        return;
    ++blocksVerified_;
    ++nextBlock_;
    if (last) {
        mode_ = Mode::Idle;
        log(QStringLiteral("verify-end"));
    }
}

void BootController::handleSecurityData(const QByteArray& data)
{
    // A security transfer ends after one data frame, whatever that frame holds.
    mode_ = Mode::Idle;
    if (data.size() != 2) {
        log(QStringLiteral("refused security data"));
        sendStatus(kNak, -1, false);
        return;
    }
    // The data is recorded once the first status goes out. A fault on the second status does not
    // undo it.
    if (!answer(Stage::SecurityData1))
        return;
    securityData_ = data;
    log(QStringLiteral("security-data"));
    answer(Stage::SecurityData2);
}

bool BootController::takeFault(Stage stage, int block, Fault& out)
{
    for (qsizetype i = 0; i < faults_.size(); ++i) {
        Fault& f = faults_[i];
        // Faults are searched in the order they were added, and the first match is used. Commands
        // pass block -1, so a fault tied to a block only ever matches data frames.
        if (f.stage != stage || (f.block >= 0 && f.block != block))
            continue;
        out = f;
        if (--f.count <= 0)
            faults_.removeAt(i);
        return true;
    }
    return false;
}

bool BootController::answer(Stage stage, int block, bool dataStatus)
{
    // ST2 is sent only in replies to data frames.
    const int ack2 = dataStatus ? kAck : -1;
    Fault f;
    if (!takeFault(stage, block, f)) {
        sendStatus(kAck, ack2, false);
        return true;
    }
    switch (f.kind) {
    case FaultKind::Silence: return false;
    case FaultKind::BadChecksum: sendStatus(kAck, ack2, true); return true;
    // On a stage without a second status, BadSecondStatus acts like Nak.
    case FaultKind::BadSecondStatus:
        if (dataStatus) {
            sendStatus(kAck, f.status, false);
            return false;
        }
        [[fallthrough]];
    case FaultKind::Nak: sendStatus(f.status, dataStatus ? f.status : -1, false); return false;
    }
    return false;
}

void BootController::sendStatus(quint8 st1, int st2, bool badChecksum)
{
    QByteArray frame;
    frame.append(static_cast<char>(kStx));
    // LEN counts the status bytes: 1, or 2 when ST2 is present.
    frame.append(static_cast<char>(st2 < 0 ? 1 : 2));
    frame.append(static_cast<char>(st1));
    if (st2 >= 0)
        frame.append(static_cast<char>(st2));
    unsigned sum = 0;
    for (qsizetype i = 1; i < frame.size(); ++i)
        sum += at(frame, i);
    // SUM is the two's complement of LEN plus the status bytes. For example, LEN 01 with ST1 06
    // adds to 07, which gives a SUM of F9.
    quint8 check = static_cast<quint8>((0x100 - (sum & 0xFF)) & 0xFF);
    if (badChecksum)
        check ^= 0x5A;
    frame.append(static_cast<char>(check));
    frame.append(static_cast<char>(kEtx));
    // Spoiled frames are logged exactly as they were written.
    replies_.append(frame);
    port_.writeBytes(frame);
}

}  // namespace qz::sim
