// What each port number stands for.

#include "link/port_table.h"
#include "link/port_adapter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace qz;

namespace {

// Builds one SystemDevice per path, in the given order, with an empty second field, so tests that
// care only about paths need not spell out a description.
QList<SystemDevice> devices(const QStringList& paths)
{
    QList<SystemDevice> out;
    for (const QString& p : paths)
        out.append(SystemDevice{p, QString()});
    return out;
}

// Asks the table for the system name of each number from 1 to kMaxPortNumber, then drops the empty
// names at the tail. The list therefore ends at the highest number that stands for something. An
// empty name between two used numbers is kept, so the item at index i always belongs to number
// i+1.
QStringList names(const PortTable& t)
{
    QStringList out;
    for (int n = 1; n <= kMaxPortNumber; ++n)
        out.append(t.systemName(n));
    while (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

}  // namespace

// Each private slot is one Qt Test function. A slot ending in _data fills the rows that the slot
// of the same name without the suffix reads back with QFETCH, and it runs once per row.
class TstPortTable : public QObject {
    Q_OBJECT
private slots:
    void stableNameOfADevice();
    void stableOrder();
    void atMostSixteen();
    void sameDeviceListedOnce();
    void displayNameShowsDevice();
    void itemTextPerSystem_data();
    void itemTextPerSystem();
    void laterDevicesKeepNumbers();
    void portPathsFromArguments_data();
    void portPathsFromArguments();
    void systemTableStartsWithGivenPaths();
    void comNumber_data();
    void comNumber();
    void windowsTableWithGivenNames_data();
    void windowsTableWithGivenNames();
    void stableNameAndTheDeviceThatCarriesIt();
};

void TstPortTable::stableOrder()
{
    const QStringList scrambled = {"/dev/ttyS1", "/dev/ttyUSB10", "/dev/ttyACM0", "/dev/ttyUSB2",
                                   "/dev/ttyS0", "/dev/ttyAMA0",  "/dev/ttyUSB0", "/dev/ttyACM1"};
    const PortTable t = PortTable::fromDevices({"/tmp/qz-pty"}, devices(scrambled));
    // The given path takes number 1. The devices follow grouped by kind in the order this list
    // shows, and within a kind by their numeric suffix, so ttyUSB10 comes after ttyUSB2, where
    // plain string order would put it before.
    const QStringList expected = {"/tmp/qz-pty",  "/dev/ttyUSB0", "/dev/ttyUSB2", "/dev/ttyUSB10", "/dev/ttyACM0",
                                  "/dev/ttyACM1", "/dev/ttyS0",   "/dev/ttyS1",   "/dev/ttyAMA0"};
    QCOMPARE(names(t), expected);
    // the same devices listed in another order give the same numbers
    QStringList reversed = scrambled;
    std::reverse(reversed.begin(), reversed.end());
    QCOMPARE(names(PortTable::fromDevices({"/tmp/qz-pty"}, devices(reversed))), expected);
    // Number 0, and numbers past the last entry (nine entries here, so 10), stand for nothing and
    // give an empty name.
    QCOMPARE(t.systemName(0), QString());
    QCOMPARE(t.systemName(10), QString());
}

void TstPortTable::atMostSixteen()
{
    QStringList many;
    for (int i = 0; i < 20; ++i)
        many.append(QStringLiteral("/dev/ttyUSB%1").arg(i));
    // Two given paths plus twenty devices are more than the table holds. It keeps the paths at 1
    // and 2, then ttyUSB0 to ttyUSB13 at 3 to 16, so ttyUSB13 lands on 16 and number 17 is empty.
    const PortTable t = PortTable::fromDevices({"/tmp/a", "/tmp/b"}, devices(many));
    QCOMPARE(t.entries().size(), qsizetype(kMaxPortNumber));
    QCOMPARE(t.systemName(1), QStringLiteral("/tmp/a"));
    QCOMPARE(t.systemName(16), QStringLiteral("/dev/ttyUSB13"));
    QCOMPARE(t.systemName(17), QString());
}

// A path given on the command line that is a link to a system device (as the
// names under /dev/serial/by-id are) keeps its number; the device is not
// listed again.
void TstPortTable::sameDeviceListedOnce()
{
#ifdef Q_OS_WIN
    QSKIP("device links (/dev/serial/by-id) are Linux's: Windows names a port COMn only");
#endif
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("ttyUSB0"));
    const QString link = dir.filePath(QStringLiteral("by-id-adapter"));
    {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QVERIFY(QFile::link(target, link));
    // The link is given twice and the device list carries its target. Only the link appears, at 1,
    // and the target is never listed, so given paths and devices are matched by where they lead,
    // not by how they are spelled.
    const PortTable t = PortTable::fromDevices({link, link}, devices({target, "/dev/ttyS0"}));
    QCOMPARE(names(t), QStringList({link, "/dev/ttyS0"}));
}

void TstPortTable::displayNameShowsDevice()
{
    const PortTable t = PortTable::fromDevices(
        {"/dev/pts/7"}, {SystemDevice{"/dev/ttyUSB0", "FT232R USB UART"}, SystemDevice{"/dev/ttyS0", ""}});
    // (the Linux item; Windows shows the name alone: itemTextPerSystem)
    const HostSystem onLinux = HostSystem::Linux;
    // On Linux an item is the label COMn, two spaces, then the system name, with the description
    // in parentheses when it is not empty (as with ttyUSB0 but not ttyS0).
    QCOMPARE(t.displayName(1, onLinux), QStringLiteral("COM1  /dev/pts/7"));
    QCOMPARE(t.displayName(2, onLinux), QStringLiteral("COM2  /dev/ttyUSB0 (FT232R USB UART)"));
    QCOMPARE(t.displayName(3, onLinux), QStringLiteral("COM3  /dev/ttyS0"));
    QCOMPARE(t.displayName(4, onLinux), QStringLiteral("COM4"));  // stands for nothing
    // a Windows style table
    const PortTable w = PortTable::fromEntries({PortEntry{3, "COM3", "COM3"}, PortEntry{5, "COM5", "USB Serial Port"}});
    // Built from entries, the item uses the entry's third field. An entry described as its own
    // name shows the label alone; otherwise the description follows the two spaces, as with COM5.
    QCOMPARE(w.displayName(3, onLinux), QStringLiteral("COM3"));
    QCOMPARE(w.displayName(5, onLinux), QStringLiteral("COM5  USB Serial Port"));
    QCOMPARE(w.systemName(5), QStringLiteral("COM5"));
}

// The port list's item: on Windows the number's own name and nothing else,
// on Linux the device beside it.
void TstPortTable::itemTextPerSystem_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("onLinux");
    QTest::addColumn<QString>("onWindows");
    QTest::newRow("device with description") << 2 << "COM2  /dev/ttyUSB0 (FT232R USB UART)"
                                             << "COM2";
    QTest::newRow("device without") << 3 << "COM3  /dev/ttyS0"
                                    << "COM3";
    QTest::newRow("adapter named by the system") << 10 << "COM10  USB Serial Port"
                                                 << "COM10";
    QTest::newRow("described as its own name") << 11 << "COM11"
                                               << "COM11";
    QTest::newRow("number standing for nothing") << 4 << "COM4"
                                                 << "COM4";
    // The label is made from the number alone, so even 0, where no port was found, reads COM0 on
    // both systems.
    QTest::newRow("no port found") << 0 << "COM0"
                                   << "COM0";
}

void TstPortTable::itemTextPerSystem()
{
    QFETCH(int, number);
    QFETCH(QString, onLinux);
    QFETCH(QString, onWindows);
    const PortTable t = PortTable::fromEntries(
        {PortEntry{2, "/dev/ttyUSB0", "/dev/ttyUSB0 (FT232R USB UART)"}, PortEntry{3, "/dev/ttyS0", "/dev/ttyS0"},
         PortEntry{10, "COM10", "USB Serial Port"}, PortEntry{11, "COM11", "COM11"}});
    QCOMPARE(t.displayName(number, HostSystem::Linux), onLinux);
    QCOMPARE(t.displayName(number, HostSystem::Windows), onWindows);
    // The overload without a system follows kHostSystem, so it must agree with whichever of the
    // two columns matches the platform the test runs on.
    QCOMPARE(t.displayName(number), kHostSystem == HostSystem::Windows ? onWindows : onLinux);
}

// An adapter plugged in after start gets a free number; numbers already
// given never move, even when their device is gone.
void TstPortTable::laterDevicesKeepNumbers()
{
    PortTable t = PortTable::fromDevices({"/tmp/qz-pty"}, devices({"/dev/ttyS0", "/dev/ttyACM0"}));
    // ttyACM0 comes before ttyS0 by the same kind order that stableOrder shows, not by the order
    // the devices were listed.
    QCOMPARE(names(t), QStringList({"/tmp/qz-pty", "/dev/ttyACM0", "/dev/ttyS0"}));
    // ttyS0 already has a number and is skipped. The two new ttyUSB devices take 4 and 5, sorted
    // as fromDevices sorts them, so ttyUSB0 gets 4 although it was listed after ttyUSB1.
    t.addNewDevices(devices({"/dev/ttyS0", "/dev/ttyUSB1", "/dev/ttyUSB0"}));
    QCOMPARE(names(t), QStringList({"/tmp/qz-pty", "/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyUSB1"}));
    // Index 3 of entries() carries number 4, so the added entries sit in number order behind the
    // old ones.
    QCOMPARE(t.entries().at(3).number, 4);

    // a gap left by a table built from entries is filled first
    PortTable g = PortTable::fromEntries({PortEntry{2, "/dev/ttyUSB0", "/dev/ttyUSB0"}});
    // Number 1 is free in g, so the one new device, ttyUSB3, fills it, while ttyUSB0 stays at 2
    // and is not added again.
    g.addNewDevices(devices({"/dev/ttyUSB0", "/dev/ttyUSB3"}));
    QCOMPARE(g.systemName(1), QStringLiteral("/dev/ttyUSB3"));
    QCOMPARE(g.systemName(2), QStringLiteral("/dev/ttyUSB0"));
}

void TstPortTable::portPathsFromArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("paths");
    // The first argument is the program's name and is never read as a path. A path follows either
    // as the next argument or after an equals sign, and both forms may be mixed.
    QTest::newRow("none") << QStringList{"qzupdate"} << QStringList{};
    QTest::newRow("two, both forms") << QStringList{"qzupdate", "--port", "/dev/pts/3", "--port=/dev/ttyUSB5"}
                                     << QStringList{"/dev/pts/3", "/dev/ttyUSB5"};
    // A trailing --port with nothing after it, and an empty value after the equals sign, add no
    // path. The options --ports and the single-dash -port are not matched, so their values are
    // left alone as well.
    QTest::newRow("missing path at the end") << QStringList{"qzupdate", "--port"} << QStringList{};
    QTest::newRow("empty =") << QStringList{"qzupdate", "--port="} << QStringList{};
    QTest::newRow("other options left alone") << QStringList{"qzupdate", "--ports", "x", "-port", "y"} << QStringList{};
}

void TstPortTable::portPathsFromArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, paths);
    QCOMPARE(PortTable::portPathsFromArguments(arguments), paths);
}

void TstPortTable::systemTableStartsWithGivenPaths()
{
#ifdef Q_OS_WIN
    // On Windows the system table always offers COM1 to COM16. With no given names,
    // firstGivenNumber is 0, meaning the window has no port to start with.
    const PortTable plain = PortTable::fromSystem();
    QCOMPARE(plain.systemName(1), QStringLiteral("COM1"));
    QCOMPARE(plain.systemName(16), QStringLiteral("COM16"));
    QCOMPARE(plain.firstGivenNumber(), 0);
    // --port COM7 on Windows: the port the window starts with
    const PortTable t = PortTable::fromSystem({"COM7", "COM21"});
    // A given COM7 is offered at its own number 7 and becomes the starting port. COM21 is
    // reachable at 21, past the sixteen ports offered by default.
    QCOMPARE(t.firstGivenNumber(), 7);
    QCOMPARE(t.systemName(21), QStringLiteral("COM21"));
#else
    QCOMPARE(PortTable::fromSystem().firstGivenNumber(), 0);
    const PortTable t = PortTable::fromSystem({"/tmp/qz-given-port"});
    // Elsewhere the given path takes number 1 and becomes the starting port. Whatever devices this
    // machine has, the table never holds more than kMaxPortNumber entries.
    QCOMPARE(t.systemName(1), QStringLiteral("/tmp/qz-given-port"));
    QCOMPARE(t.firstGivenNumber(), 1);
    QVERIFY(t.entries().size() <= kMaxPortNumber);
#endif
}

void TstPortTable::comNumber_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("number");
    // A name counts as a port when it is COM in any case, optionally after the two-backslash, dot,
    // backslash prefix, followed by a number from 1 to 255 written without a leading zero. Every
    // other name gives 0.
    QTest::newRow("COM7") << "COM7" << 7;
    QTest::newRow("lower case") << "com12" << 12;
    QTest::newRow("device namespace") << R"(\\.\COM12)" << 12;
    QTest::newRow("device namespace, lower case") << R"(\\.\com3)" << 3;
    QTest::newRow("above 16") << "COM21" << 21;
    QTest::newRow("highest") << "COM255" << 255;
    // 256 is past the range and 0 is not a port number, so both give 0, the same result as a name
    // that is not a port at all.
    QTest::newRow("too high") << "COM256" << 0;
    QTest::newRow("COM0") << "COM0" << 0;
    QTest::newRow("leading zero") << "COM07" << 0;
    QTest::newRow("no number") << "COM" << 0;
    // A single backslash is not the device-namespace prefix, so the name is rejected rather than
    // reduced to COM3.
    QTest::newRow("one backslash only") << R"(\COM3)" << 0;
    QTest::newRow("other device") << R"(\\.\CNCA0)" << 0;
    QTest::newRow("Linux path") << "/dev/ttyUSB0" << 0;
    QTest::newRow("trailing text") << "COM3:" << 0;
}

void TstPortTable::comNumber()
{
    QFETCH(QString, name);
    QFETCH(int, number);
    QCOMPARE(PortTable::comNumber(name), number);
}

// On Windows port n is COMn: the ports named on the command line are offered
// at their own numbers (above 16 too), the first is the one the window starts
// with, and a name of another kind gets the next number after the highest.
void TstPortTable::windowsTableWithGivenNames_data()
{
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QStringList>("items");   // the port list's items beyond COM1..COM16
    QTest::addColumn<QList<int>>("numbers");  // number -> systemName checked for these
    QTest::addColumn<QStringList>("systemNames");
    QTest::addColumn<int>("first");
    QTest::newRow("none") << QStringList{} << QStringList{} << QList<int>{1, 16, 17} << QStringList{"COM1", "COM16", ""}
                          << 0;
    QTest::newRow("COM7") << QStringList{"COM7"} << QStringList{} << QList<int>{7} << QStringList{"COM7"} << 7;
    QTest::newRow("device namespace, lower case")
        << QStringList{R"(\\.\com12)"} << QStringList{} << QList<int>{12} << QStringList{"COM12"} << 12;
    // COM21 is given twice, once in device-namespace form, yet appears once. Extra items come in
    // number order, 17 then 21, not the given order. Number 18 stays empty, and the first given,
    // COM21, is the starting port.
    QTest::newRow("above 16, in any order")
        << QStringList{"COM21", "COM17", R"(\\.\COM21)"} << QStringList{"COM17", "COM21"} << QList<int>{17, 18, 21}
        << QStringList{"COM17", "", "COM21"} << 21;
    // The name without a COM number gets 21, the next after the highest COM number given, even
    // though COM20 comes later in the list. Its lower-case repeat adds nothing. Its item shows
    // COM21 with the name beside it, and as the first given it is the starting port.
    QTest::newRow("another kind of name")
        << QStringList{R"(\\.\CNCA0)", "COM20", R"(\\.\cnca0)"} << QStringList{"COM20", R"(COM21  \\.\CNCA0)"}
        << QList<int>{20, 21} << QStringList{"COM20", R"(\\.\CNCA0)"} << 21;
    // The empty name is skipped, so COM2 counts as the first given and number 17 stays empty.
    QTest::newRow("empty name") << QStringList{"", "COM2"} << QStringList{} << QList<int>{2, 17}
                                << QStringList{"COM2", ""} << 2;
}

void TstPortTable::windowsTableWithGivenNames()
{
    QFETCH(QStringList, given);
    QFETCH(QStringList, items);
    QFETCH(QList<int>, numbers);
    QFETCH(QStringList, systemNames);
    QFETCH(int, first);
    const PortTable t = PortTable::fromComNames(given);
    QStringList shown;
    // Collects the Windows item of every entry in entry order. This must equal COM1 to COM16
    // followed by the row's extra items, so entries are in number order and the sixteen defaults
    // are always present.
    for (const PortEntry& e : t.entries())
        shown.append(t.displayName(e.number, HostSystem::Windows));
    QStringList expected;
    for (int n = 1; n <= kMaxPortNumber; ++n)
        expected.append(QStringLiteral("COM%1").arg(n));
    QCOMPARE(shown, expected + items);
    // Checks each chosen number against its expected system name. An empty expectation means the
    // number stands for nothing.
    for (qsizetype i = 0; i < numbers.size(); ++i)
        QCOMPARE(t.systemName(numbers.at(i)), systemNames.at(i));
    QCOMPARE(t.firstGivenNumber(), first);
}

void TstPortTable::stableNameOfADevice()
{
#ifndef Q_OS_LINUX
    QSKIP("symbolic links as Linux's /dev/serial/by-id has them");
#else
    // A folder of links as udev makes them, to two devices.
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("by-id")));
    const QString byId = dir.filePath(QStringLiteral("by-id"));
    const QString usb0 = dir.filePath(QStringLiteral("ttyUSB0"));
    const QString usb1 = dir.filePath(QStringLiteral("ttyUSB1"));
    for (const QString& device : {usb0, usb1}) {
        QFile f(device);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QString linkA = byId + QStringLiteral("/usb-FTDI_FT232R_USB_UART_A1-if00-port0");
    const QString linkB = byId + QStringLiteral("/usb-FTDI_FT232R_USB_UART_B2-if00-port0");
    // A relative target is resolved from the folder holding the link, so linkA reaches the device
    // ttyUSB1 one level up.
    QVERIFY(QFile::link(QStringLiteral("../ttyUSB1"), linkA));
    QVERIFY(QFile::link(usb0, linkB));

    // stableNameIn returns the link in the folder that leads to the given device, whether its
    // target is written relative or absolute.
    QCOMPARE(stableNameIn(byId, usb1), linkA);  // through a relative link
    QCOMPARE(stableNameIn(byId, usb0), linkB);
    // Passing the link itself returns it unchanged.
    QCOMPARE(stableNameIn(byId, linkA), linkA);  // the port named by its stable name
    // A device no link leads to, or a folder that does not exist, gives an empty name.
    QCOMPARE(stableNameIn(byId, dir.filePath(QStringLiteral("ttyACM0"))), QString());
    QCOMPARE(stableNameIn(dir.filePath(QStringLiteral("none")), usb0), QString());
#endif
}

// A USB adapter plugged in again comes back under another device name; its
// link in the stable-name folder follows it. Files stand for the devices.
void TstPortTable::stableNameAndTheDeviceThatCarriesIt()
{
#ifndef Q_OS_UNIX
    QSKIP("symbolic links stand for the stable names on Linux only");
#else
    QTemporaryDir dev;
    const QString byId = dev.filePath(QStringLiteral("serial/by-id"));
    // QDir().mkpath creates both the serial folder and by-id beneath it in one call.
    QVERIFY(QDir().mkpath(byId));
    const QString acm0 = dev.filePath(QStringLiteral("ttyACM0"));
    const QString acm1 = dev.filePath(QStringLiteral("ttyACM1"));
    const QString usb0 = dev.filePath(QStringLiteral("ttyUSB0"));
    for (const QString& node : {acm0, usb0}) {
        QFile f(node);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QString link = byId + QStringLiteral("/usb-Quellmark_QZ_A1B2C3-if00");
    QVERIFY(QFile::link(acm0, link));

    // Found from the device, or given as it is.
    QCOMPARE(stableNameOf(acm0, byId), link);
    QCOMPARE(stableNameOf(link, byId), link);
    QCOMPARE(stableNameOf(usb0, byId), QString());  // no link leads to it
    QCOMPARE(stableNameOf(acm1, byId), QString());  // nothing there
    QCOMPARE(stableNameOf(acm0, dev.filePath(QStringLiteral("none"))), QString());
    // With a stable name and no serial number, deviceCarrying follows the link and returns the
    // canonical path of the file it leads to.
    QCOMPARE(deviceCarrying(link, QString(), {}), QFileInfo(acm0).canonicalFilePath());

    // Pulled: its device and its link go; nothing carries it.
    QVERIFY(QFile::remove(acm0));
    // The link now dangles. It carries no device, and no stable name leads to the removed device
    // either.
    QCOMPARE(deviceCarrying(link, QString(), {}), QString());
    QCOMPARE(stableNameOf(acm0, byId), QString());
    // Plugged in again under another name: the link leads there.
    {
        QFile f(acm1);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // The old link is removed first, because a new link cannot be created over an existing file.
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(acm1, link));
    QCOMPARE(deviceCarrying(link, QString(), {}), QFileInfo(acm1).canonicalFilePath());
    QCOMPARE(stableNameOf(acm1, byId), link);

    // Without a stable name, the adapter's USB serial number finds it; the
    // stable name, where it leads somewhere, comes first.
    const QList<SystemDevice> devices{{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("FT232R"), QStringLiteral("A9X")},
                                      {QStringLiteral("/dev/ttyACM3"), QStringLiteral("QZ"), QStringLiteral("A1B2C3")}};
    // With no stable name, the device whose serial number matches is returned as its listed path,
    // not a canonical one. An unknown serial number gives an empty result.
    QCOMPARE(deviceCarrying(QString(), QStringLiteral("A1B2C3"), devices), QStringLiteral("/dev/ttyACM3"));
    QCOMPARE(deviceCarrying(QString(), QStringLiteral("ZZZ"), devices), QString());
    // A link that leads to a file wins over a serial match, so the result is acm1, not
    // /dev/ttyACM3.
    QCOMPARE(deviceCarrying(link, QStringLiteral("A1B2C3"), devices), QFileInfo(acm1).canonicalFilePath());
    // A link that leads nowhere is passed over, and the serial number then finds /dev/ttyACM3.
    QCOMPARE(deviceCarrying(byId + QStringLiteral("/gone"), QStringLiteral("A1B2C3"), devices),
             QStringLiteral("/dev/ttyACM3"));
#endif
}

// Runs every test slot under a QCoreApplication, so no GUI is needed. The moc output included
// below is required because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TstPortTable)
#include "tst_port_table.moc"
