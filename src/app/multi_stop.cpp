#include "app/multi_stop.h"

#include <QProcess>

#ifndef Q_OS_WIN
#include <csignal>
#include <unistd.h>
#endif

namespace qz {

void separateFromTerminal(QProcess& process)
{
#ifdef Q_OS_WIN
    // The console hands Ctrl-C to every process attached to it: each port's
    // update hears it itself and applies its own rules.
    Q_UNUSED(process);
#else
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
#endif
}

void forwardStop(QProcess& process, StopRequest request)
{
    if (process.state() != QProcess::Running)
        return;
#ifdef Q_OS_WIN
    // Ctrl-C, Ctrl-Break and a closing console reach every program attached
    // to the console, each update included; passing them on would make a
    // second one.
    Q_UNUSED(request);
#else
    ::kill(static_cast<pid_t>(process.processId()), request == StopRequest::Interrupt ? SIGINT : SIGTERM);
#endif
}

}  // namespace qz
