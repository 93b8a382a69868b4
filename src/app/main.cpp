// qzupdate: the QZ system firmware update tool.

#include "app/cli_update.h"
#include "app/command_line.h"
#include "app/gui_start.h"
#include "app/port_listing.h"
#include "core/wizard_texts.h"
#include "wizard/language.h"

#include <QApplication>
#include <cstdio>

namespace {

// The window system's own options (-platform offscreen, -style fusion, ...)
// are taken by QApplication; they are left out here.
QStringList withoutWindowSystemOptions(const QStringList& arguments)
{
    const QStringList withValue = {
        QStringLiteral("platform"), QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
        QStringLiteral("plugin"), QStringLiteral("qwindowgeometry"), QStringLiteral("qwindowicon"),
        QStringLiteral("qwindowtitle"), QStringLiteral("session"), QStringLiteral("display"),
        QStringLiteral("geometry"), QStringLiteral("style"), QStringLiteral("stylesheet"),
        QStringLiteral("name"), QStringLiteral("title"), QStringLiteral("visual"),
        QStringLiteral("qmljsdebugger")};
    const QStringList plain = {
        QStringLiteral("reverse"), QStringLiteral("widgetcount"), QStringLiteral("nograb"),
        QStringLiteral("dograb"), QStringLiteral("sync")};
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        if (i == 0 || !a.startsWith(QLatin1Char('-')) || a.startsWith(QLatin1String("--"))) {
            kept << a;
            continue;
        }
        const QString name = a.mid(1).section(QLatin1Char('='), 0, 0);
        if (plain.contains(name))
            continue;
        if (withValue.contains(name)) {
            if (!a.contains(QLatin1Char('=')))
                ++i;  // the value follows
            continue;
        }
        kept << a;
    }
    return kept;
}

void setApplicationInfo()
{
    QCoreApplication::setApplicationName(QStringLiteral("qzupdate"));
    QCoreApplication::setApplicationVersion(qz::toolVersionNumber());
}

}  // namespace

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
        if (qz::commandLineUpdateRequested(QCoreApplication::arguments()))
            return qz::runCliProgram(QCoreApplication::arguments(), languageId);
        QString output;
        switch (qz::parseWindowOptions(withoutWindowSystemOptions(QCoreApplication::arguments()), options, output,
                                       languageId)) {
        case qz::WindowStart::Run: break;
        case qz::WindowStart::Exit: std::fputs(output.toLocal8Bit().constData(), stdout); return 0;
        case qz::WindowStart::UsageError: std::fputs(output.toLocal8Bit().constData(), stderr); return 2;
        }
        if (options.listPorts) {
            const QString listing = qz::portListing(qz::PortTable::fromSystem(options.portPaths), languageId);
            std::fputs(listing.toLocal8Bit().constData(), stdout);
            return 0;
        }
    }
    QApplication app(argc, argv);
    setApplicationInfo();
    // The installed menu entry (qzupdate.desktop) is this window's.
    QGuiApplication::setDesktopFileName(QStringLiteral("qzupdate"));
    return qz::runGui(app, options);
}
