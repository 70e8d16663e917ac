#include "shell/util/ZDRGCDTimer.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <cmath>

class TestGCDTimer : public QObject
{
    Q_OBJECT
private slots:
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

    void lateStartTicksAtOnce()
    {
        constexpr double kInterval = 0.2;
        int late = 0, witness = 0;
        auto timer = ZDRGCDTimer::scheduledTimerWithTimeInterval(kInterval, [&] { ++late; });
        auto other = ZDRGCDTimer::scheduledTimerWithTimeInterval(kInterval, [&] { ++witness; });
        other->fire();
        QTRY_VERIFY_WITH_TIMEOUT(witness == 1, 5000); // the late timer's first tick is now overdue
        timer->fire();
        // One coalesced tick comes at once, well before the witness's next one.
        QTRY_VERIFY_WITH_TIMEOUT(late == 1 || witness > 1, 5000);
        QCOMPARE(late, 1);
        QCOMPARE(witness, 1);
    }
};

QTEST_GUILESS_MAIN(TestGCDTimer)
#include "tst_zdrgcdtimer.moc"
