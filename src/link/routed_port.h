#pragma once
// A SerialPort that stands for several: each port number can be served by its
// own backend (the demo's virtual controller beside the real ports). The
// settings live here and are handed to the backend of the number when the
// port opens; while open, every operation goes to that backend.

#include "link/serial_port.h"

#include <QMap>
#include <QPointer>

namespace qz {

class RoutedPort : public SerialPort {
    Q_OBJECT
public:
    // fallback serves every number without a backend of its own.
    explicit RoutedPort(SerialPort& fallback, QObject* parent = nullptr);

    void setBackend(int number, SerialPort* port);

    bool setPortNumber(int number) override;
    int portNumber() const override { return number_; }
    bool setSettings(const QString& text) override;
    QString settings() const override { return settings_; }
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

private:
    SerialPort& backendFor(int number) const;
    void attach(SerialPort* port);
    void detach();

    SerialPort& fallback_;
    QMap<int, SerialPort*> backends_;
    SerialPort* active_ = nullptr;  // the backend while open
    int number_ = 1;
    QString settings_ = QStringLiteral("9600,N,8,1");
    int flow_ = 0;
    int rThreshold_ = 0;
    int sThreshold_ = 0;
};

}  // namespace qz
