#pragma once
// The real serial port, over QSerialPort. Port numbers are mapped to devices
// by a PortTable (number 0 or a number the table does not know is an invalid
// port).
//
// How the port behaves:
//  - settings text "baud,parity,data,stop" as parseSettingsText reads it;
//    any rate the driver accepts, custom rates (307200, 31250, 76800,
//    153600) included; after applying, the speed the driver reports is
//    checked and a rate it could not set within 3% counts as refused. A new
//    text while open changes the settings at once; when the driver refuses
//    it the previous settings are put back. A refused or unreadable text also
//    fails the next open with BadSettings until a text is accepted.
//  - 1.5 stop bits: taken as the UART's 1.5 stop bits with 5 data bits on
//    Linux (there is no other way to ask a Linux driver for them); with more
//    data bits the driver cannot do them and the settings are refused.
//    4 data bits are refused likewise. A pseudo-terminal, which carries bytes
//    without framing, takes any parity and data bits (it keeps none).
//  - flow control 0 none, 1 XON/XOFF, 2 RTS/CTS (the driver then drives RTS
//    itself; SetRts is remembered but not applied), 3 both.
//  - openPort tells apart: InvalidPort (the number stands for no device, the
//    device does not exist or is no serial device), BadSettings (the text
//    was refused, or the driver refuses a setting), Other (busy, access
//    refused, ...).
//  - writeBytes hands the bytes to the driver before it returns;
//    drainOutput waits (sleeping) until the driver and the UART have sent
//    them. readAll and bytesWaiting include what the driver has received
//    but not yet reported.
//  - EV_RECEIVE whenever new bytes arrived and at least ReceiveThreshold
//    wait; EV_SEND once after a write when fewer than SendThreshold bytes
//    wait in the transmit buffer (ours and the driver's); EV_CTS / EV_DSR
//    when the line changes (the lines are polled every 10 ms while open).
//    Every event is posted and delivered from the event loop of the port's
//    thread, never from inside QSerialPort's own notifications.
//  - A device without modem lines (a pseudo-terminal, some USB adapters)
//    reads CTS as asserted and DSR as inactive, and takes RTS and DTR
//    without effect.
//  - RTS and DTR set while closed take effect when the port opens; closing
//    drops both.
//  - A device that vanishes while open (cable pulled) is noticed within one
//    poll: the port is closed and portLost() emitted.

#include "link/port_table.h"
#include "link/serial_port.h"

#include <QSerialPort>
#include <QTimer>

namespace qz {

class QtSerialPort : public SerialPort {
    Q_OBJECT
public:
    // The table must outlive the port; it may be refreshed while the port is
    // closed.
    explicit QtSerialPort(const PortTable& ports, QObject* parent = nullptr);
    ~QtSerialPort() override;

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

    OpenFailure openPort() override;
    void closePort() override;
    bool isOpen() const override;

    bool writeBytes(const QByteArray& bytes) override;
    bool drainOutput(int timeoutMs) override;
    QByteArray readAll() override;
    int bytesWaiting() const override;
    void discardInput() override;
    void discardOutput() override;

    void setRts(bool on) override;
    bool getCts() const override;
    void setDtr(bool on) override;
    bool getDsr() const override;

    // The device the current number stands for (empty: none).
    QString systemName() const { return ports_.systemName(number_); }
    // Whether the open device has modem lines.
    bool hasModemLines() const { return modemLines_; }
    // Why the last open or settings change failed, in the driver's words.
    QString lastErrorText() const { return lastError_; }

private:
    bool applySettings(const PortSettings& p);
    bool applyFlowControl(int mode);
    bool checkAppliedSpeed(qint32 wanted);
    bool isPseudoTerminal() const;
    void driveLines();
    int outputWaiting() const;
    // Passes what QSerialPort still buffers on to the driver.
    bool handToDriver();
    // Moves what the driver has received into QSerialPort's buffer.
    void takeFromDriver() const;
    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);
    void postReceive();
    void checkSend();
    void pollLines();
    void handleLost();
    void shutDown();

    const PortTable& ports_;
    mutable QSerialPort port_;
    QTimer lineTimer_;
    QTimer sendCheck_;
    int number_ = 1;
    QString settingsText_ = QStringLiteral("9600,N,8,1");
    PortSettings parsed_;
    bool settingsRefused_ = false;
    int flow_ = 0;
    int rThreshold_ = 0;
    int sThreshold_ = 0;
    bool rts_ = false;
    bool dtr_ = false;
    bool modemLines_ = true;
    bool cts_ = false;
    bool dsr_ = false;
    bool sendArmed_ = false;
    bool receivePosted_ = false;
    bool lostPosted_ = false;
    bool opening_ = false;
    quint64 session_ = 0;  // counts the openings
    QString lastError_;
};

}  // namespace qz
