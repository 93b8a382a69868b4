#pragma once
// One direction of a serial line at its speed: each byte is handed on once
// its last bit would have arrived (ten bits a byte: start, eight data bits,
// stop), bytes sent while the line is busy queue behind the ones before.
// Bytes due together are handed on together, at most kStepMs apart, so that
// a long frame does not wake the program for every byte.

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>
#include <functional>

namespace qz::sim {

class PacedLine : public QObject {
public:
    static constexpr int kStepMs = 5;

    explicit PacedLine(std::function<void(const QByteArray&)> deliver, QObject* parent = nullptr);

    // Puts bytes on the line at `rate` bits per second; 0: handed on at once.
    void send(const QByteArray& bytes, qint32 rate);
    // What is still on the line is lost (the other side went away).
    void clear();
    bool idle() const { return pieces_.isEmpty(); }
    // How much later than due bytes were handed on at worst (nanoseconds):
    // more than a step means this process was not woken in time.
    qint64 lateNs() const { return lateNs_; }

private:
    struct Piece {
        QByteArray bytes;
        qint64 startNs = 0;  // when its first bit is sent
        qint64 byteNs = 0;   // one byte's time on the line
        qint64 endNs() const { return startNs + byteNs * bytes.size(); }
    };
    void deliverDue();
    void schedule();

    std::function<void(const QByteArray&)> deliver_;
    QList<Piece> pieces_;
    qint64 lineFreeNs_ = 0;
    qint64 lateNs_ = 0;
    QElapsedTimer clock_;
    QTimer timer_;
};

}  // namespace qz::sim
