#pragma once
// The operator's choices kept for the next start of the window: the folder
// of the last firmware file chosen, the port and the two baud rates set in
// the port settings dialog, and the backup folder given on the command
// line. A kept value is taken back only where it still stands for something
// the dialog offers (a port the system lists, a rate of the lists); else the
// start value stays, as at a first start.

#include <QString>

class QSettings;

namespace qz {

class PortTable;
class UpdateSession;
struct CommSettings;

class RememberedChoices {
public:
    // settings: where the choices are kept; it outlives this object.
    explicit RememberedChoices(QSettings& settings) : settings_(settings) {}

    // The settings of the user, kept for the window of this program.
    static QString organisationName();
    static QString applicationName();

    // At start-up: the port and the rates into the session's CommSettings.
    // The port is kept by its device (ports gives it its number now); a port
    // no longer there leaves the start value, the first port.
    void restorePortSettings(UpdateSession& session, const PortTable* ports) const;
    // The folder of the firmware file chosen last; empty when none is kept
    // or it is gone.
    QString firmwareFolder() const;
    // The backup folder given last; empty when none is kept or it is gone.
    QString backupFolder() const;

    void keepFirmwareFile(const QString& path);
    void keepPortSettings(const CommSettings& settings, const PortTable* ports);
    void keepBackupFolder(const QString& folder);

private:
    QSettings& settings_;
};

}  // namespace qz
