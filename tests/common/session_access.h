#pragma once
// For tests only: the parts of an update session that its calls neither set
// up nor show (the state a step starts from, the timer, the link, the flash
// sequence, the firmware file). Product code talks to the session through its
// calls and signals.

#include "wizard/update_session.h"

namespace qz {

struct SessionInternals {
    explicit SessionInternals(UpdateSession& s)
        : st(s.st),
          screen(s.screen_),
          tmrComm(s.link.timer()),
          link(s.link),
          firmwareFile(s.firmwareFile),
          flash(s.flash),
          flashScreen(s.flashScreen_),
          backupFolder(s.backupFolder_)
    {
    }
    SessionState& st;
    Screen& screen;
    CommTimer& tmrComm;
    NormalLink& link;
    FirmwareFile& firmwareFile;
    FlashSequence& flash;
    FlashScreen& flashScreen;
    QString& backupFolder;
};

// Also from a test's const helpers, which only look.
inline SessionInternals inside(const UpdateSession& session)
{
    return SessionInternals(const_cast<UpdateSession&>(session));
}

}  // namespace qz
