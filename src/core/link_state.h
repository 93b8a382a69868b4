#pragma once
// State of the normal-mode link: the run in progress and the frame collector.
// NormalLink owns it; others only look.

#include "core/command_record.h"

#include <QByteArray>
#include <QtGlobal>

namespace qz {

inline constexpr int LINK_CTS_POLLS = 10;
inline constexpr int LINK_MAX_RETRIES = 10;
inline constexpr quint8 STATUS_BUSY = 51;

struct LinkState {
    CommandQueue Queue;          // the CommandQueue of the run
    QByteArray TxFrame;          // the request frame being sent
    QByteArray RxBuffer;         // received bytes not yet parsed
    int RxExpectedLength = 255;  // 255 = not yet known
    CommandRecord RxRecord;      // the last response, parsed
    qint32 QueueLast = 0;
    qint32 QueueRemaining = -1;
    bool ResponseOk = false;
    qint32 RetryCount = 0;
    bool LinkBusy = false;
    // The code of the request answered just before in this run (-1: none
    // yet): a frame carrying it while another request is in flight is a late
    // duplicate of that answer.
    int AnsweredCode = -1;
    // The controller has confirmed read or write access (and not closed it
    // since): the port stays open at the end of a run.
    bool AccessOpen = false;
};

}  // namespace qz
