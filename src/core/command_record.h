#pragma once
// One normal-mode request or parsed response, and the queue of a run.

#include <QByteArray>
#include <QtGlobal>
#include <array>
#include <vector>

namespace qz {

// Command codes the wizard queues.
inline constexpr quint8 CMD_MODEL_NAME = 1;
inline constexpr quint8 CMD_SERIAL_NUMBER = 2;
inline constexpr quint8 CMD_ITEM_04 = 4;
inline constexpr quint8 CMD_FIRMWARE_VERSION = 5;
inline constexpr quint8 CMD_ITEM_06 = 6;
inline constexpr quint8 CMD_PARAM_INIT = 124;
inline constexpr quint8 CMD_ACCESS_MODE = 127;

inline constexpr quint8 DIR_READ = 0;
inline constexpr quint8 DIR_WRITE = 1;

struct CommandRecord {
    std::array<quint8, 5> Preamble{};  // FF x5 in a request; as received in a response
    quint8 Code = 0;
    quint8 Status = 0;
    quint8 Direction = 0;
    quint8 Length = 0;
    QByteArray Payload;  // indices 0..Length-1
    quint8 Checksum = 0;
};

using CommandQueue = std::vector<CommandRecord>;

}  // namespace qz
