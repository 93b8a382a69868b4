// Files written whole or not at all: after writeFileAtomically the target
// holds either what it held before or all of the new bytes, and a write that
// fails never takes the old file away.

#include "core/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/stat.h>
#endif

using namespace qz;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool put(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QStringList everything(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

class TstAtomicFile : public QObject {
    Q_OBJECT
private slots:
    void replacesWhole_data();
    void replacesWhole();
    void failedWriteLeavesTheOldInPlace_data();
    void failedWriteLeavesTheOldInPlace();
#ifdef Q_OS_WIN
    void targetHeldOpenIsNeverLost();
#else
    void modeOfTheNewFile_data();
    void modeOfTheNewFile();
#endif
};

void TstAtomicFile::replacesWhole_data()
{
    QTest::addColumn<QString>("name");       // below the temporary folder
    QTest::addColumn<QByteArray>("before");  // "<none>": no file yet
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("new file") << "a.json" << QByteArray("<none>") << QByteArray("{\"new\": 1}\n");
    QTest::newRow("shorter over longer") << "a.json" << QByteArray(5000, 'o') << QByteArray("short");
    QTest::newRow("longer over shorter") << "a.json" << QByteArray("x") << QByteArray(70000, 'n');
    QTest::newRow("empty over content") << "a.json" << QByteArray("old") << QByteArray();
    QTest::newRow("in folders not made yet") << "one/two/a.bin" << QByteArray("<none>") << QByteArray("\0\1\2", 3);
}

void TstAtomicFile::replacesWhole()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    if (before != "<none>")
        QVERIFY(put(path, before));
    for (FileAccess access : {FileAccess::OwnerOnly, FileAccess::Usual}) {
        QString why;
        QVERIFY2(writeFileAtomically(path, after, why, access), qPrintable(why));
        QCOMPARE(readAll(path), after);
        // No temporary file stays behind.
        QCOMPARE(everything(QFileInfo(path).absolutePath()), QStringList{QFileInfo(path).fileName()});
    }
}

void TstAtomicFile::failedWriteLeavesTheOldInPlace_data()
{
    QTest::addColumn<bool>("targetIsFolder");
    QTest::addColumn<bool>("temporaryNameTaken");
    // The rename fails: a folder cannot be replaced by a file.
    QTest::newRow("target is a folder") << true << false;
    // The temporary file cannot be made: a folder has its name.
    QTest::newRow("temporary name taken") << false << true;
}

void TstAtomicFile::failedWriteLeavesTheOldInPlace()
{
    QFETCH(bool, targetIsFolder);
    QFETCH(bool, temporaryNameTaken);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("b.json"));
    const QByteArray old("{\"old\": true}\n");
    // What must survive: the old file, or the folder's content.
    const QString kept = targetIsFolder ? path + QStringLiteral("/inside") : path;
    if (targetIsFolder)
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("b.json")));
    QVERIFY(put(kept, old));
    const QString temp = dir.filePath(QStringLiteral(".b.json.tmp"));
    if (temporaryNameTaken) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral(".b.json.tmp")));
        QVERIFY(put(temp + QStringLiteral("/x"), "x"));
    }
    const QStringList beforeWrite = everything(dir.path());

    for (FileAccess access : {FileAccess::OwnerOnly, FileAccess::Usual}) {
        QString why;
        QVERIFY(!writeFileAtomically(path, QByteArray(4096, 'N'), why, access));
        QVERIFY(!why.isEmpty());
        QCOMPARE(readAll(kept), old);
        QCOMPARE(QFileInfo(path).isDir(), targetIsFolder);
        // Nothing new beside it: a failed write takes its temporary file away.
        QCOMPARE(everything(dir.path()), beforeWrite);
    }
}

#ifdef Q_OS_WIN
void TstAtomicFile::targetHeldOpenIsNeverLost()
{
    // Another program holds the target open and lets it be deleted. Deleting
    // the target first and renaming second would leave it missing once that
    // program lets go; a replace in one step keeps it, old or new, whole.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("c.json"));
    const QByteArray old("{\"old\": true}\n");
    const QByteArray next("{\"next\": true}\n");
    QVERIFY(put(path, old));
    const QString native = QDir::toNativeSeparators(path);
    HANDLE held =
        ::CreateFileW(reinterpret_cast<const wchar_t*>(native.utf16()), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY(held != INVALID_HANDLE_VALUE);
    QString why;
    const bool written = writeFileAtomically(path, next, why);
    ::CloseHandle(held);
    QCOMPARE(readAll(path), written ? next : old);
}
#else
void TstAtomicFile::modeOfTheNewFile_data()
{
    QTest::addColumn<int>("access");  // FileAccess
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("folderMode");
    QTest::newRow("owner only") << int(FileAccess::OwnerOnly) << 0600 << 0700;
    QTest::newRow("usual") << int(FileAccess::Usual) << 0644 << 0755;
}

void TstAtomicFile::modeOfTheNewFile()
{
    QFETCH(int, access);
    QFETCH(int, mode);
    QFETCH(int, folderMode);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("made"));
    const QString path = folder + QStringLiteral("/d.bin");
    const mode_t before = ::umask(022);
    QString why;
    const bool written = writeFileAtomically(path, "d", why, FileAccess(access));
    ::umask(before);
    QVERIFY2(written, qPrintable(why));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), mode);
    QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), folderMode);
}
#endif

QTEST_GUILESS_MAIN(TstAtomicFile)
#include "tst_atomic_file.moc"
