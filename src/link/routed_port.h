#pragma once
// A SerialPort that stands for several: each port number can be served by its
// own backend (the demo's virtual controller beside the real ports). It keeps
// the contract of serial_port.h by handing everything to the backend: the
// settings, flow control, thresholds and the RTS and DTR wanted live here
// and are handed to the backend of the number when the port opens; while
// open, every operation goes to that backend, and its events and its loss
// are this port's.

#include "link/serial_port_base.h"

#include <QMap>

namespace qz {

class RoutedPort : public SerialPortBase {
    Q_OBJECT
public:
    // fallback serves every number without a backend of its own.
    explicit RoutedPort(SerialPort& fallback, QObject* parent = nullptr);

    void setBackend(int number, SerialPort* port);

    OpenFailure openPort() override;
    void closePort() override;
    bool isOpen() const override;

    bool writeBytes(const QByteArray& bytes) override;
    bool drainOutput(int timeoutMs) override;
    QByteArray readAll() override;
    int bytesWaiting() const override;
    void discardInput() override;
    void discardOutput() override;
    bool getCts() const override;
    bool getDsr() const override;
    // The backend of the current number tells.
    bool deviceLost() const override { return backendFor(portNumber()).deviceLost(); }

protected:
    bool applySettingsWhileOpen(const QString& text, const PortSettings& p) override;
    bool applyFlowControlWhileOpen(int mode) override;
    void receiveThresholdChanged() override;
    void sendThresholdChanged() override;
    void wantedLinesChanged(bool rtsBefore, bool dtrBefore) override;
    // The backend raises the events; this port only passes them on.
    int bytesReceived() const override { return 0; }

private:
    SerialPort& backendFor(int number) const;
    void attach(SerialPort* port);
    void detach();

    SerialPort& fallback_;
    QMap<int, SerialPort*> backends_;
    SerialPort* active_ = nullptr;  // the backend while open
};

}  // namespace qz
