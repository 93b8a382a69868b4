#pragma once
// A session on the tool end of a virtual cable with the boot-mode controller
// on the device end, and firmware files made in a temporary folder.

#include "link/virtual_port.h"
#include "sim/boot_controller.h"
#include "core/error_messages.h"
#include "common/session_access.h"
#include "wizard/update_session.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

namespace qz::test {

inline const QByteArray kMarker("QZ-SYSTEM FIRMWARE P.MERIDALE VER");

// A firmware file: the marker at markerOffset in the 48-byte header, the
// version bytes at 33, 35 and 37 (unless the marker covers them), then
// imageBytes bytes of a repeatable pattern.
inline QByteArray firmwareBytes(int imageBytes, int markerOffset = 0, quint8 v1 = 1, quint8 v2 = 2, quint8 v3 = 3)
{
    QByteArray f(48, '\x20');
    f[33] = static_cast<char>(v1);
    f[35] = static_cast<char>(v2);
    f[37] = static_cast<char>(v3);
    if (markerOffset >= 0) {
        f.replace(markerOffset, kMarker.size(), kMarker);
        f.truncate(std::max<qsizetype>(48, markerOffset + kMarker.size()));
    }
    quint32 x = 0x12345678u;
    for (int i = 0; i < imageBytes; ++i) {
        x = x * 1664525u + 1013904223u;
        f.append(static_cast<char>(x >> 24));
    }
    return f;
}

// The flash a file should leave: its bytes after the header, then FFh.
inline QByteArray expectedFlash(const QByteArray& file)
{
    QByteArray image = file.mid(48, 131072);
    image.append(QByteArray(131072 - image.size(), static_cast<char>(0xFF)));
    return image;
}

// Writes a firmware file of these bytes into the folder, chooses it as the
// open dialog would and presses Next on the step-4 screen: step 5 runs on
// whatever port the session has. False when the file cannot be written.
inline bool flashFileOfBytes(UpdateSession& session, const QTemporaryDir& dir, const QByteArray& contents)
{
    const QString path = dir.filePath(QStringLiteral("fw.bin"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(contents) != contents.size())
        return false;
    f.close();
    inside(session).firmwareFile.selectFile(path, QStringLiteral("fw.bin"));
    inside(session).st.StepNo = 3;
    session.cmdNext();
    return true;
}

struct FlashRig {
    explicit FlashRig(quint16 languageId = 1033)
        : controller(pair.device()), session(pair.tool(), languageId)
    {
        QObject::connect(&session, &UpdateSession::messageRequested, &session, [this](const QString& text) { messages.append(text); });
        session.startUp();
    }

    QString writeFile(const QString& name, const QByteArray& contents)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(contents) != contents.size())
            return QString();
        f.close();
        return path;
    }

    // Chooses a file as the open dialog would return it.
    void choose(const QString& name, const QByteArray& contents)
    {
        inside(session).firmwareFile.selectFile(writeFile(name, contents), name);
    }

    // Next on the step-4 screen.
    void runStep5()
    {
        inside(session).st.StepNo = 3;
        session.cmdNext();
    }

    QString message(quint8 code) const { return errorMessage(code, session.languageId()); }

    VirtualPortPair pair;
    sim::BootController controller;
    UpdateSession session;
    QStringList messages;
    QTemporaryDir dir;
};

}  // namespace qz::test
