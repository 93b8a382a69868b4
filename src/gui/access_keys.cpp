/*
 * Marks or removes the Alt-key letter of a button caption in the '&' form Qt buttons read.
 * withAccessKey first doubles the caption's own ampersands, so that only the one mark it adds is
 * live, and withoutAccessKey undoes both that mark and the doubling.
 */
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
    // Before the ellipsis of a caption that opens a dialog: "保存(&D)…".
    static const QRegularExpression ellipsis(QStringLiteral("(\\x{2026}|\\.\\.\\.)$"));
    const QRegularExpressionMatch m = ellipsis.match(text);
    // With no matching letter the key goes in parentheses before a trailing "…" or "...":
    // "Save..." with key 'd' has no d, the match starts at 4, giving "Save(&D)...". Without an
    // ellipsis, it goes at the end.
    const qsizetype end = m.hasMatch() ? m.capturedStart() : text.size();
    return text.insert(end, QLatin1String("(&") + key.toUpper() + QLatin1Char(')'));
}

QString withoutAccessKey(const QString& caption)
{
    static const QRegularExpression added(QStringLiteral("\\(&[^&]\\)(?=(\\x{2026}|\\.\\.\\.)?$)"));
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
