#pragma once

// What the practice screens share: their start when first shown, child screens laid over the
// screen that opens them, and the looks of their frames and buttons.

#include "practice/ZDRPracticeInfo.h"
#include "base/net/ZDRSignal.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>

class QAbstractButton;
class ZDRReportPracticeCommonViewModel;

// A practice screen builds its looks and starts its work once: when it is first shown, or earlier
// when somebody asks for it with loadViewIfNeeded.
class ZDRPracticeViewController : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;

    void loadViewIfNeeded();
    bool isViewLoaded() const { return m_loaded; }

protected:
    void showEvent(QShowEvent *event) override;
    virtual void viewDidLoad() = 0;

private:
    bool m_loaded = false;
};

namespace ZDRPracticeScreen {

// Adds `child` as a child screen of `parent`, over its whole view (kept as it resizes), and shows it.
void addChildScreen(QWidget *parent, QWidget *child);
// Takes a screen out of its parent and deletes it once the current event is done.
void removeFromParent(QWidget *screen);
// The child screens `parent` holds now.
int childScreenCount(const QWidget *parent);
// Submits at once when every question has an answer; otherwise asks the pupil first and submits
// when they confirm, unless `screen` is gone by then.
void submitAfterConfirming(QWidget *screen, bool allAnswered, std::function<void()> submit);
// Whether the submit rule lets a practice go without asking: there are questions and each of them
// has an entry in the answer map (an empty answer counts; keys of other questions do not).
bool everyQuestionAnswered(const ZDRPracticeItems &questions, const ZDRPracticeAnswers &answers);
// Sends the practice of `model` under the "提交中..." toast over `screen`, keeping the request in
// `subscription` (a request still held there is dropped first). On success `succeeded` runs and the
// practice-submitted notice goes out; a failure is shown over the screen, then `failed` runs.
// Nothing runs once `screen` is gone.
void submitPractice(QWidget *screen, ZDRReportPracticeCommonViewModel *model, ZDRSubscription &subscription,
                    std::function<void()> succeeded, std::function<void()> failed = {});
// Opens the result screen of a submitted practice over `parent`.
void openResultScreen(QWidget *parent, const ZDRPracticeInfo &info);
// Calls `changed` with the number of child screens of `parent` now and whenever it changes; ends
// with `parent`.
void watchChildScreens(QWidget *parent, std::function<void(int count)> changed);

QColor hex(quint32 rgb);
// A plain widget with a background and an optional 1-point border (0 = none) and corner radius.
void setBackground(QWidget *view, quint32 background, std::optional<quint32> border = std::nullopt,
                   int cornerRadius = 0, int borderWidth = 1);
// A flat push button: title colour, background (none = transparent), border and corner radius.
void styleButton(QAbstractButton *button, quint32 titleColor, std::optional<quint32> background = std::nullopt,
                 std::optional<quint32> border = std::nullopt, int cornerRadius = 0, int borderWidth = 1,
                 int fontPixelSize = 14);

} // namespace ZDRPracticeScreen

namespace ZDRPracticeScreen {
// Registers the practice screens that are created by class name (once; later calls do nothing).
void registerScreens();
} // namespace ZDRPracticeScreen
