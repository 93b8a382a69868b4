#pragma once
// The serial settings the operator chooses in the port settings dialog; they
// live for one run of the program.

#include "core/update_rates.h"

#include <QString>
#include <QtGlobal>

namespace qz {

struct CommSettings {
    quint8 PortNumber = 1;                             // COM1 = 1
    QString CommBaudRate = QStringLiteral("307200");   // normal-mode link
    quint8 UpdateBaudIndex = kDefaultUpdateBaudIndex;  // into kUpdateBaudRates
    QString Parity = QStringLiteral("O");              // E N O S M
    QString DataBits = QStringLiteral("8");            // "4".."8"
    QString StopBits = QStringLiteral("1");            // "1", "1.5", "2"
    quint8 FlowControl = 0;                            // 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 both

    // CommBaudRate,Parity,DataBits,StopBits as the normal-mode link opens the port.
    QString normalModeSettingsText() const
    {
        return CommBaudRate + QLatin1Char(',') + Parity + QLatin1Char(',') + DataBits + QLatin1Char(',') + StopBits;
    }
};

// Settings applied to the port when the main window loads.
inline constexpr int kStartupPortNumber = 1;
inline const char* const kStartupSettings = "307200,o,8,1";

}  // namespace qz
