// qzupdate: the QZ system firmware update tool.

#include "app/cli_texts.h"
#include "app/cli_update.h"
#include "app/command_line.h"
#include "app/console.h"
#include "app/gui_start.h"
#include "app/inventory.h"
#include "app/multi_update.h"
#include "app/port_listing.h"
#include "core/option_argument.h"
#include "wizard/wizard_texts.h"
#include "wizard/language.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <cstdio>

namespace {

// The window system's own options (-platform offscreen, -style fusion, ...)
// are taken by QApplication; they are left out here.
QStringList withoutWindowSystemOptions(const QStringList& arguments)
{
    // Options that take a value: it is either joined with '=' or is the next argument, and both
    // are left out.
    const QStringList withValue = {QStringLiteral("platform"),
                                   QStringLiteral("platformpluginpath"),
                                   QStringLiteral("platformtheme"),
                                   QStringLiteral("plugin"),
                                   QStringLiteral("qwindowgeometry"),
                                   QStringLiteral("qwindowicon"),
                                   QStringLiteral("qwindowtitle"),
                                   QStringLiteral("session"),
                                   QStringLiteral("display"),
                                   QStringLiteral("geometry"),
                                   QStringLiteral("style"),
                                   QStringLiteral("stylesheet"),
                                   QStringLiteral("name"),
                                   QStringLiteral("title"),
                                   QStringLiteral("visual"),
                                   QStringLiteral("qmljsdebugger")};
    // Options with no value; only the word itself is dropped.
    const QStringList plain = {QStringLiteral("reverse"), QStringLiteral("widgetcount"), QStringLiteral("nograb"),
                               QStringLiteral("dograb"), QStringLiteral("sync")};
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        // The program name, plain words and every "--" option are kept as they are, so only
        // single-dash options are matched. For example, "-platform offscreen" loses both words,
        // "-platform=offscreen" loses one, and "--port COM3" stays.
        if (i == 0 || !a.startsWith(QLatin1Char('-')) || a.startsWith(QLatin1String("--"))) {
            kept << a;
            continue;
        }
        const QString name = qz::optionName(a);
        if (plain.contains(name))
            continue;
        if (withValue.contains(name)) {
            // With no '=' the next argument is the value and is skipped too; if it is missing, the
            // loop simply ends.
            if (!a.contains(QLatin1Char('=')))
                ++i;  // the value follows
            continue;
        }
        kept << a;
    }
    return kept;
}

// On Windows the window and the console are two programs built from the same
// sources: qzupdate.exe (no console window) and qzupdate.com (the command
// prompt prefers it when "qzupdate" is typed). The console program hands the
// window over to the window program beside it.
#if defined(Q_OS_WIN) && defined(QZ_CONSOLE_PROGRAM)
int startWindowProgram(const QStringList& arguments, quint16 languageId)
{
    // The window program is looked for in this program's own folder, not on the search path.
    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("qzupdate.exe"));
    // The program name is dropped, and the rest goes over unchanged. The started program is not
    // waited for, so the console returns at once with 0.
    if (QProcess::startDetached(program, arguments.mid(1)))
        return 0;
    const QString line = qz::cliText(qz::CliText::WindowNotStarted, languageId).arg(QDir::toNativeSeparators(program));
    std::fputs(qz::consoleBytes(line + QLatin1Char('\n')).constData(), stderr);
    return 1;
}
#endif

// Called once for the QCoreApplication and again for the QApplication that replaces it.
void setApplicationInfo()
{
    QCoreApplication::setApplicationName(QStringLiteral("qzupdate"));
    QCoreApplication::setApplicationVersion(qz::toolVersionNumber());
}

}  // namespace

// The modes are tried in a fixed order: inventory, then command-line update (several ports or
// one), then the window's own options (help, usage errors, port listing), then a display check,
// and only then the window. Every mode except the window returns from inside the block, so no
// window system is loaded for it.
int main(int argc, char** argv)
{
    qz::GuiOptions options;
    {
        // The command line is read before any window system is needed, so
        // that help, usage errors and the command-line update work without
        // a display.
        QCoreApplication core(argc, argv);
        setApplicationInfo();
        const quint16 languageId = qz::systemLanguageId();
        if (qz::inventoryRequested(QCoreApplication::arguments())) {
            // The console is set up before anything is written, and the UTF-8 console setting
            // holds until the run returns.
            qz::useParentConsole();
            qz::keepRunningWhenOutputCloses();
            const qz::Utf8Console utf8;
            return qz::runInventory(QCoreApplication::arguments(), languageId);
        }
        if (qz::commandLineUpdateRequested(QCoreApplication::arguments())) {
            qz::useParentConsole();
            qz::keepRunningWhenOutputCloses();
            const qz::Utf8Console utf8;
            // More than one --port value sends the update to runMultiUpdate; a single port runs
            // here.
            if (qz::severalPortsRequested(QCoreApplication::arguments()))
                return qz::runMultiUpdate(QCoreApplication::arguments(), languageId);
            return qz::runCliProgram(QCoreApplication::arguments(), languageId);
        }
        QString output;
        // The window-system options are stripped first, so that only this program's own options
        // are checked.
        const qz::WindowStart start = qz::parseWindowOptions(withoutWindowSystemOptions(QCoreApplication::arguments()),
                                                             options, output, languageId);
        // A port listing is written to the console even when the options otherwise start the
        // window.
        if (start != qz::WindowStart::Run || options.listPorts) {
            qz::useParentConsole();
            const qz::Utf8Console utf8;
            switch (start) {
            // Run falls through to the listing below; Exit ends with 0 and UsageError with 2.
            case qz::WindowStart::Run: break;
            case qz::WindowStart::Exit: std::fputs(qz::consoleBytes(output).constData(), stdout); return 0;
            case qz::WindowStart::UsageError: std::fputs(qz::consoleBytes(output).constData(), stderr); return 2;
            }
            const qz::PortTable ports = qz::PortTable::fromSystem(options.portPaths);
            const QString listing =
                options.json ? qz::portListingJson(ports, languageId) : qz::portListing(ports, languageId);
            std::fputs(qz::consoleBytes(listing).constData(), stdout);
            return 0;
        }
        // Without a display, the program fails with code 2 before QApplication is made.
        if (!qz::windowSystemAvailable(QCoreApplication::arguments())) {
            const qz::Utf8Console utf8;
            std::fputs(
                qz::consoleBytes(QStringLiteral("qzupdate: %1\n").arg(qz::cliText(qz::CliText::NoDisplay, languageId)))
                    .constData(),
                stderr);
            return 2;
        }
#if defined(Q_OS_WIN) && defined(QZ_CONSOLE_PROGRAM)
        // The console program ends here; the window runs in the other executable.
        return startWindowProgram(QCoreApplication::arguments(), languageId);
#endif
    }
    // The QCoreApplication was destroyed with its block, so this is the only application object;
    // options carries the parsed choices across.
    QApplication app(argc, argv);
    setApplicationInfo();
    // The installed menu entry (qzupdate.desktop) is this window's.
    QGuiApplication::setDesktopFileName(QStringLiteral("qzupdate"));
    return qz::runGui(app, options);
}
