#pragma once

#include <QTimer>
#include <QWidget>

// A spinning progress indicator: twelve spokes that turn while animating. Hidden while stopped
// unless told otherwise, like the indicators of the login form and the toast. Its timer runs only
// while it animates and is on screen: a started spinner in a hidden or removed view wakes nothing.
//
// A spinner that is blank when stopped stays shown and draws nothing instead of being hidden:
// starting it then shows no widget. Showing a widget in the window the mouse pointer is in makes
// Qt ask the X server where the pointer is and wait for the answer, at the very moment the work
// the spinner stands for begins (the login form's click).
class ZDRSpinnerView : public QWidget
{
    Q_OBJECT
public:
    explicit ZDRSpinnerView(QWidget *parent = nullptr);

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return m_animating; }
    // The step timer is running (animating and shown).
    bool isTicking() const { return m_timer.isActive(); }
    void setDisplayedWhenStopped(bool displayed);
    void setBlankWhenStopped(bool blank);

    QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void showStopped();
    static constexpr int kSpokes = 12;
    static constexpr int kStepMs = 80;
    QTimer m_timer;
    int m_step = 0;
    bool m_animating = false;
    bool m_displayedWhenStopped = false;
    bool m_blankWhenStopped = false;
};
