// A USB cable pulled in the middle of a command-line update, end to end:
// qzupdate --cli through the real serial port on qz-sim's pseudo-terminal,
// which goes away under the tool (SIGUSR1) and comes back as a terminal of
// another name (SIGUSR2), with a symbolic link that follows it as
// /dev/serial/by-id follows a USB adapter.

#include "e2e/cli_process.h"
#include "sim/demo_firmware.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace qz::test;

class TstCliUnplug : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void pulledCableIsToldThenFinished_data();
    void pulledCableIsToldThenFinished();

private:
    QTemporaryDir dir_;
    QString firmware_;
    QString expectedDigest_;
};

void TstCliUnplug::initTestCase()
{
    QVERIFY(dir_.isValid());
    firmware_ = dir_.filePath(QStringLiteral("qz_1.3.4.bin"));
    QVERIFY(qz::sim::writeDemoFirmware(firmware_, 1, 3, 4, 70000));
    expectedDigest_ = flashDigestAfterUpdate(firmware_);
}

namespace {

// The restore command the tool printed after "To write them back:", as
// arguments after "qzupdate --cli"; empty when there is none.
QStringList printedRestoreArguments(const QByteArray& err)
{
    const QList<QByteArray> lines = err.split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].trimmed() != "To write them back:")
            continue;
        QStringList words = QString::fromUtf8(lines[i + 1]).simplified().split(QLatin1Char(' '));
        if (words.size() > 2 && words[0] == QLatin1String("qzupdate") && words[1] == QLatin1String("--cli"))
            return words.mid(2);
    }
    return {};
}

}  // namespace

void TstCliUnplug::pulledCableIsToldThenFinished_data()
{
    QTest::addColumn<QStringList>("faults");   // qz-sim --fault
    QTest::addColumn<QByteArray>("pullAt");    // the tool's output line at which the cable is pulled
    QTest::addColumn<QByteArray>("tooLate");   // a line that says the pull came after the moment
    QTest::addColumn<QString>("state");        // what the message says the controller is in
    QTest::addColumn<bool>("restoreCommand");  // the restore command is the way on

    // Each read is answered only after nine resends: step 2 lasts long
    // enough to be pulled out from under it.
    QStringList slowReads;
    for (const char* code : {"1", "2", "4", "5"})
        slowReads << QStringLiteral("normal-silence:code=%1,times=9").arg(QLatin1String(code));
    QTest::newRow("step 2") << slowReads << QByteArray("Now getting parameters")
                            << QByteArray("Getting parameters completed")
                            << "Nothing on the QZ system has been changed." << false;
    QTest::newRow("step 5, after the erase")
        << QStringList() << QByteArray("Erasing the old firmware completed") << QByteArray("Verifying completed")
        << "The old firmware has been erased: the QZ system has no working firmware" << true;
    // The initialisation is awaited without a time-out: pulled while it waits
    // (after the update's flash, the second start in normal mode; the
    // restore's own initialisation is answered).
    QTest::newRow("step 7") << QStringList{QStringLiteral("normal-silence:code=124,start=2")}
                            << QByteArray("Now initializing parameters") << QByteArray("Writing parameters completed")
                            << "The new firmware is in place, but the model name, serial number and settings" << true;
}

void TstCliUnplug::pulledCableIsToldThenFinished()
{
    QFETCH(QStringList, faults);
    QFETCH(QByteArray, pullAt);
    QFETCH(QByteArray, tooLate);
    QFETCH(QString, state);
    QFETCH(bool, restoreCommand);

    QTemporaryDir work;
    const QString link = work.filePath(QStringLiteral("usb-Quellmark_QZ_A1B2C3-if00"));
    QStringList simArgs{QStringLiteral("--link"),        link,
                        QStringLiteral("--serial"),      QStringLiteral("27182"),
                        QStringLiteral("--new-version"), QStringLiteral("1.3.4")};
    for (const QString& f : faults)
        simArgs << QStringLiteral("--fault") << f;
    SimProcess sim;
    QVERIFY(sim.start(simArgs));
    const QString firstName = sim.path();
    QCOMPARE(QFileInfo(link).canonicalFilePath(), firstName);

    // The operator names the port by its stable name.
    const QStringList update{"--port", link, "--firmware", firmware_, "--yes"};
    CliProcess tool;
    tool.start(update, work.path());
    QVERIFY2(tool.waitForOutput(pullAt), tool.out.constData());
    QVERIFY(::kill(static_cast<pid_t>(sim.pid()), SIGUSR1) == 0);
    const int rc = tool.finish();
    if (tool.out.contains(tooLate))
        QSKIP("the cable was pulled after the moment this row tests: the rig was late, not the tool");
    QCOMPARE(rc, 46);
    const QString err = QString::fromUtf8(tool.err);
    QVERIFY2(err.contains(QStringLiteral("The connection to the QZ system was lost")), tool.err.constData());
    QVERIFY2(err.contains(state), tool.err.constData());
    const QStringList restore = printedRestoreArguments(tool.err);
    QCOMPARE(!restore.isEmpty(), restoreCommand);

    // Plugged in again, under another name; the link follows.
    QVERIFY(::kill(static_cast<pid_t>(sim.pid()), SIGUSR2) == 0);
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo(link).exists(); }, 10000));
    const QString secondName = QFileInfo(link).canonicalFilePath();
    QVERIFY2(secondName != firstName && QFileInfo::exists(secondName), qPrintable(secondName));

    QStringList next = update;
    if (restoreCommand) {
        // The command names the adapter by the name that stays its own.
        QCOMPARE(restore.value(restore.indexOf(QStringLiteral("--port")) + 1), link);
        const QString backup = restore.value(restore.indexOf(QStringLiteral("--restore")) + 1);
        QVERIFY2(QFileInfo::exists(backup), qPrintable(backup));
        // The name it had is gone: the answer is where the adapter is now.
        CliProcess stale;
        stale.start({"--port", firstName, "--firmware", firmware_, "--restore", backup, "--yes"}, work.path());
        QCOMPARE(stale.finish(), 11);
        QVERIFY2(stale.err.contains(QStringLiteral("%1 is not there, but the adapter the backup file %2 was taken "
                                                   "through\nis plugged in again, now as %3. To go on with it:\n  "
                                                   "qzupdate --cli --port %4 ")
                                        .arg(firstName, backup, secondName, link)
                                        .toUtf8()),
                 stale.err.constData());
        next = restore + QStringList{QStringLiteral("--yes")};
    }
    // The one thing the message asks for finishes the update.
    CliProcess again;
    again.start(next, work.path());
    const int finished = again.finish();
    QVERIFY2(finished == 0, again.out + again.err);
    const QMap<QString, QString> held = sim.stop();
    QCOMPARE(held.value(QStringLiteral("model")), QStringLiteral("\"QZA-4411\""));
    QCOMPARE(held.value(QStringLiteral("serial")), QStringLiteral("\" 27182\""));
    QCOMPARE(held.value(QStringLiteral("flash-sha256")), expectedDigest_);
    QVERIFY(!QFileInfo::exists(link) && !QFileInfo(link).isSymLink());  // removed at the end
}

QTEST_GUILESS_MAIN(TstCliUnplug)
#include "tst_cli_unplug.moc"
