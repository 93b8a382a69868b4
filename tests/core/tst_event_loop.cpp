// The one wait of every run: until a condition holds or the run ends.

#include "core/event_loop.h"

#include <QTest>
#include <QTimer>

using namespace qz;

class TstEventLoop : public QObject {
    Q_OBJECT
private slots:
    void waitUntil_data();
    void waitUntil();
};

void TstEventLoop::waitUntil_data()
{
    // What later events do: make the condition hold, end the run, or both in
    // the same event.
    QTest::addColumn<bool>("holdsLater");
    QTest::addColumn<bool>("endsLater");
    QTest::addColumn<bool>("result");
    QTest::newRow("condition comes") << true << false << true;
    QTest::newRow("run ends") << false << true << false;
    QTest::newRow("both at once: the end wins") << true << true << false;
}

void TstEventLoop::waitUntil()
{
    QFETCH(bool, holdsLater);
    QFETCH(bool, endsLater);
    QFETCH(bool, result);

    bool holds = false;
    bool ended = false;
    // A few events that change nothing first: the wait must go on through them.
    for (int i = 0; i < 3; ++i)
        QTimer::singleShot(0, [] {});
    QTimer::singleShot(1, [&] {
        holds = holdsLater;
        ended = endsLater;
    });
    const bool got = loop::waitUntil([&] { return holds; }, ended);
    QCOMPARE(got, result);
    // It returned after the event, not before.
    QCOMPARE(holds, holdsLater);
    QCOMPARE(ended, endsLater);
}

QTEST_GUILESS_MAIN(TstEventLoop)
#include "tst_event_loop.moc"
