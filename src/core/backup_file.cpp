/*
 * Stores a controller's parameter image, with the facts of its update (state, port, adapter,
 * firmware file, time, tool), as a JSON backup, and reads it back strictly, refusing any file
 * whose values are not exactly as written. Each value carries its raw bytes as hex beside a
 * readable form, and parseBackup checks that both agree. A backup's life runs through
 * claimNewBackupFile, which makes a new empty owner-only file under a unique name, then
 * writeBackupFile, which writes the whole record atomically, then setBackupState as the update
 * moves on. unfinishedBackups later finds the files left in the Flashing or Flashed state.
 */
#include "core/backup_file.h"

#include "core/display_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <algorithm>
#include <utility>

namespace qz {

namespace {

// parseBackup refuses any file whose "format" is not this text or whose "formatVersion" is not
// this number.
constexpr char kFormat[] = "qzupdate parameter backup";
constexpr int kFormatVersion = 1;
// Byte widths of the model name and serial number; their hex must have twice as many digits, 16
// and 12.
constexpr int kModelWidth = 8;
constexpr int kSerialWidth = 6;

struct ProgressName {
    BackupProgress progress;
    const char* name;
};
// The first name of a state is the one written.
constexpr ProgressName kProgressNames[] = {
    {BackupProgress::Read, "read"},
    {BackupProgress::Flashing, "flashing"},
    {BackupProgress::Flashed, "flashed"},
    {BackupProgress::Restored, "restored"},
    {BackupProgress::Dismissed, "dismissed"},
    // Earlier versions wrote "saved" before step 5 and did not record its
    // start: such a file counts as written before anything was erased.
    {BackupProgress::Read, "saved"},
};

// Readable form of single-byte text: printable ASCII as it is, every other
// byte as \xNN (and the backslash doubled).
QString readable(const QByteArray& bytes)
{
    return displayText(QString::fromLatin1(bytes));
}

}  // namespace

QJsonObject textValueJson(const QString& text)
{
    // "hex" keeps the exact bytes, and "text" is only for reading: parseBackup rebuilds the text
    // from the hex and compares, so "AB" is stored as {"hex":"4142","text":"AB"}.
    const QByteArray bytes = text.toLatin1();
    return QJsonObject{{QStringLiteral("hex"), QString::fromLatin1(bytes.toHex())},
                       {QStringLiteral("text"), readable(bytes)}};
}

namespace {

QJsonObject byteValue(quint8 value)
{
    // 200 gives {"hex":"c8","value":200}; byteField requires both members to agree.
    return QJsonObject{{QStringLiteral("hex"), QString::fromLatin1(QByteArray(1, static_cast<char>(value)).toHex())},
                       {QStringLiteral("value"), value}};
}

bool isAsciiHex(const QString& text)
{
    for (QChar c : text) {
        const ushort u = c.unicode();
        // This check is needed because QByteArray::fromHex skips characters that are not hex
        // digits. A damaged string of the right length would then give fewer bytes than the width,
        // while the readers index bytes[0] and version[1].
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

// The exact bytes of a value: its "hex" member, a string of exactly twice
// `width` ASCII hex digits. Empty with the reason in `why` otherwise.
bool hexBytes(const QJsonObject& value, const char* name, int width, QByteArray& out, QString& why)
{
    const QJsonValue hex = value.value(QStringLiteral("hex"));
    // Width 2 (the firmware version) needs exactly four digits, such as "0102"; upper and lower
    // case both pass.
    if (!hex.isString() || hex.toString().size() != 2 * width || !isAsciiHex(hex.toString())) {
        why = QStringLiteral("the %1 is not %2 bytes written as %3 hex digits")
                  .arg(QLatin1String(name))
                  .arg(width)
                  .arg(2 * width);
        return false;
    }
    out = QByteArray::fromHex(hex.toString().toLatin1());
    return true;
}

// A value of the "values" object: present and an object.
bool valueObject(const QJsonObject& values, const char* key, const char* name, QJsonObject& out, QString& why)
{
    const QJsonValue v = values.value(QLatin1String(key));
    if (!v.isObject()) {
        why = QStringLiteral("the %1 is missing").arg(QLatin1String(name));
        return false;
    }
    out = v.toObject();
    return true;
}

// A text field: exactly `width` bytes, and its "text" the readable form of them.
bool textField(const QJsonObject& values, const char* key, const char* name, int width, QByteArray& out, QString& why)
{
    QJsonObject v;
    if (!valueObject(values, key, name, v, why) || !hexBytes(v, name, width, out, why))
        return false;
    const QJsonValue text = v.value(QStringLiteral("text"));
    if (!text.isString() || text.toString() != readable(out)) {
        why = QStringLiteral("the %1's text does not agree with its hex digits").arg(QLatin1String(name));
        return false;
    }
    return true;
}

// A one-byte item: its hex digits and its "value", a whole number 0 to 255,
// agreeing.
bool byteField(const QJsonObject& values, const char* key, const char* name, quint8& out, QString& why)
{
    QJsonObject v;
    QByteArray bytes;
    if (!valueObject(values, key, name, v, why) || !hexBytes(v, name, 1, bytes, why))
        return false;
    const QJsonValue value = v.value(QStringLiteral("value"));
    const double number = value.toDouble(-1);
    if (!value.isDouble() || number != static_cast<quint8>(bytes[0])) {
        why = QStringLiteral("the %1's value is not the number 0 to 255 its hex digits give").arg(QLatin1String(name));
        return false;
    }
    out = static_cast<quint8>(bytes[0]);
    return true;
}

QString safeForFileName(const QString& text)
{
    QString out;
    for (QChar c : text) {
        const ushort u = c.unicode();
        // Anything outside letters, digits, '-' and '.' becomes '_', and a leading dot is replaced
        // after that: "../x" gives ".._x" and then "_._x", so no separator survives.
        const bool safe =
            (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '.';
        out += safe ? c : QLatin1Char('_');
    }
    // No name that hides the file or climbs out of its folder.
    while (out.startsWith(QLatin1Char('.')))
        out[0] = QLatin1Char('_');
    return out;
}

}  // namespace

QString backupProgressName(BackupProgress progress)
{
    // The first entry of a state wins, so Read is written as "read", never "saved"; a state
    // missing from the table gives an empty name.
    for (const ProgressName& p : kProgressNames)
        if (p.progress == progress)
            return QLatin1String(p.name);
    return QString();
}

bool backupIsUnfinished(BackupProgress progress)
{
    // Read, Restored and Dismissed are not unfinished; unfinishedBackups collects only these two
    // states.
    return progress == BackupProgress::Flashing || progress == BackupProgress::Flashed;
}

QString backupFileName(const BackupRecord& r)
{
    // A blank or whitespace-only model or serial becomes "model" or "serial". The parts are joined
    // with the UTC time as yyyyMMdd-HHmmss and passed through safeForFileName, so the model "QZ
    // 10" starts the name "QZ_10_".
    const QString model =
        r.values.ModelName.trimmed().isEmpty() ? QStringLiteral("model") : r.values.ModelName.trimmed();
    const QString serial =
        r.values.SerialNumber.trimmed().isEmpty() ? QStringLiteral("serial") : r.values.SerialNumber.trimmed();
    return safeForFileName(QStringLiteral("%1_%2_%3")
                               .arg(model, serial, r.savedUtc.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss")))) +
           QLatin1String(".json");
}

QByteArray backupJson(const BackupRecord& r)
{
    const ParameterImage& p = r.values;
    // The two firmware version bytes go into a QByteArray so their hex is written the same way as
    // the other values.
    QByteArray versionBytes(2, '\0');
    versionBytes[0] = static_cast<char>(p.FirmwareVersion[0]);
    versionBytes[1] = static_cast<char>(p.FirmwareVersion[1]);
    QJsonObject values{
        {QStringLiteral("modelName"), textValueJson(p.ModelName)},
        {QStringLiteral("serialNumber"), textValueJson(p.SerialNumber)},
        {QStringLiteral("item04"), byteValue(p.Item04Value)},
        {QStringLiteral("firmwareVersion"),
         QJsonObject{{QStringLiteral("hex"), QString::fromLatin1(versionBytes.toHex())},
                     {QStringLiteral("text"), firmwareVersionText(p.FirmwareVersion)}}},
        {QStringLiteral("item06"), byteValue(p.Item06Value)},
    };
    QJsonObject root{
        {QStringLiteral("format"), QLatin1String(kFormat)},
        {QStringLiteral("formatVersion"), kFormatVersion},
        {QStringLiteral("state"), backupProgressName(r.progress)},
        {QStringLiteral("values"), values},
        {QStringLiteral("valuesEntered"), r.entered},
        {QStringLiteral("firmwareFile"),
         QJsonObject{{QStringLiteral("name"), r.firmwareFileName}, {QStringLiteral("version"), r.firmwareFileVersion}}},
        {QStringLiteral("port"), r.port},
        {QStringLiteral("savedUtc"), r.savedUtc.toUTC().toString(Qt::ISODate)},
        {QStringLiteral("tool"), r.toolVersion},
    };
    // The adapter member is left out when nothing is known of it, and parseBackup reads its
    // absence as an empty identity.
    if (!r.adapter.isEmpty())
        root.insert(QStringLiteral("adapter"), adapterJson(r.adapter));
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool parseBackup(const QByteArray& json, BackupRecord& out, QString& why)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // A document whose top level is an array parses, but it is refused here as well.
    if (doc.isNull() || !doc.isObject()) {
        why = QStringLiteral("not JSON (%1)").arg(error.errorString());
        return false;
    }
    const QJsonObject root = doc.object();
    if (root.value(QStringLiteral("format")).toString() != QLatin1String(kFormat) ||
        root.value(QStringLiteral("formatVersion")).toInt() != kFormatVersion) {
        why = QStringLiteral("not a parameter backup of this tool");
        return false;
    }
    BackupRecord r;
    const QString state = root.value(QStringLiteral("state")).toString();
    bool known = false;
    // The first matching name decides, so "saved" from earlier files maps to Read.
    for (const ProgressName& p : kProgressNames) {
        if (!known && state == QLatin1String(p.name)) {
            r.progress = p.progress;
            known = true;
        }
    }
    if (!known) {
        why = QStringLiteral("unknown state \"%1\"").arg(state);
        return false;
    }
    const QJsonValue valuesMember = root.value(QStringLiteral("values"));
    if (!valuesMember.isObject()) {
        why = QStringLiteral("the saved values are missing");
        return false;
    }
    const QJsonObject values = valuesMember.toObject();
    QByteArray model, serial;
    QJsonObject versionValue;
    QByteArray version;
    // Each check stops at the first failure with its own reason, so a width or agreement error in
    // any one value rejects the whole file.
    if (!textField(values, "modelName", "model name", kModelWidth, model, why) ||
        !textField(values, "serialNumber", "serial number", kSerialWidth, serial, why) ||
        !byteField(values, "item04", "item 4", r.values.Item04Value, why) ||
        !valueObject(values, "firmwareVersion", "firmware version", versionValue, why) ||
        !hexBytes(versionValue, "firmware version", 2, version, why) ||
        !byteField(values, "item06", "item 6", r.values.Item06Value, why))
        return false;
    r.values.ModelName = QString::fromLatin1(model);
    r.values.SerialNumber = QString::fromLatin1(serial);
    // version has exactly two bytes here, because hexBytes checked its width.
    r.values.FirmwareVersion = {static_cast<quint8>(version[0]), static_cast<quint8>(version[1])};
    // The text must equal what firmwareVersionText makes of the two bytes, so an edited text
    // without matching hex is refused.
    if (versionValue.value(QStringLiteral("text")) != QJsonValue(firmwareVersionText(r.values.FirmwareVersion))) {
        why = QStringLiteral("the firmware version's text does not agree with its hex digits");
        return false;
    }
    // The facts around the values: of their kind when present.
    const QJsonValue entered = root.value(QStringLiteral("valuesEntered"));
    const QJsonValue fwMember = root.value(QStringLiteral("firmwareFile"));
    const QJsonObject fw = fwMember.toObject();
    // Each of these members may be missing, which reads as empty, but when present it must be a
    // string.
    for (const auto& [member, name] : {std::pair{root.value(QStringLiteral("port")), "port"},
                                       std::pair{root.value(QStringLiteral("savedUtc")), "savedUtc"},
                                       std::pair{root.value(QStringLiteral("tool")), "tool"},
                                       std::pair{fw.value(QStringLiteral("name")), "firmwareFile name"},
                                       std::pair{fw.value(QStringLiteral("version")), "firmwareFile version"}}) {
        if (!member.isUndefined() && !member.isString()) {
            why = QStringLiteral("the %1 is not a text").arg(QLatin1String(name));
            return false;
        }
    }
    // A missing valuesEntered reads as false; firmwareFile, when present, must be an object.
    if ((!entered.isUndefined() && !entered.isBool()) || (!fwMember.isUndefined() && !fwMember.isObject())) {
        why = QStringLiteral("the file's facts around the values are damaged");
        return false;
    }
    r.entered = entered.toBool();
    r.firmwareFileName = fw.value(QStringLiteral("name")).toString();
    r.firmwareFileVersion = fw.value(QStringLiteral("version")).toString();
    r.port = root.value(QStringLiteral("port")).toString();
    const QString saved = root.value(QStringLiteral("savedUtc")).toString();
    // A missing or empty time gives an invalid QDateTime and is accepted; only non-empty text that
    // does not parse is refused.
    r.savedUtc = QDateTime::fromString(saved, Qt::ISODate);
    if (!saved.isEmpty() && !r.savedUtc.isValid()) {
        why = QStringLiteral("the time \"%1\" is not a time").arg(saved);
        return false;
    }
    r.toolVersion = root.value(QStringLiteral("tool")).toString();
    // Files of earlier versions do not name the adapter.
    const QJsonValue adapter = root.value(QStringLiteral("adapter"));
    // adapterFromJson sets why itself; only a member that is not an object needs its reason set
    // here.
    if (!adapter.isUndefined() && (!adapter.isObject() || !adapterFromJson(adapter.toObject(), r.adapter, why))) {
        if (!adapter.isObject())
            why = QStringLiteral("the adapter is not an object");
        return false;
    }
    // out is written only here, so any failure leaves the caller's record untouched.
    out = r;
    return true;
}

QString claimNewBackupFile(const QDir& folder, const BackupRecord& record, QString& why)
{
    // The folder is created owner-only when it is missing.
    if (!ensurePrivateFolder(folder, why))
        return QString();
    const QString base = backupFileName(record);
    for (int n = 1; n < 1000; ++n) {
        const QString name =
            n == 1 ? base : QString(base).replace(QLatin1String(".json"), QStringLiteral("_%1.json").arg(n));
        QFile f(folder.absoluteFilePath(name));
        // NewOnly: created here, or refused because it is there already.
        if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // The file is left empty with mode 0600 and closed when f goes out of scope; the
            // caller fills it with writeBackupFile.
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
            return f.fileName();
        }
        // A refusal while no file is there is some other error, so the search ends at once instead
        // of trying the remaining names.
        if (!f.exists()) {
            why = f.errorString();
            return QString();
        }
    }
    why = QStringLiteral("no free file name for %1 in %2").arg(base, QDir::toNativeSeparators(folder.absolutePath()));
    return QString();
}

bool writeBackupFile(const QString& path, const BackupRecord& record, QString& why)
{
    // Owner-only, through the default FileAccess.
    return writeFileAtomically(path, backupJson(record), why);
}

bool readBackupFile(const QString& path, BackupRecord& out, QString& why)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        why = QStringLiteral("no such file");
        return false;
    }
    // Only a regular file: a named pipe or a device could block the read.
    if (!info.isFile()) {
        why = QStringLiteral("not a regular file");
        return false;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        why = f.errorString();
        return false;
    }
    // One byte more than the limit is read, so a file of exactly 65536 bytes passes, while one of
    // 65537 bytes or more is refused without reading the rest.
    constexpr qint64 kLongestBackup = 64 * 1024;
    const QByteArray bytes = f.read(kLongestBackup + 1);
    if (bytes.size() > kLongestBackup) {
        why = QStringLiteral("too long for a parameter backup");
        return false;
    }
    return parseBackup(bytes, out, why);
}

bool setBackupState(const QString& path, BackupProgress state, QString& why)
{
    // Through a symbolic link, the file it leads to.
    const QFileInfo info(path);
    // writeFileAtomically renames over its path, which would replace a link with a plain file;
    // resolving the link first keeps it and updates its target. A dangling link gives an empty
    // path, which readBackupFile refuses as no such file.
    const QString file = info.isSymLink() ? info.canonicalFilePath() : path;
    BackupRecord record;
    if (!readBackupFile(file, record, why))
        return false;
    // Every other member is written back as it was read, so the state is the only change.
    record.progress = state;
    return writeBackupFile(file, record, why);
}

QStringList unfinishedBackups(const QString& folder)
{
    struct Found {
        QString path;
        QDateTime saved;
    };
    QList<Found> found;
    const QDir dir(folder);
    const QFileInfoList files =
        dir.entryInfoList({QStringLiteral("*.json")}, QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& info : files) {
        BackupRecord r;
        QString why;
        // Files that do not read as backups are skipped silently, as are backups taken on the demo
        // port.
        if (readBackupFile(info.absoluteFilePath(), r, why) && backupIsUnfinished(r.progress) &&
            r.port != QLatin1String(kDemoPortName))
            found.append({info.absoluteFilePath(), r.savedUtc});
    }
    // The oldest savedUtc comes first.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.saved < b.saved; });
    QStringList out;
    for (const Found& f : found)
        out << f.path;
    return out;
}

QString defaultBackupFolder()
{
    // The "backups" folder under Qt's per-application data location.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1String("/backups");
}

}  // namespace qz
