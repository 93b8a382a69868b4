#include "app/gui_start.h"

#include "link/port_table.h"
#include "link/qt_serial_port.h"
#include "wizard/language.h"
#include "wizard/main_window.h"
#include "wizard/update_session.h"

#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <cstdio>

namespace qz {

int runGui(QApplication& app, const GuiOptions& options)
{
    const quint16 languageId = systemLanguageId();
    MainWindow::installFontSubstitutions();

    const PortTable ports = PortTable::fromSystem(options.portPaths);
    QtSerialPort port(ports);
    UpdateSession session(port, languageId);
    MainWindow window(session, &ports);
    session.startUp();
    window.show();

    if (!options.screenshotPath.isEmpty()) {
        int rc = 0;
        QTimer::singleShot(500, &window, [&] {
            if (!window.grab().save(options.screenshotPath)) {
                std::fprintf(stderr, "qzupdate: cannot write %s\n", qPrintable(options.screenshotPath));
                rc = 1;
            }
            window.close();
            app.quit();
        });
        app.exec();
        return rc;
    }
    return app.exec();
}

}  // namespace qz
