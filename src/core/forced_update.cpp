#include "core/forced_update.h"

namespace qz {

bool isKnownModel(const QString& name)
{
    for (const char* model : kModelNames)
        if (name == QLatin1String(model))
            return true;
    return false;
}

SerialEntry checkSerialEntry(const QString& digits)
{
    // The whole text counts: a line break behind the digits is no digit.
    if (digits.isEmpty())
        return SerialEntry::NotNumeric;
    for (QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return SerialEntry::NotNumeric;
    return digits.size() == kSerialDigits ? SerialEntry::Ok : SerialEntry::WrongDigitCount;
}

QString serialNumberFromEntry(const QString& digits)
{
    return QLatin1Char(' ') + digits;
}

}  // namespace qz
