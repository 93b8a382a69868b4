/*
 * Decides whether a controller's model name and serial number are blank, and whether values read
 * from a controller may be overwritten by a backup's, comparing fields byte for byte;
 * quotedFieldText quotes a field through displayText.
 */
#include "core/controller_identity.h"

#include "core/display_text.h"

namespace qz {

namespace {

// True for an empty text, since the loop finds nothing outside the allowed set.
bool onlyOf(const QString& text, const QString& allowed)
{
    for (QChar c : text)
        if (!allowed.contains(c))
            return false;
    return true;
}

}  // namespace

bool isBlankModelName(const QString& modelName)
{
    return onlyOf(modelName, QStringLiteral(" ") + QChar(u'\0'));
}

bool isBlankSerialNumber(const QString& serialNumber)
{
    // '0' counts as blank here but not for the model name: a serial of "000 " is blank.
    return onlyOf(serialNumber, QStringLiteral(" 0") + QChar(u'\0'));
}

bool holdsNoIdentity(const ParameterImage& values)
{
    return isBlankModelName(values.ModelName) || isBlankSerialNumber(values.SerialNumber);
}

bool sameOrBlankIdentity(const ParameterImage& controller, const ParameterImage& backup)
{
    return (isBlankModelName(controller.ModelName) || controller.ModelName == backup.ModelName) &&
           (isBlankSerialNumber(controller.SerialNumber) || controller.SerialNumber == backup.SerialNumber);
}

bool nothingBeyondBackup(const ParameterImage& controller, const ParameterImage& backup)
{
    return sameOrBlankIdentity(controller, backup) &&
           (controller.Item04Value == 0 || controller.Item04Value == backup.Item04Value) &&
           (controller.Item06Value == 0 || controller.Item06Value == backup.Item06Value);
}

QString quotedFieldText(const QString& text)
{
    return QLatin1Char('"') + displayText(text, u"\"\\") + QLatin1Char('"');
}

}  // namespace qz
