/*
 * Keeps the operator's last folders, port and baud rates in the given QSettings under fixed keys,
 * and takes them back at the next start. Folders are stored as absolute paths and returned only
 * while they still name a directory. The port is stored by its system device name and mapped back
 * to a number through the PortTable; the rates are stored by their texts. restorePortSettings
 * reads the session's CommSettings, overrides only what checks out and writes the whole back.
 */
#include "gui/remembered_choices.h"

#include "core/comm_settings.h"
#include "core/update_rates.h"
#include "gui/dialog_texts.h"
#include "link/port_table.h"
#include "wizard/update_session.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <algorithm>

namespace qz {

namespace {

const QString kFirmwareFolder = QStringLiteral("firmware/folder");
const QString kPortDevice = QStringLiteral("port/device");
const QString kCommBaudRate = QStringLiteral("port/commBaudRate");
const QString kUpdateBaudRate = QStringLiteral("port/updateBaudRate");
const QString kBackupFolder = QStringLiteral("backup/folder");

// A kept folder that is still there.
QString existingFolder(const QSettings& settings, const QString& key)
{
    // A missing key reads as an empty text, and a folder since removed or replaced by a file also
    // gives an empty result.
    const QString folder = settings.value(key).toString();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

}  // namespace

QString RememberedChoices::organisationName()
{
    return QStringLiteral("qzupdate");
}

QString RememberedChoices::applicationName()
{
    return QStringLiteral("qzupdate");
}

void RememberedChoices::restorePortSettings(UpdateSession& session, const PortTable* ports) const
{
    CommSettings cs = session.commSettings();
    const QString device = settings_.value(kPortDevice).toString();
    if (ports && !device.isEmpty()) {
        // Every entry is checked, so should two share the device name, the later one's number is
        // taken.
        for (const PortEntry& e : ports->entries())
            if (e.systemName == device)
                cs.PortNumber = static_cast<quint8>(e.number);
    }
    // Only a rate the dialog lists: what it shows is what is used.
    const QString comm = settings_.value(kCommBaudRate).toString();
    if (std::any_of(kCommBaudrateItems.begin(), kCommBaudrateItems.end(),
                    [&comm](const char* item) { return comm == QLatin1String(item); }))
        cs.CommBaudRate = comm;
    const QString update = settings_.value(kUpdateBaudRate).toString();
    // An empty text is not looked up, and a negative index from updateBaudIndexOf leaves the
    // current index.
    const int updateIndex = update.isEmpty() ? -1 : updateBaudIndexOf(update);
    if (updateIndex >= 0)
        cs.UpdateBaudIndex = static_cast<quint8>(updateIndex);
    session.setCommSettings(cs);
}

QString RememberedChoices::firmwareFolder() const
{
    return existingFolder(settings_, kFirmwareFolder);
}

QString RememberedChoices::backupFolder() const
{
    return existingFolder(settings_, kBackupFolder);
}

void RememberedChoices::keepFirmwareFile(const QString& path)
{
    // The file's own directory is kept, not the file.
    settings_.setValue(kFirmwareFolder, QFileInfo(path).absolutePath());
}

void RememberedChoices::keepPortSettings(const CommSettings& cs, const PortTable* ports)
{
    // With no table, or a number it has no device for, the key is removed, so the next start keeps
    // the start port instead of a stale one.
    const QString device = ports ? ports->systemName(cs.PortNumber) : QString();
    if (device.isEmpty())
        settings_.remove(kPortDevice);
    else
        settings_.setValue(kPortDevice, device);
    settings_.setValue(kCommBaudRate, cs.CommBaudRate);
    // The update rate is stored as its text and mapped back by updateBaudIndexOf; an invalid index
    // leaves the kept value as it was.
    if (isValidUpdateBaudIndex(cs.UpdateBaudIndex))
        settings_.setValue(kUpdateBaudRate, QString::fromLatin1(kUpdateBaudRates[cs.UpdateBaudIndex].text));
}

void RememberedChoices::keepBackupFolder(const QString& folder)
{
    settings_.setValue(kBackupFolder, QFileInfo(folder).absoluteFilePath());
}

}  // namespace qz
