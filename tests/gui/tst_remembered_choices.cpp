// The choices kept for the next start of the window: the folder of the last
// firmware file, the port and both rates set in the port settings dialog,
// the backup folder given. Taken back at the next start only where the
// dialog still offers them, so that what it shows is what is used.

#include "gui/main_window.h"
#include "gui/port_conf_dialog.h"
#include "gui/remembered_choices.h"
#include "link/port_table.h"
#include "link/virtual_port.h"
#include "sim/demo_firmware.h"
#include "wizard/update_session.h"

#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace qz;

namespace {

// Ports 3 and 10 are there; their devices are what is kept.
PortTable twoPorts()
{
    // Port 1, the start port, is not in this table, yet the tests expect it whenever nothing valid
    // is kept, so the start value is not checked against the table.
    return PortTable::fromEntries(
        {{3, QStringLiteral("/dev/ttyS3"), QString()}, {10, QStringLiteral("/dev/ttyUSB7"), QString()}});
}

// The window as it starts, with the choices kept in an ini file of its own.
struct Start {
    // Members are built in declaration order (settings, choices, pair, session, window), not in
    // the order of this list; choices reads settings and session takes pair.tool(), so moving a
    // member above the one it uses would hand it an unbuilt object.
    Start(const QString& ini, const PortTable& ports)
        : settings(ini, QSettings::IniFormat), choices(settings), session(pair.tool(), 1033), window(session, &ports)
    {
        // The tool end reports both table ports as present, so the port settings dialog can offer
        // port 3 and port 10.
        pair.tool().setAvailablePortNumbers({3, 10});
        // Every message box text is collected instead of shown, so a test can require that none
        // appeared.
        window.setMessageBoxHandler([this](const QString& text) { messages << text; });
        window.setRememberedChoices(&choices);
        session.startUp();
        // The kept port settings are applied after startUp, which puts the start values (port 1,
        // 307200, update index 3) in place, so what was kept is what remains.
        choices.restorePortSettings(session, &ports);
    }
    QPushButton* button(const char* name) { return window.findChild<QPushButton*>(QString::fromLatin1(name)); }
    PortConfDialog* openPortDialog()
    {
        // The dialog is looked up as a child of the window after the click; null if the click
        // opened none, which callers check with QVERIFY.
        QTest::mouseClick(button("cmdCommSetting"), Qt::LeftButton);
        return window.findChild<PortConfDialog*>();
    }
    QComboBox* list(PortConfDialog* dlg, const char* name)
    {
        return dlg->findChild<QComboBox*>(QString::fromLatin1(name));
    }

    QSettings settings;
    RememberedChoices choices;
    VirtualPortPair pair;
    UpdateSession session;
    MainWindow window;
    QStringList messages;
};

}  // namespace

class TstRememberedChoices : public QObject {
    Q_OBJECT
private slots:
    void keptChoicesComeBackAtTheNextStart();
    void whatIsNoLongerOfferedIsNotTakenBack_data();
    void whatIsNoLongerOfferedIsNotTakenBack();
    void cancelKeepsNothing();
};

void TstRememberedChoices::keptChoicesComeBackAtTheNextStart()
{
    QTemporaryDir dir;
    // The config folder is not made by the test, so keeping the choices must create it.
    const QString ini = dir.filePath(QStringLiteral("config/qzupdate.ini"));
    const QString firmwareFolder = dir.filePath(QStringLiteral("firmware"));
    const QString backupFolder = dir.filePath(QStringLiteral("backups"));
    QVERIFY(QDir().mkpath(firmwareFolder) && QDir().mkpath(backupFolder));
    const QString firmware = firmwareFolder + QStringLiteral("/update_120.bin");
    // The file must exist: a chosen file that is not there is not kept, as cancelKeepsNothing
    // checks.
    QVERIFY(sim::writeDemoFirmware(firmware, 1, 2, 0));
    const PortTable ports = twoPorts();
    {
        // The first window lives only in this block, so its QSettings is destroyed and the ini is
        // written before the second start reads it.
        Start first(ini, ports);
        // Nothing kept yet: the start values.
        QCOMPARE(int(first.session.commSettings().PortNumber), 1);
        QCOMPARE(first.session.commSettings().CommBaudRate, QStringLiteral("307200"));
        QCOMPARE(int(first.session.commSettings().UpdateBaudIndex), 3);
        QVERIFY(first.choices.firmwareFolder().isEmpty());

        first.window.setFileDialog([&] { return firmware; });
        QTest::mouseClick(first.button("cmdFWFileSel"), Qt::LeftButton);
        PortConfDialog* dlg = first.openPortDialog();
        QVERIFY(dlg);
        // The port is chosen by its item data, the port number 10, not by its row in the list.
        first.list(dlg, "cmbComPort")->setCurrentIndex(first.list(dlg, "cmbComPort")->findData(10));
        first.list(dlg, "cmbCommBaudrate")->setCurrentIndex(5);  // 9600
        first.list(dlg, "cmbUpBaudrate")->setCurrentIndex(5);    // 153600
        // Set is what keeps the dialog's choices; Cancel keeps nothing.
        QTest::mouseClick(dlg->findChild<QPushButton*>(QStringLiteral("cmdSet")), Qt::LeftButton);
        // The backup folder is kept through the choices object directly, without the window.
        first.choices.keepBackupFolder(backupFolder);
        QVERIFY(first.messages.isEmpty());
    }
    Start second(ini, ports);
    const CommSettings& cs = second.session.commSettings();
    QCOMPARE(int(cs.PortNumber), 10);
    QCOMPARE(cs.CommBaudRate, QStringLiteral("9600"));
    // Index 5 of the update rate list, 153600, comes back as UpdateBaudIndex 5.
    QCOMPARE(int(cs.UpdateBaudIndex), 5);
    // The folder of the chosen file is kept, as an absolute path, not the file itself.
    QCOMPARE(second.choices.firmwareFolder(), QFileInfo(firmwareFolder).absoluteFilePath());
    QCOMPARE(second.choices.backupFolder(), QFileInfo(backupFolder).absoluteFilePath());
    // The dialog shows what the next step uses.
    PortConfDialog* dlg = second.openPortDialog();
    QVERIFY(dlg);
    QCOMPARE(second.list(dlg, "cmbComPort")->currentData().toInt(), 10);
    QCOMPARE(second.list(dlg, "cmbCommBaudrate")->currentText(), QStringLiteral("9600"));
    QCOMPARE(second.list(dlg, "cmbUpBaudrate")->currentText(), QStringLiteral("153600"));
    dlg->hide();
}

void TstRememberedChoices::whatIsNoLongerOfferedIsNotTakenBack_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    // Each row writes a single key into an otherwise empty ini, so one value that is no longer
    // offered is tested alone.
    QTest::newRow("port gone") << "port/device"
                               << "/dev/ttyUSB9";
    QTest::newRow("comm rate not listed") << "port/commBaudRate"
                                          << "12345";
    // An empty rate counts as one the list does not offer.
    QTest::newRow("comm rate empty") << "port/commBaudRate"
                                     << "";
    QTest::newRow("update rate not listed") << "port/updateBaudRate"
                                            << "115200";
    QTest::newRow("firmware folder gone") << "firmware/folder"
                                          << "/nonexistent/qz-firmware";
    QTest::newRow("backup folder gone") << "backup/folder"
                                        << "/nonexistent/qz-backups";
}

void TstRememberedChoices::whatIsNoLongerOfferedIsNotTakenBack()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("qzupdate.ini"));
    {
        // The block closes the QSettings so the value is on disk before Start reads the ini.
        QSettings settings(ini, QSettings::IniFormat);
        settings.setValue(key, value);
    }
    const PortTable ports = twoPorts();
    Start start(ini, ports);
    // The start values, as at a first start.
    const CommSettings& cs = start.session.commSettings();
    // Every start value is checked in every row, so a rejected key must not disturb the others
    // either.
    QCOMPARE(int(cs.PortNumber), 1);
    QCOMPARE(cs.CommBaudRate, QStringLiteral("307200"));
    QCOMPARE(int(cs.UpdateBaudIndex), 3);
    QVERIFY(start.choices.firmwareFolder().isEmpty());
    QVERIFY(start.choices.backupFolder().isEmpty());
}

void TstRememberedChoices::cancelKeepsNothing()
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("qzupdate.ini"));
    const PortTable ports = twoPorts();
    {
        Start first(ini, ports);
        PortConfDialog* dlg = first.openPortDialog();
        QVERIFY(dlg);
        // A changed rate that is then cancelled must not reach the ini.
        first.list(dlg, "cmbCommBaudrate")->setCurrentIndex(5);
        QTest::mouseClick(dlg->findChild<QPushButton*>(QStringLiteral("cmdCancel")), Qt::LeftButton);
        // A file that is not there is not kept either.
        first.window.setFileDialog([&] { return dir.filePath(QStringLiteral("gone/update.bin")); });
        QTest::mouseClick(first.button("cmdFWFileSel"), Qt::LeftButton);
    }
    QSettings settings(ini, QSettings::IniFormat);
    // No key at all, not even start values, may have been written; on failure the message lists
    // the stray keys.
    QVERIFY2(settings.allKeys().isEmpty(), qPrintable(settings.allKeys().join(QLatin1Char(' '))));
}

QTEST_MAIN(TstRememberedChoices)
#include "tst_remembered_choices.moc"
