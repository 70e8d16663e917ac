#include "platform/SecretStore.h"

#include <QTest>

using namespace platform;

// Runs inside a private D-Bus session with an unlocked gnome-keyring (tests/isolate.sh keychain).
class TestSecretService : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip()
    {
        auto store = SecretStore::createSecretService(std::chrono::seconds(10));
        const QString name = QStringLiteral("kLocalPasswordKey2");
        QVERIFY(store->remove(name));
        QVERIFY(!store->read(name));
        QVERIFY(store->write(name, QByteArrayLiteral("p\xE5ss \"word\"")));
        QCOMPARE(store->read(name).value(), QByteArrayLiteral("p\xE5ss \"word\""));
        QVERIFY(store->remove(name));
        QVERIFY(!store->read(name));
    }
};

QTEST_GUILESS_MAIN(TestSecretService)
#include "tst_secretservice.moc"
