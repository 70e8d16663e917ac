#include "base/util/ZDRGCDTimer.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <cmath>

class TestGCDTimer : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { ZDRGCDTimer::setClockForTesting({}); }

    void refusesIntervalsThatCannotTick_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::newRow("zero") << 0.0;
        QTest::newRow("negative") << -1.0;
        QTest::newRow("nan") << std::nan("");
        QTest::newRow("infinite") << HUGE_VAL;
    }
    void refusesIntervalsThatCannotTick()
    {
        QFETCH(double, seconds);
        QVERIFY(!ZDRGCDTimer::scheduledTimerWithTimeInterval(seconds, [] {}));
    }

    void ticksOnTheMainThreadNeverEarly()
    {
        constexpr double kInterval = 0.05;
        QElapsedTimer clock;
        clock.start();
        QList<qint64> at;
        bool offMain = false;
        auto timer = ZDRGCDTimer::scheduledTimerWithTimeInterval(kInterval, [&] {
            at << clock.nsecsElapsed();
            offMain |= QThread::currentThread() != thread();
        });
        QVERIFY(timer);
        timer->fire();
        timer->fire(); // no second schedule
        QVERIFY(at.isEmpty()); // never inside fire()
        QTRY_VERIFY_WITH_TIMEOUT(at.size() >= 4, 5000);
        timer->invalidate();
        const qsizetype seen = at.size();
        QVERIFY(!offMain);
        // Tick k is due k intervals after creation: never before that.
        for (int k = 0; k < seen; ++k)
            QVERIFY2(at[k] >= qint64((k + 1) * kInterval * 1e9) - 1'000'000, qPrintable(QString::number(k)));
        // Invalidated: a witness timer of the same period proves time passed without another tick.
        int witness = 0;
        auto other = ZDRGCDTimer::scheduledTimerWithTimeInterval(kInterval, [&] { ++witness; });
        other->fire();
        QTRY_VERIFY_WITH_TIMEOUT(witness >= 2, 5000);
        QCOMPARE(at.size(), seen);
        timer->fire(); // after invalidate: nothing
        QVERIFY(!timer->isRunning());
    }

    void neverFiredOrInvalidatedTimersStaySilent()
    {
        int silent = 0, selfStopping = 0, witness = 0;
        auto never = ZDRGCDTimer::scheduledTimerWithTimeInterval(0.02, [&] { ++silent; });
        auto early = ZDRGCDTimer::scheduledTimerWithTimeInterval(0.02, [&] { ++silent; });
        early->invalidate(); // before fire
        early->fire();
        std::unique_ptr<ZDRGCDTimer> stopper;
        stopper = ZDRGCDTimer::scheduledTimerWithTimeInterval(0.02, [&] {
            ++selfStopping;
            stopper->invalidate(); // a run still due after this must not happen
        });
        stopper->fire();
        std::unique_ptr<ZDRGCDTimer> deleter;
        deleter = ZDRGCDTimer::scheduledTimerWithTimeInterval(0.02, [&] { deleter.reset(); });
        deleter->fire();
        auto other = ZDRGCDTimer::scheduledTimerWithTimeInterval(0.02, [&] { ++witness; });
        other->fire();
        QTRY_VERIFY_WITH_TIMEOUT(witness >= 3, 5000);
        QCOMPARE(silent, 0);
        QCOMPARE(selfStopping, 1);
        QVERIFY(!deleter);
        never.reset(); // releasing a suspended timer does no harm
        early.reset();
    }

    // On a test clock: due times are exact, and the event loop stands in for a busy main thread.
    void missedRunsFollowOneAnotherAndLateStartsCoalesce()
    {
        qint64 now = 5'000'000'000;
        ZDRGCDTimer::setClockForTesting([&] { return now; });
        constexpr qint64 kPeriodNs = 10'000'000; // 0.01 s
        int busy = 0, late = 0;
        auto running = ZDRGCDTimer::scheduledTimerWithTimeInterval(0.01, [&] { ++busy; });
        auto lateStart = ZDRGCDTimer::scheduledTimerWithTimeInterval(0.01, [&] { ++late; });
        running->fire();
        now += kPeriodNs * 7 / 2; // three due times pass while the loop does not run
        lateStart->fire(); // three were due before it started: they come as one
        QTRY_COMPARE(busy, 3);
        QTRY_COMPARE(late, 1);
        now += kPeriodNs / 2; // the fourth due time, on the creation schedule for both
        QTRY_COMPARE(busy, 4);
        QTRY_COMPARE(late, 2);
    }

    void runsStillDueAfterInvalidateDoNotHappen()
    {
        qint64 now = 0;
        ZDRGCDTimer::setClockForTesting([&] { return now; });
        int runs = 0;
        std::unique_ptr<ZDRGCDTimer> timer;
        timer = ZDRGCDTimer::scheduledTimerWithTimeInterval(0.01, [&] {
            ++runs;
            timer->invalidate();
        });
        timer->fire();
        now += 50'000'000; // five runs due at once
        QTRY_VERIFY(runs > 0);
        QCOMPARE(runs, 1); // the other four were dropped in the same turn of the loop
        QVERIFY(!timer->isRunning());
    }
};

QTEST_GUILESS_MAIN(TestGCDTimer)
#include "tst_zdrgcdtimer.moc"
