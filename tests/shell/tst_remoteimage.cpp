// Remote pictures in image views against the development service: a picture is shown and kept,
// one that trickles in is given up at the overall deadline and not asked again.

#include "devservice/DevService.h"
#include "support/TestImages.h"
#include "shell/ZDRRemoteImage.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using devservice::DevService;
using devservice::Reply;
using devservice::Script;

namespace {
QByteArray png(int side)
{
    return pngOf(side, Qt::red);
}
} // namespace

class TestRemoteImage : public QObject
{
    Q_OBJECT

    std::unique_ptr<DevService> service;

    QString url(const QString &path) const { return service->baseUrl().resolved(QUrl(path)).toString(); }

private slots:
    void init()
    {
        service = std::make_unique<DevService>();
        QVERIFY(service->listen());
        const QByteArray body = png(30);
        service->route("GET", u"/pictures/*"_s, [body](const devservice::RecordedRequest &) {
            return Reply::text(body, "image/png");
        });
        ZDRRemoteImage::setDeadlineMsForTesting(1000);
    }
    void cleanup()
    {
        ZDRRemoteImage::setDeadlineMsForTesting(0);
        service.reset();
    }

    void aPictureIsShownAndKept()
    {
        QLabel view;
        ZDRRemoteImage::setImageWithURL(&view, url(u"/pictures/shown.png"_s));
        QTRY_VERIFY(!view.pixmap().isNull());
        QCOMPARE(view.pixmap().size(), QSize(30, 30));
        QLabel again;
        ZDRRemoteImage::setImageWithURL(&again, url(u"/pictures/shown.png"_s));
        QVERIFY(!again.pixmap().isNull()); // from the cache, at once
        QCOMPARE(service->requestsTo(u"/pictures/shown.png"_s).size(), 1);
    }

    // A byte every 50 ms never falls silent for the transfer time-out; the deadline ends the load,
    // which then counts as failed: not asked again unless a retry is asked for.
    void aTricklingPictureIsGivenUp()
    {
        const QString path = u"/pictures/trickling.png"_s;
        service->script(path, Script::trickle(50));
        QPixmap placeholder(4, 4);
        placeholder.fill(Qt::gray);
        QLabel view;
        ZDRRemoteImage::setImageWithURL(&view, url(path), placeholder);
        QTRY_COMPARE(service->requestsTo(path).size(), 1);
        // The load ends at its deadline, long before the picture could have come whole; a second
        // view of the same URL then asks nothing until a retry is asked for.
        QTest::qWait(1500);
        QLabel second;
        ZDRRemoteImage::setImageWithURL(&second, url(path), placeholder);
        QCOMPARE(second.pixmap().size(), QSize(4, 4));
        QTest::qWait(100);
        QCOMPARE(service->requestsTo(path).size(), 1);
        QCOMPARE(view.pixmap().size(), QSize(4, 4));
        ZDRRemoteImage::setImageWithURL(&second, url(path), placeholder, {}, true);
        QTRY_COMPARE(service->requestsTo(path).size(), 2);
    }
};

QTEST_MAIN(TestRemoteImage)
#include "tst_remoteimage.moc"
