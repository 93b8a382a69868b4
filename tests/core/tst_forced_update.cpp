// What a forced update accepts: the one check the dialog and the command
// line share.

#include "core/forced_update.h"

#include <QTest>

using namespace qz;

// Registers the enum with the meta-type system so QTest can carry it in a data column.
Q_DECLARE_METATYPE(qz::SerialEntry)

class TstForcedUpdate : public QObject {
    Q_OBJECT
private slots:
    void serialEntry_data();
    void serialEntry();
    void models();
};

void TstForcedUpdate::serialEntry_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<SerialEntry>("expected");
    // A leading zero still counts as one of the five digits.
    QTest::newRow("five digits") << "04213" << SerialEntry::Ok;
    QTest::newRow("four digits") << "1234" << SerialEntry::WrongDigitCount;
    QTest::newRow("six digits") << "123456" << SerialEntry::WrongDigitCount;
    // Empty gives NotNumeric, not WrongDigitCount; the rows below it are five characters long, so
    // only their non-digit can be what is reported.
    QTest::newRow("empty") << "" << SerialEntry::NotNumeric;
    QTest::newRow("letter") << "12a45" << SerialEntry::NotNumeric;
    QTest::newRow("line break behind") << "1234\n" << SerialEntry::NotNumeric;
    QTest::newRow("blank in front") << " 1234" << SerialEntry::NotNumeric;
    // Only ASCII digits count, so full-width digits are refused.
    QTest::newRow("full-width digits") << QString::fromUtf8("１２３４５") << SerialEntry::NotNumeric;
    QTest::newRow("sign") << "-1234" << SerialEntry::NotNumeric;
}

void TstForcedUpdate::serialEntry()
{
    QFETCH(QString, typed);
    QFETCH(SerialEntry, expected);
    QCOMPARE(checkSerialEntry(typed), expected);
}

void TstForcedUpdate::models()
{
    QVERIFY(isKnownModel(QStringLiteral("QZA-4411")));
    QVERIFY(isKnownModel(QStringLiteral("QZA-4410")));
    // Model names must match exactly: a change of case or a trailing blank both fail.
    QVERIFY(!isKnownModel(QStringLiteral("qza-4411")));
    QVERIFY(!isKnownModel(QStringLiteral("QZA-4411 ")));
    // An accepted entry comes back with one blank in front of it.
    QCOMPARE(serialNumberFromEntry(QStringLiteral("04213")), QStringLiteral(" 04213"));
}

QTEST_GUILESS_MAIN(TstForcedUpdate)
#include "tst_forced_update.moc"
