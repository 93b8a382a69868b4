// Firmware versions compare as numbers, whichever way they were read (the
// controller's answer, a file's header), and read "Ver.a.b.c".

#include "core/firmware_state.h"
#include "core/firmware_version.h"
#include "core/parameter_image.h"

#include <QTest>

using namespace qz;

class TstFirmwareVersion : public QObject {
    Q_OBJECT
private slots:
    void controllerAgainstFile_data();
    void controllerAgainstFile();
    void shortFileHasNoVersion();
};

// Each row puts the same version two ways, as the controller's two bytes and as a file's three,
// then checks how they order and how each reads as text.
void TstFirmwareVersion::controllerAgainstFile_data()
{
    // In these rows the first controller byte reads as the first two numbers, one decimal digit
    // each (12 is 1.2, 99 is 9.9), and the second byte as the third number.
    QTest::addColumn<int>("held0");  // the controller's two bytes
    QTest::addColumn<int>("held1");
    QTest::addColumn<QByteArray>("numbers");  // the file's three bytes
    QTest::addColumn<int>("order");           // file against controller: -1, 0, 1
    QTest::addColumn<QString>("heldText");
    QTest::addColumn<QString>("fileText");
    QTest::newRow("same") << 12 << 3 << QByteArray("\x01\x02\x03", 3) << 0 << "Ver.1.2.3"
                          << "Ver.1.2.3";
    QTest::newRow("newer third") << 12 << 3 << QByteArray("\x01\x02\x04", 3) << 1 << "Ver.1.2.3"
                                 << "Ver.1.2.4";
    // Compared as text, "Ver.1.2.10" would come before "Ver.1.2.9".
    QTest::newRow("two-digit third") << 12 << 9 << QByteArray("\x01\x02\x0a", 3) << 1 << "Ver.1.2.9"
                                     << "Ver.1.2.10";
    QTest::newRow("older second") << 13 << 0 << QByteArray("\x01\x02\x09", 3) << -1 << "Ver.1.3.0"
                                  << "Ver.1.2.9";
    // 9.9.255 against 10.0.0: the first number decides even when the others are at their highest,
    // so the file is newer.
    QTest::newRow("newer first") << 99 << 255 << QByteArray("\x0a\x00\x00", 3) << 1 << "Ver.9.9.255"
                                 << "Ver.10.0.0";
}

void TstFirmwareVersion::controllerAgainstFile()
{
    QFETCH(int, held0);
    QFETCH(int, held1);
    QFETCH(QByteArray, numbers);
    QFETCH(int, order);
    QFETCH(QString, heldText);
    QFETCH(QString, fileText);

    // Spaces everywhere else mean only the bytes at the three offsets can feed the version, and
    // the full header length keeps the read from being refused as short.
    QByteArray header(FW_HEADER_SIZE, ' ');
    for (int i = 0; i < 3; ++i)
        header[kFirmwareVersionOffsets[i]] = numbers[i];
    const std::optional<FirmwareVersion> file = fileFirmwareVersion(header, kFirmwareVersionOffsets);
    QVERIFY(file.has_value());
    const FirmwareVersion held = controllerFirmwareVersion({quint8(held0), quint8(held1)});

    // The three-way comparison yields an ordering, not an int, so it is folded to -1, 0 or 1 to
    // match the row's order column.
    const auto cmp = *file <=> held;
    QCOMPARE(cmp < 0 ? -1 : cmp > 0 ? 1 : 0, order);
    QCOMPARE(firmwareVersionText(held), heldText);
    QCOMPARE(firmwareVersionText(*file), fileText);
    // The controller's bytes read the same through the value as directly.
    QCOMPARE(firmwareVersionText(std::array<quint8, 2>{quint8(held0), quint8(held1)}), heldText);
}

void TstFirmwareVersion::shortFileHasNoVersion()
{
    // 37 bytes give no version and 38 give one, so 38 is the least length the read accepts with
    // these offsets.
    QVERIFY(!fileFirmwareVersion(QByteArray(37, ' '), kFirmwareVersionOffsets).has_value());
    QVERIFY(fileFirmwareVersion(QByteArray(38, ' '), kFirmwareVersionOffsets).has_value());
}

QTEST_GUILESS_MAIN(TstFirmwareVersion)
#include "tst_firmware_version.moc"
