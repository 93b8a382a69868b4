/*
 * Holds the forced-update rules: models are every controller profile's names flattened into one
 * list, isKnownModel matches a name exactly against that list, and typed serial digits are
 * checked, then stored with a leading blank.
 */
#include "core/forced_update.h"

namespace qz {

QStringList forcedUpdateModels(std::span<const ControllerProfile> profiles)
{
    QStringList models;
    for (const ControllerProfile& p : profiles)
        for (const char* model : p.models)
            models << QString::fromLatin1(model);
    return models;
}

bool isKnownModel(const QString& name)
{
    return forcedUpdateModels().contains(name);
}

SerialEntry checkSerialEntry(const QString& digits)
{
    // The whole text counts: a line break behind the digits is no digit.
    if (digits.isEmpty())
        return SerialEntry::NotNumeric;
    for (QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return SerialEntry::NotNumeric;
    // Example: "1234" gives WrongDigitCount, while "12a45" or full-width digits give NotNumeric.
    return digits.size() == kSerialDigits ? SerialEntry::Ok : SerialEntry::WrongDigitCount;
}

QString serialNumberFromEntry(const QString& digits)
{
    return QLatin1Char(' ') + digits;
}

}  // namespace qz
