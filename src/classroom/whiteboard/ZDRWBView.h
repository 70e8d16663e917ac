#pragma once

// The stroke layer of the whiteboard. It records the pupil's strokes from the mouse, keeps every
// finished stroke (the pupil's and those received) as a point list, and repaints them all in order
// into a transparent layer: eraser strokes cut what lies beneath back to transparency, so the
// board's image and text labels under the view show through untouched.

#include "classroom/whiteboard/ZDRWBViewModel.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QWidget>

#include <memory>
#include <optional>

class ZDRWBSocketSendLineData;
class ZDRWBTutorViewDelegate;

class ZDRWBView : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kDefaultLineWidth = 8;
    static constexpr double kEraserWidthFactor = 10;

    explicit ZDRWBView(QWidget *parent = nullptr);
    ~ZDRWBView() override;

    void addTrackingRect();
    bool hasTrackingRect() const { return m_tracking; }
    void addPointsToArray(QPointF point) { m_pointsArray.append(point); }
    // Add receiveLineData() as a finished pen or eraser stroke; the caller asks for the repaint.
    void setDrawLines();
    void setEraseLines();
    void clearScreen();

    bool isHavePath() const { return m_isHavePath; }
    bool isRecivedLines() const { return m_isRecivedLines; }
    void setIsRecivedLines(bool v) { m_isRecivedLines = v; }
    bool isEraser() const { return m_isEraser; }
    void setIsEraser(bool v) { m_isEraser = v; }
    bool isEnableDraw() const { return m_isEnableDraw; }
    void setIsEnableDraw(bool v) { m_isEnableDraw = v; }
    bool isReconnecting() const { return m_isReconnecting; }
    void setIsReconnecting(bool v) { m_isReconnecting = v; }
    double lineWidth() const { return m_lineWidth; }
    void setLineWidth(double v) { m_lineWidth = v; }
    QColor lineColor() const { return m_lineColor; }
    void setLineColor(const QColor &c) { m_lineColor = c; }
    const QList<QPointF> &pointsArray() const { return m_pointsArray; }
    std::shared_ptr<ZDRWBSocketSendLineData> receiveLineData() const { return m_receiveLineData; }
    void setReceiveLineData(std::shared_ptr<ZDRWBSocketSendLineData> line) { m_receiveLineData = std::move(line); }
    double scaleValue() const { return m_scaleValue; }
    void setScaleValue(double v) { m_scaleValue = v; }
    ZDRWBTutorViewDelegate *delegate() const { return m_delegate; }
    void setDelegate(ZDRWBTutorViewDelegate *d) { m_delegate = d; }
    const QList<ZDRWBViewModel> &pathArray() const { return m_pathArray; }

    // The strokes as the view paints them, on a transparent image of the given size (tests and
    // the paint pass).
    QImage renderStrokes(QSize size, qreal devicePixelRatio = 1.0) const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    ZDRWBViewModel strokeFromPoints() const;
    void finishStroke();

    bool m_isHavePath = false;
    bool m_isRecivedLines = false;
    bool m_isEraser = false;
    bool m_isEnableDraw = true;
    bool m_isReconnecting = false;
    double m_lineWidth = kDefaultLineWidth;
    QColor m_lineColor = Qt::black;
    QList<QPointF> m_pointsArray;
    std::shared_ptr<ZDRWBSocketSendLineData> m_receiveLineData;
    double m_scaleValue = 0;
    ZDRWBTutorViewDelegate *m_delegate = nullptr;
    std::optional<QPainterPath> m_path;
    QList<ZDRWBViewModel> m_pathArray;
    bool m_tracking = false;
};
