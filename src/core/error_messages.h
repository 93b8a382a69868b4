#pragma once
// The message of each error code, in both languages.

#include "core/error_codes.h"

#include <QString>
#include <QtGlobal>

namespace qz {

// The message of the code in the language of languageId; empty for 0 and for
// every code that has no message.
QString errorMessage(quint8 code, quint16 languageId);
inline QString errorMessage(Error e, quint16 languageId)
{
    return errorMessage(code(e), languageId);
}

}  // namespace qz
