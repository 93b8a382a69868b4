#pragma once
// How an argument of a command line names an option: the one rule of the
// tool's command line, its several-ports update and qz-sim.

#include <QString>

namespace qz {

// The option an argument names, without its dashes and its "=value":
// "--port=x", "-port" and "-h" name port, port and h. Empty for an argument
// that is no option (a value, or "-" alone).
QString optionName(const QString& arg);

// The value an argument carries after its first '=' ("--port=x" carries x,
// "--port=" an empty value); false when it carries none.
bool optionInlineValue(const QString& arg, QString& value);

}  // namespace qz
