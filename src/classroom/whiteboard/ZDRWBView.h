#pragma once

// The stroke layer of the whiteboard. It records the pupil's strokes from the mouse and keeps every
// finished stroke (the pupil's and those received) as a point list. What it shows is a transparent
// layer: eraser strokes cut what lies beneath back to transparency, so the board's image and text
// labels under the view show through untouched.
//
// Repainting every stroke on every mouse move costs as much as the board holds, so the view keeps
// two device-pixel images: the finished strokes, each drawn into it once when it is added, and the
// same with the stroke in progress on top. A new point re-composes only the rectangle that its
// segment can touch, stroking only the segments of the stroke's current piece that reach it over
// an image of its pieces before (ZDRWBStrokePieces), and only that rectangle is repainted.
//
// What costs as much as the whole board (a canvas drawn again after a clear, a new size or scale,
// the history replay) is drawn by worker threads, in bands of rows, onto an image of their own;
// each band is shown as it arrives and the pupil draws on meanwhile. A canvas turned away from
// keeps its finished image, so turning back to it is a copy. Either way the result stays what
// painting every stroke again in order gives (renderStrokes()).

#include "classroom/whiteboard/ZDRWBStrokePieces.h"
#include "classroom/whiteboard/ZDRWBViewModel.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QWidget>

#include <memory>
#include <optional>

class QPainter;
class ZDRWBSocketSendLineData;
class ZDRWBTutorViewDelegate;

class ZDRWBView : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kDefaultLineWidth = 8;
    static constexpr double kEraserWidthFactor = 10;
    // Strokes waiting to be drawn with at most this many points in all are drawn at once, on the
    // GUI thread; more go to the worker threads. A wide stroke of a thousand points takes some
    // 20 to 40 ms to stroke.
    static constexpr qsizetype kSyncDrawPoints = 1000;
    // Finished images of canvases turned away from, most recent first: at most this many, and
    // at most this many bytes in all (their pixels and their stroke lists; the strokes' points are
    // the board record's). Four of a laptop's board at scale 1 (6 MB each at 1660 x 934), one at
    // scale 2. Besides them the view holds its two working images, at most one spare, and while
    // it draws the whole board anew, the image the workers draw on.
    static constexpr qsizetype kKeptLayers = 4;
    static constexpr qint64 kKeptLayerBytes = qint64(32) << 20;

    explicit ZDRWBView(QWidget *parent = nullptr);
    ~ZDRWBView() override;

    void addTrackingRect();
    bool hasTrackingRect() const { return m_tracking; }
    void addPointsToArray(QPointF point) { m_pointsArray.append(point); }
    // Add receiveLineData() as a finished pen or eraser stroke; the caller asks for the repaint.
    void setDrawLines();
    void setEraseLines();
    // Adds received lines as finished strokes, each as setDrawLines or setEraseLines would (its
    // eraser flag says which; a line without points adds nothing), without taking each as
    // receiveLineData(): a canvas turned to hands over thousands at once.
    void addReceivedLines(const ZDRWBSocketSendLineData *const *lines, qsizetype count);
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
    const QList<ZDRWBViewModel> &pathArray() const
    {
        mergePending(true);
        return m_pathArray;
    }

    // Every stroke painted again in order on a new transparent image of the given size: the
    // reference that the cached layer must equal.
    QImage renderStrokes(QSize size, qreal devicePixelRatio = 1.0) const;
    // The cached layer for the view's current size at this scale, brought up to date as far as
    // it can be at once: what the view paints. A new size or scale, or a long list of strokes to
    // draw, starts the worker threads; the layer then fills in band by band.
    const QImage &strokeLayer(qreal devicePixelRatio);
    // The last strokeLayer() held every finished stroke and no drawing is under way.
    bool isLayerComplete() const;
    // What the kept images of canvases turned away from hold now, in bytes, and how many there are.
    qint64 keptBytes() const;
    qsizetype keptLayerCount() const { return m_kept.size(); }
    // Blocks until every view's worker threads are idle (their bands are then posted, not yet
    // taken).
    static void waitForWorkersForTesting();
    // The worker threads, and so the bands a rebuild is cut into; 0 gives back the machine's own.
    static void setRebuildThreadsForTesting(int threads);

signals:
    // The worker threads' last band has arrived.
    void layerCompleted();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    struct Rebuild;
    struct Channel;
    struct KeptLayer
    {
        QList<ZDRWBViewModel> strokes;
        QImage image;
    };

    ZDRWBViewModel strokeFromPoints() const;
    QColor receivedColor(const QString &text);
    // Brings the composed image up to date over the rectangles marked since the last repaint.
    void composeLive();
    void finishStroke();
    bool hasStrokeInProgress() const { return m_isHavePath && m_path && !m_pointsArray.isEmpty(); }
    double currentStrokeWidth() const;
    // Marks a rectangle (view coordinates) whose composed pixels must be rebuilt, and repaints it.
    void invalidateLive(const QRectF &rect);
    void invalidateCurrentStroke();
    void appendFinished(ZDRWBViewModel model);
    // Strokes the segments of the current piece of the stroke in progress that can touch `area`
    // (view coordinates).
    void strokeInProgress(QPainter &p, const QRectF &area);
    // Cuts the points of the stroke in progress that are new (or all of them, for a new tool).
    void updatePieces();
    void clearSegments();
    // Brings m_base up to date with the finished image and the pieces before the current one.
    void syncBase();
    // Draws pieces [from, to) of the stroke in progress into m_base, within a device clip.
    void drawPiecesToBase(qsizetype from, qsizetype to, const QRect &deviceClip);
    QRect pieceDeviceBounds(qsizetype k) const;
    // The finished image changed within `deviceArea` after it had the cache key `before`.
    void finishedChanged(qint64 before, const QRect &deviceArea);
    // Draws finished strokes [from, to) into the finished image; a null clip draws everywhere.
    void drawFinished(qsizetype from, qsizetype to, const QRect &deviceClip);
    bool takeKeptLayer();
    // Lets the oldest kept images go until the kept ones are within their bounds; returns one
    // that fits the board, for reuse, or a null image.
    QImage trimKeptLayers();
    // An image of the board's size that the view no longer needs becomes the spare, if there is
    // none; anything else is let go.
    void recycleImage(QImage image);
    // A board-sized image that a worker has touched already, or a null one; a worker readies
    // the next.
    QImage spareImage(QSize deviceSize);
    QImage blankImage(QSize deviceSize, qreal dpr);
    void startRebuild(qsizetype from);
    void cancelRebuild();
    void bandDone(quint64 generation, int top, int bottom);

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
    // While a rebuild's workers share m_pathArray, strokes that arrive wait in m_pending (drawn
    // all the same): appending to the shared list would copy all of it, 20 ms and more at
    // 100,000 strokes. Together they are the finished strokes in order; pathArray() joins them.
    mutable QList<ZDRWBViewModel> m_pathArray;
    mutable QList<ZDRWBViewModel> m_pending;
    qsizetype strokeCount() const { return m_pathArray.size() + m_pending.size(); }
    const ZDRWBViewModel &strokeAt(qsizetype i) const
    {
        return i < m_pathArray.size() ? m_pathArray.at(i) : m_pending.at(i - m_pathArray.size());
    }
    // Joins them once m_pathArray is no longer shared, or at once when forced.
    void mergePending(bool force) const;
    bool m_tracking = false;
    // Received colour texts and what they read as; a lesson has a handful.
    static constexpr qsizetype kKnownColours = 64;
    QHash<QString, QColor> m_colors;

    // The finished strokes (m_pathArray's first m_drawnCount models) and, in m_live, the same with
    // the stroke in progress composed over them: both device-pixel sized, both transparent first.
    // While a rebuild is under way, the strokes it draws are in m_finished only in the bands that
    // have arrived; those added since are drawn over everything.
    QImage m_finished;
    QImage m_live;
    qsizetype m_drawnCount = 0;
    // m_finished shows what the board held before a new size or scale, not yet the strokes.
    bool m_placeholder = false;
    QRectF m_liveDirty; // view coordinates
    // The stroke in progress cut into pieces (ZDRWBStrokePieces), its segments' bounds and the
    // segments found for the area being composed.
    ZDRWBStrokePieces m_pieces;
    QList<qint32> m_segmentsFound;
    // The finished image with the stroke's pieces before its current one drawn over it, valid
    // within m_baseRect (device pixels; elsewhere it is the finished image): a new point is
    // composed from it and its own piece. It holds the first m_basePieces pieces; m_baseKey is
    // the finished image's cache key it was last brought up to date with, and m_baseStale where
    // the finished image has changed since in a way that is known (strokes drawn, a band).
    QImage m_base;
    QRect m_baseRect;
    qsizetype m_basePieces = 0;
    qint64 m_baseKey = 0;
    QRect m_baseStale;

    std::shared_ptr<Rebuild> m_rebuild;
    quint64 m_generation = 0;
    std::shared_ptr<Channel> m_channel;
    QList<KeptLayer> m_kept;
    QImage m_spare;
    bool m_spareComing = false;

    // A new size or scale: a worker makes the new images (fresh memory, whose first touch costs
    // a page fault per page, tens of milliseconds for a board) with what the board showed
    // scaled into them, while the GUI thread shows the old composed image as it is.
    static constexpr qint64 kSyncLayerPixels = 256 * 1024;
    void prepareLayers(QSize deviceSize, qreal dpr);
    void layersPrepared(quint64 generation, QImage finished, QImage live, bool placeholder);
    bool m_preparing = false;
    quint64 m_prepareGeneration = 0;
    QSize m_prepareSize;
    qreal m_prepareDpr = 1;
    QImage m_before; // the finished image before the change, read by the worker
    QImage m_shown;  // the composed image before the change, shown meanwhile
};
