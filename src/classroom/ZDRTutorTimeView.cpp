/*
 * Shows the time since a start moment as "HH:mm:ss" in a label above a captioned icon button,
 * refreshed by a ZDRGCDTimer every kTickMs. startUpdateTime() sets the start so that the given
 * seconds have passed now, and creates the timer only once. stopUpdateTime() drops it. Each tick
 * calls updateTime(), which formats now minus the start.
 */
#include "classroom/ZDRTutorTimeView.h"

#include "base/ZDRImages.h"
#include "base/util/ZDRGCDTimer.h"
#include "base/util/ZDRColorHelper.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QPointer>

#include <cmath>

using namespace Qt::StringLiterals;

ZDRTutorTimeView::ZDRTutorTimeView(QWidget *parent) : QWidget(parent)
{
    m_timeLabel = new QLabel(u"00:00:00"_s, this);
    m_timeLabel->setAlignment(Qt::AlignCenter);
    m_timeLabel->setTextInteractionFlags(Qt::NoTextInteraction);
    QFont f = m_timeLabel->font();
    f.setPixelSize(18);
    m_timeLabel->setFont(f);
    m_timeLabel->setStyleSheet(u"color: #333333; background: transparent;"_s);

    m_timeIconButton = new QPushButton(u"上课计时"_s, this);
    m_timeIconButton->setIcon(QIcon(ZDRImages::imageNamed(u"icon_time"_s, m_timeIconButton->devicePixelRatioF())));
    m_timeIconButton->setIconSize({16, 16});
    m_timeIconButton->setFlat(true);
    m_timeIconButton->setFocusPolicy(Qt::NoFocus);
    QFont bf = m_timeIconButton->font();
    bf.setPixelSize(14);
    m_timeIconButton->setFont(bf);
    m_timeIconButton->setStyleSheet(u"QPushButton { color: #6FB3FF; border: none; background: transparent; }"_s);
    layoutSubviews();
}

// Defined here, where ZDRGCDTimer is a complete type, because std::unique_ptr needs that to delete
// the timer.
ZDRTutorTimeView::~ZDRTutorTimeView() = default;

QDateTime ZDRTutorTimeView::startDate()
{
    // Before any start, the first read fixes the start at that moment, so the clock then counts
    // from zero.
    if (!m_startDate.isValid())
        m_startDate = now();
    return m_startDate;
}

QString ZDRTutorTimeView::formatElapsed(double seconds)
{
    // NaN, infinities and values up to zero show 00:00:00; 90061.7 s floors to 90061, giving 25 %
    // 24 = 1 hour, 1 minute and 1 second: "01:01:01".
    const qint64 total = std::isfinite(seconds) && seconds > 0 ? qint64(std::floor(seconds)) : 0;
    const qint64 h = (total / 3600) % 24, m = (total / 60) % 60, s = total % 60;
    return u"%1:%2:%3"_s.arg(h, 2, 10, QLatin1Char('0')).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
}

void ZDRTutorTimeView::startUpdateTime(double elapsedSeconds)
{
    const double e = std::isfinite(elapsedSeconds) ? elapsedSeconds : 0;
    // Rounded to whole milliseconds: 12.3456 s puts the start 12346 ms before now.
    m_startDate = now().addMSecs(-qint64(std::llround(e * 1000)));
    // A running timer keeps ticking and simply reads the new start.
    if (m_beginTimeTimer)
        return;
    QPointer<ZDRTutorTimeView> guard(this);
    // The QPointer makes a tick that comes after this widget is destroyed do nothing.
    m_beginTimeTimer = ZDRGCDTimer::scheduledTimerWithTimeInterval(kTickMs / 1000.0, [guard] {
        if (guard)
            guard->updateTime();
    });
    m_beginTimeTimer->fire();
}

void ZDRTutorTimeView::stopUpdateTime()
{
    // The start moment stays, so a later updateTime() still counts from it.
    if (m_beginTimeTimer)
        m_beginTimeTimer->invalidate();
    m_beginTimeTimer.reset();
}

void ZDRTutorTimeView::updateTime()
{
    const double d = double(startDate().msecsTo(now())) / 1000.0;
    m_timeLabel->setText(formatElapsed(d));
}

void ZDRTutorTimeView::layoutSubviews()
{
    const QSize ls = m_timeLabel->sizeHint();
    m_timeLabel->setGeometry(0, 30, width(), ls.height());
    const QSize bs = m_timeIconButton->sizeHint();
    m_timeIconButton->setGeometry((width() - bs.width()) / 2, height() - 20 - bs.height(), bs.width(), bs.height());
}

void ZDRTutorTimeView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutSubviews();
}

void ZDRTutorTimeView::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), Qt::white);
}
