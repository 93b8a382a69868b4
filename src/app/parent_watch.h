#pragma once
// A port's update started by the several-ports update follows it: when that
// program is gone (killed, crashed), nobody sees the update any more or can
// answer its prompts. The update then finishes the step it is in (a flash or
// a write-back is never cut short), stops before the next one and leaves its
// line in the history, naming its backup file and the state it is in.
//
// The several-ports update names itself to each port's update in the
// environment variable QZUPDATE_FOLLOWED_BY (its process id). Whether it is
// still there is asked between the steps: on POSIX systems it is gone once
// the parent process id is another (the system hands an orphan to another
// parent at once); on Windows once its process handle is signalled.

#include <QProcessEnvironment>
#include <QtGlobal>

namespace qz {

// The environment for a port's update that this process follows.
QProcessEnvironment environmentFollowedByThisProcess();

// The process that follows this one, from the environment; 0 when none does
// (an ordinary command-line update, which a closed terminal never stops).
qint64 followingProcessId();

class ParentWatch {
public:
    // Watches the process pid, which started this one; 0: nothing is watched.
    explicit ParentWatch(qint64 pid);
    ~ParentWatch();
    ParentWatch(const ParentWatch&) = delete;
    ParentWatch& operator=(const ParentWatch&) = delete;

    bool watching() const { return pid_ > 0; }
    // The process watched has ended (or was gone already when the watch began).
    bool gone() const;
    // As gone(), waiting up to ms for the process to end (it may be ending
    // now: its pipes close a moment before it is gone).
    bool goneWithin(int ms) const;

private:
    qint64 pid_;
    bool goneAtStart_ = false;
#ifdef Q_OS_WIN
    void* process_ = nullptr;
#endif
};

}  // namespace qz
