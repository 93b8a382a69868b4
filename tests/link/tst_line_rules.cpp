// The real port's rules that differ between the systems: which devices have
// modem lines and how their lines read after opening, and how long one
// character takes on the line (the drain's allowance for the UART).

#include "link/line_rules.h"

#include <QTest>

using namespace qz;

Q_DECLARE_METATYPE(qz::HostSystem)
Q_DECLARE_METATYPE(qz::LineQuery)

class TstLineRules : public QObject {
    Q_OBJECT
private slots:
    void modemLines_data();
    void modemLines();
    void characterTime_data();
    void characterTime();
    void lineBusy_data();
    void lineBusy();
    void drainWaitsForTheWire();
    void windowsDeviceGone_data();
    void windowsDeviceGone();
    void windowsDevicePath_data();
    void windowsDevicePath();
};

void TstLineRules::modemLines_data()
{
    QTest::addColumn<HostSystem>("system");
    QTest::addColumn<LineQuery>("first");
    QTest::addColumn<bool>("ctsRead");
    QTest::addColumn<bool>("dsrRead");
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("cts");
    QTest::addColumn<bool>("dsr");

    const HostSystem L = HostSystem::Linux;
    const HostSystem W = HostSystem::Windows;
    // A device whose lines were read: as read, on either system.
    QTest::newRow("Linux, read, CTS on") << L << LineQuery::Read << true << false << true << true << false;
    QTest::newRow("Linux, read, DSR on") << L << LineQuery::Read << false << true << true << false << true;
    QTest::newRow("Windows, read, both on") << W << LineQuery::Read << true << true << true << true << true;
    QTest::newRow("Windows, read, both off") << W << LineQuery::Read << false << false << true << false << false;
    // A pseudo-terminal or an adapter without lines: CTS asserted, DSR
    // inactive, whatever the values left behind say.
    QTest::newRow("Linux, unsupported") << L << LineQuery::Unsupported << false << true << false << true << false;
    // A COM port always has its lines, even when a query fails: they are
    // driven, and read inactive until the next query reads them.
    QTest::newRow("Windows, unsupported") << W << LineQuery::Unsupported << true << true << true << false << false;
    QTest::newRow("Windows, failed") << W << LineQuery::Failed << true << true << true << false << false;
}

void TstLineRules::modemLines()
{
    QFETCH(HostSystem, system);
    QFETCH(LineQuery, first);
    QFETCH(bool, ctsRead);
    QFETCH(bool, dsrRead);
    QFETCH(bool, present);
    QFETCH(bool, cts);
    QFETCH(bool, dsr);
    const ModemLines lines = modemLinesAfterOpen(system, first, ctsRead, dsrRead);
    QCOMPARE(lines.present, present);
    QCOMPARE(lines.cts, cts);
    QCOMPARE(lines.dsr, dsr);
}

void TstLineRules::characterTime_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<qint64>("us");
    // Start bit + data bits + parity bit + stop bits, rounded up.
    QTest::newRow("9600,N,8,1: 10 bits") << "9600,N,8,1" << qint64(1042);
    QTest::newRow("307200,O,8,1: 11 bits") << "307200,O,8,1" << qint64(36);
    QTest::newRow("38400,E,7,2: 11 bits") << "38400,E,7,2" << qint64(287);
    QTest::newRow("110,N,8,2: 11 bits") << "110,N,8,2" << qint64(100000);
    QTest::newRow("9600,N,5,1.5: 7.5 bits") << "9600,N,5,1.5" << qint64(782);
    QTest::newRow("153600,N,8,1") << "153600,N,8,1" << qint64(66);
}

void TstLineRules::characterTime()
{
    QFETCH(QString, settings);
    QFETCH(qint64, us);
    PortSettings p;
    QVERIFY(parseSettingsText(settings, p));
    QCOMPARE(characterTimeUs(p), us);
}

void TstLineRules::lineBusy_data()
{
    QTest::addColumn<qint64>("busyUntil");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("expected");
    // 1042 us a character (9600,N,8,1).
    QTest::newRow("idle line: from the hand-over") << qint64(0) << qint64(5000) << qint64(6) << qint64(5000 + 6 * 1042);
    QTest::newRow("idle since long ago") << qint64(100) << qint64(90000) << qint64(1) << qint64(91042);
    QTest::newRow("behind bytes still going out")
        << qint64(8000) << qint64(5000) << qint64(2) << qint64(8000 + 2 * 1042);
    QTest::newRow("nothing handed over") << qint64(8000) << qint64(5000) << qint64(0) << qint64(8000);
}

void TstLineRules::lineBusy()
{
    QFETCH(qint64, busyUntil);
    QFETCH(qint64, now);
    QFETCH(qint64, bytes);
    QFETCH(qint64, expected);
    QCOMPARE(lineBusyAfterHandOver(busyUntil, now, bytes, 1042), expected);
}

void TstLineRules::drainWaitsForTheWire()
{
    // The baud-rate frame (6 bytes at 9600,N,8,1) handed over at t = 0: a
    // driver that reports it sent 3 ms later (in the FIFO) must not let the
    // speed change before the last stop bit is out, 6.25 ms after.
    PortSettings p;
    QVERIFY(parseSettingsText(QStringLiteral("9600,N,8,1"), p));
    const qint64 c = characterTimeUs(p);
    const qint64 speedChangeAt = lineBusyAfterHandOver(0, 0, 6, c) + drainMarginUs(c);
    QVERIFY2(speedChangeAt >= 6250 + 2 * 1041, qPrintable(QString::number(speedChangeAt)));
    // ... and not much later: the margin is a few characters and a
    // millisecond, not a guess in tens of milliseconds.
    QVERIFY2(speedChangeAt <= 10000, qPrintable(QString::number(speedChangeAt)));
}

void TstLineRules::windowsDeviceGone_data()
{
    QTest::addColumn<quint32>("error");
    QTest::addColumn<bool>("gone");
    // What Windows serial drivers answer once their device has been pulled.
    QTest::newRow("ERROR_DEV_NOT_EXIST 55") << quint32(55) << true;
    QTest::newRow("ERROR_NO_SUCH_DEVICE 433") << quint32(433) << true;
    QTest::newRow("ERROR_OPERATION_ABORTED 995") << quint32(995) << true;
    QTest::newRow("ERROR_DEVICE_NOT_CONNECTED 1167") << quint32(1167) << true;
    QTest::newRow("ERROR_DEVICE_REMOVED 1617") << quint32(1617) << true;
    QTest::newRow("ERROR_GEN_FAILURE 31") << quint32(31) << true;
    QTest::newRow("ERROR_INVALID_HANDLE 6") << quint32(6) << true;
    // A passing failure of a device that is still there.
    QTest::newRow("ERROR_IO_PENDING 997") << quint32(997) << false;
    QTest::newRow("ERROR_INVALID_PARAMETER 87") << quint32(87) << false;
    QTest::newRow("ERROR_SEM_TIMEOUT 121") << quint32(121) << false;
    QTest::newRow("no error") << quint32(0) << false;
}

void TstLineRules::windowsDeviceGone()
{
    QFETCH(quint32, error);
    QFETCH(bool, gone);
    QCOMPARE(windowsErrorMeansDeviceGone(error), gone);
}

void TstLineRules::windowsDevicePath_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::newRow("COM5") << "COM5"
                          << "\\\\.\\COM5";
    QTest::newRow("COM12") << "COM12"
                           << "\\\\.\\COM12";
    // Already in the device namespace: never prefixed twice.
    QTest::newRow("\\\\.\\CNCA0") << "\\\\.\\CNCA0"
                                  << "\\\\.\\CNCA0";
    QTest::newRow("\\\\?\\ path") << "\\\\?\\usb#vid_0403"
                                  << "\\\\?\\usb#vid_0403";
    QTest::newRow("//./COM3") << "//./COM3"
                              << "//./COM3";
}

void TstLineRules::windowsDevicePath()
{
    QFETCH(QString, name);
    QFETCH(QString, path);
    QCOMPARE(qz::windowsDevicePath(name), path);
}

QTEST_GUILESS_MAIN(TstLineRules)
#include "tst_line_rules.moc"
