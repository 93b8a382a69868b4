#pragma once
// Step 5 as the wizard runs it: a session on the tool end of a virtual cable
// with the boot-mode controller on the device end, and firmware files made in
// a temporary folder.

#include "common/session_access.h"
#include "core/error_messages.h"
#include "flash/flash_rig.h"
#include "wizard/update_session.h"

namespace qz::test {

struct Step5Rig {
    explicit Step5Rig(quint16 languageId = 1033) : controller(pair.device()), session(pair.tool(), languageId)
    {
        QObject::connect(&session, &UpdateSession::messageRequested, &session,
                         [this](const QString& text) { messages.append(text); });
        session.startUp();
    }

    QString writeFile(const QString& name, const QByteArray& contents) { return writeFileIn(dir, name, contents); }

    // Chooses a file as the open dialog would return it.
    void choose(const QString& name, const QByteArray& contents)
    {
        session.selectFirmware(writeFile(name, contents), name);
    }

    // Next on the step-4 screen.
    void runStep5()
    {
        inside(session).st.StepNo = 3;
        session.cmdNext();
    }

    QString message(quint8 code) const { return errorMessage(code, session.languageId()); }

    VirtualPortPair pair;
    sim::BootController controller;
    UpdateSession session;
    QStringList messages;
    QTemporaryDir dir;
};

}  // namespace qz::test
