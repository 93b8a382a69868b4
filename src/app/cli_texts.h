#pragma once
// Texts of the command-line update, in both languages.

#include <QString>
#include <QtGlobal>

namespace qz {

enum class CliText {
    Usage,
    BadUpdateBaud,
    BadModel,
    SerialNotNumeric,
    SerialDigitCount,
    ModelWithoutSerial,
    UnknownArgument,
    MissingValue,
    ControllerVersion,
    FileVersion,
    PromptBootMode,
    PromptNormalMode,
    NoConfirmation,
    Stopped,
    StoppedBefore,
    Completed,
};

QString cliText(CliText id, quint16 languageId);

}  // namespace qz
