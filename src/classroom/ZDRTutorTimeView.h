#pragma once

// The lesson clock at the top of the right column: "HH:mm:ss" since the lesson began (the hours
// counting modulo 24) above the caption "上课计时".

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class ZDRGCDTimer;

class ZDRTutorTimeView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kTickMs = 200;

    explicit ZDRTutorTimeView(QWidget *parent = nullptr);
    ~ZDRTutorTimeView() override;

    // Starts (or, when running, only moves) the clock so that it shows `elapsedSeconds` now.
    void startUpdateTime(double elapsedSeconds);
    void stopUpdateTime();
    void updateTime();

    bool isRunning() const { return m_beginTimeTimer != nullptr; }
    QLabel *timeLabel() const { return m_timeLabel; }
    QPushButton *timeIconButton() const { return m_timeIconButton; }
    QDateTime startDate();

    // Tests: the clock that stands for "now".
    void setClockForTesting(std::function<QDateTime()> now) { m_now = std::move(now); }
    // The text shown for a number of seconds.
    static QString formatElapsed(double seconds);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QDateTime now() const { return m_now ? m_now() : QDateTime::currentDateTimeUtc(); }
    void layoutSubviews();

    std::unique_ptr<ZDRGCDTimer> m_beginTimeTimer;
    QLabel *m_timeLabel = nullptr;
    QPushButton *m_timeIconButton = nullptr;
    QDateTime m_startDate;
    std::function<QDateTime()> m_now;
};
