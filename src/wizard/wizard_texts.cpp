#include "wizard/wizard_texts.h"

namespace qz {

QString wizardText(WizardText, quint16) { return QString(); }

QString windowCaption()
{
    return QStringLiteral("QZ SYSTEM  Firmware update tool (Ver%1.%2.%3)")
        .arg(QZ_VERSION_MAJOR).arg(QZ_VERSION_MINOR).arg(QZ_VERSION_PATCH);
}

QString uiFontFamily(quint16 languageId)
{
    return languageId == 1041 ? QStringLiteral("ＭＳ ゴシック") : QStringLiteral("Courier New");
}

}  // namespace qz
