// Whiteboard elements turned into board records: every length scaled once, the default widths of
// the live and the replay path, and what the board does not keep.

#include "classroom/whiteboard/ZDRWBBoardRecord.h"
#include "classroom/whiteboard/ZDRWBSocketSendImageData.h"
#include "classroom/whiteboard/ZDRWBSocketSendLineData.h"
#include "classroom/whiteboard/ZDRWBSocketSendTextData.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;

class TestWBBoardRecord : public QObject
{
    Q_OBJECT

    static QJsonObject parse(const char *text) { return QJsonDocument::fromJson(text).object(); }

private slots:
    // Each row is read at a scale of 0.5: a given width of 6 becomes 3, a width of 0.5 comes out
    // as 4, the live default of 8 halved, so such a width is replaced by the default before
    // scaling, and with no width the replay default of 2 gives 1.
    void linesScaleWithDefaults_data()
    {
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<double>("defaultWidth");
        QTest::addColumn<double>("width");
        QTest::newRow("given width") << QByteArray(R"({"type":"line","canvas_id":2,"line":{"width":6,"points":[{"x":100,"y":50}]}})") << 8.0 << 3.0;
        QTest::newRow("half a point, live") << QByteArray(R"({"type":"line","canvas_id":2,"line":{"width":0.5,"points":[{"x":100,"y":50}]}})") << 8.0 << 4.0;
        QTest::newRow("absent, replay") << QByteArray(R"({"type":"line","canvas_id":2,"line":{"points":[{"x":100,"y":50}]}})") << 2.0 << 1.0;
    }
    void linesScaleWithDefaults()
    {
        QFETCH(QByteArray, element);
        QFETCH(double, defaultWidth);
        QFETCH(double, width);
        // The second argument is the scale applied to every length and the third the default
        // width; the cast yields null when the record is not a line, which QVERIFY catches before
        // any field is read.
        const auto r = std::dynamic_pointer_cast<ZDRWBSocketSendLineData>(
            ZDRWBBoardRecord::fromElement(QJsonDocument::fromJson(element).object(), 0.5, defaultWidth));
        QVERIFY(r);
        QCOMPARE(r->width, width);
        // The point (100, 50) is halved like the width.
        QCOMPARE(r->pointsArray.first(), QPointF(50, 25));
        QCOMPARE(r->canvasId, 2);
    }

    void imagesAndTextsScaleTheirRectangles()
    {
        // At a scale of 0.5 the rectangle width 400 becomes 200 and y 20 becomes 10.
        const auto image = std::dynamic_pointer_cast<ZDRWBSocketSendImageData>(ZDRWBBoardRecord::fromElement(
            parse(R"({"type":"image","canvas_id":1,"image":{"image_id":"i","url":"u","rotation":90,"rect":{"x":10,"y":20,"w":400,"h":300}}})"), 0.5, 8));
        QVERIFY(image);
        QCOMPARE(image->rect.width, 200.0);
        QCOMPARE(image->rect.y, 10.0);
        QCOMPARE(image->rotation, 90.0); // angles are not lengths
        // The text element uses the type name txt; its font size 40 and rectangle height 8 are
        // halved like any other length.
        const auto text = std::dynamic_pointer_cast<ZDRWBSocketSendTextData>(ZDRWBBoardRecord::fromElement(
            parse(R"({"type":"txt","txt":{"txt_id":"3","text":"t","fontsize":40,"rect":{"x":2,"y":4,"w":6,"h":8}}})"), 0.5, 8));
        QVERIFY(text);
        QCOMPARE(text->fontSize, 20.0);
        QCOMPARE(text->rect.height, 4.0);
        QCOMPARE(text->canvasId, 0); // a missing page is page 0
    }

    // The first five rows are refused whatever the scale, so they use 1; in the later rows the
    // product passes the largest double, about 1.8e308, for example 1e300 times 1e10 is 1e310.
    void whatTheBoardDoesNotKeep_data()
    {
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<double>("factor");
        QTest::newRow("negative page") << QByteArray(R"({"type":"line","canvas_id":-1,"line":{"points":[{"x":1,"y":1}]}})") << 1.0;
        QTest::newRow("size") << QByteArray(R"({"type":"size","canvas_id":1})") << 1.0;
        QTest::newRow("line member not an object") << QByteArray(R"({"type":"line","canvas_id":1,"line":[1,2]})") << 1.0;
        QTest::newRow("unknown type") << QByteArray(R"({"type":"circle","canvas_id":1})") << 1.0;
        QTest::newRow("operation other than clear") << QByteArray(R"({"type":"operation","canvas_id":1,"operation":2})") << 1.0;
        // Values that the scale carries out of the doubles.
        QTest::newRow("point beyond the doubles") << QByteArray(R"({"type":"line","canvas_id":1,"line":{"points":[{"x":1e300,"y":1}]}})") << 1e10;
        QTest::newRow("width beyond the doubles") << QByteArray(R"({"type":"line","canvas_id":1,"line":{"width":1e308,"points":[{"x":1,"y":1}]}})") << 4.0;
        QTest::newRow("image rectangle beyond the doubles") << QByteArray(R"({"type":"image","canvas_id":1,"image":{"url":"u","rect":{"x":0,"y":0,"w":1e308,"h":1}}})") << 2.0;
        QTest::newRow("font size beyond the doubles") << QByteArray(R"({"type":"txt","canvas_id":1,"txt":{"text":"t","fontsize":1e308,"rect":{"x":0,"y":0,"w":1,"h":1}}})") << 2.0;
    }
    void whatTheBoardDoesNotKeep()
    {
        QFETCH(QByteArray, element);
        QFETCH(double, factor);
        const QJsonObject object = QJsonDocument::fromJson(element).object();
        // Every row must give a null record at its own factor.
        QVERIFY(!ZDRWBBoardRecord::fromElement(object, factor, 8));
        // Only the overflow rows have a factor other than 1; reading them again unscaled must
        // succeed, which shows the refusal comes from the scaling alone.
        if (factor != 1)
            QVERIFY(ZDRWBBoardRecord::fromElement(object, 1, 8)); // kept as it stands
    }
};

QTEST_MAIN(TestWBBoardRecord)
#include "tst_wbboardrecord.moc"
