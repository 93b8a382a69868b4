#include "gui/access_keys.h"

#include <QRegularExpression>

namespace qz {

QString withAccessKey(const QString& caption, QChar key)
{
    QString text = caption;
    text.replace(QLatin1String("&"), QLatin1String("&&"));
    const qsizetype at = text.indexOf(key, 0, Qt::CaseInsensitive);
    if (at >= 0)
        return text.insert(at, QLatin1Char('&'));
    return text + QLatin1String("(&") + key.toUpper() + QLatin1Char(')');
}

QString withoutAccessKey(const QString& caption)
{
    static const QRegularExpression added(QStringLiteral("\\(&[^&]\\)$"));
    QString text = caption;
    text.remove(added);
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;  // "&x" is x, "&&" is "&"
        out += text[i];
    }
    return out;
}

}  // namespace qz
