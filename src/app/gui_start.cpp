#include "app/gui_start.h"

#include "app/console.h"
#include "app/port_listing.h"
#include "link/port_table.h"
#include "link/port_adapter.h"
#include "link/qt_serial_port.h"
#include "sim/demo_setup.h"
#include "wizard/language.h"
#include "gui/app_icon.h"
#include "gui/main_window.h"
#include "gui/remembered_choices.h"
#include "core/host_system.h"
#include "core/session_state.h"
#include "core/text_catalogue.h"
#include "wizard/update_report.h"
#include "wizard/update_session.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QPixmap>
#include <QSettings>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <memory>

namespace qz {

namespace {

// The lines the window's start writes to the terminal.
enum class DemoLine { Started, NoFile, Holds, ScreenshotNotWritten };
constexpr std::size_t kDemoLineCount = static_cast<std::size_t>(DemoLine::ScreenshotNotWritten) + 1;

// %1 port, %2 file / folder; Holds: %1 model, %2 serial number, %3 item 4,
// %4 item 6, %5 version, %6 complete updates, %7 flash digest;
// ScreenshotNotWritten: %1 file.
constexpr TextRow<DemoLine, char> kDemoLines[] = {
    {DemoLine::Started, "Demo: %1 is the virtual QZ controller; demo firmware file: %2",
     "デモ: %1 は仮想QZコントローラです。デモ用ファームウェアファイル: %2"},
    {DemoLine::NoFile, "qzupdate: cannot write the demo firmware file in %1",
     "qzupdate: デモ用ファームウェアファイルを %1 に書き込めません"},
    {DemoLine::Holds,
     "Virtual controller: model \"%1\", serial number \"%2\", item 4 = %3, item 6 = %4, Ver.%5, "
     "complete updates: %6, flash SHA-256: %7",
     "仮想コントローラ: 型番 \"%1\"、シリアルナンバー \"%2\"、項目4 = %3、項目6 = %4、Ver.%5、"
     "完了した更新: %6、フラッシュ SHA-256: %7"},
    {DemoLine::ScreenshotNotWritten, "qzupdate: cannot write %1", "qzupdate: cannot write %1"},
};
static_assert(catalogueComplete(kDemoLines, kDemoLineCount),
              "every DemoLine has exactly one row, in enumeration order, in every language");

QString demoLine(DemoLine id, quint16 languageId)
{
    return catalogueText(kDemoLines, id, languageId);
}

quint8 byteAt(const QByteArray& bytes, int i)
{
    return i < bytes.size() ? static_cast<quint8>(bytes[i]) : 0;
}

QString demoHoldings(const sim::VirtualController& controller, quint16 languageId)
{
    const sim::NormalController::Store s = controller.store();
    const quint8 v = byteAt(s.firmwareVersion, 0);
    return demoLine(DemoLine::Holds, languageId)
        .arg(QString::fromLatin1(s.modelName), QString::fromLatin1(s.serialNumber))
        .arg(byteAt(s.item04, 0))
        .arg(byteAt(s.item06, 0))
        .arg(QStringLiteral("%1.%2.%3").arg(v / 10).arg(v % 10).arg(byteAt(s.firmwareVersion, 1)))
        .arg(controller.completedUpdates())
        .arg(QString::fromLatin1(controller.flashDigest()));
}

// The session and the window on a port, with port startNumber chosen (0:
// the session's own start port); runs until the window ends.
// choices: what the last start kept; none in the demo.
int runWindow(QApplication& app, SerialPort& port, const PortTable& ports, int startNumber, quint16 languageId,
              const GuiOptions& options, const QString& fileDialogStart, ConsoleStop& stops, RememberedChoices* choices,
              const sim::DemoSetup* demo = nullptr, PortTable* refreshable = nullptr)
{
    UpdateSession session(port, languageId);
    const WindowFolders folders = windowFolders(options, demo, choices ? choices->backupFolder() : QString());
    session.setBackupFolder(folders.backups);
    if (!demo && choices && !options.backupDir.isEmpty())
        choices->keepBackupFolder(options.backupDir);
    session.setPortNames([&ports](int number) { return ports.systemName(number); });
    // The adapter of a real port, as the system tells it (the demo's
    // virtual port is none).
    if (qobject_cast<const QtSerialPort*>(&port))
        session.setPortAdapters([&ports](int number) { return adapterOfPort(ports.systemName(number)); });
    // The window's messages stay as they are; why a real port did not open
    // goes to the standard error output as well, before the message box
    // (connected before the window connects its box).
    if (const auto* real = qobject_cast<const QtSerialPort*>(&port)) {
        QObject::connect(
            &session, &UpdateSession::messageRequested, &session,
            withPortReason([](const QString&) {}, *real, languageId,
                           [](const QString& reason) { std::fputs(reason.toLocal8Bit().constData(), stderr); },
                           ReasonOrder::BeforeMessage));
    }
    MainWindow window(session, &ports);
    window.setHistoryPath(folders.history);
    // An adapter plugged in again under a new name joins the port list.
    window.setRefreshablePorts(refreshable);
    window.setFileDialogStart(fileDialogStart.isEmpty() && choices ? choices->firmwareFolder() : fileDialogStart);
    window.setRememberedChoices(choices);
    // SIGTERM, a closed terminal (SIGHUP) and Ctrl-C in it end the window as
    // its Stop button does; the flash is not cut short. One that came before
    // the window was up is delivered once the event loop runs.
    QObject::connect(&stops, &ConsoleStop::stopRequested, &window, [&window] { window.closeFromOutside(); });
    session.startUp();
    // The port and the rates set last, where the dialog still offers them;
    // a port named on the command line comes before the kept one.
    if (choices)
        choices->restorePortSettings(session, &ports);
    if (startNumber > 0) {
        CommSettings comm = session.commSettings();
        comm.PortNumber = static_cast<quint8>(startNumber);
        session.setCommSettings(comm);
    }
    window.show();
    if (options.screenshotPath.isEmpty()) {
        // Once the window is up: a restore asked for, or one offered.
        QTimer::singleShot(0, &window, [&window, &options] {
            if (!options.restorePath.isEmpty())
                window.startRestore(options.restorePath);
            else
                window.offerUnfinishedRestore();
        });
    }

    if (!options.screenshotPath.isEmpty()) {
        int rc = 0;
        QTimer::singleShot(500, &window, [&] {
            if (!window.grab().save(options.screenshotPath)) {
                std::fprintf(
                    stderr, "%s\n",
                    qPrintable(demoLine(DemoLine::ScreenshotNotWritten, languageId).arg(options.screenshotPath)));
                rc = 1;
            }
            window.close();
            app.quit();
        });
        app.exec();
        return rc;
    }
    const int rc = app.exec();
    stops.finished();
    return rc;
}

}  // namespace

WindowFolders windowFolders(const GuiOptions& options, const sim::DemoSetup* demo, const QString& keptBackupFolder)
{
    // Nothing of the demo reaches the folders of real updates, not even
    // with --backup-dir: no real start ever offers a demo's backup.
    if (demo)
        return WindowFolders{demo->backupFolder(), demo->historyPath()};
    WindowFolders f{defaultBackupFolder(), defaultHistoryPath()};
    if (!options.backupDir.isEmpty())
        f.backups = options.backupDir;
    else if (!keptBackupFolder.isEmpty())
        f.backups = keptBackupFolder;
    return f;
}

bool windowSystemAvailable(const QStringList& arguments)
{
#if defined(Q_OS_LINUX)
    for (const QString& a : arguments)
        if (a == QLatin1String("-platform") || a.startsWith(QLatin1String("-platform=")))
            return true;
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        if (!qEnvironmentVariableIsEmpty(name))
            return true;
    return false;
#else
    Q_UNUSED(arguments);
    return true;
#endif
}

std::unique_ptr<QTranslator> loadQtTranslation(quint16 languageId)
{
    // Qt's catalogue of the language; none for English, the language of
    // Qt's own texts, nor for the pseudo-language.
    QString language;
    switch (textLanguage(languageId)) {
    case TextLanguage::Japanese: language = QStringLiteral("ja"); break;
    case TextLanguage::English:
    case TextLanguage::Pseudo: return nullptr;
    }
    // Beside the program first (the Windows folder holds its own copy of
    // Qt), then Qt's own folder (Linux: qt6-translations-l10n).
    auto translator = std::make_unique<QTranslator>();
    const QStringList folders = {QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
                                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    // qt_xx: the catalogue windeployqt may leave instead.
    for (const QString& folder : folders) {
        for (const QString& name : {QStringLiteral("qtbase_") + language, QStringLiteral("qt_") + language})
            if (translator->load(name, folder))
                return translator;
    }
    return nullptr;
}

int runGui(QApplication& app, const GuiOptions& options)
{
    const quint16 languageId = systemLanguageId();
    // Qt's own dialogs and buttons (the file dialog, Open, Cancel) speak the
    // window's language.
    const std::unique_ptr<QTranslator> qtTranslation = loadQtTranslation(languageId);
    if (qtTranslation)
        app.installTranslator(qtTranslation.get());
    MainWindow::installFontSubstitutions();
    // The dialogs' too, whatever the desktop entry says.
    app.setWindowIcon(applicationIcon());
    ConsoleStop stops(Hangup::Stops);

    if (options.demo) {
        sim::DemoSetup demo(options.portPaths, languageId);
        if (!demo.ready()) {
            std::fprintf(stderr, "%s\n", qPrintable(demoLine(DemoLine::NoFile, languageId).arg(demo.folderPath())));
            return 1;
        }
        std::printf(
            "%s\n",
            qPrintable(
                demoLine(DemoLine::Started, languageId).arg(comPortName(demo.virtualPortNumber), demo.firmwarePath)));
        std::fflush(stdout);
        const int rc = runWindow(app, demo.port, demo.ports, demo.virtualPortNumber, languageId, options,
                                 demo.firmwarePath, stops, nullptr, &demo);
        std::printf("%s\n", qPrintable(demoHoldings(demo.controller, languageId)));
        return rc;
    }

    PortTable ports = PortTable::fromSystem(options.portPaths);
    QtSerialPort port(ports);
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, RememberedChoices::organisationName(),
                       RememberedChoices::applicationName());
    RememberedChoices choices(settings);
    // The first port named with --port is the one chosen at start.
    return runWindow(app, port, ports, ports.firstGivenNumber(), languageId, options, QString(), stops, &choices,
                     nullptr, &ports);
}

}  // namespace qz
