// When a backup counts as taken through the adapter on a port now, and how
// an adapter is shown.

#include "core/adapter_identity.h"

#include <QTest>

using namespace qz;

// Lets QTest carry AdapterIdentity values in data columns, so addColumn and QFETCH can hold it as
// they do QString or bool.
Q_DECLARE_METATYPE(qz::AdapterIdentity)

class TstAdapterIdentity : public QObject {
    Q_OBJECT
private slots:
    void sameAdapter_data();
    void sameAdapter();
    void shownAsOneLine_data();
    void shownAsOneLine();
};

namespace {

// Builds an identity with vendor 0x0403 and product 0x6001 for the given serial number. Without
// byId, the stable name is a by-id path built from that serial, so two calls with the same serial
// give equal identities.
AdapterIdentity ftdi(const char* serial, const char* byId = nullptr)
{
    return AdapterIdentity{0x0403, 0x6001, QString::fromLatin1(serial),
                           byId
                               ? QString::fromLatin1(byId)
                               : QStringLiteral("/dev/serial/by-id/usb-FTDI_%1-if00-port0").arg(QLatin1String(serial))};
}

}  // namespace

// Rows run from the strongest evidence to the weakest: a USB serial number, then the stable name,
// then the port's name when one side knows nothing of its adapter.
void TstAdapterIdentity::sameAdapter_data()
{
    QTest::addColumn<QString>("backupPort");
    QTest::addColumn<AdapterIdentity>("backupAdapter");
    QTest::addColumn<QString>("port");
    QTest::addColumn<AdapterIdentity>("adapter");
    QTest::addColumn<bool>("same");
    const QString usb0 = QStringLiteral("/dev/ttyUSB0");
    const QString usb1 = QStringLiteral("/dev/ttyUSB1");
    // The adapter's serial number decides, whatever name the port has now.
    QTest::newRow("same adapter, same port") << usb0 << ftdi("A1") << usb0 << ftdi("A1") << true;
    QTest::newRow("same adapter, plugged in again as ttyUSB1") << usb0 << ftdi("A1") << usb1 << ftdi("A1") << true;
    QTest::newRow("another adapter on the port's old name") << usb0 << ftdi("A1") << usb0 << ftdi("B2") << false;
    AdapterIdentity otherMaker = ftdi("A1");
    // Only the vendor id differs, so a serial number counts only together with the maker's ids.
    otherMaker.vendorId = 0x10c4;
    QTest::newRow("same serial number, another maker") << usb0 << ftdi("A1") << usb0 << otherMaker << false;
    // Without serial numbers, the stable name.
    const AdapterIdentity byPath{0x067b, 0x2303, QString(), QStringLiteral("USB\\VID_067B&PID_2303\\5&2F1C&0&2")};
    AdapterIdentity byPathLower = byPath;
    // The lowered copy is expected to match its original in the row below: stable names compare
    // without regard to case.
    byPathLower.stableName = byPathLower.stableName.toLower();
    AdapterIdentity otherSocket = byPath;
    otherSocket.stableName = QStringLiteral("USB\\VID_067B&PID_2303\\5&2F1C&0&3");
    QTest::newRow("instance path, COM name changed") << "COM3" << byPath << "COM4" << byPathLower << true;
    QTest::newRow("another instance path, same COM name") << "COM3" << byPath << "COM3" << otherSocket << false;
    // Nothing of the adapter on one side: the port's name.
    QTest::newRow("earlier backup, same port") << usb0 << AdapterIdentity{} << usb0 << ftdi("A1") << true;
    QTest::newRow("earlier backup, another port") << usb0 << AdapterIdentity{} << usb1 << ftdi("A1") << false;
    QTest::newRow("no adapters, same port")
        << "virtual:a" << AdapterIdentity{} << "virtual:a" << AdapterIdentity{} << true;
    QTest::newRow("no adapters, another port")
        << "virtual:a" << AdapterIdentity{} << "virtual:b" << AdapterIdentity{} << false;
    // COM names are expected to match in any case, while the /dev path in the next row must match
    // exactly.
    QTest::newRow("COM names in another case") << "com3" << AdapterIdentity{} << "COM3" << AdapterIdentity{} << true;
    QTest::newRow("paths in another case") << "/dev/ttyusb0" << AdapterIdentity{} << usb0 << AdapterIdentity{} << false;
    // Two empty port names are expected not to match, even though they are equal.
    QTest::newRow("no port named") << "" << AdapterIdentity{} << "" << AdapterIdentity{} << false;
}

void TstAdapterIdentity::sameAdapter()
{
    QFETCH(QString, backupPort);
    QFETCH(AdapterIdentity, backupAdapter);
    QFETCH(QString, port);
    QFETCH(AdapterIdentity, adapter);
    QFETCH(bool, same);
    QCOMPARE(qz::sameAdapter(backupPort, backupAdapter, port, adapter), same);
}

// The expected texts show the format: vendor and product ids as four hex digits, then "S/N" and
// the stable name, each part left out when it is unknown.
void TstAdapterIdentity::shownAsOneLine_data()
{
    QTest::addColumn<AdapterIdentity>("adapter");
    QTest::addColumn<QString>("text");
    QTest::newRow("all known") << ftdi("A1", "/dev/serial/by-id/usb-FTDI_A1-if00-port0")
                               << "USB 0403:6001, S/N A1, /dev/serial/by-id/usb-FTDI_A1-if00-port0";
    // An identity with nothing known is expected to give an empty string, not a line of
    // separators.
    QTest::newRow("nothing known") << AdapterIdentity{} << "";
    // What the adapter reports is shown, never obeyed by the terminal.
    QTest::newRow("escape in the serial number")
        << AdapterIdentity{0x0403, -1, QStringLiteral("A\x1b[2J\\"), QString()} << "USB 0403:????, S/N A\\x1b[2J\\x5c";
    // An adapter's USB strings may hold any character: C1 controls, and
    // the separators that would start a line of their own in a box.
    QTest::newRow("C1 and a line separator in the serial number")
        << AdapterIdentity{0x0403, 0x6001, QStringLiteral("B\u009b2J\u2028Restore 1"),
                           QStringLiteral("/dev/serial/by-id/usb-X\u2029Y")}
        << "USB 0403:6001, S/N B\\x9b2J\\u2028Restore 1, /dev/serial/by-id/usb-X\\u2029Y";
}

void TstAdapterIdentity::shownAsOneLine()
{
    QFETCH(AdapterIdentity, adapter);
    QFETCH(QString, text);
    QCOMPARE(adapterText(adapter), text);
}

QTEST_MAIN(TstAdapterIdentity)
#include "tst_adapter_identity.moc"
