#pragma once
// The error codes, by name. The numbers are the ones the operator and the
// controller's documentation know; ErrorCode (SessionState) keeps the byte,
// and every place that raises or tests a code names it here.

#include <QtGlobal>

namespace qz {

enum class Error : quint8 {
    None = 0,
    InvalidPort = 11,          // step 2: the port number stands for no port
    NoAnswer = 12,             // normal mode: no accepted response after 10 resends
    NoCts = 13,                // normal mode: CTS not asserted before a send
    BadSettings = 15,          // step 2: the settings cannot be applied to the port
    FileMissing = 21,          // firmware file: nothing at the chosen path
    FileNotFirmware = 22,      // firmware file: no marker, or too long for the image
    FileUnreadable = 23,       // firmware file: cannot be opened or read, or no regular file
    FlashPlatform = 30,        // step 5: the port or the system failed
    FlashNoConnection = 31,    // step 5: DSR stayed active
    FlashResendsUsed = 32,     // step 5: the Reset command used up its resends
    FlashTimeout = 33,         // step 5: no reply within the time-out
    FlashClockOrSecurity = 34, // step 5: clock or security setting refused
    FlashErase = 35,           // step 5: chip erase failed
    FlashWrite = 36,           // step 5: programming failed
    FlashVerify = 37,          // step 5: verifying failed
    BackupNotWritten = 40,     // the backup of the values could not be written before step 5
    WrongController = 41,      // a restore: the controller holds another identity than the backup
    IncompleteAnswer = 42,     // step 2: the answer for the model name, serial number or item 4 lacked its value
    ChecksumMismatch = 43,     // firmware file: not the SHA-256 expected, or its checksum file is unusable
    Downgrade = 44,            // the file's firmware is older than the controller's, and going back was not allowed
    NoIdentity = 45,           // step 2: the controller's model name or serial number is blank
    DeviceLost = 46,           // steps 2, 5, 7: the device vanished while open (cable pulled)
    ReadBackDiffers = 47,      // step 7: the values read back are not the ones written (after writing them again)
    // A restore onto a controller without serial number from a backup taken
    // through another adapter (or port), which the operator did not choose.
    BlankNeedsChoice = 48,
    Other = 99,                // step 2: any other failure
};

// What a lost device (DeviceLost) has left the controller in, as the step
// that lost it knows; SessionState::ErrorDetail carries it.
enum class LostState : quint8 {
    Unchanged = 1,         // before the erase: nothing on the controller changed
    Erased = 2,            // the erase was sent: no working firmware until the update is finished
    ValuesNotWritten = 3,  // step 7: the new firmware is in, the values are not all written back
};

// The byte ErrorCode holds for an error.
constexpr quint8 code(Error e)
{
    return static_cast<quint8>(e);
}

}  // namespace qz
