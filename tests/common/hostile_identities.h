#pragma once
// Model names and serial numbers that a damaged or hostile controller may
// hold: terminal escapes (a window title, a cleared screen), C1 control
// characters, NUL bytes, bytes that are no UTF-8, spreadsheet formulas,
// quotes, commas and line breaks, backslashes. Each fits the controller's
// fields (8 and 6 bytes) and none is blank, so that the tool takes it for an
// identity and carries it through every output. Also what such bytes must
// never be on a stream a terminal shows.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace qz::test {

struct HostileIdentity {
    const char* name;
    QByteArray model;   // as the controller holds it: 8 bytes
    QByteArray serial;  // 6 bytes
};

inline QList<HostileIdentity> hostileIdentities()
{
    using B = QByteArray;
    return {
        {"window title (OSC ... BEL)", B("\x1b]0;PWN\x07", 8), B("\x1b]2;X\x07", 6)},
        {"clear screen (CSI)", B("\x1b[2J\x1b[H ", 8), B(" 27181", 6)},
        {"C1 controls",
         B("\x9b"
           "2J"
           "\x9d"
           "0;X"
           "\x9c",
           8),
         B("\x85"
           "123"
           "\x9b"
           "m",
           6)},
        {"NUL bytes", B("QZ\0A\0-44", 8),
         B("\0"
           "12\0"
           "34",
           6)},
        {"not UTF-8", B("\xff\xfe\xc3\x28\xe2\x82\xc0\xaf", 8),
         B("\xed\xa0\x80"
           "999",
           6)},
        {"formulas", B("=1+2+3  ", 8), B("@SUM(1", 6)},
        {"formula signs", B("+cmd|'/C", 8), B("-2+3  ", 6)},
        {"quotes, commas, line breaks", B("a\"b,c\r\nd", 8), B("x\ny,\"z", 6)},
        {"tab first, backslashes", B("\tA\\x1b\\\\", 8), B("\r12345", 6)},
    };
}

// qz-sim's spelling of bytes for --model and --serial: each as \xNN.
inline QString simBytesArgument(const QByteArray& bytes)
{
    QString out;
    for (const char c : bytes)
        out += QStringLiteral("\\x%1").arg(static_cast<quint8>(c), 2, 16, QLatin1Char('0'));
    return out;
}

// A value the tool holds: one character per byte.
inline QString latin1(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes);
}

// What, on a stream that a terminal may show, is not plain text: any
// control character but the line feed (and the tab and carriage return
// where allowed), DEL, C1 controls, and bytes that are no UTF-8. Empty when
// there is none; otherwise where the first one is, for the failure message.
inline QString rawControlIn(const QByteArray& bytes, const QString& allowed = QStringLiteral("\n"))
{
    const QString text = QString::fromUtf8(bytes);
    if (text.toUtf8() != bytes)
        return QStringLiteral("bytes that are no UTF-8");
    for (qsizetype i = 0; i < text.size(); ++i) {
        const ushort u = text.at(i).unicode();
        if ((u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0)) && !allowed.contains(text.at(i)))
            return QStringLiteral("U+%1 at %2 in: %3")
                .arg(u, 4, 16, QLatin1Char('0'))
                .arg(i)
                .arg(text.mid(qMax<qsizetype>(0, i - 40), 80).toHtmlEscaped());
    }
    return QString();
}

}  // namespace qz::test
