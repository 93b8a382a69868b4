/*
 * Builds the pseudo-language text by wrapping each non-empty line of the English in the markers,
 * with the line breaks copied unchanged between them.
 */
#include "core/text_catalogue.h"

namespace qz {

QString pseudoText(QStringView english)
{
    QString out;
    out.reserve(english.size() + 8);
    qsizetype start = 0;
    while (start <= english.size()) {
        qsizetype end = english.indexOf(u'\n', start);
        if (end < 0)
            end = english.size();
        qsizetype lineEnd = end;
        // A CR before the LF stays outside the markers: "ab\r\n" gives ⟦ab⟧ then \r\n.
        if (lineEnd > start && english[lineEnd - 1] == u'\r')
            --lineEnd;
        const QStringView line = english.mid(start, lineEnd - start);
        if (!line.isEmpty()) {
            out += kPseudoOpen;
            out += line;
            out += kPseudoClose;
        }
        out += english.mid(lineEnd, end - lineEnd);  // the CR of a CR LF
        // A text ending in LF still passes once more with start at the size, adding an empty last
        // line.
        if (end == english.size())
            break;
        out += u'\n';
        start = end + 1;
    }
    return out;
}

}  // namespace qz
