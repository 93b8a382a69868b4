// qzupdate --inventory against qz-sim: three controllers, one of them silent,
// listed as a table (both languages), as JSON and as CSV; nothing is written
// to any of them; the exit code is that of the first port (in the order
// given) that was not read; every controller read is a line of the history,
// and --report holds the same list. A port named twice, both forms asked
// for or a report that cannot be written is a usage error before anything is
// sent.

#include "app/console.h"
#include "e2e/cli_process.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace qz::test;

namespace {

// A controller on the bench, as qz-sim is told to be it, and what the
// inventory must show of it. An empty model: it does not answer at all.
struct Bench {
    QStringList simArgs;
    QString model;  // as printed: without the blanks behind
    QString modelHex;
    QString serial;  // the five digits
    QString version;
    int item04 = 0;
    int item06 = 0;
};

const QList<Bench>& bench()
{
    static const QList<Bench> controllers{
        {{"--model", "QZA-4411", "--serial", "27181", "--item04", "42", "--item06", "7", "--version", "1.2.3"},
         "QZA-4411",
         "515a412d34343131",
         "27181",
         "Ver.1.2.3",
         42,
         7},
        // A comma and quotes in the model name: the CSV has to quote it.
        {{"--model", "QZ,\\\"A\\\"", "--serial", "31415", "--item04", "200", "--version", "2.5.13"},
         "QZ,\"A\"",
         "515a2c2241222020",
         "31415",
         "Ver.2.5.13",
         200,
         0},
        {{"--fault", "normal-silence:always"}, QString(), QString(), QString(), QString(), 0, 0},
    };
    return controllers;
}

// One CSV record a line (no field here spans lines): fields split at
// commas outside quotes, "" inside quotes a quote.
QStringList csvFields(const QString& line)
{
    QStringList fields{QString()};
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted && c == QLatin1Char('"') && i + 1 < line.size() && line.at(i + 1) == QLatin1Char('"')) {
            fields.last() += c;
            ++i;
        } else if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (c == QLatin1Char(',') && !quoted) {
            fields << QString();
        } else {
            fields.last() += c;
        }
    }
    return fields;
}

QJsonArray jsonArray(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return QJsonArray();
    return doc.array();
}

}  // namespace

class TstCliInventory : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void threeControllersOneSilent_data();
    void threeControllersOneSilent();
    void usageErrorsSendNothing_data();
    void usageErrorsSendNothing();
};

void TstCliInventory::initTestCase()
{
    QVERIFY2(!qEnvironmentVariable("QZ_TEST_BINARY_DIR").isEmpty(), "QZ_TEST_BINARY_DIR is not set");
}

void TstCliInventory::threeControllersOneSilent_data()
{
    // order: the bench's controllers (0, 1, 2 = silent) in the order of
    // their --port; -1 stands for a device that does not exist (error 11).
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("language");  // QZUPDATE_LANGUAGE_ID
    QTest::addColumn<QList<int>>("order");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("table") << "table"
                           << "1033" << QList<int>{0, 2, 1} << 12;
    QTest::newRow("table, Japanese") << "table"
                                     << "1041" << QList<int>{2, 0, 1} << 12;
    QTest::newRow("json, silent one first of two failures") << "json"
                                                            << "1033" << QList<int>{0, 2, -1, 1} << 12;
    QTest::newRow("csv, missing port before the silent one") << "csv"
                                                             << "1033" << QList<int>{1, -1, 0, 2} << 11;
}

void TstCliInventory::threeControllersOneSilent()
{
    QFETCH(QString, form);
    QFETCH(QString, language);
    QFETCH(QList<int>, order);
    QFETCH(int, exitCode);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    std::vector<std::unique_ptr<SimProcess>> sims;
    QStringList ignored;
    QList<QStringList> simArgs;
    for (const Bench& b : bench())
        simArgs << b.simArgs;
    QVERIFY(startSims(sims, simArgs, ignored));
    QStringList ports;
    for (int n : order)
        ports << (n < 0 ? work.filePath(QStringLiteral("no-such-port")) : sims.at(std::size_t(n))->path());

    QStringList args;
    for (const QString& port : ports)
        args << "--port" << port;
    if (form != QLatin1String("table"))
        args << QLatin1String("--") + form;
    const QString report = work.filePath(QStringLiteral("reports/inventory.json"));
    args << "--report" << report;
    CliProcess tool;
    tool.environment.insert(QStringLiteral("QZUPDATE_LANGUAGE_ID"), language);
    tool.start(args, work.path(), false, QStringLiteral("--inventory"));
    const int rc = tool.finish();
    const QString out = QString::fromUtf8(tool.out);
    const QString err = QString::fromUtf8(tool.err);
    QVERIFY2(rc == exitCode, qPrintable(QStringLiteral("exit %1\n%2%3").arg(rc).arg(out, err)));

    // What each port must show: its values and its result.
    const bool japanese = language == QLatin1String("1041");
    auto expectedResult = [&](int n) {
        if (n == 2)
            return japanese ? QStringLiteral("応答なし (12)") : QStringLiteral("no answer (12)");
        if (n < 0)
            return japanese ? QStringLiteral("ポートを開けません (11)") : QStringLiteral("port not opened (11)");
        return japanese ? QStringLiteral("読取済") : QStringLiteral("read");
    };
    if (form == QLatin1String("table")) {
        const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), ports.size() + 2);  // headings, rule, a line a port
        QCOMPARE(lines.at(0).split(QRegularExpression(QStringLiteral(" {2,}"))),
                 japanese ? QStringList({"ポート", "型番", "シリアル", "バージョン", "項目4", "結果"})
                          : QStringList({"Port", "Model", "Serial No.", "Firmware", "Item 4", "Result"}));
        for (qsizetype i = 0; i < ports.size(); ++i) {
            const int n = order.at(i);
            const QStringList cells = lines.at(i + 2).split(QRegularExpression(QStringLiteral(" {2,}")));
            const QStringList expected = n == 0 || n == 1
                                             ? QStringList{ports.at(i),
                                                           bench().at(n).model,
                                                           bench().at(n).serial,
                                                           bench().at(n).version,
                                                           QString::number(bench().at(n).item04),
                                                           expectedResult(n)}
                                             : QStringList{ports.at(i), "-", "-", "-", "-", expectedResult(n)};
            QCOMPARE(cells, expected);
        }
        for (const QString& line : lines)
            QVERIFY2(qz::displayColumns(line) <= 79, qPrintable(line));
    } else if (form == QLatin1String("csv")) {
        const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), ports.size() + 1);
        QCOMPARE(csvFields(lines.at(0)), QStringList({"port", "modelName", "serialNumber", "firmwareVersion", "item04",
                                                      "item06", "result", "code"}));
        for (qsizetype i = 0; i < ports.size(); ++i) {
            const int n = order.at(i);
            const QStringList expected =
                n == 0 || n == 1
                    // as the controller holds them: blanks behind the model
                    // name, in front of the serial number
                    ? QStringList{ports.at(i),
                                  bench().at(n).model.leftJustified(8),
                                  bench().at(n).serial.rightJustified(6),
                                  bench().at(n).version,
                                  QString::number(bench().at(n).item04),
                                  QString::number(bench().at(n).item06),
                                  "read",
                                  "0"}
                    : QStringList{ports.at(i), "", "", "", "", "", "failed", n < 0 ? "11" : "12"};
            QCOMPARE(csvFields(lines.at(i + 1)), expected);
        }
    }

    // The JSON on the standard output and in the report: the ports in the
    // order given, the values read exactly, null where nothing was read.
    QFile reportFile(report);
    QVERIFY(reportFile.open(QIODevice::ReadOnly));
    const QJsonArray reported = jsonArray(reportFile.readAll());
    QList<QJsonArray> lists{reported};
    if (form == QLatin1String("json"))
        lists << jsonArray(tool.out);
    for (const QJsonArray& list : lists) {
        QCOMPARE(list.size(), ports.size());
        for (qsizetype i = 0; i < ports.size(); ++i) {
            const int n = order.at(i);
            const QJsonObject o = list.at(i).toObject();
            QCOMPARE(o.value(QStringLiteral("port")).toString(), ports.at(i));
            const bool read = n == 0 || n == 1;
            QCOMPARE(o.value(QStringLiteral("result")).toString(),
                     read ? QStringLiteral("read") : QStringLiteral("failed"));
            QCOMPARE(o.value(QStringLiteral("code")).toInt(), read ? 0 : n < 0 ? 11 : 12);
            QCOMPARE(o.value(QStringLiteral("message")).toString().isEmpty(), read);
            if (read) {
                const Bench& b = bench().at(n);
                QCOMPARE(o.value(QStringLiteral("modelName")).toObject().value(QStringLiteral("hex")).toString(),
                         b.modelHex);
                QCOMPARE(o.value(QStringLiteral("serialNumber")).toObject().value(QStringLiteral("text")).toString(),
                         QLatin1Char(' ') + b.serial);
                QCOMPARE(o.value(QStringLiteral("firmwareVersion")).toString(), b.version);
                QCOMPARE(o.value(QStringLiteral("item04")).toInt(-1), b.item04);
                QCOMPARE(o.value(QStringLiteral("item06")).toInt(-1), b.item06);
            } else {
                for (const char* key : {"modelName", "serialNumber", "firmwareVersion", "item04", "item06"})
                    QVERIFY2(o.value(QLatin1String(key)).isNull(), key);
            }
        }
    }

    // Why the silent one was not read, on the standard error output.
    const QString silentPort = sims.at(2)->path();
    QVERIFY2(err.contains(silentPort + (japanese ? QStringLiteral(": 通信で過剰なリトライが発生しました。")
                                                 : QStringLiteral(": Excessive retries occur when communicating."))),
             qPrintable(err));

    // Nothing was written to any controller, and they hold what they held.
    for (std::size_t n = 0; n < sims.size(); ++n) {
        const QMap<QString, QString> held = sims.at(n)->stop();
        QCOMPARE(held.value(QStringLiteral("writes")), QStringLiteral("0"));
        QCOMPARE(held.value(QStringLiteral("updates")), QStringLiteral("0"));
        QCOMPARE(held.value(QStringLiteral("mode")), QStringLiteral("normal"));
        if (n < 2)
            QCOMPARE(held.value(QStringLiteral("serial")), QStringLiteral("\" %1\"").arg(bench().at(int(n)).serial));
    }
    // No backup file anywhere.
    QVERIFY(!QFile::exists(work.filePath(QStringLiteral("qzupdate/backups"))));

    // Each port read is a line of the history, in the order read.
    QFile history(work.filePath(QStringLiteral("qzupdate/updates.log")));
    QVERIFY(history.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = history.readAll().split('\n');
    QList<QJsonObject> logged;
    for (const QByteArray& line : lines)
        if (!line.isEmpty())
            logged << QJsonDocument::fromJson(line).object();
    QCOMPARE(logged.size(), ports.size());
    for (qsizetype i = 0; i < ports.size(); ++i) {
        const QJsonObject& o = logged.at(i);
        QCOMPARE(o.value(QStringLiteral("kind")).toString(), QStringLiteral("inventory"));
        QCOMPARE(o.value(QStringLiteral("port")).toString(), ports.at(i));
        QCOMPARE(o.value(QStringLiteral("result")), reported.at(i).toObject().value(QStringLiteral("result")));
        QCOMPARE(o.value(QStringLiteral("serialNumber")),
                 reported.at(i).toObject().value(QStringLiteral("serialNumber")));
        QCOMPARE(o.value(QStringLiteral("modelName")), reported.at(i).toObject().value(QStringLiteral("modelName")));
        QCOMPARE(o.value(QStringLiteral("firmwareVersion")),
                 reported.at(i).toObject().value(QStringLiteral("firmwareVersion")));
    }
}

void TstCliInventory::usageErrorsSendNothing_data()
{
    // PORT stands for the controller's device, LINK for a link to it, WORK
    // for the test's folder.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("told");  // on the standard error output, whole
    const QString see = QStringLiteral("\nSee qzupdate --inventory --help.");
    QTest::newRow("port named twice") << QStringList{"--port", "PORT", "--port", "PORT"}
                                      << "The port PORT is named twice (before as PORT)." + see;
    QTest::newRow("one device by two names")
        << QStringList{"--port", "PORT", "--port", "LINK"} << "The port LINK is named twice (before as PORT)." + see;
    QTest::newRow("both forms") << QStringList{"--port", "PORT", "--json", "--csv"}
                                << "--json and --csv: one form only." + see;
    QTest::newRow("no port") << QStringList{"--json"} << "--port DEVICE is missing: which ports to read." + see;
    QTest::newRow("an option of the update")
        << QStringList{"--port", "PORT", "--firmware", "fw.bin"} << "--firmware is no option of --inventory." + see;
    QTest::newRow("report that is a folder")
        << QStringList{"--port", "PORT", "--report", "WORK"}
        << "The report can not be written: WORK (WORK is a folder). Nothing was sent to the QZ system.";
}

void TstCliInventory::usageErrorsSendNothing()
{
    QFETCH(QStringList, args);
    QFETCH(QString, told);
    QTemporaryDir work;
    SimProcess sim;
    QVERIFY(sim.start({"--verbose"}));
    const QString link = work.filePath(QStringLiteral("controller"));
    QVERIFY(QFile::link(sim.path(), link));
    auto filled = [&](QString text) {
        return text.replace(QStringLiteral("PORT"), sim.path())
            .replace(QStringLiteral("LINK"), link)
            .replace(QStringLiteral("WORK"), work.path());
    };
    for (QString& a : args)
        a = filled(a);
    CliProcess tool;
    tool.start(args, work.path(), false, QStringLiteral("--inventory"));
    QCOMPARE(tool.finish(), 2);
    QCOMPARE(QString::fromUtf8(tool.out), QString());
    QCOMPARE(QString::fromUtf8(tool.err), filled(told) + QLatin1Char('\n'));
    const QMap<QString, QString> held = sim.stop();
    QCOMPARE(held.value(QStringLiteral("writes")), QStringLiteral("0"));
    const QByteArray simErr = sim.errorOutput();
    QVERIFY2(!simErr.contains("tool connected"), simErr.constData());
    QVERIFY(!QFile::exists(work.filePath(QStringLiteral("qzupdate/updates.log"))));
}

QTEST_GUILESS_MAIN(TstCliInventory)
#include "tst_cli_inventory.moc"
