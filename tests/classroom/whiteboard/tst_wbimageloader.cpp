// The board's picture loader against the development service: a picture arrives, a wrong or
// oversized one fails, and one that trickles in ends at the loader's overall deadline.

#include "classroom/whiteboard/ZDRWBImageLoader.h"
#include "devservice/DevService.h"
#include "support/TestImages.h"

#include <QElapsedTimer>
#include <QImage>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using devservice::DevService;
using devservice::Reply;
using devservice::Script;

namespace {
QByteArray png(int side)
{
    return pngOf(side, Qt::blue);
}
} // namespace

class TestWBImageLoader : public QObject
{
    Q_OBJECT

    std::unique_ptr<DevService> service;

private slots:
    void init()
    {
        service = std::make_unique<DevService>();
        QVERIFY(service->listen());
    }
    void cleanup() { service.reset(); }

    void loadsEndInTime_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("trickleMs"); // 0: sent at once
        QTest::addColumn<bool>("loads");
        QTest::newRow("a picture") << png(40) << 0 << true;
        QTest::newRow("not a picture") << QByteArray("<html></html>") << 0 << false;
        QTest::newRow("larger than a board picture")
            << QByteArray(ZDRWBImageLoader::kMaxImageBytes + 1, 'x') << 0 << false;
        // A byte every 50 ms never falls silent for the transfer time-out; the deadline ends it.
        QTest::newRow("trickling") << png(40) << 50 << false;
    }
    void loadsEndInTime()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, trickleMs);
        QFETCH(bool, loads);
        service->route("GET", u"/picture.png"_s, [body](const devservice::RecordedRequest &) {
            return Reply::text(body, "image/png");
        });
        if (trickleMs > 0)
            service->script(u"/picture.png"_s, Script::trickle(trickleMs));
        ZDRWBImageLoader loader;
        loader.setDeadlineMs(1000);
        bool done = false;
        QImage image;
        QString error;
        QElapsedTimer clock;
        clock.start();
        loader.load(service->baseUrl().resolved(QUrl(u"/picture.png"_s)).toString(),
                    [&](const QImage &i, const QString &e) {
                        done = true;
                        image = i;
                        error = e;
                    });
        QTRY_VERIFY_WITH_TIMEOUT(done, 15000);
        QCOMPARE(!image.isNull(), loads);
        QCOMPARE(error.isEmpty(), loads);
        QVERIFY(!loader.isLoading());
        if (trickleMs > 0) // long before the whole picture could have come
            QCOMPARE_LT(clock.elapsed(), body.size() * trickleMs);
    }
};

QTEST_GUILESS_MAIN(TestWBImageLoader)
#include "tst_wbimageloader.moc"
