#pragma once
// Which controller a set of values belongs to: its model name and serial
// number. A controller whose update was cut short, or whose parameters were
// initialised, holds blanks there; such a controller holds no identity.

#include "core/parameter_image.h"

#include <QString>

namespace qz {

// Only blanks and NUL bytes (an empty text too).
bool isBlankModelName(const QString& modelName);
// Only blanks, NUL bytes and '0' characters.
bool isBlankSerialNumber(const QString& serialNumber);
// The model name or the serial number is blank.
bool holdsNoIdentity(const ParameterImage& values);

// Whether values read from a controller may be overwritten by a backup's
// values: each of the model name and the serial number is blank or the
// backup's, byte for byte.
bool sameOrBlankIdentity(const ParameterImage& controller, const ParameterImage& backup);

// Whether values read from a controller hold nothing that the backup does
// not: its identity is blank or the backup's, and items 4 and 6 are the
// backup's or 0 (what an initialisation leaves). The firmware version does
// not count: the firmware is written again.
bool nothingBeyondBackup(const ParameterImage& controller, const ParameterImage& backup);

// A text field as the operator can compare it: between double quotes, every
// byte that does not print as \xNN.
QString quotedFieldText(const QString& text);

}  // namespace qz
