#include "core/controller_identity.h"

namespace qz {

namespace {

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
    QString out = QStringLiteral("\"");
    for (QChar c : text) {
        const ushort u = c.unicode();
        if (u >= 0x20 && u < 0x7F && u != '"' && u != '\\')
            out += c;
        else
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    return out + QLatin1Char('"');
}

}  // namespace qz
