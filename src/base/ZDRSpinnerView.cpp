/*
 * Draws a twelve-spoke indicator whose darkest spoke moves on every 80 ms: a timer advances m_step
 * and repaints. startAnimation and stopAnimation set m_animating, while the show and hide events
 * start and stop the timer, so it ticks only while animating and visible. When stopped,
 * m_displayedWhenStopped keeps the spinner shown and drawn, and m_blankWhenStopped keeps it shown
 * but drawing nothing.
 */
#include "base/ZDRSpinnerView.h"

#include <QPainter>

ZDRSpinnerView::ZDRSpinnerView(QWidget *parent)
    : QWidget(parent)
{
    m_timer.setInterval(kStepMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // Wraps from 11 back to 0.
        m_step = (m_step + 1) % kSpokes;
        update();
    });
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // With both flags false by default, a new spinner starts hidden.
    setVisible(m_displayedWhenStopped);
}

void ZDRSpinnerView::startAnimation()
{
    m_animating = true;
    show();
    // Shown already when blank while stopped: nothing else would draw the spokes.
    update();
    // isVisible is false under a hidden ancestor; showEvent starts the timer once it appears.
    if (isVisible() && !m_timer.isActive())
        m_timer.start();
}

void ZDRSpinnerView::stopAnimation()
{
    m_animating = false;
    m_timer.stop();
    showStopped();
}

void ZDRSpinnerView::showStopped()
{
    // Shown when either flag asks for it; a blank spinner stays shown, and paintEvent leaves it
    // empty.
    setVisible(m_displayedWhenStopped || m_blankWhenStopped);
    update();
}

void ZDRSpinnerView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_animating && !m_timer.isActive())
        m_timer.start();
}

void ZDRSpinnerView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

void ZDRSpinnerView::setDisplayedWhenStopped(bool displayed)
{
    m_displayedWhenStopped = displayed;
    if (!isAnimating())
        showStopped();
}

void ZDRSpinnerView::setBlankWhenStopped(bool blank)
{
    m_blankWhenStopped = blank;
    if (!isAnimating())
        showStopped();
}

void ZDRSpinnerView::paintEvent(QPaintEvent *)
{
    // This return is what makes a blank-when-stopped spinner draw nothing.
    if (!m_animating && !m_displayedWhenStopped)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = qMin(width(), height());
    p.translate(width() / 2.0, height() / 2.0);
    const qreal outer = side / 2.0 - 1;
    const qreal inner = outer * 0.5;
    QPen pen(QColor(0x80, 0x80, 0x80));
    // Width grows with size: a 32 px side gives about 2.29, never less than 1.5.
    pen.setWidthF(qMax(1.5, side / 14.0));
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < kSpokes; ++i) {
        // The spoke at the current step is darkest; the ones behind it fade out.
        const int age = (m_step - i + kSpokes) % kSpokes;
        QColor c = pen.color();
        c.setAlphaF(1.0 - age * (0.85 / kSpokes));
        pen.setColor(c);
        p.setPen(pen);
        p.save();
        p.rotate(i * 360.0 / kSpokes);
        p.drawLine(QPointF(0, -inner), QPointF(0, -outer));
        p.restore();
    }
}
