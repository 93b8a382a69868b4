// qzupdate: the QZ system firmware update tool.

#include "app/cli_update.h"
#include "app/gui_start.h"
#include "wizard/language.h"

#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>

namespace {

enum class Parsed { Run, Exit, UsageError };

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

// Reads the command line; prints help, version or the usage error itself.
Parsed parseCommandLine(qz::GuiOptions& options)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("QZ system firmware update tool"));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("Serial device that comes first in the port list (repeatable), e.g. /dev/pts/3."),
        QStringLiteral("PATH"));
    const QCommandLineOption demoOption(
        QStringLiteral("demo"),
        QStringLiteral("Try the update without hardware: port COM1 is a virtual QZ controller, and a demo "
                       "firmware file is offered."));
    const QCommandLineOption backupDirOption(
        QStringLiteral("backup-dir"),
        QStringLiteral("Folder of the backup files of the controller's values (default: backups/ in the "
                       "application data folder)."),
        QStringLiteral("DIR"));
    const QCommandLineOption restoreOption(
        QStringLiteral("restore"),
        QStringLiteral("Write back the values of a backup file: the wizard starts at step 3 with them."),
        QStringLiteral("FILE"));
    QCommandLineOption screenshotOption(QStringLiteral("screenshot"),
                                        QStringLiteral("Save the window as an image and end."),
                                        QStringLiteral("FILE"));
    screenshotOption.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(portOption);
    parser.addOption(demoOption);
    parser.addOption(backupDirOption);
    parser.addOption(restoreOption);
    parser.addOption(screenshotOption);

    if (!parser.parse(withoutWindowSystemOptions(QCoreApplication::arguments())) || !parser.positionalArguments().isEmpty()) {
        const QString error = parser.errorText().isEmpty()
                                  ? QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first())
                                  : parser.errorText();
        std::fprintf(stderr, "qzupdate: %s\n\n%s", qPrintable(error), qPrintable(parser.helpText()));
        return Parsed::UsageError;
    }
    if (parser.isSet(helpOption)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return Parsed::Exit;
    }
    if (parser.isSet(versionOption)) {
        std::printf("qzupdate %s\n", qPrintable(QCoreApplication::applicationVersion()));
        return Parsed::Exit;
    }
    options.portPaths = parser.values(portOption);
    options.screenshotPath = parser.value(screenshotOption);
    options.demo = parser.isSet(demoOption);
    options.backupDir = parser.value(backupDirOption);
    options.restorePath = parser.value(restoreOption);
    return Parsed::Run;
}

void setApplicationInfo()
{
    QCoreApplication::setApplicationName(QStringLiteral("qzupdate"));
    QCoreApplication::setApplicationVersion(
        QStringLiteral("%1.%2.%3").arg(QZ_VERSION_MAJOR).arg(QZ_VERSION_MINOR).arg(QZ_VERSION_PATCH));
}

}  // namespace

int main(int argc, char** argv)
{
    // Command-line update: no window system at all.
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--cli") {
            QCoreApplication app(argc, argv);
            setApplicationInfo();
            return qz::runCliProgram(QCoreApplication::arguments(), qz::systemLanguageId());
        }
    }

    qz::GuiOptions options;
    {
        // The command line is read before any window system is needed, so
        // that help and usage errors work without a display.
        QCoreApplication probe(argc, argv);
        setApplicationInfo();
        switch (parseCommandLine(options)) {
        case Parsed::Run: break;
        case Parsed::Exit: return 0;
        case Parsed::UsageError: return 2;
        }
    }
    QApplication app(argc, argv);
    setApplicationInfo();
    return qz::runGui(app, options);
}
