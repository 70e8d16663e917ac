/*
 * Checks that ZDRWBElement::read turns the raw JSON bytes of one whiteboard element into a typed
 * record, or into nothing when the element is refused. The table in read compares only the
 * record's type text, readFields then checks the fields of a line, an image and an operation, and
 * a second table checks which points of a line survive. Each record is cast back to its concrete
 * class, so a record of the wrong kind shows up as a failed QVERIFY. A last case checks that the
 * image record's url is never a null string.
 */
#include "classroom/whiteboard/ZDRWBElement.h"
#include "classroom/whiteboard/ZDRWBSocketSendImageData.h"
#include "classroom/whiteboard/ZDRWBSocketSendLineData.h"
#include "classroom/whiteboard/ZDRWBSocketSendOperationData.h"
#include "classroom/whiteboard/ZDRWBSocketSendTextData.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {
// JSON written with single quotes, to keep the rows readable.
QByteArray j(const char *text)
{
    // Every single quote becomes a double quote, so a row cannot hold a literal single quote in
    // its text.
    return QByteArray(text).replace('\'', '"');
}
} // namespace

class TestWBElement : public QObject
{
    Q_OBJECT
private slots:
    void read_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("type"); // empty: no record
        QTest::newRow("line") << j("{'type':'line','canvas_id':1,'line':{'eraser':false,'width':8,"
                                            "'color':'#000000','points':[{'x':10,'y':20},{'x':12,'y':21}]}}")
                              << u"line"_s;
        // A negative page is refused even for a clear operation that the next rows show is
        // otherwise accepted.
        QTest::newRow("negative page") << j("{'type':'operation','canvas_id':-1,'operation':1}")
                                       << QString();
        QTest::newRow("line member not an object")
            << j("{'type':'line','canvas_id':1,'line':[1,2]}") << QString();
        QTest::newRow("clear page") << j("{'type':'operation','canvas_id':2,'operation':1}")
                                    << u"operation"_s;
        // Only operation 1, the page clear, gives a record; operation 2 gives none.
        QTest::newRow("other operation") << j("{'type':'operation','canvas_id':2,'operation':2}")
                                         << QString();
        QTest::newRow("txt is accepted")
            << j("{'type':'txt','canvas_id':0,'txt':{'txt_id':'t','color':'#f00','text':'你好',"
                          "'fontsize':14,'rect':{'x':1,'y':2,'w':3,'h':4}}}")
            << u"txt"_s;
        // canvas_id given as the text '3' is still accepted as a page number.
        QTest::newRow("image") << j("{'type':'image','canvas_id':'3','image':{'rect':{'x':1,'y':2,"
                                             "'w':3,'h':4},'image_id':'i','rotation':90,'url':'http://h/a.png'}}")
                               << u"image"_s;
        QTest::newRow("size is ignored") << j("{'type':'size','canvas_id':0,'size':{}}") << QString();
        QTest::newRow("unknown type") << j("{'type':'laser','canvas_id':0}") << QString();
        // A top-level array is not an element at all, so no record is made.
        QTest::newRow("not an object") << j("[1]") << QString();
        // A point that is not a number does not refuse the whole line; only that point is dropped,
        // as the table further down checks.
        QTest::newRow("point not a number")
            << j("{'type':'line','canvas_id':1,'line':{'points':[{'x':'a','y':1}]}}") << u"line"_s;
    }
    void read()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, type);
        const auto rec = ZDRWBElement::read(json);
        // A null record compares as an empty string, which is how the rows with an empty type
        // demand no record.
        QCOMPARE(rec ? rec->type : QString(), type);
    }

    void readFields()
    {
        // Width 8.5 keeps its fraction and the upper-case color text is kept exactly as written.
        auto line = std::dynamic_pointer_cast<ZDRWBSocketSendLineData>(ZDRWBElement::read(j(
            "{'type':'line','canvas_id':1,'line':{'eraser':true,'width':8.5,'color':'#FFFFFF','points':[{'x':10,'y':20},{'x':12.5,'y':21}]}}")));
        QVERIFY(line);
        QCOMPARE(line->canvasId, 1);
        QVERIFY(line->eraser);
        QCOMPARE(line->width, 8.5);
        QCOMPARE(line->color, u"#FFFFFF"_s);
        QCOMPARE(line->pointsArray, (QList<QPointF>{{10, 20}, {12.5, 21}}));

        auto image = std::dynamic_pointer_cast<ZDRWBSocketSendImageData>(ZDRWBElement::read(j(
            "{'type':'image','canvas_id':3,'image':{'rect':{'x':1,'y':2,'w':3,'h':4},'image_id':'i','rotation':90,'url':'u'}}")));
        QVERIFY(image);
        QCOMPARE(image->rect.height, 4.0);
        QCOMPARE(image->rotation, 90.0);
        QCOMPARE(image->url, u"u"_s);

        // The operation code arrives as the text '1' and still maps to kClearPage.
        auto op = std::dynamic_pointer_cast<ZDRWBSocketSendOperationData>(
            ZDRWBElement::read(j("{'type':'operation','canvas_id':4,'operation':'1'}")));
        QVERIFY(op);
        QCOMPARE(op->canvasId, 4);
        QCOMPARE(op->operation, ZDRWBSocketSendOperationData::kClearPage);
    }

    // A point that does not hold two numbers would otherwise be drawn at (0, 0) or on the edge.
    void pointsWithoutNumbersAreSkipped_data()
    {
        QTest::addColumn<QByteArray>("points");
        QTest::addColumn<QList<QPointF>>("kept");
        QTest::newRow("x a text") << j("[{'x':10,'y':20},{'x':'a','y':1},{'x':30,'y':40}]")
                                  << QList<QPointF>{{10, 20}, {30, 40}};
        QTest::newRow("y missing") << j("[{'x':10,'y':20},{'x':5}]") << QList<QPointF>{{10, 20}};
        // A null coordinate and a list in place of a point object are both dropped.
        QTest::newRow("null and a list") << j("[{'x':null,'y':3},[1,2],{'x':1,'y':2}]") << QList<QPointF>{{1, 2}};
        QTest::newRow("not an object") << j("[7,{'x':1,'y':2}]") << QList<QPointF>{{1, 2}};
        // Numbers written as text are read as numbers, fraction included.
        QTest::newRow("decimal texts count") << j("[{'x':'1.5','y':'2'}]") << QList<QPointF>{{1.5, 2}};
    }
    void pointsWithoutNumbersAreSkipped()
    {
        QFETCH(QByteArray, points);
        QFETCH(QList<QPointF>, kept);
        auto line = std::dynamic_pointer_cast<ZDRWBSocketSendLineData>(ZDRWBElement::read(
            j("{'type':'line','canvas_id':1,'line':{'width':4,'points':") + points + "}}"));
        QVERIFY(line);
        QCOMPARE(line->pointsArray, kept);
    }

    void imageRecordWithoutUrlHoldsEmptyText()
    {
        // The arguments are id, url, rectangle, rotation and page; the url is passed as a null
        // QString.
        const ZDRWBSocketSendImageData image(u"i"_s, QString(), ZDRWBRect(), 0, 1);
        // The constructor turns a null url into an empty but non-null one, and the default
        // constructor does the same.
        QVERIFY(!image.url.isNull());
        QVERIFY(image.url.isEmpty());
        QVERIFY(!ZDRWBSocketSendImageData().url.isNull());
    }
};

QTEST_GUILESS_MAIN(TestWBElement)
#include "tst_wbelement.moc"
