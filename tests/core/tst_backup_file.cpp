// The backup file of the controller's values: what it holds, byte for byte;
// its name; its mode; its atomic replacement; which backups are unfinished.

#include "core/backup_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qz;

// Needed so a BackupRecord can be a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(qz::BackupRecord)

class TstBackupFile : public QObject {
    Q_OBJECT
private slots:
    void keepsTheExactBytes_data();
    void keepsTheExactBytes();
    void readableContent();
    void notABackup_data();
    void notABackup();
    void fileOfAnEarlierVersion();
    void wholeValuesInOtherSpellings();
    void fileName_data();
    void fileName();
    void readableByTheUserOnly();
    void newFilesNeverShareAName();
    void crashWhileWritingKeepsThePreviousContent();
    void folderThatCannotBeMade();
    void statesOnDisk_data();
    void statesOnDisk();
    void stateChangedAlone();
    void unfinishedBackups();
};

namespace {

// The fixed savedUtc, port, adapter, firmware file and tool text let the expected file names and
// JSON fields below be written out literally. FirmwareVersion {12, 3} is expected as "Ver.1.2.3"
// in readableContent.
BackupRecord record(const QByteArray& model, const QByteArray& serial, quint8 item04,
                    BackupProgress progress = BackupProgress::Read)
{
    BackupRecord r;
    r.values.ModelName = QString::fromLatin1(model);
    r.values.SerialNumber = QString::fromLatin1(serial);
    r.values.Item04Value = item04;
    r.values.FirmwareVersion = {12, 3};
    r.values.Item06Value = 7;
    r.progress = progress;
    r.firmwareFileName = QStringLiteral("qz 1.3.bin");
    r.firmwareFileVersion = QStringLiteral("Ver.1.3.0");
    r.port = QStringLiteral("/dev/ttyUSB0");
    r.adapter = AdapterIdentity{0x0403, 0x6001, QStringLiteral("A1B2C3"),
                                QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0")};
    r.savedUtc = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), QTimeZone::utc());
    r.toolVersion = QStringLiteral("qzupdate 1.1.2");
    return r;
}

// A missing file yields "<unreadable>", so it compares unequal to any expected content rather than
// to an empty array.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

}  // namespace

// Each row goes through backupJson and parseBackup in turn, and every field must come back
// unchanged.
void TstBackupFile::keepsTheExactBytes_data()
{
    QTest::addColumn<BackupRecord>("r");
    QTest::newRow("as read") << record("QZA-4411", " 31415", 200);
    QTest::newRow("entered, item 4 zero") << record("QZA-4410", " 04213", 0);
    // Bytes that JSON text or Latin-1 conversions would mangle.
    QTest::newRow("odd bytes") << record(QByteArray("\xFF\x00\"\\\x7F\x80 Z", 8), QByteArray("\x00 12\n4", 6), 255,
                                         BackupProgress::Flashed);
    // Blank model and serial must keep their blanks, whereas backupFileName swaps blank values for
    // placeholder words.
    QTest::newRow("blank, restored") << record("        ", "      ", 1, BackupProgress::Restored);
    // No adapter and a virtual port name: the round trip must give back an empty identity, not a
    // made-up one.
    BackupRecord noAdapter = record("QZA-4411", " 31415", 200);
    noAdapter.adapter = AdapterIdentity{};
    noAdapter.port = QStringLiteral("virtual:qz-controller");
    QTest::newRow("no adapter told") << noAdapter;
    BackupRecord windows = record("QZA-4411", " 31415", 200);
    windows.port = QStringLiteral("COM7");
    // An empty serial number with only an instance path checks that the adapter fields are kept
    // one by one.
    windows.adapter = AdapterIdentity{0x067b, 0x2303, QString(), QStringLiteral("USB\\VID_067B&PID_2303\\5&2F1C&0&2")};
    QTest::newRow("instance path, no USB serial number") << windows;
}

void TstBackupFile::keepsTheExactBytes()
{
    QFETCH(BackupRecord, r);
    BackupRecord back;
    QString why;
    QVERIFY2(parseBackup(backupJson(r), back, why), qPrintable(why));
    // The names are compared as Latin-1 bytes, so an embedded NUL, 0xFF or a quote has to survive
    // byte for byte.
    QCOMPARE(back.values.ModelName.toLatin1(), r.values.ModelName.toLatin1());
    QCOMPARE(back.values.SerialNumber.toLatin1(), r.values.SerialNumber.toLatin1());
    QCOMPARE(back.values.Item04Value, r.values.Item04Value);
    QCOMPARE(back.values.FirmwareVersion, r.values.FirmwareVersion);
    QCOMPARE(back.values.Item06Value, r.values.Item06Value);
    QCOMPARE(back.progress, r.progress);
    QCOMPARE(back.firmwareFileName, r.firmwareFileName);
    QCOMPARE(back.firmwareFileVersion, r.firmwareFileVersion);
    QCOMPARE(back.port, r.port);
    QCOMPARE(back.adapter, r.adapter);
    QCOMPARE(back.savedUtc, r.savedUtc);
    QCOMPARE(back.toolVersion, r.toolVersion);
}

// With a NUL inside the model, the text field is expected to show it as "\x00" while the hex field
// holds 00 at that position.
void TstBackupFile::readableContent()
{
    // Someone opening the file sees the values and where they came from.
    const QJsonObject root = QJsonDocument::fromJson(backupJson(record(QByteArray("QZA\x00"
                                                                                  "4411",
                                                                                  8),
                                                                       " 31415", 200, BackupProgress::Flashed)))
                                 .object();
    const QJsonObject values = root.value(QStringLiteral("values")).toObject();
    QCOMPARE(values.value(QStringLiteral("modelName")).toObject().value(QStringLiteral("text")).toString(),
             QStringLiteral("QZA\\x004411"));
    QCOMPARE(values.value(QStringLiteral("modelName")).toObject().value(QStringLiteral("hex")).toString(),
             QStringLiteral("515a410034343131"));
    QCOMPARE(values.value(QStringLiteral("serialNumber")).toObject().value(QStringLiteral("text")).toString(),
             QStringLiteral(" 31415"));
    QCOMPARE(values.value(QStringLiteral("item04")).toObject().value(QStringLiteral("value")).toInt(), 200);
    QCOMPARE(values.value(QStringLiteral("firmwareVersion")).toObject().value(QStringLiteral("text")).toString(),
             QStringLiteral("Ver.1.2.3"));
    QCOMPARE(root.value(QStringLiteral("state")).toString(), QStringLiteral("flashed"));
    QCOMPARE(root.value(QStringLiteral("firmwareFile")).toObject().value(QStringLiteral("version")).toString(),
             QStringLiteral("Ver.1.3.0"));
    QCOMPARE(root.value(QStringLiteral("port")).toString(), QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(root.value(QStringLiteral("adapter")).toObject(),
             (QJsonObject{{"usbVendorId", "0403"},
                          {"usbProductId", "6001"},
                          {"usbSerialNumber", "A1B2C3"},
                          {"stableName", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"}}));
    QCOMPARE(root.value(QStringLiteral("savedUtc")).toString(), QStringLiteral("2024-05-06T07:08:09Z"));
    QCOMPARE(root.value(QStringLiteral("tool")).toString(), QStringLiteral("qzupdate 1.1.2"));
}

void TstBackupFile::notABackup_data()
{
    QTest::addColumn<QByteArray>("json");
    const QByteArray good = backupJson(record("QZA-4411", " 31415", 200));
    // qFatal stops the run when the pattern is absent. Otherwise the row would silently be the
    // unchanged good file and fail for a different reason.
    auto edited = [&](const char* from, const char* to) {
        QByteArray b = good;
        const QByteArray f(from);
        if (!b.contains(f))
            qFatal("no %s in the backup", from);
        return b.replace(f, QByteArray(to));
    };
    QTest::newRow("not JSON") << QByteArray("model=QZA-4411");
    QTest::newRow("another JSON file") << QByteArray("{\"name\": \"x\"}");
    QTest::newRow("unknown state") << edited("\"read\"", "\"done\"");
    QTest::newRow("state not a text") << edited("\"read\"", "1");
    // One more hex byte makes the model nine bytes long; its text is left as it was.
    QTest::newRow("model longer than 8 bytes") << edited("515a412d34343131", "515a412d3434313131");
    QTest::newRow("no serial number") << edited("\"hex\": \"203331343135\"", "\"hex\": \"\"");
    // Dropping one digit leaves an odd count, which cannot be whole bytes.
    QTest::newRow("odd hex") << edited("203331343135", "20333134313");
    QTest::newRow("not hex") << edited("203331343135", "2033313431zz");
    // Item 4 is one byte, so two bytes of hex are rejected even though the first byte still agrees
    // with value 200.
    QTest::newRow("item 4 of two bytes") << edited("\"hex\": \"c8\"", "\"hex\": \"c800\"");
    // Values that are not whole: each field has its exact length, its hex
    // digits are ASCII and agree with its text, its numbers are numbers in
    // range.
    const QByteArray modelHex = "\"515a412d34343131\"";
    const QByteArray serialHex = "\"203331343135\"";
    // Edits the hex and the text together, so they still agree with each other and only the length
    // is wrong.
    auto both = [&](const QByteArray& hexFrom, const char* hexTo, const char* textFrom, const char* textTo) {
        QByteArray b = edited(hexFrom.constData(), hexTo);
        return b.replace(QByteArray(textFrom), QByteArray(textTo));
    };
    QTest::newRow("model of 6 bytes") << both(modelHex, "\"515a412d3434\"", "\"QZA-4411\"", "\"QZA-44\"");
    QTest::newRow("model of 7 bytes") << both(modelHex, "\"515a412d343431\"", "\"QZA-4411\"", "\"QZA-441\"");
    QTest::newRow("model hex empty") << both(modelHex, "\"\"", "\"QZA-4411\"", "\"\"");
    // The hex must be a JSON string. A number, null or a missing key must each be rejected, not
    // read as empty.
    QTest::newRow("model hex a number") << edited("\"515a412d34343131\"", "515");
    QTest::newRow("model hex null") << edited("\"515a412d34343131\"", "null");
    QTest::newRow("model hex missing") << edited("\"hex\": \"515a412d34343131\"", "\"hx\": \"515a412d34343131\"");
    QTest::newRow("model not an object") << edited("\"modelName\": {", "\"modelName\": \"QZA-4411\", \"x\": {");
    QTest::newRow("model text disagrees") << edited("\"QZA-4411\"", "\"QZA-4410\"");
    QTest::newRow("model text missing") << edited("\"text\": \"QZA-4411\"", "\"txt\": \"QZA-4411\"");
    QTest::newRow("serial of 5 bytes") << both(serialHex, "\"2033313431\"", "\" 31415\"", "\" 3141\"");
    QTest::newRow("serial of 1 byte") << both(serialHex, "\"20\"", "\" 31415\"", "\" \"");
    QTest::newRow("serial of 7 bytes") << both(serialHex, "\"20333134313536\"", "\" 31415\"", "\" 314156\"");
    // Full-width and Arabic-Indic digits are digits in Unicode but not ASCII hex, and must be
    // rejected even when only some are mixed in.
    QTest::newRow("serial in full-width digits") << edited("203331343135", "２０３３３１３４３１３５");
    QTest::newRow("serial with two full-width digits") << edited("203331343135", "２０3331343135");
    QTest::newRow("serial in Arabic-Indic digits") << edited("203331343135", "٢٠٣٣٣١٣٤٣١٣٥");
    QTest::newRow("serial hex with a blank") << edited("203331343135", "20333134313 ");
    QTest::newRow("serial text disagrees") << edited("\" 31415\"", "\" 31416\"");
    // Item 4 must be a whole JSON number from 0 to 255 that agrees with its hex. Value 200 goes
    // with hex c8, so 201 no longer agrees.
    QTest::newRow("item 4 over 255") << edited("\"value\": 200", "\"value\": 456");
    QTest::newRow("item 4 negative") << edited("\"value\": 200", "\"value\": -56");
    QTest::newRow("item 4 a fraction") << edited("\"value\": 200", "\"value\": 200.5");
    QTest::newRow("item 4 a string") << edited("\"value\": 200", "\"value\": \"200\"");
    QTest::newRow("item 4 value missing") << edited("\"value\": 200", "\"vlue\": 200");
    QTest::newRow("item 4 disagrees with its hex") << edited("\"value\": 200", "\"value\": 201");
    QTest::newRow("item 4 hex empty") << edited("\"hex\": \"c8\"", "\"hex\": \"\"");
    QTest::newRow("item 6 missing") << edited("\"item06\"", "\"item6\"");
    // The firmware version is two bytes: 12 and 3 are written as 0c03, so a single byte is
    // rejected.
    QTest::newRow("firmware version of 1 byte") << edited("\"0c03\"", "\"0c\"");
    QTest::newRow("firmware version text disagrees") << edited("\"Ver.1.2.3\"", "\"Ver.1.2.4\"");
    QTest::newRow("values missing") << edited("\"values\": {", "\"vals\": {");
    // Type checks reach the file's own fields too: format version, the entered flag, port, time
    // and the adapter's fields.
    QTest::newRow("format version a string") << edited("\"formatVersion\": 1", "\"formatVersion\": \"1\"");
    QTest::newRow("entered not true or false") << edited("\"valuesEntered\": false", "\"valuesEntered\": \"no\"");
    QTest::newRow("port a number") << edited("\"port\": \"/dev/ttyUSB0\"", "\"port\": 0");
    QTest::newRow("time not a time") << edited("\"2024-05-06T07:08:09Z\"", "\"yesterday\"");
    QTest::newRow("adapter not an object") << edited("\"adapter\": {", "\"adapter\": \"FTDI\", \"x\": {");
    QTest::newRow("vendor id not hex") << edited("\"0403\"", "\"04g3\"");
    QTest::newRow("vendor id a number") << edited("\"0403\"", "1027");
    QTest::newRow("product id of 3 digits") << edited("\"6001\"", "\"601\"");
    QTest::newRow("adapter serial number a number") << edited("\"A1B2C3\"", "7");
    QTest::newRow("stable name a list") << edited("\"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0\"",
                                                  "[]");
}

// Each rejection must also explain itself, since why must not stay empty.
void TstBackupFile::notABackup()
{
    QFETCH(QByteArray, json);
    BackupRecord r;
    QString why;
    QVERIFY(!parseBackup(json, r, why));
    QVERIFY(!why.isEmpty());
}

// A file without an "adapter" key must still load, and writing it again must not add the key.
void TstBackupFile::fileOfAnEarlierVersion()
{
    // Written before the adapter was recorded: read, with no adapter known.
    QJsonObject root = QJsonDocument::fromJson(backupJson(record("QZA-4411", " 31415", 200))).object();
    QVERIFY(root.contains(QStringLiteral("adapter")));
    root.remove(QStringLiteral("adapter"));
    BackupRecord r;
    QString why;
    QVERIFY2(parseBackup(QJsonDocument(root).toJson(), r, why), qPrintable(why));
    QVERIFY(r.adapter.isEmpty());
    QCOMPARE(r.port, QStringLiteral("/dev/ttyUSB0"));
    // Written again (its state moved on), it still names no adapter.
    QVERIFY(!QJsonDocument::fromJson(backupJson(r)).object().contains(QStringLiteral("adapter")));
}

// The parser accepts upper-case hex and 200.0 as the same values. The rows above still reject
// 200.5 and a string "200".
void TstBackupFile::wholeValuesInOtherSpellings()
{
    // Upper-case hex digits and a number written as 200.0 are the same values.
    QByteArray json = backupJson(record("QZA-4411", " 31415", 200));
    json.replace("515a412d34343131", "515A412D34343131").replace("\"value\": 200", "\"value\": 200.0");
    BackupRecord r;
    QString why;
    QVERIFY2(parseBackup(json, r, why), qPrintable(why));
    QCOMPARE(r.values.ModelName, QStringLiteral("QZA-4411"));
    QCOMPARE(r.values.Item04Value, quint8(200));
}

// A name is model, serial and the saved time joined by "_". Leading blanks are dropped and other
// unsafe characters become "_". For example, "Q/Z:*\xFF?" becomes "Q_Z____", and " 0\2 4" becomes
// "0_2_4".
void TstBackupFile::fileName_data()
{
    QTest::addColumn<QByteArray>("model");
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << QByteArray("QZA-4411") << QByteArray(" 31415") << "QZA-4411_31415_20240506-070809.json";
    QTest::newRow("unsafe characters") << QByteArray("Q/Z:*\xFF?") << QByteArray(" 0\\2 4")
                                       << "Q_Z_____0_2_4_20240506-070809.json";
    // Neither hidden nor outside its folder.
    QTest::newRow("climbing out") << QByteArray("../..") << QByteArray(" 1") << "_._.._1_20240506-070809.json";
    // All-blank values fall back to the words "model" and "serial".
    QTest::newRow("blank values") << QByteArray("        ") << QByteArray("      ")
                                  << "model_serial_20240506-070809.json";
}

void TstBackupFile::fileName()
{
    QFETCH(QByteArray, model);
    QFETCH(QByteArray, serial);
    QFETCH(QString, name);
    QCOMPARE(backupFileName(record(model, serial, 1)), name);
}

// With umask 022, a plain create would give 0644 and 0755. The expected 0600 and 0700 show that
// modes are set explicitly, for the file and for each folder made on the way.
void TstBackupFile::readableByTheUserOnly()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("new/backups"));
    const QString path = folder + QStringLiteral("/a.json");
    ::umask(022);
    QString why;
    QVERIFY2(writeBackupFile(path, record("QZA-4411", " 31415", 200), why), qPrintable(why));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
    // Nothing else is left beside it.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("a.json")});

    // A file that others could read before is replaced by one they cannot.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    // The replacement file is a new file, so it gets 0600 rather than the 0604 the test set.
    QVERIFY(writeBackupFile(path, record("QZA-4411", " 31415", 200, BackupProgress::Flashed), why));
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
}

// claimNewBackupFile leaves an empty 0600 file behind at once. The second claim sees the first
// file and adds "_2" before ".json".
void TstBackupFile::newFilesNeverShareAName()
{
    // Two updates of controllers with the same model and serial number in
    // the same second, in this program or in two at once (several ports):
    // each gets a file of its own, made in the step that finds the name free.
    QTemporaryDir dir;
    const QDir folder(dir.filePath(QStringLiteral("backups")));
    const BackupRecord r = record("QZA-4411", " 31415", 200);
    QString why;
    const QString first = claimNewBackupFile(folder, r, why);
    const QString second = claimNewBackupFile(folder, r, why);
    QCOMPARE(QFileInfo(first).fileName(), QStringLiteral("QZA-4411_31415_20240506-070809.json"));
    QCOMPARE(QFileInfo(second).fileName(), QStringLiteral("QZA-4411_31415_20240506-070809_2.json"));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(second).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    QCOMPARE(st.st_size, off_t(0));

    // Eight processes released at once.
    constexpr int kProcesses = 8;
    // The gate pipe holds the children back: each blocks in read until the parent closes both
    // write ends, and the resulting end-of-file releases all of them together.
    int gate[2];
    int names[2];
    QCOMPARE(::pipe(gate), 0);
    QCOMPARE(::pipe(names), 0);
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t pid = ::fork();
        QVERIFY(pid >= 0);
        if (pid == 0) {
            ::close(gate[1]);
            char c;
            (void)!::read(gate[0], &c, 1);  // until the gate closes
            QString childWhy;
            const QByteArray line = claimNewBackupFile(folder, r, childWhy).toUtf8() + '\n';
            (void)!::write(names[1], line.constData(), line.size());
            ::_exit(0);
        }
    }
    ::close(gate[0]);
    ::close(gate[1]);
    ::close(names[1]);
    // Each child writes one short line and exits, so the names can be read after all have been
    // reaped.
    for (int i = 0; i < kProcesses; ++i)
        ::wait(nullptr);
    QByteArray all;
    char buf[4096];
    for (ssize_t n; (n = ::read(names[0], buf, sizeof buf)) > 0;)
        all.append(buf, n);
    ::close(names[0]);
    // Eight claimed names plus the two from earlier must give ten distinct paths once duplicates
    // are removed.
    QStringList claimed = QString::fromUtf8(all).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(claimed.size(), kProcesses);
    claimed << first << second;
    claimed.removeDuplicates();
    QCOMPARE(claimed.size(), kProcesses + 2);
}

void TstBackupFile::crashWhileWritingKeepsThePreviousContent()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("b.json"));
    const QByteArray before("{\"before\": true}\n");
    QString why;
    QVERIFY(writeFileAtomically(path, before, why));

    // A writer killed while it writes a large file: the target holds the
    // old bytes or, had it finished, all of the new ones; never a part.
    const QByteArray after(48 * 1024 * 1024, 'N');
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        QString ignored;
        writeFileAtomically(path, after, ignored);
        ::_exit(0);
    }
    const QString temp = dir.filePath(QStringLiteral(".b.json.tmp"));
    // Waits up to 20 s until the temporary file exists or the target has changed. Then the child
    // is either mid-write or done, and both outcomes must leave a whole file.
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(temp) || readAll(path) != before; }, 20000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    const QByteArray now = readAll(path);
    // On failure, only the size is printed, since the content may be 48 MiB.
    QVERIFY2(now == before || now == after, qPrintable(QStringLiteral("%1 bytes").arg(now.size())));

    // The next write is not hindered by what the crash left behind.
    const QByteArray third("{\"third\": true}\n");
    // A temporary file left by the killed writer must not block the next atomic write.
    QVERIFY2(writeFileAtomically(path, third, why), qPrintable(why));
    QCOMPARE(readAll(path), third);
}

// A regular file named "file" sits where a folder is needed, so "file/backups" cannot be made.
void TstBackupFile::folderThatCannotBeMade()
{
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QString why;
    QVERIFY(!writeBackupFile(dir.filePath(QStringLiteral("file/backups/a.json")), record("QZA-4411", " 1", 1), why));
    QVERIFY(!why.isEmpty());
}

// Each state must be read, rewritten under the expected name, and classed as unfinished or not.
// Only flashing and flashed count as unfinished.
void TstBackupFile::statesOnDisk_data()
{
    QTest::addColumn<QByteArray>("onDisk");
    QTest::addColumn<int>("state");  // BackupProgress
    QTest::addColumn<QByteArray>("rewritten");
    QTest::addColumn<bool>("unfinished");
    QTest::newRow("read") << QByteArray("read") << int(BackupProgress::Read) << QByteArray("read") << false;
    QTest::newRow("flashing") << QByteArray("flashing") << int(BackupProgress::Flashing) << QByteArray("flashing")
                              << true;
    QTest::newRow("flashed") << QByteArray("flashed") << int(BackupProgress::Flashed) << QByteArray("flashed") << true;
    QTest::newRow("restored") << QByteArray("restored") << int(BackupProgress::Restored) << QByteArray("restored")
                              << false;
    QTest::newRow("dismissed") << QByteArray("dismissed") << int(BackupProgress::Dismissed) << QByteArray("dismissed")
                               << false;
    // Written by earlier versions before step 5: nothing erased.
    QTest::newRow("saved, of an earlier version")
        << QByteArray("saved") << int(BackupProgress::Read) << QByteArray("read") << false;
}

void TstBackupFile::statesOnDisk()
{
    QFETCH(QByteArray, onDisk);
    QFETCH(int, state);
    QFETCH(QByteArray, rewritten);
    QFETCH(bool, unfinished);
    QByteArray json = backupJson(record("QZA-4411", " 31415", 200));
    // The good file is written with "read", so swapping that text puts each state under test into
    // otherwise valid JSON.
    json.replace("\"state\": \"read\"", "\"state\": \"" + onDisk + '"');
    BackupRecord r;
    QString why;
    QVERIFY2(parseBackup(json, r, why), qPrintable(why));
    QCOMPARE(int(r.progress), state);
    QCOMPARE(backupIsUnfinished(r.progress), unfinished);
    QCOMPARE(QJsonDocument::fromJson(backupJson(r)).object().value(QStringLiteral("state")).toString(),
             QString::fromLatin1(rewritten));
}

// setBackupState must change nothing but the state. The file has to equal backupJson of the record
// with only progress changed, NUL in the model included.
void TstBackupFile::stateChangedAlone()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.json"));
    const BackupRecord before = record(QByteArray("QZA\x00"
                                                  "4411",
                                                  8),
                                       " 31415", 200, BackupProgress::Flashed);
    QString why;
    QVERIFY(writeBackupFile(path, before, why));
    QVERIFY2(setBackupState(path, BackupProgress::Dismissed, why), qPrintable(why));
    BackupRecord expected = before;
    expected.progress = BackupProgress::Dismissed;
    QCOMPARE(readAll(path), backupJson(expected));

    // Through a symbolic link: the file it leads to, the link stays a link.
    const QString link = dir.filePath(QStringLiteral("link.json"));
    // A symlink is followed: the target gets the new state, and the link is expected to stay a
    // link and not become a copy.
    QVERIFY(QFile::link(path, link));
    QVERIFY2(setBackupState(link, BackupProgress::Restored, why), qPrintable(why));
    QVERIFY(QFileInfo(link).isSymLink());
    expected.progress = BackupProgress::Restored;
    QCOMPARE(readAll(path), backupJson(expected));

    // A file that is no backup is left as it is.
    const QString other = dir.filePath(QStringLiteral("other.json"));
    QVERIFY(writeFileAtomically(other, "{\"name\": \"x\"}", why));
    QVERIFY(!setBackupState(other, BackupProgress::Dismissed, why));
    QVERIFY(!why.isEmpty());
    QCOMPARE(readAll(other), QByteArray("{\"name\": \"x\"}"));
    // Setting the state of a file that does not exist must fail without creating it.
    QVERIFY(!setBackupState(dir.filePath(QStringLiteral("none.json")), BackupProgress::Dismissed, why));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("none.json"))));
}

void TstBackupFile::unfinishedBackups()
{
    QTemporaryDir dir;
    QString why;
    // Each file's savedUtc is moved by its minute, so the expected order comes from the saved
    // time, not the file name.
    auto write = [&](const char* name, BackupProgress p, int minute) {
        BackupRecord r = record("QZA-4411", " 31415", 200, p);
        r.savedUtc = r.savedUtc.addSecs(60 * minute);
        QVERIFY(writeBackupFile(dir.filePath(QLatin1String(name)), r, why));
    };
    write("b-flashed.json", BackupProgress::Flashed, 1);
    write("a-read.json", BackupProgress::Read, 2);
    write("c-restored.json", BackupProgress::Restored, 3);
    // "d-flashing.txt" is unfinished, but it is expected to be left out because of its extension.
    write("d-flashing.txt", BackupProgress::Flashing, 4);
    write("f-flashing.json", BackupProgress::Flashing, 0);
    write("g-dismissed.json", BackupProgress::Dismissed, 5);
    write("h-saved.json", BackupProgress::Read, 6);
    // Rewritten with the older "saved" state, which must not count as unfinished.
    QByteArray saved = readAll(dir.filePath(QStringLiteral("h-saved.json")));
    QVERIFY(writeFileAtomically(dir.filePath(QStringLiteral("h-saved.json")),
                                saved.replace("\"state\": \"read\"", "\"state\": \"saved\""), why));
    QFile junk(dir.filePath(QStringLiteral("e-junk.json")));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("not a backup");
    junk.close();

    // Oldest first; only those whose update may have erased the controller:
    // read, saved (earlier versions), restored and dismissed ones, other
    // files and other names left out.
    QCOMPARE(qz::unfinishedBackups(dir.path()), (QStringList{dir.filePath(QStringLiteral("f-flashing.json")),
                                                             dir.filePath(QStringLiteral("b-flashed.json"))}));
    // A folder that does not exist gives an empty list rather than an error.
    QVERIFY(qz::unfinishedBackups(dir.filePath(QStringLiteral("none"))).isEmpty());
}

// Uses GUILESS_MAIN because none of these tests needs widgets.
QTEST_GUILESS_MAIN(TstBackupFile)
#include "tst_backup_file.moc"
