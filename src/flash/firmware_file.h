#pragma once
// The firmware file: selection with its checks, and the image built from it.

#include "core/error_codes.h"
#include "core/firmware_state.h"

#include <QObject>

namespace qz {

// It shows nothing itself: the file kept, accepted or refused, and the image
// as it is built, are reported through its signals.
class FirmwareFile : public QObject {
    Q_OBJECT
public:
    // The file and the image live in `fw`, which its owner keeps.
    explicit FirmwareFile(FirmwareState& fw, QObject* parent = nullptr) : QObject(parent), fw_(fw) {}

    const FirmwareState& state() const { return fw_; }

    // The controller the file is for: where its version stands, how many
    // blocks the image has and how long the file may be. A file kept and
    // accepted is told again when its version stands elsewhere now.
    void setProfile(const ControllerProfile& profile);
    const ControllerProfile& profile() const { return *profile_; }
    // The longest file any controller of the table in use takes: a file is
    // chosen before its controller is known, and is read up to one byte
    // more than this.
    void setLongestFile(qint64 length) { longestFile_ = length; }

    // The SHA-256 (lower-case hex) every file chosen from now on must have;
    // it stands in for a checksum file beside the file. Empty: the checksum
    // file's, when there is one.
    void setExpectedSha256(const QByteArray& sha256) { expectedSha256_ = sha256; }

    // Called with what the open dialog returned (an empty path after a
    // cancel). Reads the file once and checks it. The kept file always is
    // the one whose bytes are kept: a cancel or a file that cannot be read
    // leaves the kept file and its version as they were.
    void selectFile(const QString& path, const QString& title);
    // Builds FirmwareImage from the kept file bytes: 0, or
    // kFlashResultImageRefused (ErrorCode 22 for the run) when the file is
    // longer than header plus image or was refused at selection;
    // kFlashResultPlatform when `abortRequested` became true meanwhile.
    quint8 fncReadFirmware(const bool& abortRequested);

signals:
    // The file's bytes are now the kept ones (checked or not).
    void fileKept(const QString& title);
    // The kept file carries the firmware marker; its version as "Ver.a.b.c".
    void fileAccepted(const QString& version);
    // The chosen file cannot be flashed: the code of the message to show.
    void fileRefused(qz::Error code);

    void imageStarted();
    // Block `block` is being read; the profile's block count once every
    // block is read.
    void imageBlockRead(int block);
    void imageBuilt();

private:
    void refuse(Error code);
    QString versionText() const;

    FirmwareState& fw_;
    const ControllerProfile* profile_ = &defaultControllerProfile();
    qint64 longestFile_ = largestFileLength();
    QByteArray expectedSha256_;
};

}  // namespace qz
