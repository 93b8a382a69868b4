#pragma once
// The program's icon, drawn: the same picture as packaging/qzupdate.svg (a
// controller with pins and an arrow into it), for the window's title bar and
// task bar whatever the desktop entry and the image plugins installed.

#include <QIcon>

namespace qz {

// The icon at 16, 24, 32, 48, 64, 128 and 256 pixels.
QIcon applicationIcon();

}  // namespace qz
