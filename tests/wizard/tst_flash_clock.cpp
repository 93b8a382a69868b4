// The blocks of step 5 and the time the rest takes, as the command line and
// the window tell them: before the blocks have a pace of their own, the
// time comes from the line speed of the update rate; then from the pace
// measured, counting down without going up when a few blocks are held up.

#include "wizard/flash_clock.h"

#include "core/firmware_state.h"
#include "core/update_rates.h"
#include "flash/boot_frames.h"

#include <QtTest>
#include <cmath>

using namespace qz;

namespace {

// Seconds the blocks still to do take on the line alone.
int lineSeconds(int blocksLeft, int updateBaudIndex)
{
    return std::max(
        1, int(std::ceil(blocksLeft * double(imageExchangeLineMs(kUpdateBaudRates[updateBaudIndex].rate)) / 1000.0)));
}

}  // namespace

class TstFlashClock : public QObject {
    Q_OBJECT
private slots:
    void position_data();
    void position();
    void timeFromTheLineSpeedBeforeAPace_data();
    void timeFromTheLineSpeedBeforeAPace();
    void resetStartsAfresh();
    void timeLeftFollowsThePace_data();
    void timeLeftFollowsThePace();
    void clockText_data();
    void clockText();
};

void TstFlashClock::position_data()
{
    QTest::addColumn<int>("block");
    QTest::addColumn<int>("work");
    QTest::addColumn<int>("position");  // -1: not counted
    QTest::newRow("first written") << 0 << int(FlashBlockWork::Write) << 0;
    QTest::newRow("last written") << 511 << int(FlashBlockWork::Write) << 511;
    QTest::newRow("first verified") << 0 << int(FlashBlockWork::Verify) << 512;
    QTest::newRow("last verified") << 511 << int(FlashBlockWork::Verify) << 1023;
    QTest::newRow("file read") << 10 << int(FlashBlockWork::ReadFile) << -1;
}

void TstFlashClock::position()
{
    QFETCH(int, block);
    QFETCH(int, work);
    QFETCH(int, position);
    FlashClock clock;
    QVERIFY(!clock.started());
    clock.follow(block, FlashBlockWork(work));
    QCOMPARE(clock.position(), position);
    QCOMPARE(clock.started(), position >= 0);
    if (position >= 0) {
        QCOMPARE(clock.block(), block);
        QCOMPARE(int(clock.work()), work);
    }
}

void TstFlashClock::timeFromTheLineSpeedBeforeAPace_data()
{
    QTest::addColumn<int>("rate");   // update rate index
    QTest::addColumn<int>("block");  // -1: no block line yet
    QTest::addColumn<int>("work");
    QTest::addColumn<int>("left");  // blocks still to write and verify
    for (int rate : {0, 3, 5}) {
        const QByteArray r = kUpdateBaudRates[rate].text;
        QTest::newRow(r + " before the first block") << rate << -1 << int(FlashBlockWork::Write) << 1024;
        QTest::newRow(r + " writing block 100") << rate << 100 << int(FlashBlockWork::Write) << 924;
        QTest::newRow(r + " verifying block 100") << rate << 100 << int(FlashBlockWork::Verify) << 412;
    }
    // An index out of the list counts as the default rate.
    QTest::newRow("unknown rate") << 99 << -1 << int(FlashBlockWork::Write) << 1024;
}

void TstFlashClock::timeFromTheLineSpeedBeforeAPace()
{
    QFETCH(int, rate);
    QFETCH(int, block);
    QFETCH(int, work);
    QFETCH(int, left);
    FlashClock clock;
    // The first block line starts the clock: no pace yet.
    if (block >= 0)
        clock.follow(block, FlashBlockWork(work));
    const int lineRate = isValidUpdateBaudIndex(rate) ? rate : kDefaultUpdateBaudIndex;
    QCOMPARE(clock.secondsLeft(rate), lineSeconds(left, lineRate));
}

void TstFlashClock::resetStartsAfresh()
{
    FlashClock clock;
    clock.follow(200, FlashBlockWork::Verify);
    clock.reset();
    QVERIFY(!clock.started());
    QCOMPARE(clock.position(), -1);
    QCOMPARE(clock.secondsLeft(3), lineSeconds(1024, 3));
    // The next run's first line starts its own clock.
    clock.follow(5, FlashBlockWork::Write);
    QCOMPARE(clock.secondsLeft(3), lineSeconds(1024 - 5, 3));
}

// A flash whose blocks come at one pace (writing, a pause of 2 s, then
// verifying at the same pace), except that the blocks [slowFrom, slowTo) of
// writing take slowMs each, and, when lasting, every block from slowFrom on.
void TstFlashClock::timeLeftFollowsThePace_data()
{
    QTest::addColumn<double>("writeMs");
    QTest::addColumn<int>("slowFrom");
    QTest::addColumn<int>("slowTo");
    QTest::addColumn<double>("slowMs");
    QTest::addColumn<bool>("lasting");
    QTest::addColumn<bool>("mayRise");      // the time told may go up
    QTest::addColumn<int>("checkedAt");     // from this position on the time told is
    QTest::addColumn<double>("tolerance");  // within this share of the true time left
    QTest::newRow("steady") << 70.0 << 0 << 0 << 0.0 << false << false << 10 << 0.10;
    QTest::newRow("steady, slow line") << 300.0 << 0 << 0 << 0.0 << false << false << 10 << 0.10;
    QTest::newRow("one block held up 3 s") << 70.0 << 69 << 70 << 3000.0 << false << false << 150 << 0.10;
    QTest::newRow("20 blocks held up") << 70.0 << 69 << 89 << 300.0 << false << false << 200 << 0.10;
    // A pace that changes for good is told, rising.
    QTest::newRow("three times slower from block 100") << 70.0 << 100 << 512 << 210.0 << true << true << 400 << 0.15;
}

void TstFlashClock::timeLeftFollowsThePace()
{
    QFETCH(double, writeMs);
    QFETCH(int, slowFrom);
    QFETCH(int, slowTo);
    QFETCH(double, slowMs);
    QFETCH(bool, lasting);
    QFETCH(bool, mayRise);
    QFETCH(int, checkedAt);
    QFETCH(double, tolerance);
    const double pauseMs = 2000;
    // When each block line comes, and when the verifying ends.
    QList<double> at;
    double t = 1000;
    for (int position = 0; position < 2 * FW_BLOCK_COUNT; ++position) {
        const int block = position % FW_BLOCK_COUNT;
        at << t;
        const bool slow = (position < FW_BLOCK_COUNT && block >= slowFrom && block < slowTo) ||
                          (lasting && position >= FW_BLOCK_COUNT);
        t += slow ? slowMs : writeMs;
        if (position == FW_BLOCK_COUNT - 1)
            t += pauseMs;
    }
    const double end = t;

    FlashClock clock;
    int before = -1;
    int worstRise = 0;
    QString worst;
    for (int position = 0; position < 2 * FW_BLOCK_COUNT; ++position) {
        const FlashBlockWork work = position < FW_BLOCK_COUNT ? FlashBlockWork::Write : FlashBlockWork::Verify;
        clock.follow(position % FW_BLOCK_COUNT, work, qint64(at[position]));
        // As the window shows it: with the block line and once a display
        // frame later.
        for (double shownAt : {at[position], at[position] + 33}) {
            const int told = clock.secondsLeft(3, qint64(shownAt));
            // Up to the second line the time comes from the line speed, the
            // least it can take: the first pace measured may be slower.
            if (position >= 2 && before >= 0 && told - before > worstRise) {
                worstRise = told - before;
                worst = QStringLiteral("%1 -> %2 at position %3").arg(before).arg(told).arg(position);
            }
            before = told;
        }
        if (position >= checkedAt && position < 2 * FW_BLOCK_COUNT - 64) {
            const double truth = (end - at[position]) / 1000.0;
            const int told = clock.secondsLeft(3, qint64(at[position]));
            QVERIFY2(
                std::abs(told - truth) <= tolerance * truth + 1,
                qPrintable(QStringLiteral("position %1: %2 s told, %3 s true").arg(position).arg(told).arg(truth)));
        }
    }
    if (!mayRise)
        QVERIFY2(worstRise == 0, qPrintable(worst));
}

void TstFlashClock::clockText_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << qint64(0) << "0:00";
    QTest::newRow("59") << qint64(59) << "0:59";
    QTest::newRow("61") << qint64(61) << "1:01";
    QTest::newRow("10 minutes") << qint64(600) << "10:00";
}

void TstFlashClock::clockText()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(qz::clockText(seconds), text);
}

QTEST_MAIN(TstFlashClock)
#include "tst_flash_clock.moc"
