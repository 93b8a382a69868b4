// The named error codes keep the numbers operators and documents know, and
// each has its message in both languages.

#include "core/error_messages.h"

#include <QTest>

using namespace qz;

Q_DECLARE_METATYPE(qz::Error)

class TstErrorCodes : public QObject {
    Q_OBJECT
private slots:
    void numbersAndMessages_data();
    void numbersAndMessages();
    void detailsInBothLanguages();
};

void TstErrorCodes::numbersAndMessages_data()
{
    QTest::addColumn<Error>("error");
    QTest::addColumn<int>("number");
    const std::pair<Error, int> rows[] = {
        {Error::InvalidPort, 11},       {Error::NoAnswer, 12},          {Error::NoCts, 13},
        {Error::BadSettings, 15},       {Error::FileMissing, 21},       {Error::FileNotFirmware, 22},
        {Error::FileUnreadable, 23},    {Error::FlashPlatform, 30},     {Error::FlashNoConnection, 31},
        {Error::FlashResendsUsed, 32},  {Error::FlashTimeout, 33},      {Error::FlashClockOrSecurity, 34},
        {Error::FlashErase, 35},        {Error::FlashWrite, 36},        {Error::FlashVerify, 37},
        {Error::BackupNotWritten, 40},  {Error::WrongController, 41}, {Error::IncompleteAnswer, 42},
        {Error::ChecksumMismatch, 43},
        {Error::NoIdentity, 45},        {Error::ReadBackDiffers, 47},   {Error::BlankNeedsChoice, 48},
        {Error::Other, 99},
    };
    for (const auto& [e, n] : rows)
        QTest::newRow(qPrintable(QString::number(n))) << e << n;
}

void TstErrorCodes::numbersAndMessages()
{
    QFETCH(Error, error);
    QFETCH(int, number);
    QCOMPARE(int(code(error)), number);
    const QString english = errorMessage(error, 1033);
    const QString japanese = errorMessage(error, 1041);
    QVERIFY(!english.isEmpty());
    QVERIFY(!japanese.isEmpty());
    QVERIFY(english != japanese);
    QVERIFY(errorMessage(Error::None, 1033).isEmpty());
}

void TstErrorCodes::detailsInBothLanguages()
{
    for (ErrorNote d : {ErrorNote::BackupOfBlankController, ErrorNote::NoBackupOfBlankController,
                        ErrorNote::SeveralBackupsOfThisAdapter, ErrorNote::NoBackupOfThisAdapter,
                        ErrorNote::BackupsToChooseFrom, ErrorNote::HowToChooseABackup}) {
        const QString english = errorNote(d, 1033);
        const QString japanese = errorNote(d, 1041);
        // Set apart from the message they follow.
        QVERIFY(english.startsWith(QStringLiteral("\r\n\r\n  ")));
        QVERIFY(japanese.startsWith(QStringLiteral("\r\n\r\n\u3000")));
        QVERIFY(english != japanese);
        QCOMPARE(errorNote(d, 1042), english);
    }
    // A line of a list: on a line of its own.
    QVERIFY(errorNote(ErrorNote::BackupChoiceLine, 1033).startsWith(QStringLiteral("\r\n  %1. ")));
    QVERIFY(errorNote(ErrorNote::BackupChoiceLine, 1041).startsWith(QStringLiteral("\r\n\u3000%1. ")));
}

QTEST_GUILESS_MAIN(TstErrorCodes)
#include "tst_error_codes.moc"
