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

QTEST_GUILESS_MAIN(TstLineRules)
#include "tst_line_rules.moc"
