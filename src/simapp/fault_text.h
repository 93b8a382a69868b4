#pragma once
// The text form of the faults qz-sim plays, as its command line takes them:
// "KIND[:PARAM,...]".

#include "sim/virtual_controller.h"

#include <QString>

namespace qz::sim {

// Parses one fault text; false with the reason in error.
bool parseControllerFault(const QString& text, ControllerFault& out, QString& error);
// The grammar of fault texts, for usage texts (lines of at most 79 columns).
QString controllerFaultHelp();

}  // namespace qz::sim
