// The blocks of step 5 and the time the rest takes, as the command line and
// the window tell them: before the blocks have a pace of their own, the
// time comes from the line speed of the update rate.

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
    return std::max(1, int(std::ceil(blocksLeft * double(imageExchangeLineMs(kUpdateBaudRates[updateBaudIndex].rate)) /
                                     1000.0)));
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
    QTest::addColumn<int>("left");   // blocks still to write and verify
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
