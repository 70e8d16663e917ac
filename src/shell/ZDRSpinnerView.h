#pragma once

#include <QTimer>
#include <QWidget>

// A spinning progress indicator: twelve spokes that turn while animating. Hidden while stopped
// unless told otherwise, like the indicators of the login form and the toast.
class ZDRSpinnerView : public QWidget
{
    Q_OBJECT
public:
    explicit ZDRSpinnerView(QWidget *parent = nullptr);

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return m_timer.isActive(); }
    void setDisplayedWhenStopped(bool displayed);

    QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    static constexpr int kSpokes = 12;
    static constexpr int kStepMs = 80;
    QTimer m_timer;
    int m_step = 0;
    bool m_displayedWhenStopped = false;
};
