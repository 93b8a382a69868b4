// Choosing the firmware file as the wizard shows it (labels, Next, the
// message of a refused file), and the image built from it at step 5.

#include "common/session_access.h"
#include "flash/firmware_file.h"
#include "wizard/step5_rig.h"

#include <QDir>
#include <QScopeGuard>
#include <QCryptographicHash>
#include <QTest>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace qz;
using namespace qz::test;

namespace {

// The image is built outside any run: nothing ends it early.
const bool kNotAborted = false;

}  // namespace

class TstFirmwareScreen : public QObject {
    Q_OBJECT
private slots:
    void goodFileShowsVersion_data();
    void goodFileShowsVersion();
    void refusedFileAfterGoodOne_data();
    void refusedFileAfterGoodOne();
    void unreadableFileKeepsChosenOne();
    void cancelledDialogChangesNothing();
    void tooLongFileRefusedAtImage();
    void imageProgressTexts_data();
    void imageProgressTexts();
};

// Each row gives the file bytes built by firmwareBytes and the caption expected after "Ver." for
// them; the three numbers are the version fields that the row's bytes carry.
void TstFirmwareScreen::goodFileShowsVersion_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("caption");
    QTest::newRow("marker at 0") << firmwareBytes(1000, 0, 0x01, 0x0C, 0x00) << "Ver.1.12.0";
    QTest::newRow("zero version") << firmwareBytes(10, 0, 0, 0, 0) << "Ver.0.0.0";
    QTest::newRow("255") << firmwareBytes(10, 0, 255, 9, 10) << "Ver.255.9.10";
    // The marker at 5 covers offsets 33, 35 and 37: "E", "V", "R".
    QTest::newRow("marker at 5") << firmwareBytes(10, 5) << "Ver.69.86.82";
    // Zero bytes after the header still count as a good file: firmwareBytes(0) is the 48-byte
    // header alone, while the "47 bytes" row of refusedFileAfterGoodOne, one byte short of it, is
    // refused.
    QTest::newRow("header only") << firmwareBytes(0, 0, 2, 0, 1) << "Ver.2.0.1";
}

void TstFirmwareScreen::goodFileShowsVersion()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, caption);
    Step5Rig rig;
    // Next is switched off first, so that the check below shows that a good file is what switches
    // it on.
    inside(rig.session).screen.setEnabled(Button::Next, false);
    rig.choose(QStringLiteral("new.bin"), contents);
    // A good file gives no message at all.
    QVERIFY(rig.messages.isEmpty());
    QCOMPARE(rig.session.screen().fwNew, caption);
    QCOMPARE(rig.session.screen().fwFile, QStringLiteral("new.bin"));
    // Its SHA-256 beside the name.
    QCOMPARE(rig.session.screen().fwFileTip,
             QStringLiteral("SHA-256: ") +
                 QString::fromLatin1(QCryptographicHash::hash(contents, QCryptographicHash::Sha256).toHex()));
    // The file is taken whole: valid, its bytes kept as read and its length equal to theirs, with
    // the session's error code left at 0.
    QVERIFY(rig.session.state().Firmware.FirmwareFileValid);
    QVERIFY(rig.session.screen().isEnabled(Button::Next));
    QCOMPARE(rig.session.state().Firmware.FirmwareFileData, contents);
    QCOMPARE(rig.session.state().Firmware.FirmwareFileLength, contents.size());
    QCOMPARE(qz::code(rig.session.state().ErrorCode), quint8(0));
}

// Columns: kind picks how the refused path is made, code is the one message expected,
// labelNamesNewFile says whether the label and the kept bytes move to the refused file, and
// validAfter is the valid flag left afterwards.
void TstFirmwareScreen::refusedFileAfterGoodOne_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("labelNamesNewFile");
    QTest::addColumn<bool>("validAfter");

    // The marker keeps its place and letters but is lower-cased, so a match that ignores case
    // would wrongly accept it.
    QByteArray lower = firmwareBytes(100);
    lower.replace(0, kMarker.size(), kMarker.toLower());
    QByteArray oneCharOff = firmwareBytes(100);
    oneCharOff[32] = 'S';  // "... VES"
    QTest::newRow("lower-case marker") << "file" << lower << 22 << true << false;
    QTest::newRow("marker at 16") << "file" << firmwareBytes(100, 16) << 22 << true << false;
    QTest::newRow("marker cut short") << "file" << oneCharOff << 22 << true << false;
    QTest::newRow("no marker") << "file" << firmwareBytes(100, -1) << 22 << true << false;
    // 47 bytes is one short of the 48-byte header, so it gets the same code, 23, as an empty file
    // rather than the marker code 22.
    QTest::newRow("47 bytes") << "file" << firmwareBytes(0).left(47) << 23 << true << false;
    QTest::newRow("empty file") << "file" << QByteArray() << 23 << true << false;
    // A missing file keeps the good file's label, bytes and valid flag, yet Next is still switched
    // off (checked below).
    QTest::newRow("missing") << "missing" << QByteArray() << 21 << false << true;
    QTest::newRow("a folder") << "folder" << QByteArray() << 23 << false << false;
    // Not regular files: refused without being opened (opening a named pipe
    // waits for a writer that never comes).
    QTest::newRow("named pipe") << "fifo" << QByteArray() << 23 << false << false;
    QTest::newRow("device node") << "device" << QByteArray() << 23 << false << false;
    QTest::newRow("socket") << "socket" << QByteArray() << 23 << false << false;
}

void TstFirmwareScreen::refusedFileAfterGoodOne()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, contents);
    QFETCH(int, code);
    QFETCH(bool, labelNamesNewFile);
    QFETCH(bool, validAfter);

    Step5Rig rig;
    // A good file comes first, so that each row shows what a refusal keeps and what it changes.
    const QByteArray good = firmwareBytes(500, 0, 3, 4, 5);
    rig.choose(QStringLiteral("good.bin"), good);
    QCOMPARE(rig.session.screen().fwNew, QStringLiteral("Ver.3.4.5"));
    QVERIFY(rig.session.screen().isEnabled(Button::Next));

    QString path;
    // The guard closes the socket on every way out, including a failed QVERIFY or QCOMPARE that
    // returns early.
    int socketFd = -1;
    auto closeSocket = qScopeGuard([&] {
        if (socketFd >= 0)
            ::close(socketFd);
    });
    if (kind == QLatin1String("file")) {
        path = rig.writeFile(QStringLiteral("bad.bin"), contents);
    } else if (kind == QLatin1String("missing")) {
        // Nothing is created at this path.
        path = rig.dir.filePath(QStringLiteral("bad.bin"));
    } else if (kind == QLatin1String("fifo")) {
        path = rig.dir.filePath(QStringLiteral("bad.bin"));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("device")) {
        // A device node that exists on any system the test runs on.
        path = QStringLiteral("/dev/null");
    } else if (kind == QLatin1String("socket")) {
        path = rig.dir.filePath(QStringLiteral("bad.bin"));
        // Binding a listening Unix socket leaves a socket file at the path.
        socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(socketFd >= 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        // sun_path has a fixed size; addr was zero-filled, so copying a shorter name without its
        // terminator still leaves a zero after it.
        QVERIFY(size_t(name.size()) < sizeof addr.sun_path);
        std::memcpy(addr.sun_path, name.constData(), size_t(name.size()));
        QCOMPARE(::bind(socketFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        QCOMPARE(::listen(socketFd, 1), 0);
    } else {
        QVERIFY(QDir(rig.dir.path()).mkdir(QStringLiteral("bad.bin")));
        path = rig.dir.filePath(QStringLiteral("bad.bin"));
    }
    // The first argument is the path that is read, the second the name that the label shows.
    rig.session.selectFirmware(path, QStringLiteral("bad.bin"));

    // Exactly one message, with the row's code.
    QCOMPARE(rig.messages, QStringList{rig.message(static_cast<quint8>(code))});
    // A refusal is told by the message only; the session's error code stays 0.
    QCOMPARE(qz::code(rig.session.state().ErrorCode), quint8(0));
    QCOMPARE(rig.session.screen().fwNew, QStringLiteral("Ver.3.4.5"));
    // Next is off after every kind of refusal, even when the good file stays valid.
    QVERIFY(!rig.session.screen().isEnabled(Button::Next));
    QCOMPARE(rig.session.state().Firmware.FirmwareFileValid, validAfter);
    // The label names the file whose bytes are kept.
    QCOMPARE(rig.session.screen().fwFile, labelNamesNewFile ? QStringLiteral("bad.bin") : QStringLiteral("good.bin"));
    // The bytes kept are the refused file's when the label names it, the good file's otherwise.
    QCOMPARE(rig.session.state().Firmware.FirmwareFileData, labelNamesNewFile ? contents : good);
}

void TstFirmwareScreen::unreadableFileKeepsChosenOne()
{
    Step5Rig rig;
    const QByteArray good = firmwareBytes(500, 0, 3, 4, 5);
    rig.choose(QStringLiteral("good.bin"), good);
    const QString path = rig.writeFile(QStringLiteral("locked.bin"), firmwareBytes(100));
    // Clearing every permission makes the file unreadable to an ordinary user; the probe below
    // skips the test for a user who can open it anyway.
    QFile::setPermissions(path, QFileDevice::Permissions());
    QFile probe(path);
    if (probe.open(QIODevice::ReadOnly))
        QSKIP("this user reads files whatever their permissions");

    rig.session.selectFirmware(path, QStringLiteral("locked.bin"));
    // It is refused with 23, like a file that is not regular: the good file's label, version and
    // bytes stay, but they are no longer valid and Next is off.
    QCOMPARE(rig.messages, QStringList{rig.message(23)});
    QCOMPARE(rig.session.screen().fwFile, QStringLiteral("good.bin"));
    QCOMPARE(rig.session.screen().fwNew, QStringLiteral("Ver.3.4.5"));
    QCOMPARE(rig.session.state().Firmware.FirmwareFileData, good);
    QVERIFY(!rig.session.state().Firmware.FirmwareFileValid);
    QVERIFY(!rig.session.screen().isEnabled(Button::Next));
}

void TstFirmwareScreen::cancelledDialogChangesNothing()
{
    Step5Rig rig;
    const QByteArray good = firmwareBytes(500, 0, 3, 4, 5);
    rig.choose(QStringLiteral("good.bin"), good);
    // An empty path and name are what a cancelled dialog gives.
    rig.session.selectFirmware(QString(), QString());
    // Nothing is told, the good file stays chosen and Next stays on.
    QVERIFY(rig.messages.isEmpty());
    QCOMPARE(rig.session.screen().fwFile, QStringLiteral("good.bin"));
    QCOMPARE(rig.session.screen().fwNew, QStringLiteral("Ver.3.4.5"));
    QVERIFY(rig.session.state().Firmware.FirmwareFileValid);
    QVERIFY(rig.session.screen().isEnabled(Button::Next));
    QCOMPARE(rig.session.state().Firmware.FirmwareFileData, good);
}

void TstFirmwareScreen::tooLongFileRefusedAtImage()
{
    Step5Rig rig;
    // 131073 content bytes is one byte more than 512 blocks of 256 (131072); choosing accepts it
    // with no message.
    rig.choose(QStringLiteral("long.bin"), firmwareBytes(131073));
    QVERIFY(rig.messages.isEmpty());
    QVERIFY(rig.session.state().Firmware.FirmwareFileValid);
    // The length is refused only when the image is built, yet the progress text still ends with
    // the completed line.
    QCOMPARE(inside(rig.session).firmwareFile.fncReadFirmware(kNotAborted), kFlashResultImageRefused);
    QCOMPARE(rig.session.screen().process, QStringLiteral("Creating binary data completed."));
    // A run with it ends with the file's code, before any frame.
    const FlashRunResult run =
        inside(rig.session).flash.run(inside(rig.session).firmwareFile, rig.session.state().Comm);
    // The run ends with the image's result and error code 22, and the tool writes nothing to the
    // line.
    QCOMPARE(run.FlashResult, kFlashResultImageRefused);
    QCOMPARE(qz::code(run.ErrorCode), quint8(22));
    QVERIFY(rig.pair.tool().written().isEmpty());
}

void TstFirmwareScreen::imageProgressTexts_data()
{
    // language is the language id (1033 in English, 1041 in Japanese); the other columns are the
    // process texts expected at the start, at blocks 0, 511 and 512, and at the end.
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("block0");
    QTest::addColumn<QString>("block511");
    QTest::addColumn<QString>("block512");
    QTest::addColumn<QString>("done");
    QTest::newRow("English") << 1033 << "Now creating binary data. . ."
                             << "Now reading BIN file : 0 Block"
                             << "Now reading BIN file : 511 Block"
                             << "Now reading BIN file : 512 Block"
                             << "Creating binary data completed.";
    QTest::newRow("Japanese") << 1041 << QString::fromUtf8("バイナリ・データ作成中")
                              << QString::fromUtf8("BINファイル読み込み中\u3000：0 Block")
                              << QString::fromUtf8("BINファイル読み込み中\u3000：511 Block")
                              << QString::fromUtf8("BINファイル読み込み中\u3000：512 Block")
                              << QString::fromUtf8("バイナリ・データ作成完了");
}

void TstFirmwareScreen::imageProgressTexts()
{
    QFETCH(int, language);
    QFETCH(QString, first);
    QFETCH(QString, block0);
    QFETCH(QString, block511);
    QFETCH(QString, block512);
    QFETCH(QString, done);

    Step5Rig rig(static_cast<quint16>(language));
    rig.choose(QStringLiteral("fw.bin"), firmwareBytes(300));
    QStringList shown;
    QList<double> progress;
    // Each Process change is recorded as it is shown, and so is each Progress value.
    inside(rig.session).screen.onChange = [&](ScreenField f) {
        if (f == ScreenField::Process)
            shown.append(rig.session.screen().process);
        if (f == ScreenField::Progress)
            progress.append(rig.session.screen().progressValue);
    };
    QCOMPARE(inside(rig.session).firmwareFile.fncReadFirmware(kNotAborted), quint8(0));

    // One opening line, 513 block lines numbered 0 to 512, then the closing line: 515 in all.
    QCOMPARE(shown.size(), 1 + 513 + 1);
    QCOMPARE(shown.first(), first);
    QCOMPARE(shown.at(1), block0);
    QCOMPARE(shown.at(512), block511);
    QCOMPARE(shown.at(513), block512);
    QCOMPARE(shown.last(), done);
    // The flash screen's own process text ends on the same closing line.
    QCOMPARE(inside(rig.session).flashScreen.processText(), done);
    QCOMPARE(rig.session.screen().progressMax, 512.0);
    QCOMPARE(rig.session.screen().progressMin, 0.0);
    // The bar runs from 0 to 512, and its last two values are 511 and then 512.
    QCOMPARE(progress.last(), 512.0);
    QCOMPARE(progress.at(progress.size() - 2), 511.0);
    // The second status line is left on "HEX READ".
    QCOMPARE(rig.session.screen().status2, QStringLiteral("HEX READ"));
}

QTEST_GUILESS_MAIN(TstFirmwareScreen)
#include "tst_firmware_screen.moc"
