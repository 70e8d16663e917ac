#pragma once

// The result ring: a grey circle, a green arc for the share of right answers and, after it, a red
// arc for the share of wrong ones, starting at the bottom and running clockwise; the right count
// over the question count in the middle.

#include <QPointer>
#include <QWidget>

#include <QLabel>

class ZDRReportResultStatisticsView : public QWidget
{
    Q_OBJECT
public:
    ZDRReportResultStatisticsView(qint64 rightCount, qint64 wrongCount, qint64 sum, QWidget *parent = nullptr);

    qint64 rightCount() const { return m_rightCount; }
    qint64 wrongCount() const { return m_wrongCount; }
    qint64 sum() const { return m_sum; }
    QLabel *rightLabel() const { return m_rightLabel; }

    // The arcs in degrees, clockwise on screen from the bottom of the ring: where the green arc
    // ends, and how long the red one is. Both 0 without questions.
    double rightSweepDegrees() const;
    double wrongSweepDegrees() const;

    // "7" then "\n道/10道", as the label shows it (rich text).
    static QString labelHtml(qint64 rightCount, qint64 sum);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    qint64 m_rightCount = 0;
    qint64 m_wrongCount = 0;
    qint64 m_sum = 0;
    QPointer<QLabel> m_rightLabel;
};
