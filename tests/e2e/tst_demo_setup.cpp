// Demo mode: port 1 is the virtual controller beside the system's ports, the
// port settings dialog shows it selected, the demo firmware file lives as
// long as the setup, a walk through the window flashes the controller and
// keeps its values, and qzupdate --demo starts with all of it.

#include "common/session_access.h"
#include "tst_window_walk_fixture.h"

#include "app/gui_start.h"
#include "gui/port_conf_dialog.h"
#include "sim/demo_setup.h"
#include "e2e/tool_programs.h"
#include "wizard/language.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

using namespace qz;
using namespace qz::sim;
using namespace qz::test;

namespace {

// Devices that do not exist: the port scan finds none of them.
QList<SystemDevice> absentDevices(int count)
{
    QList<SystemDevice> devices;
    for (int i = 0; i < count; ++i)
        devices.append(SystemDevice{QStringLiteral("/dev/ttyUSB9%1").arg(i, 2, 10, QLatin1Char('0')), QString()});
    return devices;
}

QStringList shownNames(const PortTable& table, HostSystem system = kHostSystem)
{
    QStringList names;
    for (const PortEntry& e : table.entries())
        names << table.displayName(e.number, system);
    return names;
}

}  // namespace

class TstDemoSetup : public QObject {
    Q_OBJECT
private slots:
    void portOneIsTheVirtualController_data();
    void portOneIsTheVirtualController();
    void realPortsKeepTheirComNumbersOnWindows_data();
    void realPortsKeepTheirComNumbersOnWindows();
    void portDialogShowsItSelected();
    void firmwareFileLivesAsLongAsTheSetup();
    void walkThroughTheDemo();
    void demoKeepsItsOwnFolder();
    void qzupdateStartsTheDemo();
    void pacedAnswerIsOnTimeAfterALateWakeUp();
};

void TstDemoSetup::portOneIsTheVirtualController_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QList<SystemDevice>>("devices");
    QTest::addColumn<int>("lang");
    QTest::addColumn<QStringList>("shown");

    const QList<SystemDevice> two{{QStringLiteral("/dev/ttyS0"), QString()},
                                  {QStringLiteral("/dev/ttyUSB0"), QStringLiteral("FT232R")}};
    QTest::newRow("no system ports") << QStringList() << QList<SystemDevice>() << 1033
                                     << QStringList{QStringLiteral("COM1  Virtual QZ controller (demo)")};
    QTest::newRow("ports follow from 2, --port first")
        << QStringList{QStringLiteral("/tmp/qz-no-such-port")} << two << 1033
        << QStringList{QStringLiteral("COM1  Virtual QZ controller (demo)"),
                       QStringLiteral("COM2  /tmp/qz-no-such-port"), QStringLiteral("COM3  /dev/ttyUSB0 (FT232R)"),
                       QStringLiteral("COM4  /dev/ttyS0")};
    QTest::newRow("Japanese") << QStringList() << two << 1041
                              << QStringList{QStringLiteral("COM1  仮想QZコントローラ (デモ)"),
                                             QStringLiteral("COM2  /dev/ttyUSB0 (FT232R)"),
                                             QStringLiteral("COM3  /dev/ttyS0")};
    QStringList sixteen{QStringLiteral("COM1  Virtual QZ controller (demo)")};
    const QList<SystemDevice> many = absentDevices(20);
    for (int n = 2; n <= 16; ++n)
        sixteen << QStringLiteral("COM%1  %2").arg(n).arg(many.at(n - 2).path);
    QTest::newRow("at most 16 numbers") << QStringList() << many << 1033 << sixteen;
}

void TstDemoSetup::portOneIsTheVirtualController()
{
    QFETCH(QStringList, paths);
    QFETCH(QList<SystemDevice>, devices);
    QFETCH(int, lang);
    QFETCH(QStringList, shown);
    // The Linux table, on either system (Windows keeps the COM numbers:
    // realPortsKeepTheirComNumbersOnWindows).
    QCOMPARE(
        shownNames(demoPortTable(paths, devices, static_cast<quint16>(lang), HostSystem::Linux), HostSystem::Linux),
        shown);
    DemoSetup demo(paths, devices, static_cast<quint16>(lang), false);
    if (kHostSystem == HostSystem::Linux)
        QCOMPARE(shownNames(demo.ports), shown);

    // The controller's number opens the tool end of the cable, any other the
    // system's port.
    QCOMPARE(demo.virtualPortNumber, kDemoPortNumber);  // no system port is called COMn
    QVERIFY(demo.port.setPortNumber(demo.virtualPortNumber));
    QCOMPARE(demo.port.openPort(), OpenFailure::None);
    QVERIFY(demo.cable.tool().isOpen());
    QVERIFY(!demo.systemPort.isOpen());
    demo.port.closePort();
    QVERIFY(!demo.cable.tool().isOpen());
    if (shown.size() > 1) {
        QVERIFY(demo.port.setPortNumber(2));
        demo.port.openPort();
        QVERIFY(!demo.cable.tool().isOpen());
        demo.port.closePort();
    }
}

// On Windows the operator knows a real port by its COM number: the demo
// keeps it, and the virtual controller takes the lowest number free.
void TstDemoSetup::realPortsKeepTheirComNumbersOnWindows_data()
{
    QTest::addColumn<QStringList>("comPorts");
    QTest::addColumn<int>("virtualNumber");
    QTest::newRow("no COM port") << QStringList() << 1;
    QTest::newRow("COM1 and COM3") << QStringList{"COM1", "COM3"} << 2;
    QTest::newRow("COM2, COM1, lower case com3") << QStringList{"COM2", "COM1", "com3"} << 4;
    QTest::newRow("only beyond 16") << QStringList{"COM17", "COM20"} << 1;
    QStringList all;
    for (int n = 1; n <= 16; ++n)
        all << QStringLiteral("COM%1").arg(n);
    QTest::newRow("all sixteen taken") << all << 16;
}

void TstDemoSetup::realPortsKeepTheirComNumbersOnWindows()
{
    QFETCH(QStringList, comPorts);
    QFETCH(int, virtualNumber);
    QList<SystemDevice> devices;
    for (const QString& name : comPorts)
        devices.append(SystemDevice{name, QStringLiteral("USB Serial Port")});
    QCOMPARE(demoPortNumber(devices, HostSystem::Windows), virtualNumber);
    QCOMPARE(demoPortNumber(devices, HostSystem::Linux), kDemoPortNumber);

    const PortTable table = demoPortTable({}, devices, 1033, HostSystem::Windows);
    QCOMPARE(table.entries().size(), 16);
    for (int n = 1; n <= 16; ++n) {
        QCOMPARE(table.displayName(n, HostSystem::Windows), QStringLiteral("COM%1").arg(n));
        if (n == virtualNumber)
            QVERIFY(!table.systemName(n).startsWith(QLatin1String("COM")));
        else
            QCOMPARE(table.systemName(n), QStringLiteral("COM%1").arg(n));
    }
}

void TstDemoSetup::portDialogShowsItSelected()
{
    DemoSetup demo({}, absentDevices(2), 1033, false);
    WindowWalk f(demo.port, &demo.ports, 1033);
    f.click("cmdCommSetting");
    auto* dialog = f.window.findChild<PortConfDialog*>();
    QVERIFY(dialog);
    auto* ports = dialog->findChild<QComboBox*>(QStringLiteral("cmbComPort"));
    QVERIFY(ports);
    // The scan opens only the virtual controller's port.
    QCOMPARE(ports->count(), 1);
    // On Windows, where port n is COMn, the item is that name alone.
    QCOMPARE(ports->currentText(), kHostSystem == HostSystem::Windows
                                       ? QStringLiteral("COM1")
                                       : QStringLiteral("COM1  Virtual QZ controller (demo)"));
    QCOMPARE(ports->currentData().toInt(), kDemoPortNumber);
    dialog->cmdCancelClick();
}

void TstDemoSetup::firmwareFileLivesAsLongAsTheSetup()
{
    QString path;
    {
        DemoSetup demo({}, {}, 1033, false);
        QVERIFY(demo.ready());
        path = demo.firmwarePath;
        QCOMPARE(QFileInfo(path).absolutePath(), QDir(demo.folderPath()).absolutePath());
        QVERIFY(QFileInfo(path).fileName().endsWith(QLatin1String(".bin")));

        WindowWalk f(demo.port, &demo.ports, 1033);
        f.nextFile = path;
        f.click("cmdFWFileSel");
        QVERIFY2(f.messages.isEmpty(), qPrintable(f.messages.value(0)));
        QVERIFY(f.session.state().Firmware.FirmwareFileValid);
        QCOMPARE(f.labelText("lblFWNew"), QStringLiteral("Ver.1.2.0"));
    }
    QVERIFY(!QFileInfo::exists(path));
}

void TstDemoSetup::walkThroughTheDemo()
{
    DemoSetup demo({}, absentDevices(1), 1041, false);
    QVERIFY(demo.ready());
    WindowWalk f(demo.port, &demo.ports, 1041);
    f.nextFile = demo.firmwarePath;
    f.click("cmdFWFileSel");
    walkTo(f, 3);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(f.labelText("lblFWOld"), QStringLiteral("Ver.1.1.0"));
    walkTo(f, 8);
    if (QTest::currentTestFailed())
        return;
    // The window at step 8 as a picture, for a person to look at, into the
    // folder QZ_TEST_PICTURES names.
    if (const QString pictures = qEnvironmentVariable("QZ_TEST_PICTURES"); !pictures.isEmpty())
        QVERIFY(f.window.grab().save(QDir(pictures).filePath(QStringLiteral("demo-step8-ja.png"))));

    QCOMPARE(demo.controller.completedUpdates(), 1);
    QCOMPARE(demo.controller.flash(), flashOf(demo.firmwarePath));
    const NormalController::Store after = demo.controller.store();
    QCOMPARE(keptValues(after), keptValues(demoControllerStore()));
    QCOMPARE(after.firmwareVersion, QByteArray("\x0C\x00", 2));  // Ver.1.2.0, the demo file's
}

// The demo's backups and history go to its own folder, whatever folder is
// given, and go with it; the folder of real updates is never touched.
void TstDemoSetup::demoKeepsItsOwnFolder()
{
    QTemporaryDir real;  // the folder of real updates
    GuiOptions options;
    options.demo = true;
    options.backupDir = real.path();
    const QString kept = real.filePath(QStringLiteral("kept"));
    QString demoFolder;
    {
        DemoSetup demo({}, absentDevices(1), 1033, false);
        QVERIFY(demo.ready());
        demoFolder = demo.folderPath();
        const WindowFolders folders = windowFolders(options, &demo, kept);
        QVERIFY2(folders.backups.startsWith(demoFolder + QLatin1Char('/')), qPrintable(folders.backups));
        QVERIFY2(folders.history.startsWith(demoFolder + QLatin1Char('/')), qPrintable(folders.history));
        {
            WindowWalk f(demo.port, &demo.ports, 1033);
            f.session.setBackupFolder(folders.backups);
            f.window.setHistoryPath(folders.history);
            f.nextFile = demo.firmwarePath;
            f.click("cmdFWFileSel");
            walkTo(f, 8);
            if (QTest::currentTestFailed())
                return;
            QVERIFY(QFileInfo(f.session.state().Backup.Path).absolutePath() ==
                    QFileInfo(folders.backups).absoluteFilePath());
        }
        QVERIFY(QFileInfo::exists(folders.history));  // the line of the window that went
    }
    QVERIFY(!QFileInfo::exists(demoFolder));  // gone with the demo
    QCOMPARE(QDir(real.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

    // A real start: --backup-dir, else the folder kept, else the default.
    QCOMPARE(windowFolders(options, nullptr, kept).backups, real.path());
    QCOMPARE(windowFolders(options, nullptr, kept).history, defaultHistoryPath());
    options.backupDir.clear();
    QCOMPARE(windowFolders(options, nullptr, kept).backups, kept);
    QCOMPARE(windowFolders(options, nullptr, QString()).backups, defaultBackupFolder());
}

void TstDemoSetup::qzupdateStartsTheDemo()
{
    const QString program = qz::test::qzupdateWindowProgram();
    if (!QFileInfo::exists(program))
        QSKIP("qzupdate is not built beside the tests (QZ_TEST_BINARY_DIR)");
    QTemporaryDir dir;
    const QString shot = dir.filePath(QStringLiteral("demo.png"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QString::fromLatin1(kLanguageIdVariable), QStringLiteral("1033"));
    p.setProcessEnvironment(env);
    p.start(program, {QStringLiteral("--demo"), QStringLiteral("--screenshot"), shot});
    QVERIFY(p.waitForFinished(60000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    QCOMPARE(p.exitCode(), 0);
    // Port 1 on Linux; on Windows the lowest COM number no port of the
    // system has.
    static const QRegularExpression started(QStringLiteral("^Demo: COM(\\d+) is the virtual QZ controller;"));
    const QRegularExpressionMatch m = started.match(out);
    QVERIFY2(m.hasMatch(), qPrintable(out));
    if (kHostSystem == HostSystem::Linux)
        QCOMPARE(m.captured(1), QStringLiteral("1"));
    QVERIFY(!QImage(shot).isNull());

    // The demo file was named, and went with the program.
    const QString file =
        out.section(QLatin1String("demo firmware file: "), 1).section(QLatin1Char('\n'), 0, 0).trimmed();
    QVERIFY2(QFileInfo(file).isAbsolute() && file.endsWith(QLatin1String(".bin")), qPrintable(out));
    QVERIFY(!QFileInfo::exists(file));
    // Nothing was updated: the controller still holds its own values.
    QVERIFY2(out.contains(QLatin1String("\"QZA-4411\"")) && out.contains(QLatin1String("Ver.1.1.0")), qPrintable(out));
}

// The demo's cable is paced like a real one, and the controller on it is
// part of this process. When the process wakes late (a busy or virtual
// machine), the controller must still have answered at the moment the
// request reached it: the answer is there before a reply time-out that ran
// out meanwhile, and after the send event of the request, as on a real line.
void TstDemoSetup::pacedAnswerIsOnTimeAfterALateWakeUp()
{
    VirtualPortPair pair;
    pair.setPaced(true);
    VirtualPort& tool = pair.tool();
    VirtualPort& device = pair.device();
    for (VirtualPort* p : {&tool, &device}) {
        QVERIFY(p->setSettings(QStringLiteral("115200,N,8,1")));
        QCOMPARE(p->openPort(), OpenFailure::None);
        p->setReceiveThreshold(1);
    }
    connect(&device, &SerialPort::serialEvent, this, [&](int kind) {
        if (kind == EvReceive && device.readAll().size() > 0)
            device.writeBytes(QByteArray(5, 'r'));  // 0.43 ms on the wire
    });
    QStringList order;
    tool.setSendThreshold(10);  // the send event once the request goes out
    connect(&tool, &SerialPort::serialEvent, this, [&](int kind) {
        if (kind == EvSend)
            order << QStringLiteral("sent");
        if (kind == EvReceive && tool.bytesWaiting() == 5)
            order << QStringLiteral("reply");
    });
    QTimer timeout;
    timeout.setSingleShot(true);
    timeout.setTimerType(Qt::PreciseTimer);
    connect(&timeout, &QTimer::timeout, this, [&] { order << QStringLiteral("time-out"); });

    QVERIFY(tool.writeBytes(QByteArray(10, 'q')));  // 0.87 ms; the answer is in 1.3 ms after the write
    timeout.start(5);
    QThread::msleep(40);  // the process does not run
    QTRY_COMPARE(order.size(), 3);
    QCOMPARE(order, (QStringList{QStringLiteral("sent"), QStringLiteral("reply"), QStringLiteral("time-out")}));
}

QTEST_MAIN(TstDemoSetup)
#include "tst_demo_setup.moc"
