#include "wizard/update_report.h"

#include "core/backup_file.h"
#include "core/update_rates.h"
#include "wizard/wizard_texts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryFile>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qz {

namespace {

QString isoUtc(const QDateTime& t)
{
    return t.isValid() ? t.toUTC().toString(Qt::ISODateWithMs) : QString();
}

QString notRegularFile(const QString& path)
{
    return QStringLiteral("%1 is not a regular file").arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
}

// Something other than a regular file (a named pipe, a device, a socket, a
// folder) where a report or the history is to be: it is neither replaced
// nor written to.
bool isOtherThanFile(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && !info.isFile();
}

}  // namespace

QJsonObject updateReportJson(const SessionState& st, const Screen& screen, const UpdateFacts& facts)
{
    QJsonObject r;
    r.insert(QStringLiteral("tool"), toolVersionText());
    r.insert(QStringLiteral("origin"), facts.origin);
    r.insert(QStringLiteral("started"), isoUtc(facts.startedUtc));
    r.insert(QStringLiteral("ended"), isoUtc(facts.endedUtc));
    if (facts.startedUtc.isValid() && facts.endedUtc.isValid())
        r.insert(QStringLiteral("seconds"), facts.startedUtc.msecsTo(facts.endedUtc) / 1000.0);

    QJsonArray steps;
    for (const StepRun& s : facts.steps) {
        QJsonObject o;
        o.insert(QStringLiteral("step"), s.step);
        o.insert(QStringLiteral("started"), isoUtc(s.startUtc));
        o.insert(QStringLiteral("seconds"), s.ms / 1000.0);
        o.insert(QStringLiteral("error"), int(code(s.errorCode)));
        steps.append(o);
    }
    r.insert(QStringLiteral("steps"), steps);

    QJsonObject port;
    port.insert(QStringLiteral("name"), facts.port);
    // Which adapter it is, where the system tells it.
    if (!facts.adapter.isEmpty())
        port.insert(QStringLiteral("adapter"), adapterJson(facts.adapter));
    port.insert(QStringLiteral("number"), st.Comm.PortNumber);
    port.insert(QStringLiteral("normalSettings"), st.Comm.normalModeSettingsText());
    port.insert(QStringLiteral("updateBaud"),
                isValidUpdateBaudIndex(st.Comm.UpdateBaudIndex) ? kUpdateBaudRates[st.Comm.UpdateBaudIndex].rate : 0);
    r.insert(QStringLiteral("port"), port);

    QJsonObject values;
    values.insert(QStringLiteral("entered"), st.ForcedUpdate);
    values.insert(QStringLiteral("modelName"), textValueJson(st.Params.ModelName));
    values.insert(QStringLiteral("serialNumber"), textValueJson(st.Params.SerialNumber));
    values.insert(QStringLiteral("item04"), int(st.Params.Item04Value));
    r.insert(QStringLiteral("values"), values);

    QJsonObject firmware;
    firmware.insert(QStringLiteral("before"),
                    st.ForcedUpdate ? screen.fwOld : firmwareVersionText(st.Params.FirmwareVersion));
    firmware.insert(QStringLiteral("after"), screen.fwNew);
    firmware.insert(QStringLiteral("file"), st.Firmware.FirmwareFilePath);
    // Of the whole file, as read when it was chosen.
    firmware.insert(QStringLiteral("sha256"), QString::fromLatin1(st.Firmware.Sha256));
    r.insert(QStringLiteral("firmware"), firmware);

    QJsonObject result;
    result.insert(QStringLiteral("result"), facts.outcome.result);
    result.insert(QStringLiteral("code"), facts.outcome.code);
    result.insert(QStringLiteral("message"), facts.outcome.message);
    r.insert(QStringLiteral("outcome"), result);

    r.insert(QStringLiteral("backup"), st.Backup.Path);
    // How far the update got with it, as the file says.
    r.insert(QStringLiteral("backupState"),
             st.Backup.Path.isEmpty() ? QString() : backupProgressName(st.Backup.Record.progress));
    return r;
}

QString defaultHistoryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1String("/updates.log");
}

bool writeReportFile(const QString& path, const QJsonObject& report, QString& why)
{
    if (isOtherThanFile(path)) {
        why = notRegularFile(path);
        return false;
    }
    return writeFileAtomically(path, QJsonDocument(report).toJson(QJsonDocument::Indented), why);
}

bool reportPathWritable(const QString& path, QString& why)
{
    const QFileInfo target(path);
    if (target.isDir()) {
        why = QStringLiteral("%1 is a folder").arg(QDir::toNativeSeparators(target.absoluteFilePath()));
        return false;
    }
    if (isOtherThanFile(path)) {
        why = notRegularFile(path);
        return false;
    }
    const QDir folder = target.absoluteDir();
    if (!ensurePrivateFolder(folder, why))
        return false;
    // The report is written beside its place and renamed: a file the folder
    // takes now is the truest check.
    QTemporaryFile probe(folder.absoluteFilePath(QStringLiteral(".%1.XXXXXX").arg(target.fileName())));
    if (!probe.open()) {
        why = QStringLiteral("cannot create a file in %1: %2")
                  .arg(QDir::toNativeSeparators(folder.absolutePath()), probe.errorString());
        return false;
    }
    return true;
}

bool appendHistoryLine(const QString& path, const QJsonObject& report, QString& why)
{
    if (!ensurePrivateFolder(QFileInfo(path).absoluteDir(), why))
        return false;
    const QByteArray line = QJsonDocument(report).toJson(QJsonDocument::Compact) + '\n';
#ifndef Q_OS_WIN
    // Opened without waiting: a named pipe in its place (which would hold
    // the update, and its port, until someone read it) is refused at once,
    // like anything else that is not a regular file.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        why = errno == ENXIO ? notRegularFile(path) : QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        why = notRegularFile(path);
        return false;
    }
    // It holds serial numbers: readable by its owner only, also when it was
    // made otherwise (by hand, or by an earlier version of the tool).
    if (info.st_uid == ::geteuid() && (info.st_mode & 07777) != 0600)
        ::fchmod(fd, 0600);
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.constData() + done, static_cast<size_t>(line.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            why = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            return false;
        }
        done += n;
    }
    if (::close(fd) != 0) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
#else
    if (isOtherThanFile(path)) {
        why = notRegularFile(path);
        return false;
    }
    QFile file(path);
    const bool existed = file.exists();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        why = file.errorString();
        return false;
    }
    if (!existed)
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    if (file.write(line) != line.size() || !file.flush()) {
        why = file.errorString();
        return false;
    }
    return true;
#endif
}

}  // namespace qz
