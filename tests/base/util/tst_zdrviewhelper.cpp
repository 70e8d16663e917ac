#include "base/util/ZDRConstraint.h"
#include "base/util/ZDRCustomLineView.h"
#include "base/util/ZDREmptyView.h"
#include "base/util/ZDRViewHelper.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;

class TestZDRViewHelper : public QObject
{
    Q_OBJECT
private slots:
    void emptyStateShowsOnceCentred()
    {
        QWidget list;
        list.resize(600, 400);
        list.show();
        ZDRViewHelper::showEmptyWithTitle(&list, u"暂无练习记录"_s);
        ZDRViewHelper::showEmptyWithTitle(&list, u"second"_s);
        const auto shown = list.findChildren<ZDREmptyView *>();
        QCOMPARE(shown.size(), 1);
        ZDREmptyView *empty = ZDRViewHelper::emptyView(&list);
        QCOMPARE(empty, shown.first());
        QCOMPARE(empty->titleLabel()->text(), u"暂无练习记录"_s);
        QCOMPARE(empty->geometry(), QRect(200, 100, 200, 200));
        QVERIFY(empty->isVisible());
        QVERIFY(!empty->imageView()->pixmap().isNull());
        QVERIFY(empty->imageView()->y() >= empty->titleLabel()->geometry().bottom());

        list.resize(800, 600); // it stays centred as the list grows
        QCOMPARE(empty->geometry(), QRect(300, 200, 200, 200));

        QPointer<ZDREmptyView> gone = empty;
        ZDRViewHelper::hiddenEmptyView(&list);
        QCOMPARE(ZDRViewHelper::emptyView(&list), nullptr);
        QTRY_VERIFY(!gone);
        ZDRViewHelper::showEmptyWithTitle(&list, u"暂无数据"_s);
        QCOMPARE(ZDRViewHelper::emptyView(&list)->titleLabel()->text(), u"暂无数据"_s);
        ZDRViewHelper::hiddenEmptyView(&list);
        ZDRViewHelper::hiddenEmptyView(&list); // nothing shown: nothing happens
        ZDRViewHelper::showEmptyWithTitle(nullptr, u"x"_s);
    }

    void emptyTitleIsPlainText()
    {
        QWidget list;
        list.resize(300, 300);
        ZDRViewHelper::showEmptyWithTitle(&list, u"<b>1 < 2</b>"_s);
        QLabel *title = ZDRViewHelper::emptyView(&list)->titleLabel();
        QCOMPARE(title->textFormat(), Qt::PlainText);
        QCOMPARE(title->palette().color(QPalette::WindowText), QColor(0xD0, 0xD0, 0xD0));
    }

    void buttonSelectedFlag()
    {
        QPushButton button;
        QVERIFY(!ZDRViewHelper::isSelected(&button));
        ZDRViewHelper::setIsSelected(&button, true);
        QVERIFY(ZDRViewHelper::isSelected(&button));
        ZDRViewHelper::setIsSelected(&button, false);
        QVERIFY(!ZDRViewHelper::isSelected(&button));
        QVERIFY(!ZDRViewHelper::isSelected(nullptr));
        ZDRViewHelper::zdr_setTextColor(&button, QColor(0x39, 0xB8, 0x44));
        QCOMPARE(button.palette().color(QPalette::ButtonText), QColor(0x39, 0xB8, 0x44));
    }

    void textMeasuring()
    {
        QFont font = QApplication::font();
        font.setPointSize(14);
        const QFontMetricsF fm(font);
        const QString line = u"数学练习 practice"_s;
        const qreal oneLine = ZDRViewHelper::caculateTextHeight(line, font, 1000);
        QVERIFY(oneLine > 0);

        QCOMPARE(ZDRViewHelper::caculateTextHeight(line, font, 0), 0.0);
        QCOMPARE(ZDRViewHelper::caculateTextHeight(QString(), font, 300), 0.0);
        QCOMPARE(ZDRViewHelper::caculateTextWidth(QString(), font), 0.0);
        QCOMPARE(ZDRTextHeightForWidth(QString(), font, 300), 0.0f);

        // Widths: the longest line counts.
        const qreal w = ZDRViewHelper::caculateTextWidth(line, font);
        QVERIFY(qAbs(w - fm.horizontalAdvance(line)) < 1.0);
        QCOMPARE(ZDRViewHelper::caculateTextWidth(u"ab\n"_s + line, font), w);
        QCOMPARE(ZDRViewHelper::caculateTextHeight(u"a\nb"_s, font, 1000), 2 * oneLine);

        // Narrow widths wrap onto more lines.
        QVERIFY(ZDRViewHelper::caculateTextHeight(line.repeated(8), font, 120) >= 4 * oneLine);

        // The padding: text exactly as wide as the container fits without padding only.
        const float exact = float(std::ceil(w)) + 1;
        QCOMPARE(ZDRTextHeightForWidth(line, font, exact), float(oneLine));
        QVERIFY(ZDRViewHelper::caculateTextHeight(line, font, exact) > oneLine);
    }

    void constraintsFollowTheSuperview()
    {
        QWidget super;
        super.resize(400, 300);
        super.show(); // a hidden widget is told of its new size only when it is shown
        auto *fill = new QWidget;
        ZDRConstraint::addZeroMarginConstraints(fill, &super);
        QCOMPARE(fill->parentWidget(), &super);
        QVERIFY(fill->isVisible());
        QCOMPARE(fill->geometry(), QRect(0, 0, 400, 300));

        auto *line = new ZDRCustomLineView;
        ZDRConstraint::addHeightConstraints(line, 1);
        ZDRConstraint::addLeftConstraints(&super, line, 10);
        ZDRConstraint::addRightConstraints(&super, line, -10);
        ZDRConstraint::addBottomConstraints(&super, line, -5);
        QCOMPARE(line->geometry(), QRect(10, 294, 380, 1));

        auto *alert = new QWidget;
        ZDRConstraint::addWidthConstraints(alert, 100);
        ZDRConstraint::addHeightConstraints(alert, 40);
        ZDRConstraint::addCenterXConstraints(&super, alert);
        ZDRConstraint::addCenterYConstraints(&super, alert, -30);
        QCOMPARE(alert->geometry(), QRect(150, 100, 100, 40));

        super.resize(600, 500);
        QCOMPARE(fill->geometry(), QRect(0, 0, 600, 500));
        QCOMPARE(line->geometry(), QRect(10, 494, 580, 1));
        QCOMPARE(alert->geometry(), QRect(250, 200, 100, 40));

        ZDRConstraint::removeConstraints(fill);
        super.resize(200, 200);
        QCOMPARE(fill->geometry(), QRect(0, 0, 600, 500));
    }

    void lineViewFillsWithBorderGrey()
    {
        ZDRCustomLineView line;
        line.resize(20, 1);
        const QImage image = line.grab().toImage();
        QCOMPARE(image.pixelColor(0, 0), QColor(0xE1, 0xE1, 0xE1));
        QCOMPARE(image.pixelColor(19, 0), QColor(0xE1, 0xE1, 0xE1));
    }
};

QTEST_MAIN(TestZDRViewHelper)
#include "tst_zdrviewhelper.moc"
