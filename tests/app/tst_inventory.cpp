// The inventory's table as the operator reads it: never wider than the
// terminal's 79 columns in either language, a device path too long for it
// cut in the middle with its beginning and end kept, every other cell whole;
// a controller without identity shows "" for its blanks, one not read a dash.
// The CSV gives a spreadsheet no formula, and the JSON the exact bytes.

#include "app/console.h"
#include "app/inventory.h"
#include "common/hostile_identities.h"

#include <QJsonObject>

#include <QRegularExpression>
#include <QTest>

using namespace qz;

namespace {

InventoryEntry readEntry(const QString& port, const QString& model, const QString& serial)
{
    InventoryEntry e;
    e.port = port;
    e.valuesRead = true;
    e.values.ModelName = model;
    e.values.SerialNumber = serial;
    e.values.Item04Value = 200;
    e.values.FirmwareVersion = {13, 0};
    return e;
}

// The display columns at which the cells of a line begin.
QList<int> cellStarts(const QString& line)
{
    static const QRegularExpression gap(QStringLiteral(" {2,}"));
    QList<int> starts{0};
    for (auto it = gap.globalMatch(line); it.hasNext();)
        starts << displayColumns(line.left(it.next().capturedEnd()));
    return starts;
}

}  // namespace

class TstInventory : public QObject {
    Q_OBJECT
private slots:
    void tableFitsItsWidth_data();
    void tableFitsItsWidth();
    void csvHoldsNoFormula_data();
    void csvHoldsNoFormula();
};

void TstInventory::tableFitsItsWidth_data()
{
    QTest::addColumn<quint16>("lang");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("code");           // of the port's read
    QTest::addColumn<QStringList>("cells");  // what the port's line shows after the port
    const QString byId = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    QTest::newRow("short port, read") << quint16(1033) << "/dev/ttyUSB0" << 0
                                      << QStringList{"QZA-4411", "27181", "Ver.1.3.0", "200", "read"};
    QTest::newRow("long port, read") << quint16(1033) << byId << 0
                                     << QStringList{"QZA-4411", "27181", "Ver.1.3.0", "200", "read"};
    QTest::newRow("long port, Japanese, not opened")
        << quint16(1041) << byId << 11 << QStringList{"-", "-", "-", "-", "ポートを開けません (11)"};
    QTest::newRow("usual port, Japanese, not opened")
        << quint16(1041) << "/dev/ttyUSB0" << 11 << QStringList{"-", "-", "-", "-", "ポートを開けません (11)"};
    QTest::newRow("Windows port, Japanese, incomplete answer")
        << quint16(1041) << "\\\\.\\COM12" << 42 << QStringList{"-", "-", "-", "-", "不完全な応答 (42)"};
    QTest::newRow("unprintable bytes in the model name")
        << quint16(1033) << "/dev/ttyUSB0" << 0 << QStringList{"QZ\\x01\\xff4410", "27181", "Ver.1.3.0", "200", "read"};
    QTest::newRow("no identity") << quint16(1033) << "/dev/ttyUSB0" << 45
                                 << QStringList{"\"\"", "\"\"", "Ver.1.3.0", "200", "no identity (45)"};
}

void TstInventory::tableFitsItsWidth()
{
    QFETCH(quint16, lang);
    QFETCH(QString, port);
    QFETCH(int, code);
    QFETCH(QStringList, cells);

    // The port in question between two others that were read.
    const QString model = code == 45                      ? QStringLiteral("        ")
                          : cells.value(0).contains('\\') ? QStringLiteral("QZ\x01\xff"
                                                                           "4410  ")
                                                          : QStringLiteral("QZA-4411");
    InventoryEntry entry = readEntry(port, model, code == 45 ? QStringLiteral("      ") : QStringLiteral(" 27181"));
    entry.code = code;
    entry.valuesRead = code == 0 || code == 45;
    const QList<InventoryEntry> entries{
        readEntry(QStringLiteral("/dev/ttyS0"), QStringLiteral("QZA-4410"), QStringLiteral(" 00001")), entry,
        readEntry(QStringLiteral("/dev/ttyS1"), QStringLiteral("QZA-4411"), QStringLiteral(" 00002"))};
    const QStringList lines = inventoryTable(entries, lang).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 5);  // headings, rule, a line a port
    for (const QString& line : lines)
        QVERIFY2(displayColumns(line) <= 79,
                 qPrintable(QStringLiteral("%1 columns: %2").arg(displayColumns(line)).arg(line)));

    // Every column starts where its heading does.
    static const QRegularExpression gap(QStringLiteral(" {2,}"));
    QStringList shown = lines.at(3).split(gap);
    const QString shownPort = shown.takeFirst();
    QCOMPARE(shown, cells);
    if (displayColumns(port) <= 12) {
        QCOMPARE(shownPort, port);
    } else {
        // Cut in the middle: where it begins and where it ends.
        QVERIFY2(shownPort.startsWith(port.left(6)) && shownPort.endsWith(port.right(6)) &&
                     shownPort.contains(QLatin1String("...")),
                 qPrintable(shownPort));
    }
    QCOMPARE(cellStarts(lines.at(3)), cellStarts(lines.at(0)));
    QCOMPARE(cellStarts(lines.at(1)), cellStarts(lines.at(0)));
}

void TstInventory::csvHoldsNoFormula_data()
{
    QTest::addColumn<QByteArray>("model");
    QTest::addColumn<QString>("field");  // the model's field in the CSV, as written
    QTest::newRow("=") << QByteArray("=1+2+3  ") << "\"'=1+2+3  \"";
    QTest::newRow("+") << QByteArray("+cmd|'/C") << "'+cmd|'/C";
    QTest::newRow("-") << QByteArray("-2+3    ") << "\"'-2+3    \"";
    QTest::newRow("@") << QByteArray("@SUM(1) ") << "\"'@SUM(1) \"";
    QTest::newRow("comma and quotes") << QByteArray("=a,\"b\"  ") << "\"'=a,\"\"b\"\"  \"";
    QTest::newRow("tab first, shown as \\x09") << QByteArray("\t=A") << "\\x09=A";
    QTest::newRow("no formula") << QByteArray("QZA-4411") << "QZA-4411";
    QTest::newRow("formula sign inside") << QByteArray("Q=A-4411") << "Q=A-4411";
}

void TstInventory::csvHoldsNoFormula()
{
    QFETCH(QByteArray, model);
    QFETCH(QString, field);
    const InventoryEntry e =
        readEntry(QStringLiteral("/dev/ttyUSB0"), QString::fromLatin1(model), QStringLiteral("-12345"));
    const QStringList lines = inventoryCsv({e}).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(1).startsWith(QStringLiteral("/dev/ttyUSB0,") + field + QStringLiteral(",'-12345,")),
             qPrintable(lines.at(1)));
    // The JSON: the exact bytes.
    const QJsonObject json = inventoryEntryJson(e);
    QCOMPARE(QByteArray::fromHex(
                 json.value(QStringLiteral("modelName")).toObject().value(QStringLiteral("hex")).toString().toLatin1()),
             model);
}

QTEST_GUILESS_MAIN(TstInventory)
#include "tst_inventory.moc"
