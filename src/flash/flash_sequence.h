#pragma once
// Step 5: the boot-mode programming sequence and its two event handlers.

#include "wizard/session_context.h"

namespace qz {

class FirmwareFile;

class FlashSequence {
public:
    FlashSequence(SessionContext& ctx, FirmwareFile& file) : c(ctx), file_(file) {}

    void subUpdateFirmware();
    void subBootRecv(int event);  // serial event in step 5
    void subBootTimeout();        // tmrComm tick in step 5

private:
    SessionContext& c;
    FirmwareFile& file_;
};

}  // namespace qz
