#include "flash/flash_sequence.h"

#include "flash/firmware_file.h"

namespace qz {

void FlashSequence::subUpdateFirmware() {}
void FlashSequence::subBootRecv(int) {}
void FlashSequence::subBootTimeout() {}

}  // namespace qz
