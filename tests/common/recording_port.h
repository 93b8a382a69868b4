#pragma once
// A SerialPort that passes every call on to another one and keeps a log of
// what the tool hands to the driver and when: writes (with what the other
// side of the line held right after the write returned), drains and
// settings changes, and the receive events it passes on (logged before
// anyone else hears of them). Tests read the order and the gaps of those
// calls from it, which no pseudo-terminal or virtual line can show by its
// own timing. The times come from a monotonic clock, or from the test's own.

#include "link/serial_port.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <functional>

namespace qz::test {

class RecordingPort : public SerialPort {
public:
    enum class Kind { Write, Drain, Settings, Receive };
    struct Call {
        Kind kind = Kind::Write;
        qint64 startNs = 0;  // when the call began
        qint64 endNs = 0;    // when it had returned (and the peek was done)
        QByteArray bytes;    // Write: the bytes written
        QByteArray seen;     // Write: what the other side held right after
        QString settings;    // Settings: the text
        bool ok = false;
    };

    // peek: takes what has reached the other side of the line, given how
    // many bytes a write just handed over (it may wait for them a little,
    // without running the event loop).
    using Peek = std::function<QByteArray(qsizetype expected)>;
    explicit RecordingPort(SerialPort& inner, Peek peek = {}) : inner_(inner), peek_(std::move(peek))
    {
        QObject::connect(&inner_, &SerialPort::serialEvent, this, [this](int kind) {
            if (kind == EvReceive) {
                const qint64 now = clock_();
                calls_ << Call{Kind::Receive, now, now};
            }
            emit serialEvent(kind);
        });
        QObject::connect(&inner_, &SerialPort::portLost, this, &SerialPort::portLost);
    }

    // Nanoseconds on a clock of the test's; the default runs from zero at
    // the port's making.
    void setClock(std::function<qint64()> clock) { clock_ = std::move(clock); }

    // Runs right after every readAll has taken its bytes: what it makes
    // arrive lands between that read and whatever the reader does next.
    std::function<void()> afterRead;

    const QList<Call>& calls() const { return calls_; }
    // The writes only.
    QList<Call> writes() const
    {
        QList<Call> out;
        for (const Call& c : calls_)
            if (c.kind == Kind::Write)
                out << c;
        return out;
    }

    bool setPortNumber(int number) override { return inner_.setPortNumber(number); }
    int portNumber() const override { return inner_.portNumber(); }
    bool setSettings(const QString& text) override
    {
        Call c{Kind::Settings, clock_()};
        c.settings = text;
        c.ok = inner_.setSettings(text);
        c.endNs = clock_();
        calls_ << c;
        return c.ok;
    }
    QString settings() const override { return inner_.settings(); }
    bool setFlowControl(int mode) override { return inner_.setFlowControl(mode); }
    int flowControl() const override { return inner_.flowControl(); }
    void setReceiveThreshold(int count) override { inner_.setReceiveThreshold(count); }
    int receiveThreshold() const override { return inner_.receiveThreshold(); }
    void setSendThreshold(int count) override { inner_.setSendThreshold(count); }
    int sendThreshold() const override { return inner_.sendThreshold(); }
    OpenFailure openPort() override { return inner_.openPort(); }
    void closePort() override { inner_.closePort(); }
    bool isOpen() const override { return inner_.isOpen(); }
    bool writeBytes(const QByteArray& bytes) override
    {
        Call c{Kind::Write, clock_()};
        c.bytes = bytes;
        c.ok = inner_.writeBytes(bytes);
        if (peek_)
            c.seen = peek_(bytes.size());
        c.endNs = clock_();
        calls_ << c;
        return c.ok;
    }
    bool drainOutput(int timeoutMs) override
    {
        Call c{Kind::Drain, clock_()};
        c.ok = inner_.drainOutput(timeoutMs);
        c.endNs = clock_();
        calls_ << c;
        return c.ok;
    }
    QByteArray readAll() override
    {
        QByteArray bytes = inner_.readAll();
        if (afterRead)
            afterRead();
        return bytes;
    }
    int bytesWaiting() const override { return inner_.bytesWaiting(); }
    void discardInput() override { inner_.discardInput(); }
    void discardOutput() override { inner_.discardOutput(); }
    void setRts(bool on) override { inner_.setRts(on); }
    bool getCts() const override { return inner_.getCts(); }
    void setDtr(bool on) override { inner_.setDtr(on); }
    bool getDsr() const override { return inner_.getDsr(); }

private:
    SerialPort& inner_;
    Peek peek_;
    QElapsedTimer started_ = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    std::function<qint64()> clock_ = [this] { return started_.nsecsElapsed(); };
    QList<Call> calls_;
};

}  // namespace qz::test
