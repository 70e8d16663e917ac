#include "platform/SecretStore.h"

#include <QCoreApplication>
#include <QTest>

using namespace platform;

// Runs inside a private D-Bus session with an unlocked gnome-keyring (tests/isolate.sh keychain).
class TestSecretService : public QObject
{
    Q_OBJECT
    // One store for the whole process, as the application has: libsecret keeps its connection to
    // the Secret Service on the thread that first used it, and a second store's thread would wait
    // for answers that go to the first one's.
    std::unique_ptr<SecretStore> store;

private slots:
    void initTestCase()
    {
        // The synchronous calls wait behind other jobs of a keyring that may be slow to start on a
        // loaded machine.
        store = SecretStore::createSecretService(std::chrono::seconds(60));
    }

    void roundTrip()
    {
        const QString name = QStringLiteral("kLocalPasswordKey2");
        QVERIFY(store->remove(name));
        QVERIFY(!store->read(name));
        QVERIFY(store->write(name, QByteArrayLiteral("p\xE5ss \"word\"")));
        QCOMPARE(store->read(name).value(), QByteArrayLiteral("p\xE5ss \"word\""));
        QVERIFY(store->remove(name));
        QVERIFY(!store->read(name));
    }

    // Jobs asked for one after another complete in that order, whatever the Secret Service takes for
    // each: a read asked for after a removal never finds the item, and the last write wins.
    void jobsCompleteInTheOrderAsked()
    {
        const QString name = QStringLiteral("kLocalPasswordKey2");
        QObject context;
        for (int i = 0; i < 20; ++i) {
            QList<QString> answers;
            std::optional<QByteArray> afterRemoval{QByteArrayLiteral("unread")};
            std::optional<QByteArray> afterWrites;
            store->writeAsync(name, QByteArrayLiteral("first"), &context, [&](bool) { answers << QStringLiteral("w1"); });
            store->removeAsync(name, &context, [&](bool) { answers << QStringLiteral("rm"); });
            store->readAsync(name, &context, [&](const std::optional<QByteArray> &v) {
                afterRemoval = v;
                answers << QStringLiteral("r1");
            });
            store->writeAsync(name, QByteArrayLiteral("second"), &context, [&](bool) { answers << QStringLiteral("w2"); });
            QVERIFY(store->write(name, QByteArrayLiteral("third"))); // the synchronous form queues too
            store->readAsync(name, &context, [&](const std::optional<QByteArray> &v) {
                afterWrites = v;
                answers << QStringLiteral("r2");
            });
            QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 5, 60000);
            QCOMPARE(answers, (QList<QString>{QStringLiteral("w1"), QStringLiteral("rm"), QStringLiteral("r1"),
                                              QStringLiteral("w2"), QStringLiteral("r2")}));
            QVERIFY2(!afterRemoval, afterRemoval ? afterRemoval->constData() : "");
            QCOMPARE(afterWrites.value_or(QByteArray()), QByteArrayLiteral("third"));
        }
        QVERIFY(store->remove(name));
    }

    // At the end of the process the jobs still queued are done before it goes: once finishQueue
    // returns, every answer has been posted and the keychain holds what the last job left.
    void theQueueIsFinishedAtQuit()
    {
        const QString name = QStringLiteral("kLocalPasswordKey2");
        QObject context;
        int answers = 0;
        for (int i = 0; i < 10; ++i) {
            store->writeAsync(name, QByteArrayLiteral("signed in"), &context, [&](bool) { ++answers; });
            store->removeAsync(name, &context, [&](bool) { ++answers; });
        }
        QVERIFY(store->finishQueue(std::chrono::seconds(60)));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(answers, 20);
        QVERIFY(!store->read(name));
    }
};

QTEST_GUILESS_MAIN(TestSecretService)
#include "tst_secretservice.moc"
