#include "base/util/ZDRSafeMutableArray.h"

#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Record
{
    int id;
    bool operator==(const Record &o) const { return id == o.id; }
};
using RecordPtr = std::shared_ptr<Record>;
RecordPtr rec(int id)
{
    return std::make_shared<Record>(Record{id});
}

} // namespace

class TestSafeMutableArray : public QObject
{
    Q_OBJECT
private slots:
    void outOfRangeAndNilChangeNothing()
    {
        ZDRSafeMutableArray<RecordPtr> a;
        a.addObject(rec(0));
        a.addObject(rec(1));
        a.addObject(rec(2));
        a.addObject(nullptr);
        QCOMPARE(a.count(), 3);
        QVERIFY(!a.objectAtIndex(3)); // index == count: nil, no failure
        QVERIFY(!a.objectAtIndex(-1));

        a.insertObject(rec(7), 7); // beyond the end: appended
        QCOMPARE(a.objectAtIndex(3)->id, 7);
        a.insertObject(rec(5), 0);
        QCOMPARE(a.objectAtIndex(0)->id, 5);
        a.insertObject(nullptr, 0);
        QCOMPARE(a.count(), 5);

        a.removeObjectAtIndex(5); // == count
        a.removeObjectAtIndex(-1);
        QCOMPARE(a.count(), 5);

        a.replaceObjectAtIndex(9, rec(9)); // > count
        a.replaceObjectAtIndex(0, nullptr);
        QCOMPARE(a.count(), 5);
        a.replaceObjectAtIndex(5, rec(6)); // == count appends
        a.replaceObjectAtIndex(0, rec(4));
        QCOMPARE(a.objectAtIndex(0)->id, 4);
        QCOMPARE(a.objectAtIndex(5)->id, 6);

        QCOMPARE(a.indexOfObject(rec(2)), 3); // by equality, not identity
        QCOMPARE(a.indexOfObject(rec(42)), ZDRSafeMutableArrayBase::kNotFound);
        QCOMPARE(a.indexOfObject(nullptr), ZDRSafeMutableArrayBase::kNotFound);
        QCOMPARE(ZDRSafeMutableArrayBase::kNotFound, std::numeric_limits<qint64>::max());

        a.removeLastObject();
        QCOMPARE(a.count(), 5);
        a.removeAllObjects();
        a.removeLastObject(); // empty: nothing
        QVERIFY(a.isEmpty());
    }

    void eightThreadsWriteAndReadTheirOwnWrites()
    {
        // Also built with the sanitizers: a race here is a reported failure.
        constexpr int kThreads = 8;
        constexpr int kPerThread = 2000;
        ZDRSafeMutableArray<int> shared;
        ZDRSafeMutableArray<QString> other; // same lock, another instantiation
        std::atomic<int> ownWriteMissed = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kPerThread; ++i) {
                    shared.addObject(t * kPerThread + i);
                    if (shared.indexOfObject(t * kPerThread + i) == ZDRSafeMutableArrayBase::kNotFound)
                        ++ownWriteMissed;
                    shared.insertObject(-1, i); // then taken out again below
                    shared.removeObject(-1);
                    (void)shared.objectAtIndex(i);
                    other.addObject(QString::number(i));
                    if (i % 100 == 0)
                        (void)other.toList();
                }
            });
        }
        for (auto &th : threads)
            th.join();
        QCOMPARE(ownWriteMissed.load(), 0);
        QCOMPARE(shared.count(), kThreads * kPerThread);
        QCOMPARE(other.count(), kThreads * kPerThread);
        QList<int> all = shared.toList();
        std::sort(all.begin(), all.end());
        for (int i = 0; i < all.size(); ++i)
            QCOMPARE(all[i], i); // every element once, no -1 left behind
    }

    void aCopyDroppedOnAnotherThreadDoesNotRaceTheNextWrite()
    {
        // A reader copies an array and drops the copy outside the lock; only then, with nothing
        // else ordering the two threads (a relaxed flag), the writer appends to the full array,
        // which grows its block. Under the thread sanitizer a copy that shared that block is a
        // reported race; the copies themselves must show the array as it was.
        constexpr int kRounds = 200;
        std::vector<ZDRSafeMutableArray<int>> arrays;
        arrays.reserve(kRounds);
        for (int k = 0; k < kRounds; ++k) {
            arrays.emplace_back(1);
            arrays.back().addObject(k);
        }
        std::atomic<int> dropped = 0;
        std::atomic<int> wrongCopies = 0;
        std::thread reader([&] {
            for (int k = 0; k < kRounds; ++k) {
                if (arrays[k].toList() != QList<int>{k})
                    ++wrongCopies;
                dropped.store(k + 1, std::memory_order_relaxed);
            }
        });
        std::thread writer([&] {
            for (int k = 0; k < kRounds; ++k) {
                while (dropped.load(std::memory_order_relaxed) <= k)
                    std::this_thread::yield();
                arrays[k].addObject(-k);
            }
        });
        reader.join();
        writer.join();
        QCOMPARE(wrongCopies.load(), 0);
        for (int k = 0; k < kRounds; ++k)
            QCOMPARE(arrays[k].toList(), (QList<int>{k, -k}));
    }
};

QTEST_GUILESS_MAIN(TestSafeMutableArray)
#include "tst_zdrsafemutablearray.moc"
