/*
 * Keeps placement rules for a widget outside layouts in a Rules child object of that widget, found
 * again by its object name. Each add call reparents the widget if needed, sets one side and
 * applies at once. The Rules object filters its parent's resize and show events and recomputes the
 * geometry from its current rules then. Width and height calls only fix the widget's size and
 * reapply rules already there.
 */
#include "base/util/ZDRConstraint.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace {

// The rules of one subview; a child of the subview, so that it goes with it.
class Rules : public QObject
{
public:
    explicit Rules(QWidget *subview)
        : QObject(subview)
        , m_subview(subview)
    {
        setObjectName(QStringLiteral("zdr_constraints"));
    }

    // Without a superview the subview keeps its present parent; the parent to watch is read again
    // only when a rule is added.
    static Rules *of(QWidget *superview, QWidget *subview)
    {
        if (!subview)
            return nullptr;
        if (superview && subview->parentWidget() != superview) {
            subview->setParent(superview);
            subview->show(); // a widget given a new parent is hidden until shown
        }
        auto *rules = subview->findChild<Rules *>(QStringLiteral("zdr_constraints"), Qt::FindDirectChildrenOnly);
        if (!rules)
            rules = new Rules(subview);
        rules->watch(subview->parentWidget());
        return rules;
    }

    std::optional<int> centerX, centerY, top, left, bottom, right;

    void apply()
    {
        QWidget *sub = m_subview;
        QWidget *sup = sub ? sub->parentWidget() : nullptr;
        if (!sup)
            return;
        const int W = sup->width();
        const int H = sup->height();
        const QRect cur = sub->geometry();
        // Per axis, a pair of sides stretches the size, one side or the centre keeps it, and with
        // no rule the position stays. Left wins over right, and right over centre. Example: width
        // 300 with left 8 and right -8 gives x 8 and width 284; only right -8 with width 100 gives
        // x 192.
        auto axis = [](int extent, int pos, int size, bool fixed, std::optional<int> lead,
                       std::optional<int> trail, std::optional<int> centre) -> std::pair<int, int> {
            if (lead && trail && !fixed)
                return {*lead, qMax(0, extent + *trail - *lead)};
            if (lead)
                return {*lead, size};
            if (trail)
                return {extent + *trail - size, size};
            if (centre)
                return {(extent - size) / 2 + *centre, size};
            return {pos, size};
        };
        // A widget whose minimum equals its maximum, as addWidthConstraints makes it, is not
        // stretched; with both sides set, only the leading side places it.
        const bool fixedW = sub->minimumWidth() == sub->maximumWidth();
        const bool fixedH = sub->minimumHeight() == sub->maximumHeight();
        const auto [x, w] = axis(W, cur.x(), cur.width(), fixedW, left, right, centerX);
        const auto [y, h] = axis(H, cur.y(), cur.height(), fixedH, top, bottom, centerY);
        sub->setGeometry(x, y, w, h);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Returning the base result lets the parent still receive the event.
        if (watched == m_watched && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
            apply();
        return QObject::eventFilter(watched, event);
    }

private:
    void watch(QWidget *superview)
    {
        if (m_watched == superview)
            return;
        if (m_watched)
            m_watched->removeEventFilter(this);
        m_watched = superview;
        if (superview)
            superview->installEventFilter(this);
    }

    QPointer<QWidget> m_subview;
    QPointer<QWidget> m_watched;
};

template <typename Set>
void addRule(QWidget *superview, QWidget *subview, Set set)
{
    if (Rules *r = Rules::of(superview, subview)) {
        set(*r);
        r->apply();
    }
}

} // namespace

void ZDRConstraint::addCenterXConstraints(QWidget *superview, QWidget *subview, int offset)
{
    addRule(superview, subview, [offset](Rules &r) { r.centerX = offset; });
}

void ZDRConstraint::addCenterYConstraints(QWidget *superview, QWidget *subview, int offset)
{
    addRule(superview, subview, [offset](Rules &r) { r.centerY = offset; });
}

void ZDRConstraint::addWidthConstraints(QWidget *view, int width)
{
    if (!view)
        return;
    view->setFixedWidth(qMax(0, width));
    // Only rules already on the view are reapplied; none are created here.
    if (auto *r = view->findChild<Rules *>(QStringLiteral("zdr_constraints"), Qt::FindDirectChildrenOnly))
        r->apply();
}

void ZDRConstraint::addHeightConstraints(QWidget *view, int height)
{
    if (!view)
        return;
    view->setFixedHeight(qMax(0, height));
    if (auto *r = view->findChild<Rules *>(QStringLiteral("zdr_constraints"), Qt::FindDirectChildrenOnly))
        r->apply();
}

void ZDRConstraint::addTopConstraints(QWidget *superview, QWidget *subview, int constant)
{
    addRule(superview, subview, [constant](Rules &r) { r.top = constant; });
}

void ZDRConstraint::addLeftConstraints(QWidget *superview, QWidget *subview, int constant)
{
    addRule(superview, subview, [constant](Rules &r) { r.left = constant; });
}

void ZDRConstraint::addBottomConstraints(QWidget *superview, QWidget *subview, int constant)
{
    addRule(superview, subview, [constant](Rules &r) { r.bottom = constant; });
}

void ZDRConstraint::addRightConstraints(QWidget *superview, QWidget *subview, int constant)
{
    addRule(superview, subview, [constant](Rules &r) { r.right = constant; });
}

// Takes the subview first, unlike the other add methods; pins all four edges at 0 so the subview
// fills its parent.
void ZDRConstraint::addZeroMarginConstraints(QWidget *subview, QWidget *superview)
{
    addRule(superview, subview, [](Rules &r) { r.top = r.left = r.bottom = r.right = 0; });
}

void ZDRConstraint::removeConstraints(QWidget *subview)
{
    if (!subview)
        return;
    // Deleting the Rules child drops every side at once; a later add starts from no rules.
    delete subview->findChild<Rules *>(QStringLiteral("zdr_constraints"), Qt::FindDirectChildrenOnly);
}
