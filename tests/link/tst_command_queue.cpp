// The command queue, the request builders and response handlers of the seven
// commands, the checksum and the request frames, without a port.

#include "common/link_fixture.h"
#include "link/command_frame.h"
#include "link/command_queue.h"
#include "link/commands.h"

#include <QtTest>

using namespace qz;
using qz::test::bytes;

namespace {

// Builds the wire frame of one request as a run would send it. The record is enqueued at index
// zero of a fresh queue, and its checksum is filled in here because enqueueing leaves it at zero.
QByteArray queuedFrame(quint8 code, quint8 dir, const ParameterImage& p, const AccessState& a)
{
    CommandQueue q;
    qint32 count = 0;
    subEnqueueCommand(q, count, code, dir, p, a);
    q[0].Checksum = fncMakeChecksum(q[0]);
    return buildTxFrame(q[0]);
}

// Fakes a received record for the handlers. Length follows the payload size narrowed to one byte,
// and these tests keep payloads well under 256 so it never wraps.
CommandRecord response(quint8 code, const QByteArray& payload)
{
    CommandRecord r;
    r.Code = code;
    r.Length = static_cast<quint8>(payload.size());
    r.Payload = payload;
    return r;
}

}  // namespace

// QtTest runs these slots in declaration order. Each slot builds its own queue and images, so no
// state passes from one to the next.
class TestCommandQueue : public QObject {
    Q_OBJECT
private slots:
    void requestFramesOnTheWire();
    void accessModePayload_data();
    void accessModePayload();
    void stepTwoPlanCarriesBothModes();
    void newRunStartsAtIndexZero();
    void textFieldsRoundTripByteForByte();
    void textFieldsOfOtherWidths();
    void handlersIgnoreWrongLengths_data();
    void handlersIgnoreWrongLengths();
    void accessModeResponse_data();
    void accessModeResponse();
    void dispatchByResponseCode();
    void checksumDetectsDamage();
    void clearingKeepsRecords();
};

void TestCommandQueue::requestFramesOnTheWire()
{
    ParameterImage p;
    AccessState a;
    // A read request is five FFh, the code 05h, a zero byte, direction 0 and length 0, then the
    // checksum and a trailing zero. That makes 11 bytes plus the payload, and here the checksum
    // equals the code.
    QCOMPARE(queuedFrame(CMD_FIRMWARE_VERSION, DIR_READ, p, a),
             bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x05, 0x00, 0x00, 0x00, 0x05, 0x00}));

    // a write request for code 4 carrying one byte 12h
    CommandRecord rec;
    rec.Preamble.fill(0xFF);
    rec.Code = 4;
    rec.Direction = DIR_WRITE;
    rec.Length = 1;
    rec.Payload = bytes({0x12});
    rec.Checksum = fncMakeChecksum(rec);
    // In each of these frames the checksum is the XOR of every byte from the code through the
    // payload. Here 04h ^ 00h ^ 01h ^ 01h ^ 12h = 16h, and for initialisation 7Ch ^ 00h ^ 01h ^
    // 00h = 7Dh (125).
    QCOMPARE(buildTxFrame(rec), bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x00, 0x01, 0x01, 0x12, 0x16, 0x00}));

    // Item 4 written back: value and a zero byte; never read means 0, 0.
    QCOMPARE(queuedFrame(CMD_ITEM_04, DIR_WRITE, p, a).mid(8, 3), bytes({2, 0, 0}));
    // Bytes 8 to 10 are length 2, Item04Value and a zero byte. The value is taken from the image
    // when the record is enqueued.
    p.Item04Value = 200;
    QCOMPARE(queuedFrame(CMD_ITEM_04, DIR_WRITE, p, a).mid(8, 3), bytes({2, 200, 0}));
    // Initialisation carries no payload.
    QCOMPARE(queuedFrame(CMD_PARAM_INIT, DIR_WRITE, p, a), bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 124, 0, 1, 0, 125, 0}));
    // A read request has no payload whatever the field holds.
    p.ModelName = QStringLiteral("ABCDEFGH");
    // Eleven bytes is the empty-payload size, so none of the eight name characters goes out.
    QCOMPARE(queuedFrame(CMD_MODEL_NAME, DIR_READ, p, a).size(), 11);
}

void TestCommandQueue::accessModePayload_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("defaultPassword");
    QTest::addColumn<QByteArray>("payload");
    const QString def = QString::fromLatin1(kDefaultPasswordSetting);
    // Read and closed modes send the default password and ignore AccessPassword, so "xyz" is
    // dropped. Write mode sends AccessPassword as it is at any length, including none. The default
    // comes from DefaultPassword, as the settings row shows.
    QTest::newRow("read: default password") << 1 << QString() << def << bytes({1, '7', '3', '9', '1', '6', '4'});
    QTest::newRow("closed: default password")
        << 0 << QStringLiteral("xyz") << def << bytes({0, '7', '3', '9', '1', '6', '4'});
    QTest::newRow("write: serial number")
        << 2 << QStringLiteral(" 12345") << def << bytes({2, ' ', '1', '2', '3', '4', '5'});
    QTest::newRow("write: 4 characters") << 2 << QStringLiteral("abcd") << def << bytes({2, 'a', 'b', 'c', 'd'});
    QTest::newRow("write: empty") << 2 << QString() << def << bytes({2});
    QTest::newRow("read: default from settings")
        << 1 << QString() << QStringLiteral("123456") << bytes({1, '1', '2', '3', '4', '5', '6'});
    // The literal is split so that "\0" and the following '1' are not read as one octal escape.
    // The length 6 keeps the leading NUL, which would otherwise end the string, and B5h checks
    // that a Latin-1 byte above 127 passes unchanged.
    QTest::newRow("write: NUL kept") << 2
                                     << QString::fromLatin1("\0"
                                                            "1234\xB5",
                                                            6)
                                     << def << bytes({2, 0, '1', '2', '3', '4', 0xB5});
}

void TestCommandQueue::accessModePayload()
{
    QFETCH(int, mode);
    QFETCH(QString, password);
    QFETCH(QString, defaultPassword);
    QFETCH(QByteArray, payload);
    ParameterImage p;
    AccessState a;
    a.AccessMode = static_cast<quint8>(mode);
    a.AccessPassword = password;
    a.DefaultPassword = defaultPassword;
    const QByteArray frame = queuedFrame(CMD_ACCESS_MODE, DIR_WRITE, p, a);
    // Byte 8 is the length and the payload starts at byte 9. The whole frame is the payload plus
    // 11, for example 7 + 11 = 18 for the default-password rows.
    QCOMPARE(int(quint8(frame[8])), payload.size());
    QCOMPARE(frame.mid(9, payload.size()), payload);
    QCOMPARE(frame.size(), payload.size() + 11);
}

void TestCommandQueue::stepTwoPlanCarriesBothModes()
{
    ParameterImage p;
    AccessState a;
    CommandQueue q;
    qint32 count = 0;
    a.AccessMode = ACCESS_READ;
    // Enqueueing reads AccessState at call time. Changing AccessMode between the two access-mode
    // calls therefore gives an opening record with mode read, five reads, and a closing record
    // with mode closed.
    subEnqueueCommand(q, count, CMD_ACCESS_MODE, DIR_WRITE, p, a);
    for (quint8 code : {CMD_MODEL_NAME, CMD_SERIAL_NUMBER, CMD_ITEM_04, CMD_FIRMWARE_VERSION, CMD_ITEM_06})
        subEnqueueCommand(q, count, code, DIR_READ, p, a);
    a.AccessMode = ACCESS_CLOSED;
    subEnqueueCommand(q, count, CMD_ACCESS_MODE, DIR_WRITE, p, a);

    QCOMPARE(count, 7);
    QCOMPARE(q.size(), size_t(7));
    QCOMPARE(quint8(q[0].Payload[0]), ACCESS_READ);
    QCOMPARE(quint8(q[6].Payload[0]), ACCESS_CLOSED);
    // Built but not yet summed: checksums are filled in when the run starts.
    QCOMPARE(q[4].Code, CMD_FIRMWARE_VERSION);
    // The preamble is written at enqueue time, but the checksum stays zero until it is summed.
    QCOMPARE(q[4].Checksum, quint8(0));
    QCOMPARE(q[4].Preamble, (std::array<quint8, 5>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

void TestCommandQueue::newRunStartsAtIndexZero()
{
    ParameterImage p;
    AccessState a;
    CommandQueue q;
    qint32 count = 0;
    for (int i = 0; i < 7; ++i)
        subEnqueueCommand(q, count, CMD_MODEL_NAME, DIR_READ, p, a);
    // subClearQueue does not touch count, so the caller must reset it. Enqueueing then starts
    // again at index 0, and the queue ends with the two new records, not the seven from before.
    subClearQueue(q);
    count = 0;
    subEnqueueCommand(q, count, CMD_PARAM_INIT, DIR_WRITE, p, a);
    subEnqueueCommand(q, count, CMD_ITEM_06, DIR_READ, p, a);
    QCOMPARE(q.size(), size_t(2));
    QCOMPARE(q[0].Code, CMD_PARAM_INIT);
    QCOMPARE(q[1].Code, CMD_ITEM_06);
}

void TestCommandQueue::textFieldsRoundTripByteForByte()
{
    // trailing blanks and NUL bytes, and a byte above 127
    const QByteArray model("QZ\xB5"
                           "1  \0\0",
                           8);
    // As with the model literal above, the split stops an escape from running on. "\xB5" would
    // swallow the following '1' as a hex digit, and "\0" would take it as an octal one. The
    // explicit lengths 8 and 6 keep the NUL bytes.
    const QByteArray serial("\0"
                            "1234 ",
                            6);
    ParameterImage p;
    subRespModelName(response(CMD_MODEL_NAME, model), p);
    subRespSerialNumber(response(CMD_SERIAL_NUMBER, serial), p);
    // Sizes 8 and 6 show that each received byte became one character, trailing blanks and NULs
    // included.
    QCOMPARE(p.ModelName.size(), 8);
    QCOMPARE(p.SerialNumber.size(), 6);

    AccessState a;
    QCOMPARE(queuedFrame(CMD_MODEL_NAME, DIR_WRITE, p, a).mid(9, 8), model);
    QCOMPARE(queuedFrame(CMD_SERIAL_NUMBER, DIR_WRITE, p, a).mid(9, 6), serial);
    // and the serial number is the write password as it is
    a.AccessMode = ACCESS_WRITE;
    a.AccessPassword = p.SerialNumber;
    // Bytes 8 to 15 are length 7 (the mode byte plus six password bytes), then mode 2 for write,
    // then the serial bytes unchanged.
    QCOMPARE(queuedFrame(CMD_ACCESS_MODE, DIR_WRITE, p, a).mid(8, 8), QByteArray(1, 7) + QByteArray(1, 2) + serial);
}

void TestCommandQueue::textFieldsOfOtherWidths()
{
    ParameterImage p;
    AccessState a;
    p.ModelName = QStringLiteral("QZ7");
    p.SerialNumber = QStringLiteral("12345678");
    // The model name always goes out as 8 bytes, padded with NUL. The serial number goes out as 6
    // bytes, so "12345678" is cut and sends "123456".
    QCOMPARE(queuedFrame(CMD_MODEL_NAME, DIR_WRITE, p, a).mid(8, 9), bytes({8, 'Q', 'Z', '7', 0, 0, 0, 0, 0}));
    QCOMPARE(queuedFrame(CMD_SERIAL_NUMBER, DIR_WRITE, p, a).mid(8, 7), bytes({6, '1', '2', '3', '4', '5', '6'}));
}

void TestCommandQueue::handlersIgnoreWrongLengths_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("length");
    // These are the lengths each response code accepts: code 1 takes 8 bytes, code 2 takes 6, and
    // codes 4, 5 and 6 take 2. Each code gets one row a byte short and one a byte long.
    for (auto [code, right] : {std::pair{1, 8}, {2, 6}, {4, 2}, {5, 2}, {6, 2}}) {
        QTest::addRow("code %d, %d bytes", code, right - 1) << code << right - 1;
        QTest::addRow("code %d, %d bytes", code, right + 1) << code << right + 1;
    }
    QTest::newRow("code 1, empty") << 1 << 0;
}

void TestCommandQueue::handlersIgnoreWrongLengths()
{
    QFETCH(int, code);
    QFETCH(int, length);
    ParameterImage p;
    p.ModelName = QStringLiteral("OLDMODEL");
    p.SerialNumber = QStringLiteral(" 00001");
    p.Item04Value = 9;
    p.FirmwareVersion = {11, 2};
    p.Item06Value = 8;
    const ParameterImage before = p;
    bool accessOpen = false;
    // Every image field is set beforehand, and the 'x' payload differs from all of them. A handler
    // that stored data despite the wrong length would therefore change a compared field.
    subDispatchResponse(response(static_cast<quint8>(code), QByteArray(length, 'x')), p, accessOpen);
    QCOMPARE(p.ModelName, before.ModelName);
    QCOMPARE(p.SerialNumber, before.SerialNumber);
    QCOMPARE(p.Item04Value, before.Item04Value);
    QCOMPARE(p.FirmwareVersion, before.FirmwareVersion);
    QCOMPARE(p.Item06Value, before.Item06Value);
}

void TestCommandQueue::accessModeResponse_data()
{
    QTest::addColumn<bool>("openBefore");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("openAfter");
    // Only payloads of 1 or 7 bytes are taken. A first byte of 0 closes access and 1 or 2 opens
    // it, while a 3-byte payload or the unknown mode 5 leaves accessOpen as it was.
    QTest::newRow("1 byte, write") << false << bytes({2}) << true;
    QTest::newRow("1 byte, closed") << true << bytes({0}) << false;
    QTest::newRow("7 bytes, read") << false << bytes({1, 0, 0, 0, 0, 0, 0}) << true;
    QTest::newRow("3 bytes") << false << bytes({2, 0, 0}) << false;
    QTest::newRow("3 bytes, open stays") << true << bytes({0, 0, 0}) << true;
    QTest::newRow("unknown mode") << true << bytes({5}) << true;
}

void TestCommandQueue::accessModeResponse()
{
    QFETCH(bool, openBefore);
    QFETCH(QByteArray, payload);
    QFETCH(bool, openAfter);
    ParameterImage p;
    bool accessOpen = openBefore;
    subDispatchResponse(response(CMD_ACCESS_MODE, payload), p, accessOpen);
    QCOMPARE(accessOpen, openAfter);
}

void TestCommandQueue::dispatchByResponseCode()
{
    ParameterImage p;
    bool accessOpen = false;
    subDispatchResponse(response(CMD_FIRMWARE_VERSION, bytes({17, 4})), p, accessOpen);
    // Items 4 and 6 keep only the first of their two bytes (200 from 200, 99), while the firmware
    // version keeps both.
    subDispatchResponse(response(CMD_ITEM_04, bytes({200, 99})), p, accessOpen);
    subDispatchResponse(response(CMD_ITEM_06, bytes({7, 1})), p, accessOpen);
    QCOMPARE(p.FirmwareVersion, (std::array<quint8, 2>{17, 4}));
    QCOMPARE(p.Item04Value, quint8(200));
    QCOMPARE(p.Item06Value, quint8(7));
    // a code no command has: nothing happens
    const ParameterImage before = p;
    // Codes 7 and 3 have no handler. Code 3 is given eight bytes, the length a code 1 response
    // takes, to show that length alone never picks a handler.
    subDispatchResponse(response(7, bytes({1, 2})), p, accessOpen);
    subDispatchResponse(response(3, QByteArray(8, 'z')), p, accessOpen);
    QCOMPARE(p.FirmwareVersion, before.FirmwareVersion);
    QCOMPARE(p.ModelName, before.ModelName);
}

void TestCommandQueue::checksumDetectsDamage()
{
    CommandRecord r = response(CMD_MODEL_NAME, QByteArray("ABCDEFGH"));
    r.Status = 0x20;
    r.Checksum = fncMakeChecksum(r);
    QVERIFY(fncCheckChecksum(r));
    r.Payload[3] = 'X';
    // Changing one payload byte after summing makes the check fail.
    QVERIFY(!fncCheckChecksum(r));
    // only the first Length payload bytes count
    CommandRecord s = response(CMD_ITEM_04, bytes({1, 2}));
    s.Checksum = fncMakeChecksum(s);
    // The appended byte lies beyond Length 2, so summing and checking both leave it out.
    s.Payload.append('\x7F');
    QVERIFY(fncCheckChecksum(s));

    // parsing a response frame gives back its fields
    CommandRecord parsed;
    // The fixture's response frame is parsed back into fields. Its checksum must pass
    // fncCheckChecksum, so the fixture and the checker agree on the sum.
    parseRxRecord(qz::test::responseFrame(5, 0x21, 0, bytes({12, 3})), parsed);
    QCOMPARE(parsed.Code, quint8(5));
    QCOMPARE(parsed.Status, quint8(0x21));
    QCOMPARE(parsed.Payload, bytes({12, 3}));
    QVERIFY(fncCheckChecksum(parsed));
}

void TestCommandQueue::clearingKeepsRecords()
{
    ParameterImage p;
    p.ModelName = QStringLiteral("ABCDEFGH");
    AccessState a;
    CommandQueue q;
    qint32 count = 0;
    subEnqueueCommand(q, count, CMD_MODEL_NAME, DIR_WRITE, p, a);
    subEnqueueCommand(q, count, CMD_ITEM_04, DIR_WRITE, p, a);
    q[0].Checksum = fncMakeChecksum(q[0]);
    // subClearQueue keeps the records in place, so the size stays 2. In q[0] the code, checksum
    // and preamble drop to zero, while Length (8, from the model write) and Direction are kept.
    subClearQueue(q);
    QCOMPARE(q.size(), size_t(2));
    QCOMPARE(q[0].Code, quint8(0));
    QCOMPARE(q[0].Checksum, quint8(0));
    QCOMPARE(q[0].Preamble, (std::array<quint8, 5>{}));
    QCOMPARE(q[0].Length, quint8(8));
    QCOMPARE(q[0].Direction, DIR_WRITE);

    CommandRecord rx = response(CMD_ITEM_06, bytes({4, 0}));
    rx.Status = 3;
    rx.Checksum = 9;
    rx.Preamble.fill(0xFF);
    // subClearRxRecord zeroes the same header fields of a received record, and also its status,
    // but keeps its Length of 2.
    subClearRxRecord(rx);
    QCOMPARE(rx.Code, quint8(0));
    QCOMPARE(rx.Status, quint8(0));
    QCOMPARE(rx.Checksum, quint8(0));
    QCOMPARE(rx.Preamble, (std::array<quint8, 5>{}));
    QCOMPARE(rx.Length, quint8(2));
}

QTEST_GUILESS_MAIN(TestCommandQueue)
#include "tst_command_queue.moc"
