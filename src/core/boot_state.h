#pragma once
// State of the boot-mode exchange and of the step-5 sequence. The flash
// sequence owns it; the rest of the program reads it only.

#include "core/error_codes.h"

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

// FlashResult: 0 when step 5 succeeded; otherwise the failing stage's result,
// which is the failure reason of its exchange (BootFailPoint), the stage's
// error code when the exchange gave none, or one of these values. A result
// is no error code (36 and 37 below mean nothing like ErrorCode 36 and 37):
// ErrorCode alone chooses the message shown.
inline constexpr quint8 kFlashResultImageRefused = 36;  // no image: the file is too long or was refused
inline constexpr quint8 kFlashResultPlatform = 37;      // a platform error (the port), or the run was aborted
inline constexpr quint8 kFlashResultDsrHeld = 126;      // DSR stayed active: no connection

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
    // The run's failure: None, or the code of the message to show.
    Error ErrorCode = Error::None;
    // The run is to end at once (the window is closing).
    bool AbortRequested = false;
    // This run has sent the chip-erase command (or was about to, when the
    // device vanished under the write): the controller may hold no firmware.
    bool EraseSent = false;
};

}  // namespace qz
