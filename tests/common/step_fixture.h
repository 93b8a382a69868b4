#pragma once
// The parameter steps' fixture.
//
// StepRig: an UpdateSession on the tool end and a virtual controller on the
// device end, with real 10 ms ticks; it records what the screen shows and
// every message box. Before a tick reaches the session's link, bytes already on their way over the cable are delivered:
// an answer the controller sent at once counts as having come within the tick even when the machine stalls for more
// than 10 ms. Answers the controller itself holds back (late, slow, silent) still let the ticks through.

#include "common/link_fixture.h"
#include "common/session_access.h"
#include "sim/normal_controller.h"
#include "wizard/screen.h"
#include "wizard/update_session.h"

#include <QTimer>

namespace qz::test {

struct ScreenLog {
    QStringList status2;
    QStringList process;
    QList<double> progress;
    QString lastStatus1;

    void attach(Screen& screen)
    {
        screen.onChange = [this, &screen](ScreenField f) {
            // every text shown in panel 2 (a change of panel 1 is not one)
            if (f == ScreenField::Status) {
                if (screen.status1 != lastStatus1)
                    lastStatus1 = screen.status1;
                else
                    status2 << screen.status2;
            }
            if (f == ScreenField::Process)
                process << screen.process;
            if (f == ScreenField::Progress && (progress.isEmpty() || progress.last() != screen.progressValue))
                progress << screen.progressValue;
        };
    }
};

// An UpdateSession against a virtual controller.
struct StepRig {
    VirtualPortPair pair;
    UpdateSession session{pair.tool(), 1033};
    sim::NormalController ctrl{pair.device()};
    QStringList messages;
    QList<int> messageCodes;  // ErrorCode at each message box
    ScreenLog log;
    QTimer watchdog;

    explicit StepRig(quint16 languageId = 1033)
    {
        inside(session).st.LanguageId = languageId;
        QObject::connect(&session, &UpdateSession::messageRequested, &session, [this](const QString& m) {
            messages << m;
            messageCodes << qz::code(session.state().ErrorCode);
        });
        session.startUp();
        log.attach(inside(session).screen);
        log.lastStatus1 = session.screen().status1;
        // Safety net: a step that never ends is stopped as if the window closed.
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, &session, [this] { session.abortRun(); });
        watchdog.start(15000);
        QObject::connect(&inside(session).tmrComm, &CommTimer::tick, &session, [this] { gatedTick(); });
        settle();
    }

    // Connected before any run, so it runs ahead of the link's own handler,
    // which a run connects (a signal calls its slots in the order they were
    // connected): what is on its way is in first, and the link then takes
    // the tick unless the timer was stopped meanwhile.
    void gatedTick() { settle(30); }

    SessionState& st() { return inside(session).st; }
    const LinkState& link() { return inside(session).link.state(); }
    Screen& screen() { return inside(session).screen; }

    // Runs step `step` (1..8) directly, as the sequencer's subRunStep does.
    void runStep(int step)
    {
        inside(session).st.StepNo = static_cast<quint8>(step - 1);
        session.subRunStep();
    }
    // Next pressed on the screen of step `from` (1..8).
    void nextFrom(int from)
    {
        inside(session).st.StepNo = static_cast<quint8>(from - 1);
        session.cmdNext();
    }
};

}  // namespace qz::test
