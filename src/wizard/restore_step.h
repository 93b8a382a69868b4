#pragma once
// Step 7 of a restore from a backup file. An update that was cut short after
// the initialisation has left the controller with a blank serial number, and
// the controller opens write access for the initialisation only with the
// serial number it holds. So this step first reads the serial number the
// controller holds now and opens write access with it; then it initialises
// the parameters and writes back the backup's model name, serial number and
// item 4, as step 7 does.

#include "wizard/session_context.h"

#include <QString>
#include <QtGlobal>

namespace qz {

class NormalLink;

class RestoreStep {
public:
    RestoreStep(SessionContext& ctx, NormalLink& link) : c(ctx), link_(link) {}

    void subRestoreParameters();

private:
    bool openLinkPort();
    void enqueue(qint32& count, quint8 code, quint8 direction);
    bool runQueued(qint32 count, const QString& runText);
    void setWorkButtons(bool enabled);

    SessionContext& c;
    NormalLink& link_;
};

}  // namespace qz
