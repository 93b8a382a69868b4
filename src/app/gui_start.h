#pragma once
// Starting the wizard with its main window.

#include <QString>
#include <QStringList>

class QApplication;

namespace qz {

struct GuiOptions {
    QStringList portPaths;   // --port PATH: device paths that come first in the port table
    QString screenshotPath;  // --screenshot FILE: save the step-1 window as an image and end
};

// Language, fonts, port table, real serial port, update session and main
// window; runs the event loop and returns the exit code.
int runGui(QApplication& app, const GuiOptions& options);

}  // namespace qz
