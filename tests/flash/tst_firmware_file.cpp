// The firmware file on its own: what choosing a file keeps and tells, and the
// image built from it.

#include "flash/firmware_file.h"
#include "flash/flash_rig.h"

#include <QSignalSpy>
#include <QTest>

using namespace qz;
using namespace qz::test;

namespace {

// The image is built outside any run: nothing ends it early.
const bool kNotAborted = false;

QByteArray imageOf(const FirmwareState& fw)
{
    QByteArray image;
    for (const auto& block : fw.FirmwareImage)
        image.append(reinterpret_cast<const char*>(block.data()), FW_BLOCK_SIZE);
    return image;
}

}  // namespace

class TstFirmwareFile : public QObject {
    Q_OBJECT
private slots:
    void selection_data();
    void selection();
    void imageFromFile_data();
    void imageFromFile();
    void imageRefused_data();
    void imageRefused();
    void imageEndsWhenAborted();
};

void TstFirmwareFile::selection_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("version");  // empty: refused
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("kept");
    QTest::newRow("marker at 0") << "file" << firmwareBytes(1000, 0, 0x01, 0x0C, 0x00) << "Ver.1.12.0" << 0 << true;
    QTest::newRow("marker at 5") << "file" << firmwareBytes(10, 5) << "Ver.69.86.82" << 0 << true;
    QTest::newRow("no marker") << "file" << firmwareBytes(100, -1) << "" << 22 << true;
    // A header made by hand, not by the rig: the marker's exact text, the
    // version at 33, 35 and 37.
    const QByteArray byHand = QByteArray("QZ-SYSTEM FIRMWARE P.MERIDALE VER\x01 \x02 \x03").leftJustified(48, ' ');
    QTest::newRow("header by hand") << "file" << byHand << "Ver.1.2.3" << 0 << true;
    QTest::newRow("marker one letter off") << "file" << QByteArray(byHand).replace("MERIDALE", "MERIDALF") << ""
                                           << 22 << true;
    QTest::newRow("47 bytes") << "file" << firmwareBytes(0).left(47) << "" << 23 << true;
    QTest::newRow("missing") << "missing" << QByteArray() << "" << 21 << false;
    QTest::newRow("cancelled") << "cancel" << QByteArray() << "" << 0 << false;
}

void TstFirmwareFile::selection()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, contents);
    QFETCH(QString, version);
    QFETCH(int, code);
    QFETCH(bool, kept);

    FlashRig rig;
    const QByteArray good = firmwareBytes(500, 0, 3, 4, 5);
    QVERIFY(rig.tool.choose(QStringLiteral("good.bin"), good));
    QStringList told;
    FirmwareFile& file = rig.tool.file;
    QObject::connect(&file, &FirmwareFile::fileKept, &file, [&](const QString& t) { told << "kept " + t; });
    QObject::connect(&file, &FirmwareFile::fileAccepted, &file, [&](const QString& v) { told << "accepted " + v; });
    QObject::connect(&file, &FirmwareFile::fileRefused, &file,
                     [&](quint8 c) { told << QStringLiteral("refused %1").arg(c); });

    QString path;
    if (kind == QLatin1String("file"))
        path = rig.tool.writeFile(QStringLiteral("new.bin"), contents);
    else if (kind == QLatin1String("missing"))
        path = rig.tool.dir.filePath(QStringLiteral("new.bin"));
    file.selectFile(path, QStringLiteral("new.bin"));

    QStringList expected;
    if (kept)
        expected << QStringLiteral("kept new.bin");
    if (!version.isEmpty())
        expected << QStringLiteral("accepted ") + version;
    if (code != 0)
        expected << QStringLiteral("refused %1").arg(code);
    QCOMPARE(told, expected);
    QCOMPARE(rig.tool.fw.FirmwareFileData, kept ? contents : good);
    QCOMPARE(rig.tool.fw.FirmwareFileTitle, kept ? QStringLiteral("new.bin") : QStringLiteral("good.bin"));
    // A missing file leaves the good one chosen; any other refusal leaves
    // nothing that can be flashed.
    QCOMPARE(rig.tool.fw.FirmwareFileValid, code == 0 || kind == QLatin1String("missing"));
}

void TstFirmwareFile::imageFromFile_data()
{
    QTest::addColumn<int>("imageBytes");
    QTest::newRow("header only: all FFh") << 0;
    QTest::newRow("one byte") << 1;
    QTest::newRow("part of a block") << 1000;
    QTest::newRow("one byte short") << 131071;
    QTest::newRow("full image, no fill") << 131072;
}

void TstFirmwareFile::imageFromFile()
{
    QFETCH(int, imageBytes);
    FlashRig rig;
    const QByteArray file = firmwareBytes(imageBytes);
    QVERIFY(rig.tool.choose(QStringLiteral("fw.bin"), file));
    // Something left from an earlier build must not survive.
    for (auto& block : rig.tool.fw.FirmwareImage)
        block.fill(0x5A);
    QSignalSpy blocks(&rig.tool.file, &FirmwareFile::imageBlockRead);
    QSignalSpy built(&rig.tool.file, &FirmwareFile::imageBuilt);

    QCOMPARE(rig.tool.file.fncReadFirmware(kNotAborted), quint8(0));
    QCOMPARE(imageOf(rig.tool.fw), expectedFlash(file));
    // The file is kept as it was read.
    QCOMPARE(rig.tool.fw.FirmwareFileData, file);
    QCOMPARE(blocks.count(), 513);
    QCOMPARE(blocks.last().at(0).toInt(), 512);
    QCOMPARE(built.count(), 1);
}

void TstFirmwareFile::imageRefused_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::newRow("one byte too long") << firmwareBytes(131073);
    QTest::newRow("no marker") << firmwareBytes(100, -1);
}

void TstFirmwareFile::imageRefused()
{
    QFETCH(QByteArray, contents);
    FlashRig rig;
    rig.tool.choose(QStringLiteral("fw.bin"), contents);
    QCOMPARE(rig.tool.file.fncReadFirmware(kNotAborted), kFlashResultImageRefused);
}

void TstFirmwareFile::imageEndsWhenAborted()
{
    FlashRig rig;
    QVERIFY(rig.tool.choose(QStringLiteral("fw.bin"), firmwareBytes(3000)));
    bool aborted = false;
    int last = -1;
    QObject::connect(&rig.tool.file, &FirmwareFile::imageBlockRead, &rig.tool.file, [&](int block) {
        last = block;
        if (block == 10)
            aborted = true;
    });
    QCOMPARE(rig.tool.file.fncReadFirmware(aborted), kFlashResultPlatform);
    QCOMPARE(last, 10);
}

QTEST_GUILESS_MAIN(TstFirmwareFile)
#include "tst_firmware_file.moc"
