#pragma once
// Starting the wizard with its main window.

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <memory>

class QApplication;
class QTranslator;

namespace qz {

namespace sim {
class DemoSetup;
}

struct GuiOptions {
    QStringList portPaths;   // --port PATH: device paths that come first in the port table
    QString screenshotPath;  // --screenshot FILE: save the step-1 window as an image and end
    bool demo = false;       // --demo: the virtual controller as port 1 and a demo firmware file
    QString backupDir;       // --backup-dir DIR: folder of the backup files (empty: the default one)
    QString restorePath;     // --restore FILE: write back the values of a backup file (step 2 at once)
    bool listPorts = false;  // --list-ports: print the numbered ports and end, no window
    bool json = false;       // --json: that list as JSON
};

// Where the window keeps the backup files and the history of its updates.
struct WindowFolders {
    QString backups;
    QString history;
};
// In the demo, the demo's own folder, whatever else is given: nothing of
// the demo reaches the files of real updates, and it ends with the demo.
// Otherwise --backup-dir, else the folder kept from the last start, else
// the default; the history in the application data folder.
WindowFolders windowFolders(const GuiOptions& options, const sim::DemoSetup* demo, const QString& keptBackupFolder);

// False when the window could not be shown: on Linux, no window system
// named (-platform, QT_QPA_PLATFORM) and no X or Wayland display in the
// environment, where QApplication would abort.
bool windowSystemAvailable(const QStringList& arguments);

// Qt's own texts (the file dialog, its buttons) in the language of the
// texts: a translator to install, or none for English or when Qt's
// Japanese translation is not installed.
std::unique_ptr<QTranslator> loadQtTranslation(quint16 languageId);

// Language, fonts, port table, serial port, update session and main window;
// runs the event loop and returns the exit code.
int runGui(QApplication& app, const GuiOptions& options);

}  // namespace qz
