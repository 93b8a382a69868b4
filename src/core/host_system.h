#pragma once
// The operating system the tool runs on, as a value: the rules that differ
// between Linux and Windows take it as an argument, so that both halves of
// each rule can be tried on either system.

#include <QString>

namespace qz {

enum class HostSystem {
    Linux,    // port numbers stand for device paths; pseudo-terminals exist
    Windows,  // port n is COMn; every COM port has modem lines
};

#ifdef _WIN32
inline constexpr HostSystem kHostSystem = HostSystem::Windows;
#else
inline constexpr HostSystem kHostSystem = HostSystem::Linux;
#endif

// The name of port number n in the settings, the port list and the backups,
// and the system's name of the port on Windows: "COMn".
inline QString comPortName(int number)
{
    return QStringLiteral("COM%1").arg(number);
}

}  // namespace qz
