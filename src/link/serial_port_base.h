#pragma once
// What every SerialPort keeps alike: the values the tool sets on a port
// (number, settings text and its parsed form, flow control, thresholds, the
// RTS and DTR it wants) and the rules for taking them, written once. An
// implementation adds only its own mechanics: how a value reaches an open
// port, and the open port itself.

#include "link/serial_port.h"

namespace qz {

class SerialPortBase : public SerialPort {
    Q_OBJECT
public:
    explicit SerialPortBase(QObject* parent = nullptr) : SerialPort(parent) {}

    bool setPortNumber(int number) override;
    int portNumber() const override { return number_; }
    bool setSettings(const QString& text) override;
    QString settings() const override { return settingsText_; }
    bool setFlowControl(int mode) override;
    int flowControl() const override { return flow_; }
    void setReceiveThreshold(int count) override;
    int receiveThreshold() const override { return rThreshold_; }
    void setSendThreshold(int count) override;
    int sendThreshold() const override { return sThreshold_; }
    void setRts(bool on) override;
    void setDtr(bool on) override;

    // The settings in force (the last text accepted), parsed.
    const PortSettings& parsedSettings() const { return parsed_; }
    // Why the last open or settings change failed, where the port can tell.
    QString lastErrorText() const { return lastError_; }

protected:
    // Called only while the port is open. True when the driver now runs
    // with them; on false the previous ones must still be in force.
    virtual bool applySettingsWhileOpen(const QString& text, const PortSettings& p) = 0;
    virtual bool applyFlowControlWhileOpen(int mode) = 0;
    // The send threshold changed (an event may be due now).
    virtual void sendThresholdChanged() {}
    virtual void receiveThresholdChanged() {}
    // RTS or DTR as wanted changed, open or not; the arguments are the
    // values wanted before.
    virtual void wantedLinesChanged(bool rtsBefore, bool dtrBefore) = 0;

    // Whether the last text given was refused: the next open fails with
    // BadSettings.
    bool settingsRefused() const { return settingsRefused_; }
    bool rtsWanted() const { return rts_; }
    bool dtrWanted() const { return dtr_; }
    // Closing drops both lines: nothing is carried over to the next open.
    void dropWantedLines();
    void setLastError(const QString& text) { lastError_ = text; }

    // Raises the event from the event loop, if the port is still open then.
    void postEvent(int kind);
    // Raises EvReceive from the event loop when enough bytes wait by then;
    // several arrivals before it runs make one event.
    void postReceiveCheck();
    // Bytes in the port's own receive buffer (what an event may tell of).
    virtual int bytesReceived() const = 0;

private:
    int number_ = 1;
    QString settingsText_ = QStringLiteral("9600,N,8,1");
    PortSettings parsed_;
    bool settingsRefused_ = false;
    int flow_ = 0;
    int rThreshold_ = 0;
    int sThreshold_ = 0;
    bool rts_ = false;
    bool dtr_ = false;
    bool receivePosted_ = false;
    QString lastError_;
};

}  // namespace qz
