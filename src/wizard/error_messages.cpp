/*
 * Gives every error code, in any language, an empty message text.
 */
#include "wizard/error_messages.h"

namespace qz {

QString errorMessage(quint8, quint16) { return QString(); }

}  // namespace qz
