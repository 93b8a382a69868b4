// The session follows its plan: the steps it runs as runs are the working
// rows, and what the controller risks comes from the rows of the steps that
// have run, whatever ends them.

#include "link/virtual_port.h"
#include "sim/demo_firmware.h"
#include "sim/virtual_controller.h"
#include "common/session_access.h"
#include "wizard/update_plan.h"
#include "wizard/update_session.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace qz;
using namespace qz::sim;

Q_DECLARE_METATYPE(qz::ControllerRisk)

// Once End has been clicked StepNo is one past the last step, and the window
// still asks what the step risks as it closes: a row that does nothing, not
// a read past the table.
static_assert(!plannedStep(stepOf(kStepCount)).working && !plannedStep(stepOf(kStepCount)).bootMode &&
              plannedStep(stepOf(kStepCount)).riskWhile == ControllerRisk::None);

namespace {

struct Rig {
    QTemporaryDir dir;
    QString firmware = dir.filePath(QStringLiteral("demo.bin"));
    VirtualPortPair pair;
    VirtualController controller{pair.device()};
    UpdateSession session{pair.tool(), 1033};
    QStringList messages;

    Rig()
    {
        writeDemoFirmware(firmware, 1, 3, 4, 70000);
        controller.setAutoSwitch(true);
        controller.setNewFirmwareVersion(13, 4);
        NormalController::Store before;
        before.modelName = QByteArray("QZA-4411", 8);
        before.serialNumber = QByteArray(" 27182", 6);
        before.item04 = QByteArray("\xC8\x00", 2);
        before.firmwareVersion = QByteArray("\x0C\x03", 2);
        before.item06 = QByteArray("\x07\x00", 2);
        controller.setStore(before);
        session.setBackupFolder(dir.filePath(QStringLiteral("backups")));
        QObject::connect(&session, &UpdateSession::messageRequested, &session,
                         [this](const QString& m) { messages << m; });
        session.startUp();
        session.selectFirmware(firmware, QStringLiteral("demo.bin"));
    }
};

// Where a run is cut short.
enum class CutAt { Nowhere, Step2, Step5BeforeErase, Step5AfterErase, Step7Init, NoBackup };

}  // namespace

class TstUpdatePlan : public QObject {
    Q_OBJECT
private slots:
    void sessionRunsTheWorkingRows();
    void riskFollowsTheStepsRun_data();
    void riskFollowsTheStepsRun();
};

void TstUpdatePlan::sessionRunsTheWorkingRows()
{
    Rig rig;
    QVERIFY(rig.session.state().Firmware.FirmwareFileValid);
    QList<int> runs;  // the labels of the steps that ran as runs
    QObject::connect(&rig.session, &UpdateSession::runningChanged, &rig.session, [&](bool running) {
        if (running)
            runs << stepLabel(rig.session.state().step());
    });
    QList<int> working;
    for (const PlannedStep& planned : kUpdatePlan)
        if (planned.working)
            working << stepLabel(planned.step);
    while (rig.session.state().StepNo < stepNo(Step::Finish)) {
        const int before = rig.session.state().StepNo;
        rig.session.cmdNext();
        QVERIFY2(rig.messages.isEmpty(), qPrintable(rig.messages.value(0)));
        QCOMPARE(int(rig.session.state().StepNo), before + 1);
    }
    QCOMPARE(runs, working);
    QCOMPARE(rig.controller.completedUpdates(), 1);
}

void TstUpdatePlan::riskFollowsTheStepsRun_data()
{
    QTest::addColumn<int>("cutAt");
    QTest::addColumn<ControllerRisk>("after");  // once the wizard has gone back (or reached step 8)
    QTest::newRow("whole update") << int(CutAt::Nowhere) << ControllerRisk::None;
    QTest::newRow("step 2 lost") << int(CutAt::Step2) << ControllerRisk::None;
    // The window has always counted a flash as begun once its run begins.
    QTest::newRow("step 5 lost before the erase") << int(CutAt::Step5BeforeErase) << ControllerRisk::FirmwareIncomplete;
    QTest::newRow("step 5 lost while writing") << int(CutAt::Step5AfterErase) << ControllerRisk::FirmwareIncomplete;
    QTest::newRow("step 7 lost in the initialisation") << int(CutAt::Step7Init) << ControllerRisk::ValuesNotWritten;
    // Without a backup nothing is erased.
    QTest::newRow("step 5 without a backup") << int(CutAt::NoBackup) << ControllerRisk::None;
}

void TstUpdatePlan::riskFollowsTheStepsRun()
{
    QFETCH(int, cutAt);
    QFETCH(ControllerRisk, after);
    const CutAt at = static_cast<CutAt>(cutAt);
    Rig rig;
    UpdateSession& session = rig.session;

    // What each run puts the controller at, as it begins.
    QMap<int, ControllerRisk> whileRunning;
    QObject::connect(&session, &UpdateSession::runningChanged, &session, [&](bool running) {
        if (running)
            whileRunning[stepLabel(session.state().step())] = session.controllerRisk();
    });
    bool cut = false;
    auto pull = [&] {
        if (std::exchange(cut, true))
            return;
        QTimer::singleShot(0, &rig.pair, [&] { rig.pair.device().vanish(); });
    };
    QObject::connect(&inside(session).link, &NormalLink::recordSent, &session, [&](int sent, int) {
        const SessionState& st = session.state();
        if ((at == CutAt::Step2 && st.isStep(Step::GetParameters) && sent == 3) ||
            (at == CutAt::Step7Init && st.isStep(Step::UpdateParameters) && session.awaitingInitialisation()))
            pull();
    });
    QObject::connect(&inside(session).flash, &FlashSequence::stageStarted, &session, [&](FlashStage s) {
        if (at == CutAt::Step5BeforeErase && s == FlashStage::BaudRate)
            pull();
    });
    QObject::connect(&inside(session).flash, &FlashSequence::blockStarted, &session, [&](FlashStage s, int b) {
        if (at == CutAt::Step5AfterErase && s == FlashStage::Write && b == 40)
            pull();
    });
    if (at == CutAt::NoBackup) {
        // The backup folder is a file: no backup can be written.
        QFile blocker(rig.dir.filePath(QStringLiteral("backups")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        cut = true;
    }

    while (rig.messages.isEmpty() && session.state().StepNo < stepNo(Step::Finish)) {
        session.cmdNext();
        // Until a run puts it at risk, the controller is whole.
        if (!whileRunning.contains(stepLabel(Step::UpdateFirmware)))
            QCOMPARE(session.controllerRisk(), ControllerRisk::None);
    }
    QCOMPARE(cut || !rig.messages.isEmpty(), at != CutAt::Nowhere);
    QCOMPARE(session.controllerRisk(), after);
    for (auto it = whileRunning.cbegin(); it != whileRunning.cend(); ++it) {
        const PlannedStep* planned = plannedStepOfLabel(it.key());
        QVERIFY(planned);
        if (planned->riskWhile != ControllerRisk::None)
            QCOMPARE(it.value(), planned->riskWhile);
    }
    if (at == CutAt::Nowhere) {
        QCOMPARE(whileRunning.value(stepLabel(Step::UpdateFirmware)), ControllerRisk::FirmwareIncomplete);
        QCOMPARE(whileRunning.value(stepLabel(Step::UpdateParameters)), ControllerRisk::ValuesNotWritten);
        return;
    }
    if (at == CutAt::NoBackup)
        return;

    // Plugged in again: Next finishes the update, and the controller is
    // whole once its values are written back.
    rig.pair.device().restore();
    QCOMPARE(rig.pair.device().openPort(), OpenFailure::None);
    rig.controller.setMode(rig.controller.mode());
    rig.messages.clear();
    while (session.state().StepNo < stepNo(Step::Finish)) {
        session.cmdNext();
        QVERIFY2(rig.messages.isEmpty(), qPrintable(rig.messages.value(0)));
    }
    QCOMPARE(session.controllerRisk(), ControllerRisk::None);
}

QTEST_GUILESS_MAIN(TstUpdatePlan)
#include "tst_update_plan.moc"
