#pragma once
// tmrComm: an interval timer delivered on the user-interface thread.
// Enabling it (again) or changing its interval while enabled restarts the
// interval; an interval of 0 never ticks. Precise timing: Qt's default coarse
// timers may fire up to 5% early, which would shorten reply time-outs.
// Each tick carries its number (1, 2, ...): a handler that yields to the
// event loop can see the next tick handled before the one it is in.

#include <QObject>
#include <QTimer>

namespace qz {

class CommTimer : public QObject {
    Q_OBJECT
public:
    explicit CommTimer(QObject* parent = nullptr);

    void setEnabled(bool on);
    bool isEnabled() const { return enabled_; }
    void setInterval(int ms);
    int interval() const { return interval_; }

signals:
    void tick(quint64 number);

private:
    void restart();

    QTimer timer_;
    bool enabled_ = false;
    int interval_ = 0;
    quint64 ticks_ = 0;
};

}  // namespace qz
