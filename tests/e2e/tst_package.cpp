// The Debian package made from this build tree (package-test/ in it, made
// by the package_deb test first): unpacked with dpkg-deb into a temporary
// folder, its files, desktop entry, icon, documentation and control fields
// are checked, and the unpacked programs run.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

namespace {

// Outcome of one program run, kept as raw bytes; exitCode stays -1 when the program did not finish
// or did not exit normally.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program in the C.UTF-8 locale without display variables, so the texts of dpkg, gzip,
// groff and the packaged programs do not depend on the user's language and no window can open.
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
    // Up to 60 seconds; a timeout or a crash returns the default Run, whose empty output fails the
    // callers' checks.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// The version from the build's QZ_VERSION_* values joined with dots, for example 1, 2 and 3 give
// "1.2.3"; used for both the Version field and the --version output.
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
    void maintainerIsAnAddress();
    void copyright();
    void manPages_data();
    void manPages();
    void packageBuildHasNoTestPrograms();
    void setupDoesNothingWhenAllIsThere();

private:
    // One control field of the package as dpkg-deb prints it, trimmed.
    QString field(const QString& name) const;

    // Path of the one package found in package-test; root_ is the temporary folder it is unpacked
    // into, removed with the test object.
    QString deb_;
    QTemporaryDir root_;
};

// Runs once before the tests: exactly one qzupdate_*.deb must be present, since with several it
// would be unclear which one is checked, and every test then reads the same unpacked tree.
void TstPackage::initTestCase()
{
    const QDir dir(qEnvironmentVariable("QZ_TEST_BINARY_DIR") + QStringLiteral("/package-test"));
    const QStringList debs = dir.entryList({QStringLiteral("qzupdate_*.deb")}, QDir::Files);
    QVERIFY2(debs.size() == 1, qPrintable(dir.path() + QLatin1String(": ") + debs.join(QLatin1Char(' '))));
    deb_ = dir.filePath(debs.first());
    QVERIFY(root_.isValid());
    // dpkg-deb -x unpacks only the files, not the control part; control fields are read through
    // field instead.
    const Run x = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb_, root_.path()});
    QVERIFY2(x.exitCode == 0, x.err.constData());
}

QString TstPackage::field(const QString& name) const
{
    // A field that is absent, or a dpkg-deb run that fails, yields an empty string; continuation
    // lines of a multi-line field are kept.
    return QString::fromUtf8(run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb_, name}).out).trimmed();
}

void TstPackage::holdsExactlyTheProductsFiles()
{
    // The programs, the menu entry, its icon, the manual pages, the README
    // and the copyright; no test program, library or header.
    QStringList files;
    // Hidden files are included so a stray dot file would also fail the comparison; directories
    // are not listed.
    QDirIterator it(root_.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root_.path()).relativeFilePath(it.next());
    // Sorted so the comparison does not depend on the order the iterator walks the tree; the
    // expected list is written sorted.
    files.sort();
    const QStringList expected{
        "usr/bin/qz-sim",
        "usr/bin/qzupdate",
        "usr/share/applications/qzupdate.desktop",
        "usr/share/doc/qzupdate/README.md",
        "usr/share/doc/qzupdate/changelog.gz",
        "usr/share/doc/qzupdate/copyright",
        "usr/share/icons/hicolor/scalable/apps/qzupdate.svg",
        "usr/share/man/man1/qz-sim.1.gz",
        "usr/share/man/man1/qzupdate.1.gz",
    };
    QCOMPARE(files, expected);
    for (const char* program : {"usr/bin/qz-sim", "usr/bin/qzupdate"}) {
        const QFileInfo info(root_.filePath(QLatin1String(program)));
        QVERIFY2(info.isExecutable(), program);
        // isExecutable tests the current user; ExeOther requires that every user may run the
        // program.
        QVERIFY(info.permissions() & QFile::ExeOther);
    }
}

void TstPackage::controlFields_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::newRow("Package") << "Package"
                             << "qzupdate";
    QTest::newRow("Version") << "Version" << version();
    QTest::newRow("Architecture")
        << "Architecture"
        << QString::fromUtf8(run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")}).out).trimmed();
    QTest::newRow("Section") << "Section"
                             << "utils";
}

void TstPackage::controlFields()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    // An empty expected value, for example from a failed dpkg run, would match an absent field, so
    // it is rejected first.
    QVERIFY(!value.isEmpty());
    QCOMPARE(field(name), value);
}

void TstPackage::description()
{
    // A summary line, then a paragraph of plain text lines.
    const QStringList lines = field(QStringLiteral("Description")).split(QLatin1Char('\n'));
    // At least a summary line and one continuation line.
    QVERIFY2(lines.size() > 1 && !lines.first().isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
    for (const QString& line : lines.mid(1)) {
        // Each continuation line starts with a space and has more after it.
        QVERIFY2(line.startsWith(QLatin1Char(' ')) && line.size() > 1, qPrintable(line));
        QVERIFY2(!line.startsWith(QLatin1String(" ;")), qPrintable(line));
    }
}

void TstPackage::dependsOnTheQtRuntime()
{
    QSet<QString> depends;
    // Each comma item is split into its "|" alternatives, and each alternative keeps only its
    // name: the text before the first space drops a version constraint such as "(>= …)", and the
    // text before ":" drops an architecture qualifier.
    for (const QString& item : field(QStringLiteral("Depends")).split(QLatin1Char(','), Qt::SkipEmptyParts))
        for (const QString& alternative : item.split(QLatin1Char('|')))
            depends.insert(alternative.trimmed().section(QLatin1Char(' '), 0, 0).section(QLatin1Char(':'), 0, 0));
    // The libraries the programs link, and the window's platform plugins.
    for (const char* package : {"libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6serialport6", "qt6-qpa-plugins",
                                "qt6-translations-l10n"}) {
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
    // Blank lines are dropped; the first remaining line must open the only group.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.first(), QStringLiteral("[Desktop Entry]"));
    QMap<QString, QString> keys;
    // Comments are skipped, each other line needs "key=value" with a non-empty key, and a repeated
    // key fails; "Name[ja]" is a key of its own.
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
    // The bare icon name must resolve to an SVG file in the hicolor scalable folder.
    const QString icon = keys.value(QStringLiteral("Icon"));
    QVERIFY(!icon.isEmpty());
    QVERIFY2(
        QFileInfo::exists(root_.filePath(QStringLiteral("usr/share/icons/hicolor/scalable/apps/%1.svg").arg(icon))),
        qPrintable(icon));
    const QString categories = keys.value(QStringLiteral("Categories"));
    // The category list must end with ";", and ";" alone is not accepted.
    QVERIFY2(categories.endsWith(QLatin1Char(';')) && categories.size() > 1, qPrintable(categories));
}

void TstPackage::icon()
{
    QFile file(root_.filePath(QStringLiteral("usr/share/icons/hicolor/scalable/apps/qzupdate.svg")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    // The first element must be svg in the SVG namespace.
    QVERIFY(xml.readNextStartElement());
    QCOMPARE(xml.name(), QLatin1String("svg"));
    QCOMPARE(xml.namespaceUri(), QLatin1String("http://www.w3.org/2000/svg"));
    // Square, as icon themes expect.
    const QStringList box = xml.attributes().value(QLatin1String("viewBox")).toString().split(QLatin1Char(' '));
    QCOMPARE(box.size(), 4);
    QCOMPARE(box.at(2), box.at(3));
    // The whole file is read so that an error further on shows in hasError.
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
    // The packaged README must match the source tree's byte for byte.
    QCOMPARE(packaged.readAll(), source.readAll());
}

void TstPackage::unpackedProgramsRun_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("outputStart");
    QTest::newRow("qzupdate --version") << "usr/bin/qzupdate" << QStringList{"--version"}
                                        << QStringLiteral("qzupdate %1\n").arg(version());
    QTest::newRow("qzupdate --cli --help")
        << "usr/bin/qzupdate" << QStringList{"--cli", "--help"} << "Usage: qzupdate --cli";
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

void TstPackage::maintainerIsAnAddress()
{
    // "Name <local@domain.tld>", as Debian's tools and mail expect.
    const QString maintainer = field(QStringLiteral("Maintainer"));
    // A name of at least one character that does not end in a space, then one space and an address
    // in angle brackets with a dot in its domain; a bare address without a name fails.
    static const QRegularExpression address(QStringLiteral("^[^<>@]*[^<>@ ] <[^<>@ ]+@[^<>@ ]+\\.[^<>@ .]+>$"));
    QVERIFY2(address.match(maintainer).hasMatch(), qPrintable(maintainer));
}

void TstPackage::copyright()
{
    // Debian's machine-readable form: a header paragraph, the files'
    // paragraph and the licence's, its text that of LICENSE.
    QFile file(root_.filePath(QStringLiteral("usr/share/doc/qzupdate/copyright")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // Exactly one final newline: a trailing blank line would leave an empty paragraph after
    // splitting.
    QVERIFY2(text.endsWith(QLatin1Char('\n')) && !text.endsWith(QLatin1String("\n\n")), qPrintable(text));
    // Paragraphs are separated by one blank line; the file must have exactly three.
    const QStringList paragraphs = text.trimmed().split(QStringLiteral("\n\n"));
    QCOMPARE(paragraphs.size(), 3);
    // Splits a paragraph into "Key: value" fields; only the first colon ends the key, so a value
    // with colons, such as the Format address, stays whole, and lines starting with a space are
    // continuations appended, after a newline, to the last key.
    auto fields = [](const QString& paragraph) {
        QMap<QString, QString> map;
        QString last;
        for (const QString& line : paragraph.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1Char(' '))) {
                map[last] += QLatin1Char('\n') + line;
                continue;
            }
            last = line.section(QLatin1Char(':'), 0, 0);
            map.insert(last, line.section(QLatin1Char(':'), 1).trimmed());
        }
        return map;
    };
    const auto header = fields(paragraphs.at(0));
    QCOMPARE(header.value(QStringLiteral("Format")),
             QStringLiteral("https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"));
    QCOMPARE(header.value(QStringLiteral("Upstream-Name")), QStringLiteral("qzupdate"));
    // The contact must be the same text as the control Maintainer field.
    QCOMPARE(header.value(QStringLiteral("Upstream-Contact")), field(QStringLiteral("Maintainer")));
    const auto files = fields(paragraphs.at(1));
    QCOMPARE(files.value(QStringLiteral("Files")), QStringLiteral("*"));
    // A notice with its year.
    QCOMPARE(files.value(QStringLiteral("Copyright")), QStringLiteral("2026 the qzupdate authors"));
    QCOMPARE(files.value(QStringLiteral("License")), QStringLiteral("MIT"));
    const auto licence = fields(paragraphs.at(2));
    // The licence paragraph's License field holds "MIT" on its first line and the full text on
    // continuation lines.
    QVERIFY(licence.value(QStringLiteral("License")).startsWith(QLatin1String("MIT\n")));

    QFile source(QStringLiteral(QZ_SOURCE_DIR "/LICENSE"));
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QString license = QString::fromUtf8(source.readAll());
    QVERIFY(license.startsWith(QLatin1String("MIT License\n\nCopyright (c) 2026 the qzupdate authors\n")));
    QStringList expected;
    // The expected text runs from "Permission" to the end; each line gets a leading space and each
    // empty line becomes " ." so "A\n\nB" gives " A\n .\n B".
    for (const QString& line :
         license.mid(license.indexOf(QLatin1String("Permission"))).trimmed().split(QLatin1Char('\n')))
        expected << (line.isEmpty() ? QStringLiteral(" .") : QLatin1Char(' ') + line);
    QCOMPARE(licence.value(QStringLiteral("License")), QLatin1String("MIT\n") + expected.join(QLatin1Char('\n')));
}

void TstPackage::manPages_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("helpArgs");
    QTest::newRow("qzupdate") << "qzupdate" << QStringList{"--help"};
    QTest::newRow("qz-sim") << "qz-sim" << QStringList{"--help"};
}

void TstPackage::manPages()
{
    // Section 1, compressed; it names every option the program's help
    // lists, and man shows it without a complaint.
    QFETCH(QString, program);
    QFETCH(QStringList, helpArgs);
    const QString page = root_.filePath(QStringLiteral("usr/share/man/man1/%1.1.gz").arg(program));
    // gzip -dc writes the page decompressed to standard output and leaves the file as it is; a
    // non-zero exit means the page is not valid gzip.
    const Run unzipped = run(QStringLiteral("gzip"), {QStringLiteral("-dc"), page});
    QVERIFY2(unzipped.exitCode == 0, unzipped.err.constData());
    const QString source = QString::fromUtf8(unzipped.out);
    // The .TH title must be the upper-case program name in section 1.
    QVERIFY2(source.startsWith(QStringLiteral(".TH %1 1 ").arg(program.toUpper())), qPrintable(source.left(80)));

    const Run help = run(root_.filePath(QStringLiteral("usr/bin/") + program), helpArgs);
    QCOMPARE(help.exitCode, 0);
    // Help lines start with two spaces, an optional short option "-x, " and the long option, whose
    // name is captured; "  -h, --help" gives "help".
    static const QRegularExpression option(QStringLiteral("^  (?:-[a-z], )?--([a-z0-9-]+)"),
                                           QRegularExpression::MultilineOption);
    int options = 0;
    for (auto it = option.globalMatch(QString::fromUtf8(help.out)); it.hasNext(); ++options) {
        const QString name = it.next().captured(1);
        // The page source writes hyphens as "\-", so "--list-ports" must appear as
        // "\-\-list\-ports".
        QVERIFY2(
            source.contains(QLatin1String("\\-\\-") + QString(name).replace(QLatin1String("-"), QLatin1String("\\-"))),
            qPrintable(QStringLiteral("--%1 not in %2.1").arg(name, program)));
    }
    // At least 8 matches, so a help format the expression no longer matches cannot pass with an
    // empty loop.
    QVERIFY(options >= 8);

    const QString groff = QStandardPaths::findExecutable(QStringLiteral("groff"));
    // Without groff the source checks above still count; only the rendering is skipped.
    if (groff.isEmpty())
        QSKIP("groff is not installed: the page is not rendered");
    QTemporaryDir dir;
    QFile plain(dir.filePath(QStringLiteral("page.1")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    // groff reads the plain source, so the decompressed bytes are written to a file.
    plain.write(unzipped.out);
    plain.close();
    // -ww turns on all warnings and -z discards the rendered output, so anything on stderr is a
    // complaint about the page.
    const Run shown = run(groff, {QStringLiteral("-man"), QStringLiteral("-Tutf8"), QStringLiteral("-ww"),
                                  QStringLiteral("-z"), plain.fileName()});
    QCOMPARE(shown.exitCode, 0);
    QVERIFY2(shown.err.isEmpty(), shown.err.constData());
}

void TstPackage::packageBuildHasNoTestPrograms()
{
    // The package's build (BUILD_TESTING off, as scripts/package.sh
    // configures it) has the two programs among its targets and no test
    // program or benchmark.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Run configured =
        run(QStringLiteral("cmake"), {QStringLiteral("-S"), QStringLiteral(QZ_SOURCE_DIR), QStringLiteral("-B"),
                                      dir.path(), QStringLiteral("-DBUILD_TESTING=OFF")});
    QVERIFY2(configured.exitCode == 0, configured.err.constData());
    // CMake lists one directory per target here, named after the target with ".dir" appended.
    QFile list(dir.filePath(QStringLiteral("CMakeFiles/TargetDirectories.txt")));
    QVERIFY(list.open(QIODevice::ReadOnly));
    QStringList targets;
    for (const QByteArray& line : list.readAll().split('\n'))
        if (!line.isEmpty())
            targets << QFileInfo(QString::fromUtf8(line)).fileName();
    QVERIFY2(targets.contains(QLatin1String("qzupdate.dir")), qPrintable(targets.join(QLatin1Char(' '))));
    QVERIFY2(targets.contains(QLatin1String("qz-sim.dir")), qPrintable(targets.join(QLatin1Char(' '))));
    // No target with "tst_" in its name or starting with "bench_".
    for (const QString& target : targets)
        QVERIFY2(!target.contains(QLatin1String("tst_")) && !target.startsWith(QLatin1String("bench_")),
                 qPrintable(target));
    // No tests folder may be generated in the build tree.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("tests"))));
}

void TstPackage::setupDoesNothingWhenAllIsThere()
{
    // Everything the build needs is installed here (the build ran): the
    // setup script neither updates the package lists nor installs. apt-get
    // and sudo are stand-ins that leave a mark.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const char* name : {"apt-get", "sudo"}) {
        // Each of these scripts appends its name and arguments to the file "called" and exits with
        // 1.
        QFile tool(dir.filePath(QLatin1String(name)));
        QVERIFY(tool.open(QIODevice::WriteOnly));
        tool.write(QStringLiteral("#!/bin/sh\necho \"$0 $*\" >> '%1'\nexit 1\n")
                       .arg(dir.filePath(QStringLiteral("called")))
                       .toUtf8());
        tool.close();
        // Made executable so a PATH lookup finds it.
        QVERIFY(tool.setPermissions(tool.permissions() | QFile::ExeOwner));
    }
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The folder goes first in PATH, so apt-get and sudo in the script resolve to these scripts.
    env.insert(QStringLiteral("PATH"), dir.path() + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QZ_SOURCE_DIR "/scripts/setup.sh"), {});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    // The script must print nothing when there is nothing to do.
    QCOMPARE(p.readAllStandardOutput(), QByteArray());
    QCOMPARE(p.readAllStandardError(), QByteArray());
    // The file "called" exists only if one of the two scripts was run.
    QVERIFY2(!QFile::exists(dir.filePath(QStringLiteral("called"))), "apt-get or sudo was run");
}

QTEST_GUILESS_MAIN(TstPackage)
#include "tst_package.moc"
