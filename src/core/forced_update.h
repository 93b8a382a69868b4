#pragma once
// What a forced update accepts, in one place for the dialog and the command
// line: the models offered and the serial number as the operator types it.

#include "core/controller_profile.h"

#include <QString>
#include <QStringList>

namespace qz {

// The models offered, in the order of the dialog's list: those of the
// controller table, row by row.
QStringList forcedUpdateModels(std::span<const ControllerProfile> profiles = kControllerProfiles);
// Digits of a serial number as the operator types it.
inline constexpr int kSerialDigits = 5;

bool isKnownModel(const QString& name);

enum class SerialEntry {
    Ok,
    NotNumeric,       // empty, or anything but the ASCII digits 0 to 9
    WrongDigitCount,  // digits only, but not kSerialDigits of them
};
// Checked in this order, as the operator is told of them.
SerialEntry checkSerialEntry(const QString& digits);

// The serial number the controller holds for typed digits: a blank, then
// the digits (6 characters on the wire).
QString serialNumberFromEntry(const QString& digits);

}  // namespace qz
