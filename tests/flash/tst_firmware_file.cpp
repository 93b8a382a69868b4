// The firmware file on its own: what choosing a file keeps and tells, and the
// image built from it.

#include "flash/firmware_file.h"
#include "core/error_messages.h"
#include "flash/flash_rig.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTest>

using namespace qz;
using namespace qz::test;

namespace {

// The image is built outside any run: nothing ends it early.
const bool kNotAborted = false;

// Joins every block of FirmwareImage, FW_BLOCK_SIZE bytes each, into one contiguous array so the
// built image can be compared byte for byte with expectedFlash. It reads the blocks as they stand,
// so anything left from an earlier build would show.
QByteArray imageOf(const FirmwareState& fw)
{
    QByteArray image;
    for (const auto& block : fw.FirmwareImage)
        image.append(reinterpret_cast<const char*>(block.data()), FW_BLOCK_SIZE);
    return image;
}

}  // namespace

// Qt Test runs each private slot in turn. A slot with a matching _data slot runs once per row that
// the data slot adds, and reads that row through QFETCH.
class TstFirmwareFile : public QObject {
    Q_OBJECT
private slots:
    void selection_data();
    void selection();
    void checkedBySha256_data();
    void checkedBySha256();
    void imageFromFile_data();
    void imageFromFile();
    void imageRefused_data();
    void imageRefused();
    void imageEndsWhenAborted();
};

// Each row picks how the new path is made and what selectFile must then report. Kind "file" writes
// contents, "missing" names a path never written, and "cancel" leaves the path empty. An empty
// version means no fileAccepted, code 0 means no fileRefused, and kept says whether the new file
// replaces the one chosen before.
void TstFirmwareFile::selection_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("version");  // empty: refused
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("kept");
    // The three version bytes are shown in decimal after "Ver.": 0x01, 0x0C and 0x00 give
    // Ver.1.12.0.
    QTest::newRow("marker at 0") << "file" << firmwareBytes(1000, 0, 0x01, 0x0C, 0x00) << "Ver.1.12.0" << 0 << true;
    QTest::newRow("marker at 5") << "file" << firmwareBytes(10, 5) << "Ver.69.86.82" << 0 << true;
    // A file without the marker is still kept and named but refused with 22, so it replaces the
    // good file and cannot be flashed.
    QTest::newRow("no marker") << "file" << firmwareBytes(100, -1) << "" << 22 << true;
    // A header made by hand, not by the rig: the marker's exact text, the
    // version at 33, 35 and 37.
    const QByteArray byHand = QByteArray("QZ-SYSTEM FIRMWARE P.MERIDALE VER\x01 \x02 \x03").leftJustified(48, ' ');
    // Bytes 1, 2 and 3 at offsets 33, 35 and 37 give Ver.1.2.3; the text is padded with spaces to
    // 48 bytes.
    QTest::newRow("header by hand") << "file" << byHand << "Ver.1.2.3" << 0 << true;
    // Changing one letter of the marker is enough for 22, because the marker is compared exactly.
    QTest::newRow("marker one letter off")
        << "file" << QByteArray(byHand).replace("MERIDALE", "MERIDALF") << "" << 22 << true;
    // This file is one byte shorter than the 48-byte header made above. It is kept, and refused
    // with 23 rather than 22.
    QTest::newRow("47 bytes") << "file" << firmwareBytes(0).left(47) << "" << 23 << true;
    // A path that does not exist is refused with 21 and nothing is kept, so good.bin stays chosen
    // and valid.
    QTest::newRow("missing") << "missing" << QByteArray() << "" << 21 << false;
    // An empty path gives no signal at all, and the earlier choice stands untouched.
    QTest::newRow("cancelled") << "cancel" << QByteArray() << "" << 0 << false;
}

// Chooses a good file first, so every row can tell whether the new selection replaced it. The
// three signals are recorded in one list to check their order: kept, then accepted, then refused.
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
    // With the file itself as context and no other thread involved, each lambda runs inside the
    // emit, so told is complete when selectFile returns.
    QObject::connect(&file, &FirmwareFile::fileKept, &file, [&](const QString& t) { told << "kept " + t; });
    QObject::connect(&file, &FirmwareFile::fileAccepted, &file, [&](const QString& v) { told << "accepted " + v; });
    QObject::connect(&file, &FirmwareFile::fileRefused, &file,
                     [&](qz::Error c) { told << QStringLiteral("refused %1").arg(qz::code(c)); });

    QString path;
    if (kind == QLatin1String("file"))
        path = rig.tool.writeFile(QStringLiteral("new.bin"), contents);
    else if (kind == QLatin1String("missing"))
        path = rig.tool.dir.filePath(QStringLiteral("new.bin"));
    // For "cancel" the path is still empty here.
    file.selectFile(path, QStringLiteral("new.bin"));

    QStringList expected;
    if (kept)
        expected << QStringLiteral("kept new.bin");
    if (!version.isEmpty())
        expected << QStringLiteral("accepted ") + version;
    if (code != 0)
        expected << QStringLiteral("refused %1").arg(code);
    QCOMPARE(told, expected);
    // Both the kept bytes and the title follow kept: a row that is not kept must leave good.bin's
    // data and name in place.
    QCOMPARE(rig.tool.fw.FirmwareFileData, kept ? contents : good);
    QCOMPARE(rig.tool.fw.FirmwareFileTitle, kept ? QStringLiteral("new.bin") : QStringLiteral("good.bin"));
    // A missing file leaves the good one chosen; any other refusal leaves
    // nothing that can be flashed.
    QCOMPARE(rig.tool.fw.FirmwareFileValid, code == 0 || kind == QLatin1String("missing"));
}

void TstFirmwareFile::checkedBySha256_data()
{
    // In the checksum file, HASH stands for the file's SHA-256, OTHER for
    // another one; "given" is what the operator gave (empty: nothing).
    QTest::addColumn<int>("imageBytes");
    QTest::addColumn<QByteArray>("checksumFile");  // "-": none beside the file
    QTest::addColumn<QByteArray>("given");
    QTest::addColumn<int>("result");  // ChecksumCheck
    QTest::addColumn<QString>("detail");
    // Results go in as ints because the column type is int; the test compares
    // int(fw.Checksum.result).
    const int none = int(ChecksumCheck::None), matched = int(ChecksumCheck::Matched),
              mismatch = int(ChecksumCheck::Mismatch), garbled = int(ChecksumCheck::SidecarGarbled),
              other = int(ChecksumCheck::SidecarOtherFile);
    QTest::newRow("no checksum file") << 1000 << QByteArray("-") << QByteArray() << none << "";
    QTest::newRow("text mode") << 1000 << QByteArray("HASH  fw.bin\n") << QByteArray() << matched << "";
    // The asterisk, the folder and the CR before LF are all tolerated, because only the file name
    // part is matched against fw.bin.
    QTest::newRow("binary mode, in a folder, CR LF")
        << 1000 << QByteArray("HASH *./out/fw.bin\r\n") << QByteArray() << matched << "";
    QTest::newRow("BSD form") << 1000 << QByteArray("SHA256 (fw.bin) = HASH\n") << QByteArray() << matched << "";
    QTest::newRow("upper-case digits, among others")
        << 1000 << QByteArray("OTHER  a.bin\nUPPER  fw.bin\n") << QByteArray() << matched << "";
    // 140000 bytes is more than a 131072-byte image holds, yet the hash still covers the whole
    // file as read.
    QTest::newRow("whole file hashed, beyond what is kept")
        << 140000 << QByteArray("HASH  fw.bin\n") << QByteArray() << matched << "";
    QTest::newRow("another hash") << 1000 << QByteArray("OTHER  fw.bin\n") << QByteArray() << mismatch << "";
    // The only line names another file, so there is nothing to compare. The result is
    // SidecarOtherFile, with that name as detail.
    QTest::newRow("another file only") << 1000 << QByteArray("HASH  fw2.bin\n") << QByteArray() << other << "fw2.bin";
    // One unreadable line spoils the whole checksum file, even though a matching line comes before
    // it. That line becomes the detail.
    QTest::newRow("a line that is none") << 1000 << QByteArray("HASH  fw.bin\nnot a hash line\n") << QByteArray()
                                         << garbled << "not a hash line";
    QTest::newRow("hash cut short") << 1000 << QByteArray("abc  fw.bin\n") << QByteArray() << garbled << "abc  fw.bin";
    QTest::newRow("empty checksum file") << 1000 << QByteArray("") << QByteArray() << garbled << "";
    QTest::newRow("given, the file's") << 1000 << QByteArray("-") << QByteArray("HASH") << matched << "";
    QTest::newRow("given, another") << 1000 << QByteArray("-") << QByteArray("OTHER") << mismatch << "";
    // A given hash is used instead of the checksum file, so a garbled file beside it no longer
    // matters.
    QTest::newRow("given stands in for the checksum file")
        << 1000 << QByteArray("garbled\n") << QByteArray("HASH") << matched << "";
}

// Hashes the contents itself, fills the row's placeholders, writes fw.bin.sha256 beside fw.bin and
// sets the given hash. All of this happens before selectFile, because the check runs during the
// selection.
void TstFirmwareFile::checkedBySha256()
{
    QFETCH(int, imageBytes);
    QFETCH(QByteArray, checksumFile);
    QFETCH(QByteArray, given);
    QFETCH(int, result);
    QFETCH(QString, detail);

    FlashRig rig;
    const QByteArray contents = firmwareBytes(imageBytes);
    // The hash is in lower-case hex. UPPER becomes the same digits in upper case, and the hash of
    // the text "other" serves as one that matches nothing.
    const QByteArray hash = QCryptographicHash::hash(contents, QCryptographicHash::Sha256).toHex();
    const QByteArray other = QCryptographicHash::hash("other", QCryptographicHash::Sha256).toHex();
    auto filled = [&](QByteArray text) {
        return text.replace("UPPER", hash.toUpper()).replace("HASH", hash).replace("OTHER", other);
    };
    if (checksumFile != "-")
        rig.tool.writeFile(QStringLiteral("fw.bin.sha256"), filled(checksumFile));
    FirmwareFile& file = rig.tool.file;
    // An empty given stays empty after filling, which is how a row gives nothing.
    file.setExpectedSha256(filled(given));
    QSignalSpy refused(&file, &FirmwareFile::fileRefused);
    QSignalSpy accepted(&file, &FirmwareFile::fileAccepted);
    file.selectFile(rig.tool.writeFile(QStringLiteral("fw.bin"), contents), QStringLiteral("fw.bin"));

    const FirmwareState& fw = rig.tool.fw;
    // Sha256 holds the file's lower-case hex hash whatever the check found.
    QCOMPARE(fw.Sha256, hash);
    QCOMPARE(int(fw.Checksum.result), result);
    QCOMPARE(fw.Checksum.detail, detail);
    // Only None and Matched let the file through; every other result refuses it and leaves it
    // invalid.
    const bool taken = result == int(ChecksumCheck::None) || result == int(ChecksumCheck::Matched);
    QCOMPARE(fw.FirmwareFileValid, taken);
    QCOMPARE(accepted.size(), taken ? 1 : 0);
    QCOMPARE(refused.size(), taken ? 0 : 1);
    if (taken) {
        QVERIFY(checksumMessage(fw, 1033).isEmpty());
        return;
    }
    // Every refusal here carries code 43, whichever ChecksumCheck caused it.
    QCOMPARE(qz::code(refused.at(0).at(0).value<qz::Error>()), quint8(43));
    // The message says why, in both languages.
    for (quint16 lang : {quint16(1033), quint16(1041)}) {
        const QString text = checksumMessage(fw, lang);
        QVERIFY(!text.isEmpty());
        if (result == int(ChecksumCheck::Mismatch)) {
            // A mismatch message starts with the general ChecksumMismatch text and shows both
            // hashes. It also names where the expected hash came from: the checksum file's source,
            // or --expect-sha256 when a hash was given.
            QVERIFY2(text.startsWith(errorMessage(Error::ChecksumMismatch, lang)), qPrintable(text));
            QVERIFY2(text.contains(QString::fromLatin1(hash)) && text.contains(QString::fromLatin1(other)),
                     qPrintable(text));
            QVERIFY(text.contains(given.isEmpty() ? fw.Checksum.source : QStringLiteral("--expect-sha256")));
        } else {
            // The other refusals name the checksum file's full path and the detail stored in
            // Checksum.detail.
            QVERIFY2(text.contains(rig.tool.dir.filePath(QStringLiteral("fw.bin.sha256"))), qPrintable(text));
            QVERIFY2(text.contains(detail), qPrintable(text));
        }
    }
}

// Sizes around a full image of 131072 bytes. A file that is header only gives an image of FFh
// throughout.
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

    // 0 means the image was built.
    QCOMPARE(rig.tool.file.fncReadFirmware(kNotAborted), quint8(0));
    QCOMPARE(imageOf(rig.tool.fw), expectedFlash(file));
    // The file is kept as it was read.
    QCOMPARE(rig.tool.fw.FirmwareFileData, file);
    // There are 513 reports with the last carrying 512, for every size here including 0. So the
    // build walks every block whether or not the file covers it.
    QCOMPARE(blocks.count(), 513);
    QCOMPARE(blocks.last().at(0).toInt(), 512);
    QCOMPARE(built.count(), 1);
}

// Both files reach the build, yet neither may become an image: one is a byte past the full 131072,
// and the other has no marker.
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
    // The result of choose is ignored here. The file without a marker is refused at selection but
    // still kept, and the build must refuse it on its own.
    rig.tool.choose(QStringLiteral("fw.bin"), contents);
    QCOMPARE(rig.tool.file.fncReadFirmware(kNotAborted), kFlashResultImageRefused);
}

// fncReadFirmware reads the flag as it goes, so setting it from the report of block 10 stops the
// build there with kFlashResultPlatform. The value of last shows that no later block was reported.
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

// Expands to a main that runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TstFirmwareFile)
#include "tst_firmware_file.moc"
