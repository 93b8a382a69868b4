// Which values count as no identity (what an interrupted update or an
// initialisation leaves), and when a backup's values may replace a
// controller's.

#include "core/controller_identity.h"

#include <QTest>

using namespace qz;

// Checks the identity rules with Qt's data-driven tests: each *_data slot builds rows from raw
// bytes, and its paired slot fetches those columns and calls the library functions. The metatype
// declaration lets ParameterImage be used as a test column. blankFields tries each text as a field
// on its own and inside a whole image, so the field checks and holdsNoIdentity must agree row by
// row. backupMayReplace measures every row against one fixed backup.
Q_DECLARE_METATYPE(qz::ParameterImage)

class TstControllerIdentity : public QObject {
    Q_OBJECT
private slots:
    void blankFields_data();
    void blankFields();
    void backupMayReplace_data();
    void backupMayReplace();
    void quotedAsTheBytesAre();
};

namespace {

// Latin-1 maps each byte to the code point of the same value, so NUL, tab and 0xA0 reach the
// functions unchanged, one character per byte.
QString latin1(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes);
}

// Items left out stay 0; the rows use 0 as an item's initialised value.
ParameterImage values(const QByteArray& model, const QByteArray& serial, quint8 item04 = 0, quint8 item06 = 0)
{
    ParameterImage p;
    p.ModelName = latin1(model);
    p.SerialNumber = latin1(serial);
    p.Item04Value = item04;
    p.Item06Value = item06;
    return p;
}

}  // namespace

void TstControllerIdentity::blankFields_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("blankModel");
    QTest::addColumn<bool>("blankSerial");
    QTest::newRow("blanks") << QByteArray("        ") << true << true;
    QTest::newRow("NUL bytes") << QByteArray(8, '\0') << true << true;
    // The explicit length keeps the embedded NUL bytes, which would otherwise end the literal.
    QTest::newRow("blanks and NUL bytes") << QByteArray("  \0\0  ", 6) << true << true;
    QTest::newRow("empty") << QByteArray() << true << true;
    // A run of zeros counts as a blank serial number but not as a blank model name, so the two
    // fields follow different rules.
    QTest::newRow("zeros") << QByteArray(" 00000") << false << true;
    QTest::newRow("zeros and NUL") << QByteArray("0\0000 0", 5) << false << true;
    QTest::newRow("a serial number") << QByteArray(" 27182") << false << false;
    QTest::newRow("ten thousand") << QByteArray(" 10000") << false << false;
    QTest::newRow("a model name") << QByteArray("QZA-4411") << false << false;
    QTest::newRow("one letter") << QByteArray("   Q    ") << false << false;
    // A tab or 0xA0 is not treated as a blank the way a space or NUL is.
    QTest::newRow("a tab") << QByteArray("\t     ") << false << false;
    QTest::newRow("0xA0") << QByteArray("\xA0     ") << false << false;
}

void TstControllerIdentity::blankFields()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, blankModel);
    QFETCH(bool, blankSerial);
    QCOMPARE(isBlankModelName(latin1(text)), blankModel);
    QCOMPARE(isBlankSerialNumber(latin1(text)), blankSerial);
    // A real serial number is paired with the text so that only the model name decides the result;
    // the next line does the same for the serial number.
    QCOMPARE(holdsNoIdentity(values(text, " 27182")), blankModel);
    QCOMPARE(holdsNoIdentity(values("QZA-4411", text)), blankSerial);
}

void TstControllerIdentity::backupMayReplace_data()
{
    // The backup: QZA-4411, 27182, item 4 100, item 6 5.
    QTest::addColumn<ParameterImage>("controller");
    QTest::addColumn<bool>("sameOrBlank");
    QTest::addColumn<bool>("nothingBeyond");
    QTest::newRow("the same") << values("QZA-4411", " 27182", 100, 5) << true << true;
    QTest::newRow("blank, initialised") << values("        ", "      ") << true << true;
    QTest::newRow("the same, items initialised") << values("QZA-4411", " 27182") << true << true;
    // An item value that differs from the backup's leaves the identity check true but makes
    // nothingBeyondBackup false; items left at 0 do not.
    QTest::newRow("the same, another item 4") << values("QZA-4411", " 27182", 7, 5) << true << false;
    QTest::newRow("blank, another item 6") << values("        ", "      ", 0, 9) << true << false;
    QTest::newRow("blank model name, its serial number") << values("        ", " 27182") << true << true;
    QTest::newRow("its model name, serial number of zeros") << values("QZA-4411", " 00000") << true << true;
    QTest::newRow("another serial number") << values("QZA-4411", " 27183", 100, 5) << false << false;
    QTest::newRow("another model name") << values("QZA-4410", " 27182", 100, 5) << false << false;
    QTest::newRow("another model name, blank serial number") << values("QZA-4410", "      ") << false << false;
    // The serial numbers are compared byte for byte, so " 27182" and "27182 " differ.
    QTest::newRow("the serial number in other bytes") << values("QZA-4411", "27182 ", 100, 5) << false << false;
}

void TstControllerIdentity::backupMayReplace()
{
    QFETCH(ParameterImage, controller);
    QFETCH(bool, sameOrBlank);
    QFETCH(bool, nothingBeyond);
    const ParameterImage backup = values("QZA-4411", " 27182", 100, 5);
    QCOMPARE(sameOrBlankIdentity(controller, backup), sameOrBlank);
    QCOMPARE(nothingBeyondBackup(controller, backup), nothingBeyond);
}

void TstControllerIdentity::quotedAsTheBytesAre()
{
    QCOMPARE(quotedFieldText(QStringLiteral(" 27182")), QStringLiteral("\" 27182\""));
    // The bytes Q, Z, NUL, double quote, backslash and 0xB5 come out as Q, Z, \x00, \x22, \x5c and
    // \xb5, in lowercase hex and inside double quotes.
    QCOMPARE(quotedFieldText(latin1(QByteArray("QZ\0\"\\\xB5", 6))), QStringLiteral("\"QZ\\x00\\x22\\x5c\\xb5\""));
}

QTEST_GUILESS_MAIN(TstControllerIdentity)
#include "tst_controller_identity.moc"
