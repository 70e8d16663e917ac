/*
 * Attaches and removes a centred empty-state child, keeps a boolean selected flag as a dynamic
 * property on buttons, sets button text colour through the palette, and measures plain text with
 * QTextLayout. The empty view is found again by object name among the widget's direct children, so
 * one is tracked per widget. All measurements go through one layout routine, which wraps for
 * heights and does not wrap for widths.
 */
#include "base/util/ZDRViewHelper.h"

#include "base/util/ZDRConstraint.h"
#include "base/util/ZDREmptyView.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>
#include <QTextLayout>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

// The name of a dynamic property; on a button where it was never set it reads as an invalid
// QVariant, and so as false.
constexpr char kSelectedProperty[] = "zdr_isSelected";
// emptyView finds the view by this name, among direct children only.
const QString kEmptyViewName = u"zdr_emptyView"_s;

// QTextLayout breaks lines only at line separators, never at "\n".
QString withLineSeparators(const QString &text)
{
    QString t = text;
    // "\r\n" is replaced first; replacing '\n' alone first would leave a stray '\r' before each
    // separator.
    t.replace(u"\r\n"_s, QString(QChar::LineSeparator));
    t.replace(u'\n', QChar::LineSeparator);
    return t;
}

// Lays the text out in lines of `lineWidth` and returns the height of all lines and the widest
// line's natural width.
std::pair<qreal, qreal> layOut(const QString &text, const QFont &font, qreal lineWidth, bool wrap)
{
    QTextLayout layout(withLineSeparators(text), font);
    QTextOption option;
    option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    qreal widest = 0;
    // Each line sits below the one before it, so the sum of their heights is the block's height.
    // The widest natural width, with no wrapping, is the longest line.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(0, height));
        height += line.height();
        widest = qMax(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return {height, widest};
}

qreal heightAt(const QString &text, const QFont &font, qreal width, qreal padding)
{
    // Written as !(width > 0) so that a NaN width also gives 0.
    if (text.isEmpty() || !(width > 0))
        return 0;
    // Padding comes off both sides: a width of 100 with padding 2 wraps at 96, and a width of 3 is
    // clamped up to 1.
    return layOut(text, font, qMax<qreal>(1, width - 2 * padding), true).first;
}

} // namespace

void ZDRViewHelper::showEmptyWithTitle(QWidget *view, const QString &title)
{
    // An existing empty view stays untouched, title included.
    if (!view || emptyView(view))
        return;
    setEmptyView(view, new ZDREmptyView(title));
}

void ZDRViewHelper::hiddenEmptyView(QWidget *view)
{
    if (ZDREmptyView *empty = emptyView(view)) {
        empty->hide();
        // Unparented at once so that emptyView stops finding it before the deferred deletion runs.
        empty->setParent(nullptr);
        empty->deleteLater();
    }
}

ZDREmptyView *ZDRViewHelper::emptyView(const QWidget *view)
{
    return view ? view->findChild<ZDREmptyView *>(kEmptyViewName, Qt::FindDirectChildrenOnly) : nullptr;
}

void ZDRViewHelper::setEmptyView(QWidget *view, ZDREmptyView *empty)
{
    if (!view)
        return;
    // A different view replaces and deletes the previous one; passing null only removes the
    // previous one.
    if (ZDREmptyView *old = emptyView(view); old && old != empty)
        hiddenEmptyView(view);
    if (!empty)
        return;
    // This object name is what emptyView searches for.
    empty->setObjectName(kEmptyViewName);
    empty->setParent(view);
    ZDRConstraint::addWidthConstraints(empty, kEmptyViewSize);
    ZDRConstraint::addHeightConstraints(empty, kEmptyViewSize);
    ZDRConstraint::addCenterXConstraints(view, empty);
    ZDRConstraint::addCenterYConstraints(view, empty);
    // Raised so that it paints above the widget's other children.
    empty->raise();
    empty->show();
}

bool ZDRViewHelper::isSelected(const QAbstractButton *button)
{
    return button && button->property(kSelectedProperty).toBool();
}

void ZDRViewHelper::setIsSelected(QAbstractButton *button, bool selected)
{
    if (button)
        button->setProperty(kSelectedProperty, selected);
}

void ZDRViewHelper::zdr_setTextColor(QAbstractButton *button, const QColor &color)
{
    if (!button)
        return;
    QPalette pal = button->palette();
    pal.setColor(QPalette::ButtonText, color);
    // Both roles are set, so the colour holds whichever of the two the button's style paints its
    // text with.
    pal.setColor(QPalette::WindowText, color);
    button->setPalette(pal);
}

qreal ZDRViewHelper::caculateTextWidth(const QString &text, const QFont &font)
{
    if (text.isEmpty())
        return 0;
    // The largest float as line width, together with no wrapping, keeps every source line on one
    // layout line.
    return layOut(text, font, std::numeric_limits<float>::max(), false).second;
}

qreal ZDRViewHelper::caculateTextHeight(const QString &text, const QFont &font, qreal width)
{
    return heightAt(text, font, width, kLineFragmentPadding);
}

qreal ZDRViewHelper::calculateTextFieldTextWidth(const QLineEdit *field)
{
    return field ? caculateTextWidth(field->text(), field->font()) : 0;
}

qreal ZDRViewHelper::calculateTextFieldTextWidth(const QLabel *field)
{
    return field ? caculateTextWidth(field->text(), field->font()) : 0;
}

qreal ZDRViewHelper::calculateTextViewTextWidth(const QTextEdit *view)
{
    return view ? caculateTextWidth(view->toPlainText(), view->font()) : 0;
}

qreal ZDRViewHelper::calculateTextFieldTextHeight(const QLineEdit *field, qreal width)
{
    return field ? caculateTextHeight(field->text(), field->font(), width) : 0;
}

qreal ZDRViewHelper::calculateTextFieldTextHeight(const QLabel *field, qreal width)
{
    return field ? caculateTextHeight(field->text(), field->font(), width) : 0;
}

qreal ZDRViewHelper::calculateTextViewTextHeight(const QTextEdit *view, qreal width)
{
    return view ? caculateTextHeight(view->toPlainText(), view->font(), width) : 0;
}

float ZDRTextHeightForWidth(const QString &text, const QFont &font, float width)
{
    return float(heightAt(text, font, width, 0));
}
