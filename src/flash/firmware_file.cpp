#include "flash/firmware_file.h"

#include "core/boot_state.h"
#include "core/error_codes.h"
#include "flash/firmware_check.h"
#include "flash/flash_stage.h"
#include "core/event_loop.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace qz {

namespace {

enum class ReadOutcome { Read, Missing, Unreadable };

// The bytes kept are those up to the read limit; the hash is of the whole
// file, read to its end.
ReadOutcome readFile(const QString& path, qint64 readLimit, QByteArray& data, qint64& length, QByteArray& sha256)
{
    const QFileInfo info(path);
    if (!info.exists())
        return ReadOutcome::Missing;
    // Only a regular file is opened: a named pipe would block the open until
    // a writer comes, and a device or socket never ends.
    if (!info.isFile())
        return ReadOutcome::Unreadable;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ReadOutcome::Unreadable;
    length = file.size();
    data = file.read(std::min(length, readLimit));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(data);
    const bool ok = file.error() == QFileDevice::NoError && data.size() == std::min(length, readLimit) &&
                    hash.addData(&file) && file.error() == QFileDevice::NoError;
    sha256 = hash.result().toHex();
    file.close();
    return ok ? ReadOutcome::Read : ReadOutcome::Unreadable;
}

}  // namespace

void FirmwareFile::selectFile(const QString& path, const QString& title)
{
    FirmwareState& fw = fw_;
    if (path.isEmpty())
        return;  // cancelled: everything stays as it was

    QByteArray data;
    qint64 length = 0;
    QByteArray sha256;
    // One byte more than the longest valid file of any controller is enough
    // to tell that a file is too long (the controller may not be known yet);
    // the rest of an oversized file is never read.
    switch (readFile(path, longestFile_ + 1, data, length, sha256)) {
    case ReadOutcome::Missing: emit fileRefused(Error::FileMissing); return;
    case ReadOutcome::Unreadable:
        // The kept file and its label stay; nothing can be flashed until a
        // good file is chosen.
        refuse(Error::FileUnreadable);
        return;
    case ReadOutcome::Read: break;
    }

    fw.FirmwareFilePath = path;
    fw.FirmwareFileTitle = title;
    fw.FirmwareFileLength = static_cast<qint32>(std::min<qint64>(length, INT32_MAX));
    fw.FirmwareFileData = data;
    fw.Sha256 = sha256;
    fw.Checksum = FirmwareChecksum{};
    emit fileKept(title);

    if (data.size() < FW_HEADER_SIZE) {
        refuse(Error::FileUnreadable);
        return;
    }
    const QByteArray header = data.left(FW_HEADER_SIZE);
    if (!header.contains(QByteArray(FIRMWARE_MARKER))) {
        refuse(Error::FileNotFirmware);
        return;
    }
    // A file that is not the one expected is never flashed.
    fw.Checksum = checkSha256(path, sha256, expectedSha256_);
    if (fw.Checksum.result != ChecksumCheck::None && fw.Checksum.result != ChecksumCheck::Matched) {
        refuse(Error::ChecksumMismatch);
        return;
    }
    fw.FirmwareFileValid = true;
    fw.FileVersion = fileFirmwareVersion(data, profile_->versionOffsets);
    emit fileAccepted(versionText());
}

void FirmwareFile::setProfile(const ControllerProfile& profile)
{
    const bool moved = profile.versionOffsets != profile_->versionOffsets;
    profile_ = &profile;
    if (moved && fw_.FirmwareFileValid && fw_.FirmwareFileData.size() >= FW_HEADER_SIZE) {
        fw_.FileVersion = fileFirmwareVersion(fw_.FirmwareFileData, profile_->versionOffsets);
        emit fileAccepted(versionText());
    }
}

QString FirmwareFile::versionText() const
{
    return firmwareVersionText(fw_.FileVersion.value_or(FirmwareVersion{}));
}

void FirmwareFile::refuse(Error code)
{
    fw_.FirmwareFileValid = false;
    emit fileRefused(code);
}

quint8 FirmwareFile::fncReadFirmware(const bool& abortRequested)
{
    FirmwareState& fw = fw_;
    emit imageStarted();
    loop::yieldOnce();

    const QByteArray& data = fw.FirmwareFileData;
    const ControllerProfile& profile = *profile_;
    fw.FirmwareImage.resize(static_cast<std::size_t>(profile.blockCount));
    qsizetype p = FW_HEADER_SIZE;
    for (int b = 0; b < profile.blockCount; ++b) {
        emit imageBlockRead(b);
        // One pass of the event loop per block keeps the window responsive.
        loop::yieldOnce();
        if (abortRequested)
            return kFlashResultPlatform;
        FirmwareBlock& block = fw.FirmwareImage[b];
        for (int j = 0; j < profile.blockSize; ++j) {
            if (p < data.size())
                block[j] = static_cast<quint8>(data[p++]);
            else
                block[j] = 0xFF;
        }
    }
    emit imageBlockRead(profile.blockCount);
    loop::yieldOnce();

    quint8 result = 0;
    // Bytes left over: the file is too long. A file refused at selection
    // never becomes an image either (the step-4 screen offers Next whatever
    // the file).
    // Nor does a file of which only a part is kept.
    if (p < data.size() || fw.FirmwareFileLength > profile.maxFileLength() || data.size() < fw.FirmwareFileLength ||
        !fw.FirmwareFileValid)
        result = kFlashResultImageRefused;
    emit imageBuilt();
    loop::yieldOnce();
    return result;
}

}  // namespace qz
