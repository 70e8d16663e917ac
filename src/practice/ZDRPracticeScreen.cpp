/*
 * Helpers shared by the practice screens. A screen runs viewDidLoad once, on first show or on
 * request. Child screens are marked with a dynamic property, laid over their parent and counted by
 * that mark. A ChildWatcher filter on the parent reports the count when it changes. The submit
 * helpers ask before sending an incomplete practice, then send it under a toast with callbacks
 * guarded by a QPointer. The style helpers build stylesheets from hex colours.
 */
#include "practice/ZDRPracticeScreen.h"

#include "platform/NotificationCenter.h"
#include "practice/ZDRPracticeDelegates.h"
#include "practice/ZDRPracticeResultViewController.h"
#include "practice/ZDRReportPracticeCommonViewModel.h"
#include "base/ZDRViewControllerHelper.h"
#include "base/util/ZDRColorHelper.h"
#include "base/util/ZDRConstraint.h"

#include <QAbstractButton>
#include <QChildEvent>
#include <QPointer>
#include <QWidget>

#include <algorithm>

using namespace Qt::StringLiterals;

void ZDRPracticeViewController::loadViewIfNeeded()
{
    if (m_loaded)
        return;
    // The flag is set before viewDidLoad, so a call made during it returns at once instead of
    // loading twice.
    m_loaded = true;
    viewDidLoad();
}

void ZDRPracticeViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    loadViewIfNeeded();
}

namespace ZDRPracticeScreen {

namespace {
// Marks a widget as a child screen; childScreenCount counts only widgets that hold it.
constexpr char kChildScreenProperty[] = "zdrChildScreen";
// addChildScreen finds the watchers among the parent's direct children by this name.
constexpr char kWatcherName[] = "zdrChildScreenWatcher";

QString cssColor(quint32 rgb)
{
    return ZDRColorHelper::colorWithHex(rgb).name();
}

class ChildWatcher : public QObject
{
public:
    ChildWatcher(QWidget *parent, std::function<void(int)> changed)
        : QObject(parent), m_parent(parent), m_changed(std::move(changed))
    {
        setObjectName(QLatin1StringView(kWatcherName));
        // As a child of parent, the watcher is deleted along with it, which ends the watching.
        parent->installEventFilter(this);
    }

    void report()
    {
        if (!m_parent)
            return;
        const int count = childScreenCount(m_parent);
        // Only a change is passed on. m_last starts at -1, so the first report always goes out,
        // even for a count of 0.
        if (count == m_last)
            return;
        m_last = count;
        if (m_changed)
            m_changed(count);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_parent && (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved))
            report();
        // The event is never consumed.
        return false;
    }

private:
    QPointer<QWidget> m_parent;
    std::function<void(int)> m_changed;
    int m_last = -1;
};
} // namespace

void addChildScreen(QWidget *parent, QWidget *child)
{
    if (!parent || !child)
        return;
    child->setProperty(kChildScreenProperty, true);
    child->setParent(parent);
    ZDRConstraint::addZeroMarginConstraints(child, parent);
    child->setGeometry(parent->rect());
    child->show();
    // Raised above the parent's other children so that it covers them.
    child->raise();
    // The property is set before the widget joins its parent, but watchers count on the event of
    // that move: make sure the count is seen with the child in place.
    for (QObject *o : parent->findChildren<QObject *>(QLatin1StringView(kWatcherName), Qt::FindDirectChildrenOnly))
        if (auto *watcher = dynamic_cast<ChildWatcher *>(o))
            watcher->report();
}

void removeFromParent(QWidget *screen)
{
    if (!screen)
        return;
    // The screen is hidden first so it vanishes at once. Reparenting to null sends ChildRemoved to
    // the old parent's watchers. deleteLater lets a click handler inside the screen return before
    // the screen is freed.
    screen->hide();
    if (screen->parent())
        screen->setParent(nullptr);
    screen->deleteLater();
}

int childScreenCount(const QWidget *parent)
{
    if (!parent)
        return 0;
    int n = 0;
    // Only direct children count; screens nested deeper belong to their own parents.
    for (QObject *child : parent->children())
        if (child->isWidgetType() && child->property(kChildScreenProperty).toBool())
            ++n;
    return n;
}

void submitAfterConfirming(QWidget *screen, bool allAnswered, std::function<void()> submit)
{
    if (allAnswered) {
        submit();
        return;
    }
    QPointer<QWidget> guard(screen);
    ZDRViewControllerHelper::showModalAlertWithTitle(screen, u"您还有未答的题\n确定要提交？"_s, u"点击题号可快速查看"_s,
                                                     u"提交练习"_s, {u"确定"_s, u"取消"_s},
                                                     [guard, submit = std::move(submit)](QPushButton *, int tag) {
                                                         // Tag 0 is the first button, 确定. Choosing 取消, or the
                                                         // screen being gone by then, submits nothing.
                                                         if (guard && tag == 0)
                                                             submit();
                                                     });
}

bool everyQuestionAnswered(const ZDRPracticeItems &questions, const ZDRPracticeAnswers &answers)
{
    // An empty question list counts as not all answered, so an empty practice still asks first.
    if (questions.isEmpty())
        return false;
    return std::all_of(questions.cbegin(), questions.cend(), [&answers](const ZDRReportPracticeItemModel &q) {
        return answers.contains(QString::number(q.questionId()));
    });
}

void submitPractice(QWidget *screen, ZDRReportPracticeCommonViewModel *model, ZDRSubscription &subscription,
                    std::function<void()> succeeded, std::function<void()> failed)
{
    QPointer<QWidget> guard(screen);
    subscription.dispose();
    subscription = model->submitPracticeWithParams({}).subscribe(
        screen,
        [guard, succeeded = std::move(succeeded)](const QJsonValue &) {
            if (!guard)
                return;
            ZDRViewControllerHelper::dismissToastView(guard);
            succeeded();
            // The notice goes out after succeeded, so listeners see the state that callback left.
            platform::NotificationCenter::defaultCenter().post(kSubmitPracticeSuccessNotificationName);
        },
        [guard, failed = std::move(failed)](const ZDRError &error) {
            if (!guard)
                return;
            ZDRViewControllerHelper::dismissToastView(guard);
            ZDRViewControllerHelper::showError(guard, error);
            // The alert runs its own loop: the screen may have gone meanwhile.
            if (guard && failed)
                failed();
        });
    // The toast goes up after subscribing; both callbacks dismiss it.
    ZDRViewControllerHelper::showToastViewTitle(screen, u"提交中..."_s);
}

void openResultScreen(QWidget *parent, const ZDRPracticeInfo &info)
{
    auto *result = qobject_cast<ZDRPracticeResultViewController *>(
        ZDRViewControllerHelper::addChildViewControllerWithName(parent, u"ZDRPracticeResultViewController"_s));
    // Nothing opens if no screen is registered under that name.
    if (!result)
        return;
    result->setPracticeInfo(info);
    addChildScreen(parent, result);
}

void watchChildScreens(QWidget *parent, std::function<void(int count)> changed)
{
    if (!parent)
        return;
    auto *watcher = new ChildWatcher(parent, std::move(changed));
    // Reports the current count at once, because only later child events trigger the filter.
    watcher->report();
}

QColor hex(quint32 rgb)
{
    return ZDRColorHelper::colorWithHex(rgb);
}

void setBackground(QWidget *view, quint32 background, std::optional<quint32> border, int cornerRadius, int borderWidth)
{
    if (!view)
        return;
    // A name made from the widget's address lets the #name selector style this widget alone and
    // not its children.
    if (view->objectName().isEmpty())
        view->setObjectName(u"zdrView%1"_s.arg(quintptr(view), 0, 16));
    QString css = u"#%1 { background-color: %2;"_s.arg(view->objectName(), cssColor(background));
    if (border)
        css += u" border: %1px solid %2;"_s.arg(borderWidth).arg(cssColor(*border));
    if (cornerRadius > 0)
        css += u" border-radius: %1px;"_s.arg(cornerRadius);
    css += u" }"_s;
    // A plain QWidget doesn't paint a stylesheet background without this attribute.
    view->setAttribute(Qt::WA_StyledBackground, true);
    view->setStyleSheet(css);
}

void styleButton(QAbstractButton *button, quint32 titleColor, std::optional<quint32> background,
                 std::optional<quint32> border, int cornerRadius, int borderWidth, int fontPixelSize)
{
    if (!button)
        return;
    QString css = u"QAbstractButton { color: %1; font-size: %2px; background-color: %3;"_s.arg(
        cssColor(titleColor)).arg(fontPixelSize).arg(background ? cssColor(*background) : u"transparent"_s);
    if (border)
        css += u" border: %1px solid %2;"_s.arg(borderWidth).arg(cssColor(*border));
    else
        css += u" border: none;"_s;
    if (cornerRadius > 0)
        css += u" border-radius: %1px;"_s.arg(cornerRadius);
    css += u" padding: 0px 6px; }"_s;
    // Disabled buttons keep the title colour instead of the style's greyed text.
    css += u" QAbstractButton:disabled { color: %1; }"_s.arg(cssColor(titleColor));
    button->setStyleSheet(css);
    button->setCursor(Qt::PointingHandCursor);
    // The screens' buttons answer the mouse; a focused one (after its popover closed, say) would
    // be drawn with the style's light-blue focus fill over its own colours.
    button->setFocusPolicy(Qt::NoFocus);
}

} // namespace ZDRPracticeScreen
