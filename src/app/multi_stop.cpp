#include "app/multi_stop.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSocketNotifier>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace qz {

namespace {

// Signals are process-wide: the handler reaches the event loop through this
// pipe, the one piece of process-wide state here.
int g_stopPipe[2] = {-1, -1};

#ifdef Q_OS_WIN
// The console calls this on a thread of its own.
std::function<void(StopRequest)>* g_onStop = nullptr;

BOOL WINAPI onConsoleStop(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        return FALSE;
    if (g_onStop && QCoreApplication::instance())
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { if (g_onStop) (*g_onStop)(StopRequest::Interrupt); },
            Qt::QueuedConnection);
    return TRUE;  // this program goes on until the updates have ended
}
#else
void onStopSignal(int signo)
{
    const char c = signo == SIGTERM ? 'T' : 'I';
    if (g_stopPipe[1] >= 0)
        (void)!::write(g_stopPipe[1], &c, 1);
}
#endif

class StopWatch : public QObject {
public:
    explicit StopWatch(std::function<void(StopRequest)> onStop) : onStop_(std::move(onStop))
    {
#ifdef Q_OS_WIN
        g_onStop = &onStop_;
        SetConsoleCtrlHandler(onConsoleStop, TRUE);
#else
        if (::pipe(g_stopPipe) != 0)
            return;
        ::fcntl(g_stopPipe[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(g_stopPipe[1], F_SETFD, FD_CLOEXEC);
        notifier_ = new QSocketNotifier(g_stopPipe[0], QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] {
            char c = 0;
            if (::read(g_stopPipe[0], &c, 1) == 1)
                onStop_(c == 'T' ? StopRequest::Terminate : StopRequest::Interrupt);
        });
        struct sigaction sa {};
        sa.sa_handler = onStopSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no restart: a prompt waiting for Enter ends too
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGHUP, &ignore, nullptr);
        sigaction(SIGPIPE, &ignore, nullptr);
#endif
    }
    ~StopWatch() override
    {
#ifdef Q_OS_WIN
        SetConsoleCtrlHandler(onConsoleStop, FALSE);
        g_onStop = nullptr;
#else
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(SIGINT, &dfl, nullptr);
        sigaction(SIGTERM, &dfl, nullptr);
        delete notifier_;
        for (int& fd : g_stopPipe) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
#endif
    }

private:
    std::function<void(StopRequest)> onStop_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace

std::unique_ptr<QObject> watchStopRequests(std::function<void(StopRequest)> onStop)
{
    return std::make_unique<StopWatch>(std::move(onStop));
}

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
    // The only stop there is, Ctrl-C, has reached the update through the
    // console already; passing it on would make it a second one.
    Q_UNUSED(request);
#else
    ::kill(static_cast<pid_t>(process.processId()), request == StopRequest::Terminate ? SIGTERM : SIGINT);
#endif
}

}  // namespace qz
