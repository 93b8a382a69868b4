// The Debian package made from this build tree (package-test/ in it, made
// by the package_deb test first): unpacked with dpkg-deb into a temporary
// folder, its files, desktop entry, icon, documentation and control fields
// are checked, and the unpacked programs run.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

namespace {

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run run(const QString& program, const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LANGUAGE", "LANG"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    p.start(program, args);
    Run r;
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

QString version()
{
    return QStringLiteral("%1.%2.%3").arg(QZ_VERSION_MAJOR).arg(QZ_VERSION_MINOR).arg(QZ_VERSION_PATCH);
}

}  // namespace

class TstPackage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void holdsExactlyTheProductsFiles();
    void controlFields_data();
    void controlFields();
    void description();
    void dependsOnTheQtRuntime();
    void desktopEntry();
    void icon();
    void readme();
    void unpackedProgramsRun_data();
    void unpackedProgramsRun();

private:
    QString field(const QString& name) const;

    QString deb_;
    QTemporaryDir root_;
};

void TstPackage::initTestCase()
{
    const QDir dir(qEnvironmentVariable("QZ_TEST_BINARY_DIR") + QStringLiteral("/package-test"));
    const QStringList debs = dir.entryList({QStringLiteral("qzupdate_*.deb")}, QDir::Files);
    QVERIFY2(debs.size() == 1, qPrintable(dir.path() + QLatin1String(": ") + debs.join(QLatin1Char(' '))));
    deb_ = dir.filePath(debs.first());
    QVERIFY(root_.isValid());
    const Run x = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb_, root_.path()});
    QVERIFY2(x.exitCode == 0, x.err.constData());
}

QString TstPackage::field(const QString& name) const
{
    return QString::fromUtf8(run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb_, name}).out).trimmed();
}

void TstPackage::holdsExactlyTheProductsFiles()
{
    // The programs, the menu entry, its icon and the README; no test
    // program, library or header.
    QStringList files;
    QDirIterator it(root_.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root_.path()).relativeFilePath(it.next());
    files.sort();
    const QStringList expected{
        "usr/bin/qz-sim",
        "usr/bin/qzupdate",
        "usr/share/applications/qzupdate.desktop",
        "usr/share/doc/qzupdate/README.md",
        "usr/share/icons/hicolor/scalable/apps/qzupdate.svg",
    };
    QCOMPARE(files, expected);
    for (const char* program : {"usr/bin/qz-sim", "usr/bin/qzupdate"}) {
        const QFileInfo info(root_.filePath(QLatin1String(program)));
        QVERIFY2(info.isExecutable(), program);
        QVERIFY(info.permissions() & QFile::ExeOther);
    }
}

void TstPackage::controlFields_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::newRow("Package") << "Package" << "qzupdate";
    QTest::newRow("Version") << "Version" << version();
    QTest::newRow("Architecture") << "Architecture"
                                  << QString::fromUtf8(run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")}).out)
                                         .trimmed();
    QTest::newRow("Section") << "Section" << "utils";
}

void TstPackage::controlFields()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QVERIFY(!value.isEmpty());
    QCOMPARE(field(name), value);
}

void TstPackage::description()
{
    // A summary line, then a paragraph of plain text lines.
    const QStringList lines = field(QStringLiteral("Description")).split(QLatin1Char('\n'));
    QVERIFY2(lines.size() > 1 && !lines.first().isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
    for (const QString& line : lines.mid(1)) {
        QVERIFY2(line.startsWith(QLatin1Char(' ')) && line.size() > 1, qPrintable(line));
        QVERIFY2(!line.startsWith(QLatin1String(" ;")), qPrintable(line));
    }
}

void TstPackage::dependsOnTheQtRuntime()
{
    QSet<QString> depends;
    for (const QString& item : field(QStringLiteral("Depends")).split(QLatin1Char(','), Qt::SkipEmptyParts))
        for (const QString& alternative : item.split(QLatin1Char('|')))
            depends.insert(alternative.trimmed().section(QLatin1Char(' '), 0, 0).section(QLatin1Char(':'), 0, 0));
    // The libraries the programs link, and the window's platform plugins.
    for (const char* package :
         {"libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6serialport6", "qt6-qpa-plugins"}) {
        QVERIFY2(depends.contains(QLatin1String(package)),
                 qPrintable(QLatin1String(package) + QLatin1String(" not in ") + field(QStringLiteral("Depends"))));
        // A name the package system knows (it is installed where this builds).
        const Run known = run(QStringLiteral("dpkg-query"), {QStringLiteral("-W"), QLatin1String(package)});
        QVERIFY2(known.exitCode == 0, package);
    }
}

void TstPackage::desktopEntry()
{
    QFile file(root_.filePath(QStringLiteral("usr/share/applications/qzupdate.desktop")));
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.first(), QStringLiteral("[Desktop Entry]"));
    QMap<QString, QString> keys;
    for (const QString& line : lines.mid(1)) {
        if (line.startsWith(QLatin1Char('#')))
            continue;
        QVERIFY2(!line.startsWith(QLatin1Char('[')), qPrintable(line));  // one group
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        QVERIFY2(eq > 0, qPrintable(line));
        const QString key = line.left(eq);
        QVERIFY2(!keys.contains(key), qPrintable(line));
        keys.insert(key, line.mid(eq + 1));
    }
    QCOMPARE(keys.value(QStringLiteral("Type")), QStringLiteral("Application"));
    QVERIFY(!keys.value(QStringLiteral("Name")).isEmpty());
    QVERIFY(!keys.value(QStringLiteral("Name[ja]")).isEmpty());
    QCOMPARE(keys.value(QStringLiteral("Terminal")), QStringLiteral("false"));
    // Exec starts the packaged program; Icon names the packaged icon.
    const QString exec = keys.value(QStringLiteral("Exec")).section(QLatin1Char(' '), 0, 0);
    QVERIFY(!exec.isEmpty());
    QVERIFY2(QFileInfo(root_.filePath(QStringLiteral("usr/bin/") + exec)).isExecutable(), qPrintable(exec));
    const QString icon = keys.value(QStringLiteral("Icon"));
    QVERIFY(!icon.isEmpty());
    QVERIFY2(QFileInfo::exists(root_.filePath(QStringLiteral("usr/share/icons/hicolor/scalable/apps/%1.svg").arg(icon))),
             qPrintable(icon));
    const QString categories = keys.value(QStringLiteral("Categories"));
    QVERIFY2(categories.endsWith(QLatin1Char(';')) && categories.size() > 1, qPrintable(categories));
}

void TstPackage::icon()
{
    QFile file(root_.filePath(QStringLiteral("usr/share/icons/hicolor/scalable/apps/qzupdate.svg")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QVERIFY(xml.readNextStartElement());
    QCOMPARE(xml.name(), QLatin1String("svg"));
    QCOMPARE(xml.namespaceUri(), QLatin1String("http://www.w3.org/2000/svg"));
    // Square, as icon themes expect.
    const QStringList box = xml.attributes().value(QLatin1String("viewBox")).toString().split(QLatin1Char(' '));
    QCOMPARE(box.size(), 4);
    QCOMPARE(box.at(2), box.at(3));
    while (!xml.atEnd())
        xml.readNext();
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
}

void TstPackage::readme()
{
    QFile packaged(root_.filePath(QStringLiteral("usr/share/doc/qzupdate/README.md")));
    QFile source(QStringLiteral(QZ_SOURCE_DIR "/README.md"));
    QVERIFY(packaged.open(QIODevice::ReadOnly));
    QVERIFY(source.open(QIODevice::ReadOnly));
    QCOMPARE(packaged.readAll(), source.readAll());
}

void TstPackage::unpackedProgramsRun_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("outputStart");
    QTest::newRow("qzupdate --version") << "usr/bin/qzupdate" << QStringList{"--version"}
                                        << QStringLiteral("qzupdate %1\n").arg(version());
    QTest::newRow("qzupdate --cli --help") << "usr/bin/qzupdate" << QStringList{"--cli", "--help"}
                                           << "Usage: qzupdate --cli";
    QTest::newRow("qz-sim --help") << "usr/bin/qz-sim" << QStringList{"--help"} << "Usage: qz-sim";
}

void TstPackage::unpackedProgramsRun()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(QString, outputStart);
    const Run r = run(root_.filePath(program), args);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY2(QString::fromUtf8(r.out).startsWith(outputStart), r.out.constData());
}

QTEST_GUILESS_MAIN(TstPackage)
#include "tst_package.moc"
