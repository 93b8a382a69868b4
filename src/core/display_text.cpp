#include "core/display_text.h"

namespace qz {

namespace {

QString hexEscape(ushort u)
{
    return u <= 0xFF ? QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'))
                     : QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
}

// C0, DEL, C1, and the line and paragraph separators, which break a line
// wherever text is laid out (a label, a message box).
bool isControl(ushort u)
{
    return u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || u == 0x2028 || u == 0x2029;
}

}  // namespace

QString displayText(const QString& bytes, QStringView alsoAsHex)
{
    QString out;
    out.reserve(bytes.size());
    for (QChar c : bytes) {
        const ushort u = c.unicode();
        if (alsoAsHex.contains(c))
            out += hexEscape(u);
        else if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (u >= 0x20 && u < 0x7F)
            out += c;
        else
            out += hexEscape(u);
    }
    return out;
}

QString displayLine(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        out += isControl(c.unicode()) ? hexEscape(c.unicode()) : QString(c);
    return out;
}

}  // namespace qz
