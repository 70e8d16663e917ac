#include "base/ZDRImages.h"
#include "base/util/ZDRWorkerPool.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QTest>

using namespace Qt::StringLiterals;

class TestImages : public QObject
{
    Q_OBJECT
private slots:
    // A picture drawn ahead on a worker is the picture drawn on demand, pixel for pixel, whether
    // it was back when asked for or still on its way; one drawn for another ratio is not handed
    // out, and is dropped.
    void drawnAheadIsDrawnOnDemand_data()
    {
        QTest::addColumn<qreal>("aheadRatio");
        QTest::addColumn<qreal>("askedRatio");
        QTest::addColumn<bool>("backFirst");
        QTest::newRow("same ratio") << qreal(1) << qreal(1) << false;
        QTest::newRow("same ratio, back") << qreal(1) << qreal(1) << true;
        QTest::newRow("same high ratio") << qreal(2) << qreal(2) << false;
        QTest::newRow("same high ratio, back") << qreal(2) << qreal(2) << true;
        QTest::newRow("another ratio") << qreal(2) << qreal(1) << true;
    }
    void drawnAheadIsDrawnOnDemand()
    {
        QFETCH(qreal, aheadRatio);
        QFETCH(qreal, askedRatio);
        QFETCH(bool, backFirst);
        const QString name = u"zdr_login_logo"_s;
        const QPixmap onDemand = ZDRImages::imageNamed(name, askedRatio);
        QVERIFY(!onDemand.isNull());
        QCOMPARE(onDemand.size(), QSize(300, 240) * askedRatio);

        ZDRImages::renderAhead(name, aheadRatio);
        if (backFirst) {
            // The worker's picture reaches the main thread as a posted call.
            QVERIFY(ZDRWorkerPool::pool().waitForDone(30000));
            QCoreApplication::sendPostedEvents();
        }
        const QPixmap ahead = ZDRImages::imageNamed(name, askedRatio);
        QCOMPARE(ahead.devicePixelRatio(), askedRatio);
        QCOMPARE(ahead.toImage(), onDemand.toImage());
        // Whatever was drawn ahead has been taken: the next one is drawn on demand again.
        QCOMPARE(ZDRImages::imageNamed(name, askedRatio).toImage(), onDemand.toImage());
    }

    void onlyPicturesOfTheApplication()
    {
        ZDRImages::renderAhead(u"../zdr_login_logo"_s, 1);
        ZDRImages::renderAhead(u"no such picture"_s, 1);
        QVERIFY(ZDRImages::imageNamed(u"../zdr_login_logo"_s).isNull());
        QVERIFY(ZDRImages::imageNamed(u"no such picture"_s).isNull());
    }
};

QTEST_MAIN(TestImages)
#include "tst_images.moc"
