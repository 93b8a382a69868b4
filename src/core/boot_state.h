#pragma once
// State of the boot-mode exchange and of the step-5 sequence. The flash
// sequence owns it; the rest of the program reads it only.

#include <QByteArray>
#include <QtGlobal>

namespace qz {

// BootReplyState values.
inline constexpr quint8 BOOT_DONE = 0;
inline constexpr quint8 BOOT_SEND = 1;
inline constexpr quint8 BOOT_WAITING = 2;
inline constexpr quint8 BOOT_SEND_AFTER_TICK = 3;
inline constexpr quint8 BOOT_RECEIVED = 4;
inline constexpr quint8 BOOT_FRAMES_DONE = 5;
inline constexpr quint8 BOOT_FAILED = 10;

struct BootState {
    QByteArray TxFrame;
    QByteArray BootRxBuffer;
    // Bytes that came behind the reply in the same read: the start of a status
    // frame that follows it (after the last programming frame, and the second
    // status of the security setting). Cleared whenever a frame is sent.
    QByteArray BootRxSurplus;
    quint8 BootReplyState = BOOT_DONE;
    qint32 BootReplyTimeout = 0;
    quint8 BootRetryCount = 0;
    quint8 BootFailPoint = 0;
    quint8 FlashResult = 0;
    // The run's failure: 0, or the code of the message to show.
    quint8 ErrorCode = 0;
    // The run is to end at once (the window is closing).
    bool AbortRequested = false;
};

}  // namespace qz
