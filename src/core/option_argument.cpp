/*
 * Splits a command-line argument into the option it names and any inline value after '='.
 */
#include "core/option_argument.h"

namespace qz {

QString optionName(const QString& arg)
{
    if (!arg.startsWith(QLatin1Char('-')))
        return QString();
    const qsizetype dashes = arg.startsWith(QLatin1String("--")) ? 2 : 1;
    // Only the text before the first '=' counts: "--port=x" gives port, and "-" alone gives empty.
    return arg.mid(dashes).section(QLatin1Char('='), 0, 0);
}

bool optionInlineValue(const QString& arg, QString& value)
{
    const qsizetype at = arg.indexOf(QLatin1Char('='));
    if (at < 0)
        return false;
    value = arg.mid(at + 1);
    return true;
}

}  // namespace qz
