#pragma once

// The stroke layer of the whiteboard. It records the pupil's strokes from the mouse and keeps every
// finished stroke (the pupil's and those received) as a point list. What it shows is a transparent
// layer: eraser strokes cut what lies beneath back to transparency, so the board's image and text
// labels under the view show through untouched.
//
// Repainting every stroke on every mouse move costs as much as the board holds, so the view keeps
// two device-pixel images: the finished strokes, each drawn into it once when it is added, and the
// same with the stroke in progress on top. A new point re-composes only the rectangle that its
// segment can touch, and only that rectangle is repainted. Both images are rebuilt from the point
// lists when the view's size or scale changes and after a clear; the result stays pixel for pixel
// what painting every stroke again in order gives (renderStrokes()).

#include "classroom/whiteboard/ZDRWBViewModel.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QWidget>

class QPainter;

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
    void setIsEraser(bool v);
    bool isEnableDraw() const { return m_isEnableDraw; }
    void setIsEnableDraw(bool v) { m_isEnableDraw = v; }
    bool isReconnecting() const { return m_isReconnecting; }
    void setIsReconnecting(bool v) { m_isReconnecting = v; }
    double lineWidth() const { return m_lineWidth; }
    void setLineWidth(double v);
    QColor lineColor() const { return m_lineColor; }
    void setLineColor(const QColor &c);
    const QList<QPointF> &pointsArray() const { return m_pointsArray; }
    std::shared_ptr<ZDRWBSocketSendLineData> receiveLineData() const { return m_receiveLineData; }
    void setReceiveLineData(std::shared_ptr<ZDRWBSocketSendLineData> line) { m_receiveLineData = std::move(line); }
    double scaleValue() const { return m_scaleValue; }
    void setScaleValue(double v);
    ZDRWBTutorViewDelegate *delegate() const { return m_delegate; }
    void setDelegate(ZDRWBTutorViewDelegate *d) { m_delegate = d; }
    const QList<ZDRWBViewModel> &pathArray() const { return m_pathArray; }

    // Every stroke painted again in order on a new transparent image of the given size: the
    // reference that the cached layer must equal.
    QImage renderStrokes(QSize size, qreal devicePixelRatio = 1.0) const;
    // The cached layer for the view's current size at this scale, brought up to date: what the
    // view paints. Rebuilt from the point lists when the size or the scale differs from last time.
    const QImage &strokeLayer(qreal devicePixelRatio);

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
    bool hasStrokeInProgress() const { return m_isHavePath && m_path && !m_pointsArray.isEmpty(); }
    double currentStrokeWidth() const;
    // Marks a rectangle (view coordinates) whose composed pixels must be rebuilt, and repaints it.
    void invalidateLive(const QRectF &rect);
    void invalidateCurrentStroke();
    void appendFinished(ZDRWBViewModel model);
    // Strokes the segments of the stroke in progress that can touch `area` (view coordinates).
    void strokeInProgress(QPainter &p, const QRectF &area);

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

    // The finished strokes (m_pathArray's first m_drawnCount models) and, in m_live, the same with
    // the stroke in progress composed over them: both device-pixel sized, both transparent first.
    QImage m_finished;
    QImage m_live;
    qsizetype m_drawnCount = 0;
    bool m_rebuild = true;
    QRectF m_liveDirty; // view coordinates
    // Bounds of each segment of the stroke in progress (between points i and i + 1), unwidened.
    QList<QRectF> m_segmentBounds;
};
