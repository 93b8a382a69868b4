#pragma once
// What a controller's flash holds after a complete update with a firmware
// file: the bytes after the file's header, then FFh to the end of the flash.

#include "core/firmware_state.h"

#include <QByteArray>

namespace qz::test {

inline QByteArray expectedFlash(const QByteArray& file)
{
    QByteArray image = file.mid(FW_HEADER_SIZE);
    image.append(QByteArray(FW_BLOCK_COUNT * FW_BLOCK_SIZE - image.size(), char(0xFF)));
    return image;
}

}  // namespace qz::test
