// The virtual controller as qz-sim uses it (fault texts, frames that arrive
// in pieces through a terminal, faults planned per start) and the qz-sim
// program's command line and report.

#include "flash/boot_frames.h"
#include "link/virtual_port.h"
#include "sim/virtual_controller.h"
#include "simapp/adapter_line.h"
#include "simapp/fault_text.h"
#include "simapp/paced_line.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <csignal>

using namespace qz;
using namespace qz::sim;

// Registers ControllerFault so it can be passed through a QTest data column.
Q_DECLARE_METATYPE(qz::sim::ControllerFault)

class TstQzSim : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void faultTexts_data();
    void faultTexts();
    void tornNormalFrameDoesNotSwitch();
    void tornBootFrameDoesNotSwitch();
    void newConnectionRestartsBootMode();
    void closedPortWithoutUpdateStaysInBootMode();
    void faultsArmedAtTheirStart();

    void printsWhatItHolds_data();
    void printsWhatItHolds();
    void usageErrors_data();
    void usageErrors();
    void help();
    void adapterKeepsEveryByteInOrder_data();
    void adapterKeepsEveryByteInOrder();
    void pacedLineTellsItsLateness();
};

namespace {

// A normal-mode request: FF x5, code, 00, direction, length, payload, checksum, 00.
QByteArray request(quint8 code, quint8 direction, const QByteArray& payload = QByteArray())
{
    QByteArray f(5, char(0xFF));
    f.append(char(code));
    f.append('\0');
    f.append(char(direction));
    f.append(char(payload.size()));
    f.append(payload);
    // For request(1, 0) the sum is 1 ^ 0 ^ 0 = 1 and the frame is 11 bytes long.
    quint8 sum = code ^ direction ^ quint8(payload.size());
    for (char c : payload)
        sum ^= quint8(c);
    f.append(char(sum));
    f.append('\0');
    return f;
}

// The status byte of the first response the tool end receives.
int answerStatus(VirtualPortPair& pair, const QByteArray& frame)
{
    VirtualPort& tool = pair.tool();
    // Discards anything already waiting, so only this frame's answer counts. It then collects for
    // up to five seconds until 10 bytes have come. Byte 6, counted from 0, is returned; -1 means
    // fewer than 10 bytes arrived.
    tool.readAll();
    tool.writeBytes(frame);
    QByteArray got;
    (void)QTest::qWaitFor(
        [&] {
            got.append(tool.readAll());
            return got.size() >= 10;
        },
        5000);
    return got.size() >= 10 ? quint8(got[6]) : -1;
}

QString program()
{
    // The program path comes from QZ_TEST_BINARY_DIR. initTestCase stops the run early when that
    // variable is empty or the program is missing.
    return qEnvironmentVariable("QZ_TEST_BINARY_DIR") + QStringLiteral("/src/qz-sim");
}

}  // namespace

void TstQzSim::initTestCase()
{
    QVERIFY2(!qEnvironmentVariable("QZ_TEST_BINARY_DIR").isEmpty(), "QZ_TEST_BINARY_DIR is not set");
    QVERIFY(QFile::exists(program()));
}

void TstQzSim::faultTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<ControllerFault>("expected");

    // normal fills the kind, times, code (-1 when no code is given), skip and start. The
    // direction, answerCode and delayMs keep their defaults unless a row sets them.
    auto normal = [](NormalController::Fault kind, int times, int code = -1, int skip = 0, int start = 0) {
        ControllerFault f;
        f.normal.fault = kind;
        f.normal.times = times;
        f.normal.code = code;
        f.normal.skip = skip;
        f.start = start;
        return f;
    };
    auto boot = [](BootController::FaultKind kind, BootController::Stage stage, int block = -1, int count = 1,
                   quint8 status = BootController::kNak) {
        ControllerFault f;
        f.boot = true;
        f.bootFault.kind = kind;
        f.bootFault.stage = stage;
        f.bootFault.block = block;
        f.bootFault.count = count;
        f.bootFault.status = status;
        return f;
    };
    using NF = NormalController::Fault;
    using BK = BootController::FaultKind;
    using S = BootController::Stage;
    // A bare "normal-busy" means times 1, ":3" means 3, and "always" means -1. Hex values such as
    // 0x7F are accepted for code.
    QTest::newRow("busy") << "normal-busy" << true << normal(NF::Busy, 1);
    QTest::newRow("busy 3") << "normal-busy:3" << true << normal(NF::Busy, 3);
    QTest::newRow("silence always, code") << "normal-silence:always,code=2" << true << normal(NF::Silence, -1, 2);
    QTest::newRow("refuse skip start") << "normal-refuse:skip=4,start=2" << true << normal(NF::Refuse, 1, -1, 4, 2);
    QTest::newRow("checksum hex code") << "normal-checksum:code=0x7F" << true << normal(NF::BadChecksum, 1, 127);
    QTest::newRow("length") << "normal-length:code=1,length=7" << true << normal(NF::WrongLength, 1, 1);
    // pieces and gap must parse here, but faultTexts compares delayMs only for Duplicate and never
    // compares pieces.
    QTest::newRow("split") << "normal-split:code=124,pieces=1/3/8,gap=2" << true << normal(NF::Split, 1, 124);
    QTest::newRow("duplicate") << "normal-duplicate:code=124" << true << normal(NF::Duplicate, 1, 124);
    ControllerFault duplicateGap = normal(NF::Duplicate, 1, 4);
    duplicateGap.normal.delayMs = 30;
    QTest::newRow("duplicate, gap") << "normal-duplicate:code=4,gap=30" << true << duplicateGap;
    ControllerFault otherCode = normal(NF::OtherCode, -1, 6);
    otherCode.normal.answerCode = 7;
    QTest::newRow("other code") << "normal-code:code=6,answer=7,always" << true << otherCode;
    // answer=0 is accepted as a real answer code, whereas a normal-code with no answer at all is
    // an error.
    ControllerFault codeZero = normal(NF::OtherCode, 1, 124);
    codeZero.normal.answerCode = 0;
    QTest::newRow("other code 0") << "normal-code:code=124,answer=0" << true << codeZero;
    // dir=write sets direction 1 and dir=read sets direction 0. dir=both, and any dir on a boot
    // fault, are errors.
    ControllerFault writesOnly = normal(NF::Busy, -1, 1, 0, 2);
    writesOnly.normal.direction = 1;
    QTest::newRow("busy on writes") << "normal-busy:always,code=1,dir=write,start=2" << true << writesOnly;
    ControllerFault readsOnly = normal(NF::Silence, 1);
    readsOnly.normal.direction = 0;
    QTest::newRow("silence on reads") << "normal-silence:dir=read" << true << readsOnly;
    QTest::newRow("dir neither") << "normal-busy:dir=both" << false << ControllerFault{};
    QTest::newRow("dir for boot") << "boot-nak:erase,dir=read" << false << ControllerFault{};
    QTest::newRow("boot silence block") << "boot-silence:program-data,block=100" << true
                                        << boot(BK::Silence, S::ProgramData, 100);
    // Stage names map to stages: erase to ChipErase and verify to VerifyCommand. They may be given
    // bare or as stage=. "reset-bad:5" is a BadChecksum fault at Reset with count 5.
    QTest::newRow("boot nak stage=") << "boot-nak:stage=erase,times=2" << true << boot(BK::Nak, S::ChipErase, -1, 2);
    QTest::newRow("boot nak status") << "boot-nak:verify,status=0x10" << true
                                     << boot(BK::Nak, S::VerifyCommand, -1, 1, 0x10);
    QTest::newRow("boot checksum") << "boot-checksum:security-data2" << true << boot(BK::BadChecksum, S::SecurityData2);
    QTest::newRow("reset bad 5") << "reset-bad:5" << true << boot(BK::BadChecksum, S::Reset, -1, 5);

    // For failing rows faultTexts checks only that parsing returns false with a non-empty error
    // text, so expected stays default.
    const ControllerFault none;
    QTest::newRow("unknown kind") << "normal-late" << false << none;
    QTest::newRow("boot without stage") << "boot-silence" << false << none;
    QTest::newRow("unknown stage") << "boot-nak:flush" << false << none;
    // Block 100 parses but block 512 does not; the 131072-byte flash has blocks 0 to 511.
    QTest::newRow("block off the flash") << "boot-silence:verify-data,block=512" << false << none;
    QTest::newRow("block of a command") << "boot-silence:erase,block=3" << false << none;
    QTest::newRow("stage for normal") << "normal-busy:stage=erase" << false << none;
    QTest::newRow("code for boot") << "boot-nak:erase,code=1" << false << none;
    QTest::newRow("status for silence") << "boot-silence:erase,status=1" << false << none;
    QTest::newRow("zero times") << "normal-busy:0" << false << none;
    QTest::newRow("code too big") << "normal-busy:code=256" << false << none;
    QTest::newRow("start 0") << "normal-busy:start=0" << false << none;
    QTest::newRow("unknown parameter") << "reset-bad:colour=red" << false << none;
    // length=7 parses, but length=246 is refused.
    QTest::newRow("length too long") << "normal-length:length=246" << false << none;
    QTest::newRow("piece of 0") << "normal-split:pieces=3/0" << false << none;
    QTest::newRow("pieces for busy") << "normal-busy:pieces=3" << false << none;
    QTest::newRow("other code without answer") << "normal-code:code=6" << false << none;
    QTest::newRow("answer code too big") << "normal-code:answer=256" << false << none;
    QTest::newRow("answer for refuse") << "normal-refuse:answer=7" << false << none;
    QTest::newRow("gap for busy") << "normal-busy:gap=5" << false << none;
}

void TstQzSim::faultTexts()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(ControllerFault, expected);
    ControllerFault got;
    QString error;
    // The fields are compared one by one, and only those of the kind in use. Enums are cast to int
    // so that QCOMPARE can print them.
    QCOMPARE(parseControllerFault(text, got, error), ok);
    if (!ok) {
        QVERIFY(!error.isEmpty());
        return;
    }
    QCOMPARE(got.boot, expected.boot);
    QCOMPARE(got.start, expected.start);
    if (got.boot) {
        QCOMPARE(int(got.bootFault.kind), int(expected.bootFault.kind));
        QCOMPARE(int(got.bootFault.stage), int(expected.bootFault.stage));
        QCOMPARE(got.bootFault.block, expected.bootFault.block);
        QCOMPARE(got.bootFault.count, expected.bootFault.count);
        QCOMPARE(got.bootFault.status, expected.bootFault.status);
    } else {
        QCOMPARE(int(got.normal.fault), int(expected.normal.fault));
        QCOMPARE(got.normal.times, expected.normal.times);
        QCOMPARE(got.normal.code, expected.normal.code);
        QCOMPARE(got.normal.direction, expected.normal.direction);
        QCOMPARE(got.normal.skip, expected.normal.skip);
        QCOMPARE(got.normal.answerCode, expected.normal.answerCode);
        if (got.normal.fault == NormalController::Fault::Duplicate)
            QCOMPARE(got.normal.delayMs, expected.normal.delayMs);
    }
}

void TstQzSim::tornNormalFrameDoesNotSwitch()
{
    VirtualPortPair pair;
    VirtualController controller(pair.device());
    // noticeIncoming is called directly, without writing to the port, so only mode detection sees
    // the pieces. Pieces that begin with 00h or 01h in mid-frame must not be read as the start of
    // a boot connection.
    controller.setAutoSwitch(true);
    // Write access with password " 0001": pieces that begin with 00h and 01h
    // (the status byte, the direction byte, the trailing zero).
    const QByteArray frame = request(127, 1, QByteArray("\x02\x20\x30\x30\x30\x31", 6));
    // The first piece is the five FFh and the code.
    controller.noticeIncoming(frame.left(6));
    controller.noticeIncoming(frame.mid(6, 1));  // 00: status
    controller.noticeIncoming(frame.mid(7, 1));  // 01: direction
    // This piece runs from the length byte to the checksum: 1 + 6 + 1 = 8 bytes.
    controller.noticeIncoming(frame.mid(8, frame.size() - 9));
    controller.noticeIncoming(frame.right(1));  // 00: the end of the frame
    QCOMPARE(controller.mode(), VirtualController::Mode::Normal);
    // The next frame is a boot-mode connection.
    controller.noticeIncoming(QByteArray(1, '\0'));
    QCOMPARE(controller.mode(), VirtualController::Mode::Boot);
}

void TstQzSim::tornBootFrameDoesNotSwitch()
{
    VirtualPortPair pair;
    VirtualController controller(pair.device());
    controller.setAutoSwitch(true);
    // A lone 00h switches to boot mode.
    controller.noticeIncoming(QByteArray(1, '\0'));
    QCOMPARE(controller.mode(), VirtualController::Mode::Boot);
    controller.noticeIncoming(bootResetFrame().left(3));
    controller.noticeIncoming(bootResetFrame().mid(3));  // FF 03
    // An erased block: a data frame full of FFh, torn where FFh follows.
    QByteArray data(2, '\x02');
    data[1] = '\0';
    data.append(QByteArray(256, char(0xFF)));
    data.append('\x02');  // checksum
    data.append('\x17');
    controller.noticeIncoming(data.left(100));
    controller.noticeIncoming(data.mid(100, 100));
    controller.noticeIncoming(data.mid(200));
    // None of the pieces switches the mode back to normal.
    QCOMPARE(controller.mode(), VirtualController::Mode::Boot);
    // A normal-mode frame after it: the operator has moved the switch back.
    controller.noticeIncoming(request(1, 0));
    QCOMPARE(controller.mode(), VirtualController::Mode::Normal);
}

void TstQzSim::newConnectionRestartsBootMode()
{
    VirtualPortPair pair;
    VirtualController controller(pair.device());
    controller.setAutoSwitch(true);
    VirtualPort& tool = pair.tool();
    QVERIFY(tool.setSettings(QStringLiteral("9600,N,8,1")));
    QCOMPARE(tool.openPort(), OpenFailure::None);

    // send passes the bytes both to mode detection and onto the wire. The boot controller answers
    // on the port, so its state is polled with QTRY.
    auto send = [&](const QByteArray& bytes) {
        controller.noticeIncoming(bytes);
        tool.writeBytes(bytes);
    };
    // The first 00h creates the boot controller that boot() returns.
    send(QByteArray(1, '\0'));
    QVERIFY(controller.boot());
    send(bootResetFrame());
    QTRY_VERIFY(controller.boot()->connected());
    // A command frame in the same connection leaves it connected.
    send(bootOfsFrame());
    QTRY_VERIFY(controller.boot()->clockSet());
    QVERIFY(controller.boot()->connected());
    // A new connection's first 00h: the operator has restarted the controller.
    send(QByteArray(1, '\0'));
    QVERIFY(!controller.boot()->connected());
    QCOMPARE(controller.mode(), VirtualController::Mode::Boot);
}

// noticeDisconnected after a broken-off frame keeps boot mode and counts no completed update. The
// next bytes are parsed from a frame start, so a normal request switches back.
void TstQzSim::closedPortWithoutUpdateStaysInBootMode()
{
    VirtualPortPair pair;
    VirtualController controller(pair.device());
    controller.setAutoSwitch(true);
    controller.noticeIncoming(QByteArray(1, '\0'));
    controller.noticeIncoming(QByteArray("\x02\x00", 2));  // a frame broken off
    controller.noticeDisconnected();
    QCOMPARE(controller.mode(), VirtualController::Mode::Boot);
    QCOMPARE(controller.completedUpdates(), 0);
    // After the close the next byte begins a frame again.
    controller.noticeIncoming(request(1, 0));
    QCOMPARE(controller.mode(), VirtualController::Mode::Normal);
}

void TstQzSim::faultsArmedAtTheirStart()
{
    VirtualPortPair pair;
    VirtualController controller(pair.device());
    ControllerFault onSecond;
    QString error;
    // Busy for every request, but only from the second normal-mode start, as the third start
    // shows.
    QVERIFY(parseControllerFault(QStringLiteral("normal-busy:always,start=2"), onSecond, error));
    controller.addFault(onSecond);
    ControllerFault everyStart;
    // A Refuse for code 5 with status 9 and no start given; it is armed again at each start.
    QVERIFY(parseControllerFault(QStringLiteral("normal-refuse:code=5,status=9"), everyStart, error));
    controller.addFault(everyStart);

    VirtualPort& tool = pair.tool();
    QVERIFY(tool.setSettings(QStringLiteral("307200,O,8,1")));
    QCOMPARE(tool.openPort(), OpenFailure::None);
    const QByteArray readName = request(1, 0);  // refused (1) while access is closed
    const QByteArray readVersion = request(5, 0);

    // Building the controller counts as the first normal-mode start, in which the start=2 fault is
    // not yet active.
    QCOMPARE(controller.starts(VirtualController::Mode::Normal), 1);
    QCOMPARE(answerStatus(pair, readName), 1);
    QCOMPARE(answerStatus(pair, readVersion), 9);

    // Switching to boot mode and back counts a second normal-mode start, which arms the Busy
    // fault. Busy answers status 51 to both reads.
    controller.setMode(VirtualController::Mode::Boot);
    controller.setMode(VirtualController::Mode::Normal);
    QCOMPARE(controller.starts(VirtualController::Mode::Normal), 2);
    QCOMPARE(answerStatus(pair, readName), 51);
    QCOMPARE(answerStatus(pair, readName), 51);

    // At the third start the start=2 fault no longer applies, and the answers match the first
    // start again.
    controller.setMode(VirtualController::Mode::Boot);
    controller.setMode(VirtualController::Mode::Normal);
    QCOMPARE(answerStatus(pair, readName), 1);
    QCOMPARE(answerStatus(pair, readVersion), 9);
}

void TstQzSim::printsWhatItHolds_data()
{
    // Each row gives the arguments, lines the report must contain, and the signal that ends the
    // run. The rows show the model padded with spaces after it to 8 characters, and the serial
    // padded with spaces before it to 6.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("signal");
    QTest::newRow("defaults, Ctrl-C") << QStringList()
                                      << QStringList{"model: \"QZA-4411\"", "serial: \" 00001\"", "item04: 0",
                                                     "item06: 0",           "version: 1.0.0",     "mode: normal",
                                                     "updates: 0",          "writes: 0"}
                                      << SIGINT;
    QTest::newRow("given") << QStringList{"--model", "QZA-4410",   "--serial",  "04213", "--item04",
                                          "200",     "--item06=7", "--version", "2.5.13"}
                           << QStringList{"model: \"QZA-4410\"", "serial: \" 04213\"", "item04: 200", "item06: 7",
                                          "version: 2.5.13"}
                           << SIGTERM;
    // The model "QZ\0\x01\"" parses to 5 bytes and gains 3 spaces of padding. The serial "\\12"
    // parses to 3 bytes and gains 3 leading spaces. Both are printed with their escapes.
    QTest::newRow("padding and escapes") << QStringList{"--model=QZ\\0\\x01\"", "--serial", "\\\\12"}
                                         << QStringList{"model: \"QZ\\0\\x01\\\"   \"", "serial: \"   \\\\12\""}
                                         << SIGTERM;
    QTest::newRow("full width") << QStringList{"--serial", "123456", "--model", "ABCDEFGH"}
                                << QStringList{"model: \"ABCDEFGH\"", "serial: \"123456\""} << SIGTERM;
}

void TstQzSim::printsWhatItHolds()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, lines);
    QFETCH(int, signal);
    QProcess p;
    p.start(program(), args);
    QVERIFY(p.waitForStarted(10000));
    // The first line printed is a device path under /dev/. The signal is sent only after that line
    // has appeared.
    QVERIFY(QTest::qWaitFor([&] { return p.canReadLine(); }, 10000));
    QVERIFY(p.readLine().startsWith("/dev/"));
    ::kill(static_cast<pid_t>(p.processId()), signal);
    QVERIFY(p.waitForFinished(10000));
    // Either signal must end the program normally, with exit code 0.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    const QStringList printed = QString::fromLatin1(p.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString& line : lines)
        QVERIFY2(printed.contains(line), qPrintable(line + QStringLiteral(" not in\n") + printed.join('\n')));
    // The flash starts erased.
    const QByteArray erased = QCryptographicHash::hash(QByteArray(131072, char(0xFF)), QCryptographicHash::Sha256);
    QVERIFY(printed.contains(QStringLiteral("flash-sha256: ") + QString::fromLatin1(erased.toHex())));
}

void TstQzSim::usageErrors_data()
{
    // Each row must exit with code 2 and print an error line starting "qz-sim: " on standard
    // error. Too-long fields, a stray argument, a flag given a value, and a malformed comm or
    // fault text all count as errors.
    QTest::addColumn<QStringList>("args");
    QTest::newRow("unknown option") << QStringList{"--colour"};
    QTest::newRow("stray argument") << QStringList{"/dev/pts/1"};
    QTest::newRow("missing value") << QStringList{"--model"};
    QTest::newRow("model too long") << QStringList{"--model", "QZA-44100"};
    QTest::newRow("serial too long") << QStringList{"--serial", "1234567"};
    QTest::newRow("broken escape") << QStringList{"--model", "QZ\\x4"};
    QTest::newRow("item off a byte") << QStringList{"--item04", "256"};
    QTest::newRow("item not a number") << QStringList{"--item06", "seven"};
    QTest::newRow("version short") << QStringList{"--version", "1.2"};
    QTest::newRow("version off a byte") << QStringList{"--new-version", "25.6.0"};
    QTest::newRow("comm") << QStringList{"--comm", "307200,X,8,1"};
    QTest::newRow("fault") << QStringList{"--fault", "boot-silence"};
    QTest::newRow("flag with value") << QStringList{"--exit-after-update=1"};
}

void TstQzSim::usageErrors()
{
    QFETCH(QStringList, args);
    QProcess p;
    p.start(program(), args);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(p.readAllStandardOutput().isEmpty());  // no device was opened
    QVERIFY(p.readAllStandardError().startsWith("qz-sim: "));
}

void TstQzSim::help()
{
    QProcess p;
    // --help exits with 0 and prints usage that includes controllerFaultHelp() word for word.
    p.start(program(), {QStringLiteral("--help")});
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 0);
    const QString text = QString::fromLatin1(p.readAllStandardOutput());
    QVERIFY(text.startsWith(QStringLiteral("Usage: qz-sim")));
    QVERIFY(text.contains(controllerFaultHelp()));
}

// What a USB adapter does changes the moments and the pieces, never the
// bytes or their order.
void TstQzSim::adapterKeepsEveryByteInOrder_data()
{
    QTest::addColumn<int>("latencyMs");
    QTest::addColumn<bool>("split");
    QTest::addColumn<int>("mergeMs");
    QTest::newRow("latency timer") << 16 << false << 0;
    QTest::newRow("random pieces") << 0 << true << 0;
    QTest::newRow("two answers in one read") << 0 << false << 40;
    QTest::newRow("all three") << 4 << true << 25;
}

void TstQzSim::adapterKeepsEveryByteInOrder()
{
    QFETCH(int, latencyMs);
    QFETCH(bool, split);
    QFETCH(int, mergeMs);
    QList<QByteArray> got;
    // Each piece AdapterLine hands on is appended to got, so the order and size of the pieces can
    // be checked.
    AdapterLine line([&got](const QByteArray& b) { got << b; });
    line.setFaults(AdapterFaults{latencyMs, split, 7, mergeMs});
    QByteArray sent;
    for (int i = 0; i < 3; ++i) {
        // Each answer is 18 bytes: five FFh and 13 copies of one letter. Three answers make 54
        // bytes.
        const QByteArray answer = QByteArray(5, '\xFF') + QByteArray(13, char('a' + i));
        line.send(answer);
        sent += answer;
        // With latency or merging, nothing is handed on while the first send call runs.
        if (i == 0 && (latencyMs > 0 || mergeMs > 0))
            QVERIFY(got.isEmpty());  // held, not handed on at once
    }
    // However the bytes were cut, the pieces joined must equal what was sent.
    QTRY_COMPARE(got.join(), sent);
    if (split)
        QVERIFY(got.first().size() <= 12);  // the first piece goes alone
    if (mergeMs > 0 && !split)
        QCOMPARE(got.first(), sent.left(36));  // the first two answers in one piece
}

// A paced line whose process is not woken in time hands its bytes on late,
// and says by how much.
void TstQzSim::pacedLineTellsItsLateness()
{
    QByteArray got;
    PacedLine line([&got](const QByteArray& b) { got += b; });
    // At 9600 baud, 20 bytes of 10 bits each take 200 / 9600 s, about 21 ms.
    line.send(QByteArray(20, 'x'), 9600);  // about 21 ms on the line
    QThread::msleep(150);                  // the process starved
    QTRY_COMPARE(got.size(), 20);
    // lateNs is in nanoseconds. The 150 ms sleep makes delivery more than 100 ms late.
    QVERIFY2(line.lateNs() > 100'000'000, qPrintable(QString::number(line.lateNs())));

    PacedLine onTime([](const QByteArray&) {});
    // A line that has sent nothing reports zero lateness.
    QCOMPARE(onTime.lateNs(), 0);
}

QTEST_GUILESS_MAIN(TstQzSim)
#include "tst_qz_sim.moc"
