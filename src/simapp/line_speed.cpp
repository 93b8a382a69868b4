#include "simapp/line_speed.h"

// termios2 holds any rate, custom ones too; <termios.h> must stay out of this
// file, its struct termios clashes with the kernel's.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace qz::sim {

qint32 ptyLineSpeed(int masterFd)
{
    // On the master side the terminal's settings are those of the slave,
    // where the tool sets them.
    struct termios2 tio {};
    if (masterFd < 0 || ::ioctl(masterFd, TCGETS2, &tio) != 0)
        return 0;
    return static_cast<qint32>(tio.c_ospeed);
}

}  // namespace qz::sim
