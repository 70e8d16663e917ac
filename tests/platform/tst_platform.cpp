/*
 * Unit tests for the platform layer's parts that need no server: the defaults file, its flushes
 * and its owner-only rights, the notification center's observers, the in-memory secret store, the
 * machine serial number, and ICE server URL parsing. When built with media, they also cover the
 * engine's owned worker threads, the test pictures' time code, the connection rating and the video
 * bit rate rule. Most slots build their objects in a fresh QTemporaryDir and check what reaches
 * the disk after the object is destroyed. The notification slot instead uses the shared default
 * center.
 */
#include "platform/Defaults.h"
#include "platform/MachineInfo.h"
#include "platform/NotificationCenter.h"
#include "platform/RtcEngine.h"
#include "platform/SecretStore.h"
#ifdef ZDR_HAVE_MEDIA
#include "platform/media/MediaPipelines.h"
#include "platform/media/MediaRtcEngine.h"
#endif

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>

using namespace platform;
using namespace Qt::StringLiterals;

namespace {
// The rights as the file system holds them (0600 = read and write for the owner only).
int modeOf(const QString &path)
{
    // Zero-initialised so nothing is read from an unset structure when stat fails.
    struct stat st {};
    // Masking with 07777 drops the file-type bits and keeps the permission bits, so a regular file
    // stored as 0100600 reads as 0600. A failed stat gives -1, which never equals a real mode, so
    // a missing file fails the comparison.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}
} // namespace

class TestPlatform : public QObject
{
    Q_OBJECT
private slots:
    // A registered default answers reads in the instance that registered it but is not written by
    // a flush. The reopened instance therefore lacks it, while the values that were set survive.
    void defaultsRegisteredStayInMemory()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("d.ini"));
        {
            // The inner scope destroys this instance before the second one opens the same file.
            Defaults d(path);
            d.registerDefault(QStringLiteral("NSApplicationCrashOnExceptions"), true);
            d.setBool(QStringLiteral("First_In_App"), true);
            d.setString(QStringLiteral("kLocalPhoneNumberKey2"), QStringLiteral("13800000000"));
            QVERIFY(d.boolValue(QStringLiteral("NSApplicationCrashOnExceptions")));
            QVERIFY(d.flush());
        }
        Defaults again(path);
        QVERIFY(!again.contains(QStringLiteral("NSApplicationCrashOnExceptions")));
        QVERIFY(again.boolValue(QStringLiteral("First_In_App")));
        QCOMPARE(again.stringValue(QStringLiteral("kLocalPhoneNumberKey2")), QStringLiteral("13800000000"));
        again.remove(QStringLiteral("First_In_App"));
        // A key that is absent reads as false, so this shows the removal took effect.
        QVERIFY(!again.boolValue(QStringLiteral("First_In_App")));
    }

    // A flush from the pool thread writes what the defaults hold; what is set afterwards and never
    // flushed still reaches the file when the defaults go.
    void defaultsFlushInBackground()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("d.ini"));
        // An unreadable file gives an empty array, so a missing write fails the contains check
        // instead of erroring.
        const auto fileText = [&path] {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        {
            Defaults d(path);
            d.setString(QStringLiteral("kLocalPhoneNumberKey2"), QStringLiteral("13800000000"));
            d.flushInBackground();
            // Waiting here keeps the file read below from racing the pool thread's write.
            Defaults::waitForBackgroundFlushes();
            QVERIFY(fileText().contains("13800000000"));
            d.setString(QStringLiteral("kLocalPhoneNumberKey2"), QStringLiteral("13900000000"));
            QCOMPARE(d.stringValue(QStringLiteral("kLocalPhoneNumberKey2")), QStringLiteral("13900000000"));
        }
        // The second value was never flushed explicitly, so only the destructor at the closing
        // brace can have written it.
        QVERIFY(fileText().contains("13900000000"));
    }

    // The defaults hold the phone number and the user's record: the owner's alone, also where an
    // earlier version left the folder and the file open to others, through every way of writing.
    void defaultsAreTheOwnersAlone_data()
    {
        QTest::addColumn<bool>("leftOpen");
        QTest::newRow("new") << false;
        QTest::newRow("left open") << true;
    }
    void defaultsAreTheOwnersAlone()
    {
        QFETCH(bool, leftOpen);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("ZDRTutorMac"));
        const QString path = folder + QStringLiteral("/defaults.ini");
        // Recreates an older layout: an existing file with a value in it, in a folder and file
        // left readable by others.
        if (leftOpen) {
            QVERIFY(QDir().mkpath(folder));
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("[General]\nkLocalPhoneNumberKey2=13700000000\n");
            old.close();
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
        }
        {
            Defaults d(path);
            // The constructor tightens the folder to 0700 before any write, in both rows.
            QCOMPARE(modeOf(folder), 0700);
            d.setString(QStringLiteral("kLocalPhoneNumberKey2"), QStringLiteral("13800000000"));
            QVERIFY(d.flush());
            // Each way of writing is checked in turn: the direct flush here, the background flush
            // below, and the destructor after the scope ends.
            QCOMPARE(modeOf(path), 0600);
            d.setString(QStringLiteral("kLocalPhoneNumberKey2"), QStringLiteral("13900000000"));
            d.flushInBackground();
            Defaults::waitForBackgroundFlushes();
            QCOMPARE(modeOf(path), 0600);
            d.setString(QStringLiteral("kLocalPhoneNumberKey2"), QStringLiteral("13600000000"));
        }
        QCOMPARE(modeOf(path), 0600);
        QCOMPARE(modeOf(folder), 0700);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll().contains("13600000000"));
    }

    // A background write asked for before a flush never takes the flush's newer values back, nor
    // brings back a value removed since.
    void defaultsOlderBackgroundWriteLosesToAFlush()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("d.ini"));
        Defaults d(path);
        d.setString(QStringLiteral("kLocalPhoneNumberKey2"), QStringLiteral("13800000000"));
        d.setString(QStringLiteral("kLocalUserInfoKey2"), QStringLiteral("record"));
        // The background write is queued with the first values; the synchronous flush then writes
        // newer ones. Waiting only afterwards lets the queued write finish after it, and the file
        // must still hold the newer state.
        d.flushInBackground();
        d.setString(QStringLiteral("kLocalPhoneNumberKey2"), QStringLiteral("13900000000"));
        d.remove(QStringLiteral("kLocalUserInfoKey2"));
        QVERIFY(d.flush());
        Defaults::waitForBackgroundFlushes();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.contains("13900000000"));
        QVERIFY(!text.contains("record"));
    }

    // The background write says whether it reached the file, on the asking thread, and not at all
    // once the asker has gone.
    void defaultsFlushInBackgroundReports_data()
    {
        QTest::addColumn<bool>("writable");
        QTest::newRow("written") << true;
        QTest::newRow("a folder that is a file") << false;
    }
    void defaultsFlushInBackgroundReports()
    {
        QFETCH(bool, writable);
        QTemporaryDir dir;
        // An ordinary file used as a folder makes the "a folder that is a file" path impossible to
        // create, so that row's write fails.
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString path = writable ? dir.filePath(QStringLiteral("d.ini")) : blocker.fileName() + QStringLiteral("/d.ini");
        Defaults d(path);
        d.setString(QStringLiteral("kLocalPhoneNumberKey2"), QStringLiteral("13800000000"));
        QObject asker;
        QList<bool> heard;
        d.flushInBackground(&asker, [&heard](bool written) { heard << written; });
        // Comparing against a one-element list checks both that exactly one report came and what
        // it said. QTRY spins the event loop so the report can reach this thread.
        QTRY_COMPARE_WITH_TIMEOUT(heard, QList<bool>{writable}, 30000);
        QFile file(path);
        QCOMPARE(file.open(QIODevice::ReadOnly) && file.readAll().contains("13800000000"), writable);
        {
            QObject gone;
            // The context is destroyed before the write completes, so this report must be dropped.
            d.flushInBackground(&gone, [&heard](bool written) { heard << written; });
        }
        Defaults::waitForBackgroundFlushes();
        // Processes any queued report that would have been delivered, so the size check below
        // proves none came.
        QTest::qWait(0);
        QCOMPARE(heard.size(), 1);
    }

    void notificationsFollowTheirContext()
    {
        // The default center is shared, so the test uses its own notification names.
        auto &nc = NotificationCenter::defaultCenter();
        QStringList seen;
        // Allocated on the heap so it can be deleted between posts.
        auto *a = new QObject;
        QObject b;
        nc.addObserver(QStringLiteral("N"), a, [&](const QVariant &o) { seen << QStringLiteral("a") + o.toString(); });
        nc.addObserver(QStringLiteral("N"), &b, [&](const QVariant &) {
            seen << QStringLiteral("b");
            // The handler drops its own registration during the post; the first post still reaches
            // both handlers.
            nc.removeObserver(&b); // removing oneself while being called is safe
        });
        nc.post(QStringLiteral("N"), QStringLiteral("1"));
        delete a;
        nc.post(QStringLiteral("N"));
        nc.post(QStringLiteral("other"));
        // After a is deleted and b has removed itself, the second post of "N" reaches nobody, and
        // "other" never had observers.
        QCOMPARE(seen, (QStringList{QStringLiteral("a1"), QStringLiteral("b")}));
        QCOMPARE(nc.observerCount(QStringLiteral("N")), 0);

        // A destroyed context drops its handlers at once, not only at the next post.
        auto held = std::make_shared<int>(0);
        auto *c = new QObject;
        nc.addObserver(QStringLiteral("M"), c, [held](const QVariant &) {});
        nc.addObserver(QStringLiteral("M2"), c, [held](const QVariant &) {});
        // The test holds one reference and each of the two handlers holds a copy, giving three.
        QCOMPARE(held.use_count(), 3);
        delete c;
        // Back to one right after the delete, before any post, so both handlers were freed when
        // their context died.
        QCOMPARE(held.use_count(), 1);
    }

    void inMemorySecretStore()
    {
        auto store = SecretStore::createInMemory();
        QVERIFY(!store->read(QStringLiteral("k")));
        QVERIFY(store->write(QStringLiteral("k"), "secret"));
        QCOMPARE(store->read(QStringLiteral("k")).value(), QByteArray("secret"));
        QVERIFY(store->remove(QStringLiteral("k")));
        QVERIFY(!store->read(QStringLiteral("k")));

        // Built with false, the store refuses writes and reads nothing back.
        auto none = SecretStore::createInMemory(false);
        QVERIFY(!none->write(QStringLiteral("k"), "secret"));
        QVERIFY(!none->read(QStringLiteral("k")));
    }

    void machineSerialRules()
    {
        QTemporaryDir dir;
        auto write = [&](const QString &name, const QByteArray &content) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        };
        write(QStringLiteral("serial"), "C02XK1ABJGH5\n");
        write(QStringLiteral("oem"), "To Be Filled By O.E.M.\n");
        write(QStringLiteral("machine-id"), "0123456789abcdef0123456789abcdef\n");
        const QString id = dir.filePath(QStringLiteral("machine-id"));
        // A readable serial file gives its content without the trailing newline.
        QCOMPARE(MachineInfo::serialNumberFrom(dir.filePath(QStringLiteral("serial")), id),
                 QStringLiteral("C02XK1ABJGH5"));
        // The placeholder text is refused, and a 24-character value built from the machine-id file
        // is used instead.
        const QString hashed = MachineInfo::serialNumberFrom(dir.filePath(QStringLiteral("oem")), id);
        QCOMPARE(hashed.size(), 24);
        // The result does not carry the id's digits in upper case.
        QVERIFY(!hashed.contains(QStringLiteral("0123456789ABCDEF")));
        // A missing serial file falls back to the same value, so the fallback depends only on the
        // machine-id file.
        QCOMPARE(MachineInfo::serialNumberFrom(QStringLiteral("/nonexistent"), id), hashed);
        // With neither file readable there is no serial at all.
        QVERIFY(MachineInfo::serialNumberFrom(QStringLiteral("/nonexistent"), QStringLiteral("/nonexistent")).isEmpty());
    }

    // ICE server URLs as settings hold them; anything else (user information or a path smuggled
    // into the host, another scheme, a bad port or transport) is refused before it reaches the
    // ICE agent.
    void iceUrlsTakenApart_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("parsed"); // "scheme host port transport", empty when refused
        // Without a transport query the transport is empty, which leaves a trailing space in the
        // expected string.
        QTest::newRow("stun") << u"stun:127.0.0.2:3478"_s << u"stun 127.0.0.2 3478 "_s;
        QTest::newRow("turn over tcp") << u"turn:turn.zandoro.com:3478?transport=tcp"_s
                                       << u"turn turn.zandoro.com 3478 tcp"_s;
        // The scheme is lower-cased, and turns without a port takes 5349.
        QTest::newRow("turns default port") << u"TURNS:turn.zandoro.com?transport=tcp"_s
                                            << u"turns turn.zandoro.com 5349 tcp"_s;
        // The brackets around an IPv6 host are stripped.
        QTest::newRow("ipv6") << u"turn:[::1]:3479?transport=udp"_s << u"turn ::1 3479 udp"_s;
        QTest::newRow("user information") << u"turn:user:pw@evil.example:3478"_s << QString();
        QTest::newRow("path") << u"turn:evil.example/x:3478"_s << QString();
        QTest::newRow("web url") << u"https://turn.zandoro.com"_s << QString();
        QTest::newRow("port 0") << u"turn:127.0.0.2:0"_s << QString();
        QTest::newRow("other transport") << u"turn:127.0.0.2:3478?transport=sctp"_s << QString();
        QTest::newRow("no host") << u"turn:"_s << QString();
    }
    void iceUrlsTakenApart()
    {
        QFETCH(QString, url);
        QFETCH(QString, parsed);
        const std::optional<platform::RtcIceUrl> got = platform::parseIceUrl(url);
        // A refused URL gives no value and so formats as the empty string in the data table.
        QCOMPARE(got ? u"%1 %2 %3 %4"_s.arg(got->scheme, got->host).arg(got->port).arg(got->transport) : QString(),
                 parsed);
    }

#ifdef ZDR_HAVE_MEDIA
    // The engine's worker threads are its own: its going waits for those still at work, and one
    // that has finished is joined when the next one starts.
    void ownedThreadsAreJoined()
    {
        std::atomic<int> done{0};
        {
            // The first thread has finished before the loop starts three more, so starting them
            // also joins it. Leaving the scope must wait for the three 20 ms sleepers, which makes
            // done exactly 4 afterwards.
            platform::media::OwnedThreads threads;
            threads.start([&done] { ++done; });
            QTRY_COMPARE_WITH_TIMEOUT(done.load(), 1, 30000);
            for (int i = 0; i < 3; ++i)
                threads.start([&done] {
                    QThread::msleep(20);
                    ++done;
                });
        }
        QCOMPARE(done.load(), 4);
    }

    // The test pictures' time code reads back through a lossy picture, and a picture without one
    // reads as none.
    void timeCodeReadsBack_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("noise");
        QTest::newRow("640x480") << QSize(640, 480) << 0;
        QTest::newRow("noisy") << QSize(640, 480) << 40;
        QTest::newRow("preview size") << QSize(320, 240) << 20;
    }
    void timeCodeReadsBack()
    {
        QFETCH(QSize, size);
        QFETCH(int, noise);
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(Qt::gray);
        const qint64 at = 1797486050328;
        platform::media::stampTestPicture(picture.bits(), int(picture.bytesPerLine()), size.width(), size.height(), at);
        // Noise is added only to the time code rows, where the reader looks. For example, with
        // noise 40 the offset at x=0, y=0 is 0 % 81 - 40 = -40, and offsets stay within -40..40.
        // With noise 0 the modulus is 1, so every offset is 0.
        for (int y = 0; y < platform::kTimeCodeRows; ++y)
            for (int x = 0; x < size.width(); ++x) {
                const int d = ((x * 7 + y * 13) % (2 * noise + 1)) - noise;
                const QRgb c = picture.pixel(x, y);
                picture.setPixel(x, y, qRgb(std::clamp(qRed(c) + d, 0, 255), std::clamp(qGreen(c) + d, 0, 255),
                                            std::clamp(qBlue(c) + d, 0, 255)));
            }
        // Only the low 32 bits of the millisecond time are stamped and read back.
        QCOMPARE(platform::readTimeCode(picture), std::optional<quint32>(quint32(quint64(at) & 0xFFFFFFFFu)));
        QImage plain(size, QImage::Format_RGB32);
        plain.fill(Qt::gray);
        // An unstamped gray picture reads as no code rather than a wrong one.
        QCOMPARE(platform::readTimeCode(plain), std::nullopt);
    }

    // Loss and round-trip time rated on the lesson's scale: 4 and worse shows the warning.
    void connectionRatings_data()
    {
        QTest::addColumn<double>("loss");
        QTest::addColumn<double>("rttMs");
        QTest::addColumn<unsigned>("rating");
        QTest::newRow("clean loopback") << 0.0 << 1.0 << 1u;
        QTest::newRow("some loss") << 0.03 << 40.0 << 2u;
        QTest::newRow("slow") << 0.0 << 400.0 << 3u;
        QTest::newRow("a tenth lost") << 0.10 << 40.0 << 4u;
        // Round-trip time alone can reach the worst rating: a lossless second away rates 5.
        QTest::newRow("a second away") << 0.0 << 1000.0 << 5u;
        QTest::newRow("a third lost") << 0.33 << 40.0 << 5u;
    }
    void connectionRatings()
    {
        QFETCH(double, loss);
        QFETCH(double, rttMs);
        QFETCH(unsigned, rating);
        QCOMPARE(platform::media::MediaRtcEngine::rating(loss, rttMs), rating);
    }

    // The video's bit rate follows the loss the server reports and stays under its estimate.
    void videoBitrateFollowsTheConnection_data()
    {
        QTest::addColumn<int>("kbps");
        QTest::addColumn<double>("loss");
        QTest::addColumn<qint64>("estimateBps");
        QTest::addColumn<int>("next");
        QTest::newRow("clean: up") << 400 << 0.0 << qint64(0) << 433;
        QTest::newRow("clean: never over the start") << 590 << 0.01 << qint64(0) << 600;
        QTest::newRow("some loss: held") << 400 << 0.05 << qint64(0) << 400;
        // With a fifth lost, 600 drops a tenth to 540.
        QTest::newRow("a fifth lost: down a tenth") << 600 << 0.20 << qint64(0) << 540;
        // With half lost, 200 would fall below the floor, so it stops at 150.
        QTest::newRow("half lost: to the floor at most") << 200 << 0.5 << qint64(0) << 150;
        // The server's estimate is in bits per second: 300000 caps the rate at 300 kbps.
        QTest::newRow("the server's estimate caps it") << 600 << 0.0 << qint64(300000) << 300;
        // An estimate of 50000 (50 kbps) loses to the 150 kbps floor.
        QTest::newRow("an estimate under the floor") << 600 << 0.0 << qint64(50000) << 150;
    }
    void videoBitrateFollowsTheConnection()
    {
        QFETCH(int, kbps);
        QFETCH(double, loss);
        QFETCH(qint64, estimateBps);
        QFETCH(int, next);
        QCOMPARE(platform::media::MediaRtcEngine::nextVideoBitrateKbps(kbps, loss, estimateBps, 600), next);
    }
#endif
};

QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
