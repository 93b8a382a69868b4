#pragma once
// The speed a pseudo-terminal's line is set to, as the program on its other
// side set it (custom rates such as 153600 included).

#include <QtGlobal>

namespace qz::sim {

// Bits per second the terminal of this master descriptor is set to; 0 when
// unknown or hung up (B0).
qint32 ptyLineSpeed(int masterFd);

}  // namespace qz::sim
