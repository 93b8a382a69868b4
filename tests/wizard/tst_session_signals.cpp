// What an update session tells its owner through its signals: a run's begin
// and end, the blocks of step 5 (each before its line is shown), the progress
// bar's figures and every change of the screen.

#include "common/step_fixture.h"
#include "common/session_access.h"
#include "wizard/step5_rig.h"
#include "wizard/update_session.h"

#include <QRegularExpression>
#include <QtTest>

using namespace qz;
using qz::test::firmwareBytes;
using qz::test::Step5Rig;
using qz::test::StepRig;

class TstSessionSignals : public QObject {
    Q_OBJECT
private slots:
    void runningChangesAroundStep2Only();
    void flashBlocksInOrderBeforeTheirLines();
};

void TstSessionSignals::runningChangesAroundStep2Only()
{
    StepRig rig;
    // Gives the simulated controller stored values for step 2 to read.
    rig.ctrl.setStore(QByteArray("QZA-4411"), QByteArray(" 12345"), 200, 12, 3, 7);
    QList<bool> running;
    QList<bool> inProgress;  // runInProgress() when told
    // runInProgress is sampled when each signal arrives, so the flag and the signal must agree at
    // that moment.
    QObject::connect(&rig.session, &UpdateSession::runningChanged, &rig.session, [&](bool r) {
        running << r;
        inProgress << rig.session.runInProgress();
    });

    rig.nextFrom(1);
    QVERIFY2(rig.messages.isEmpty(), qPrintable(rig.messages.join(QLatin1Char('|'))));
    QVERIFY(rig.session.state().isStep(Step::GetParameters));
    // One run, opened and closed once: true, then false.
    QCOMPARE(running, (QList<bool>{true, false}));
    QCOMPARE(inProgress, (QList<bool>{true, false}));

    // A screen of its own is no run.
    running.clear();
    // Next from step 2 builds the step-3 screen without a run, so no signal is sent.
    rig.nextFrom(2);
    QVERIFY(rig.session.state().isStep(Step::CheckVersion));
    QVERIFY(running.isEmpty());
}

void TstSessionSignals::flashBlocksInOrderBeforeTheirLines()
{
    Step5Rig rig;
    // The controller's flash holds 131072 bytes of 0x11 before step 5 runs.
    rig.controller.setFlash(QByteArray(131072, '\x11'));
    rig.choose(QStringLiteral("fw.bin"), firmwareBytes(120000));
    QVERIFY(rig.session.state().Firmware.FirmwareFileValid);

    QList<int> read, written, verified;
    QStringList order;  // the kind of work of each block, as a letter
    int announced = -1;
    QStringList misplaced;  // block lines not announced just before
    QStringList wrongFigures;
    int changes = 0;
    const QRegularExpression blockLine(QStringLiteral("(\\d+) Block$"));
    UpdateSession& s = rig.session;
    QObject::connect(&s, &UpdateSession::flashBlock, &s, [&](int block, FlashBlockWork work) {
        // A letter is added only when the kind differs from the last one, so "RWV" means every
        // read came before every write and every write before every verify.
        const char* kind = work == FlashBlockWork::ReadFile ? "R" : work == FlashBlockWork::Write ? "W" : "V";
        if (order.isEmpty() || order.last() != QLatin1String(kind))
            order << QLatin1String(kind);
        (work == FlashBlockWork::ReadFile ? read : work == FlashBlockWork::Write ? written : verified) << block;
        // Holds the block of the last flashBlock until the next process change resets it, so each
        // block line needs its own announcement just before it.
        announced = block;
    });
    QObject::connect(&s, &UpdateSession::screenChanged, &s, [&](ScreenField f) {
        ++changes;
        if (f != ScreenField::Process)
            return;
        // Only the last line of the process text is new; section with -1 takes the text after the
        // final CRLF.
        const QString line = s.screen().process.section(QStringLiteral("\r\n"), -1);
        const auto m = blockLine.match(line);
        if (m.hasMatch() && m.captured(1).toInt() != announced)
            misplaced << line;
        announced = -1;
    });
    QObject::connect(&s, &UpdateSession::progress, &s, [&](double value, double max) {
        // The figures sent must already be on the screen when the signal arrives.
        if (value != s.screen().progressValue || max != s.screen().progressMax)
            wrongFigures << QStringLiteral("%1/%2").arg(value).arg(max);
    });

    rig.runStep5();

    QVERIFY2(rig.messages.isEmpty(), qPrintable(rig.messages.join(QLatin1Char('|'))));
    QVERIFY(s.state().isStep(Step::UpdateFirmware));
    QList<int> all;
    for (int b = 0; b < FW_BLOCK_COUNT; ++b)
        all << b;
    QCOMPARE(written, all);
    QCOMPARE(verified, all);
    // Reads may be skipped altogether; when present they come in rising block order, and the order
    // check then expects RWV instead of WV.
    for (int i = 1; i < read.size(); ++i)
        QVERIFY(read[i] > read[i - 1]);
    QCOMPARE(order.join(QString()), read.isEmpty() ? QStringLiteral("WV") : QStringLiteral("RWV"));
    QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced.join(QLatin1Char('|'))));
    QVERIFY2(wrongFigures.isEmpty(), qPrintable(wrongFigures.join(QLatin1Char(' '))));
    // More than two screen changes per block over the whole run.
    QVERIFY(changes > 2 * FW_BLOCK_COUNT);
}

QTEST_MAIN(TstSessionSignals)
#include "tst_session_signals.moc"
