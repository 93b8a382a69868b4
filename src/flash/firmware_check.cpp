#include "flash/firmware_check.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace qz {

namespace {

// A checksum file is a few lines; a big file beside the firmware is none.
constexpr qint64 kChecksumFileLimit = 64 * 1024;

// sha256sum starts the line of a name holding a backslash or a line break
// with a backslash and writes them as \\ and \n.
QString unescapedName(const QString& name)
{
    QString out;
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name.at(i) == QLatin1Char('\\') && i + 1 < name.size()) {
            const QChar next = name.at(++i);
            out += next == QLatin1Char('n') ? QLatin1Char('\n') : next;
        } else {
            out += name.at(i);
        }
    }
    return out;
}

}  // namespace

QByteArray sha256FromText(const QString& text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    return hex.match(text).hasMatch() ? text.toLatin1().toLower() : QByteArray();
}

QString checksumFilePath(const QString& path)
{
    return path + QStringLiteral(".sha256");
}

FirmwareChecksum parseChecksumFile(const QByteArray& text, const QString& fileName)
{
    // "HEX  NAME" or "HEX *NAME" (text or binary mode), "SHA256 (NAME) = HEX".
    static const QRegularExpression gnuLine(QStringLiteral("^(\\\\?)([0-9A-Fa-f]{64}) [ *](.+)$"));
    static const QRegularExpression bsdLine(QStringLiteral("^(\\\\?)SHA256 \\((.+)\\) = ([0-9A-Fa-f]{64})$"));
    FirmwareChecksum found;
    QString otherName;
    for (QString line : QString::fromUtf8(text).split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        QString name;
        QByteArray hex;
        bool escaped = false;
        if (const auto m = gnuLine.match(line); m.hasMatch()) {
            escaped = !m.captured(1).isEmpty();
            hex = m.captured(2).toLatin1();
            name = m.captured(3);
        } else if (const auto b = bsdLine.match(line); b.hasMatch()) {
            escaped = !b.captured(1).isEmpty();
            name = b.captured(2);
            hex = b.captured(3).toLatin1();
        } else {
            found.result = ChecksumCheck::SidecarGarbled;
            found.expected.clear();
            found.detail = line;
            return found;
        }
        if (escaped)
            name = unescapedName(name);
        if (QFileInfo(name).fileName() == fileName) {
            // The first line of the file counts; a garbled line after it
            // still makes the checksum file unusable.
            if (found.expected.isEmpty())
                found.expected = hex.toLower();
        } else if (otherName.isEmpty()) {
            otherName = name;
        }
    }
    if (!found.expected.isEmpty()) {
        found.result = ChecksumCheck::Matched;
    } else if (!otherName.isEmpty()) {
        found.result = ChecksumCheck::SidecarOtherFile;
        found.detail = otherName;
    }
    return found;
}

FirmwareChecksum readChecksumFile(const QString& path)
{
    const QString sidecar = checksumFilePath(path);
    const QFileInfo info(sidecar);
    if (!info.exists() && !info.isSymLink())
        return FirmwareChecksum{};
    FirmwareChecksum found;
    QFile file(sidecar);
    QByteArray text;
    if (info.isFile() && info.size() <= kChecksumFileLimit && file.open(QIODevice::ReadOnly)) {
        text = file.readAll();
        if (file.error() == QFileDevice::NoError)
            found = parseChecksumFile(text, QFileInfo(path).fileName());
        else
            found.result = ChecksumCheck::SidecarUnreadable;
    } else {
        found.result = ChecksumCheck::SidecarUnreadable;
    }
    // A checksum file that holds nothing is no check at all: unusable.
    if (found.result == ChecksumCheck::None)
        found.result = ChecksumCheck::SidecarGarbled;
    found.source = sidecar;
    return found;
}

FirmwareChecksum checkSha256(const QString& path, const QByteArray& sha256, const QByteArray& given)
{
    FirmwareChecksum check;
    if (!given.isEmpty())
        check.expected = given;
    else
        check = readChecksumFile(path);
    if (!given.isEmpty() || check.result == ChecksumCheck::Matched)
        check.result = check.expected == sha256 ? ChecksumCheck::Matched : ChecksumCheck::Mismatch;
    return check;
}

}  // namespace qz
