#include "classroom/whiteboard/ZDRWBView.h"

#include "classroom/whiteboard/ZDRWBSocketSendLineData.h"
#include "classroom/whiteboard/ZDRWBStrokePieces.h"
#include "classroom/whiteboard/ZDRWBTutorViewDelegate.h"
#include "base/util/ZDRColorHelper.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {
// Antialiasing reaches at most one device pixel beyond the outline; two keep rounding safe.
constexpr double kAntialiasMarginPx = 2;
// The eraser's miter joins, in widths (Qt's default, set so that the reach below follows it).
constexpr double kEraserMiterLimit = 2;
void strokePath(QPainter &p, const QPainterPath &path, const QColor &color, double width, bool eraser)
{
    QPen pen(eraser ? QColor(0, 0, 0, 0) : color, width, Qt::SolidLine, eraser ? Qt::FlatCap : Qt::RoundCap,
             eraser ? Qt::MiterJoin : Qt::RoundJoin);
    if (eraser)
        pen.setMiterLimit(kEraserMiterLimit);
    p.setCompositionMode(eraser ? QPainter::CompositionMode_Source : QPainter::CompositionMode_SourceOver);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

void strokePolyline(QPainter &p, const QPointF *points, qsizetype count, const QColor &color, double width,
                    bool eraser)
{
    if (count <= 0)
        return;
    QPainterPath path(points[0]);
    for (qsizetype i = 1; i < count; ++i)
        path.lineTo(points[i]);
    strokePath(p, path, color, width, eraser);
}

// How far from its points a stroke of this width can touch: round caps and joins reach half the
// width. A miter join that would be longer than the limit is cut off where each side's edge,
// which starts half a width beside the point, has gone on for the limit times the width: its
// corners lie hypot(1/2, limit) widths from the point (2.06 for a limit of 2; twice the width
// fell short, and a clipped pass then left out the tip of an eraser's sharp turn).
double strokeReach(double width, bool eraser)
{
    static const double eraserReach = std::hypot(0.5, kEraserMiterLimit);
    return (eraser ? eraserReach : 1) * std::abs(width) + kAntialiasMarginPx;
}

QRectF strokeBounds(const QList<QPointF> &points, double width, bool eraser)
{
    if (points.isEmpty())
        return {};
    double x0 = points.first().x(), x1 = x0, y0 = points.first().y(), y1 = y0;
    for (const QPointF &pt : points) {
        x0 = std::min(x0, pt.x());
        x1 = std::max(x1, pt.x());
        y0 = std::min(y0, pt.y());
        y1 = std::max(y1, pt.y());
    }
    const double m = strokeReach(width, eraser);
    return QRectF(QPointF(x0 - m, y0 - m), QPointF(x1 + m, y1 + m));
}

// A new image of a board's size, not yet touched. Its memory is fresh and the first touch of
// each page costs a fault: some 1,500 of them for a board of 1660 x 934, 20 ms and more on a
// virtual machine. Asked to come in huge pages where the system offers them on request, the
// same memory takes a few faults.
QImage freshImage(QSize deviceSize)
{
    QImage image(deviceSize, QImage::Format_ARGB32_Premultiplied);
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    if (!image.isNull()) {
        constexpr quintptr kHuge = quintptr(2) << 20;
        const quintptr begin = (reinterpret_cast<quintptr>(image.bits()) + kHuge - 1) & ~(kHuge - 1);
        const quintptr end = (reinterpret_cast<quintptr>(image.bits()) + quintptr(image.sizeInBytes())) & ~(kHuge - 1);
        if (end > begin)
            madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
    }
#endif
    return image;
}

// Paints on a device-pixel image with the clip (device pixels) set before the scale, so that a
// clipped pass touches exactly the pixels of the clip.
template <typename F>
void paintLayer(QImage &image, qreal dpr, const QRect &deviceClip, F &&draw)
{
    image.setDevicePixelRatio(1);
    {
        QPainter p(&image);
        if (!deviceClip.isNull())
            p.setClipRect(deviceClip);
        p.scale(dpr, dpr);
        p.setRenderHint(QPainter::Antialiasing);
        draw(p);
    }
    image.setDevicePixelRatio(dpr);
}

// The rebuild's workers have a pool of their own. Qt's raster engine splits large image
// operations on the GUI thread (the drawImage of every repaint, conversions) into tasks on the
// global pool and waits for them (Qt 6.4): behind a rebuild's bands there, a repaint would wait
// for the whole rebuild.
QThreadPool &rebuildPool()
{
    static QThreadPool pool;
    return pool;
}

// A worker gives way to the GUI thread: a repaint or the pupil's next point waiting for a core
// behind the bands stalls the lesson (200 ms and more on a loaded machine). Linux keeps a nice
// value per thread; where processes are scheduled in groups (autogroup, cgroups) the process's
// share of the machine stays as it was, and only the GUI thread comes first within it.
void giveWayToTheGuiThread()
{
#if defined(Q_OS_LINUX)
    thread_local bool done = false;
    if (!done) {
        done = true;
        setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 5);
    }
#endif
}

// Letting go of a board's worth of strokes updates the share count of every stroke's points, a
// memory access each: tens of milliseconds at 100,000 strokes. A worker does it instead of the
// GUI thread; smaller lists go at once.
constexpr qsizetype kReleaseElsewhereStrokes = 2000;
template <typename T>
void releaseElsewhere(T value)
{
    rebuildPool().start([v = std::move(value)]() mutable { v = T(); });
}
void releaseStrokes(QList<ZDRWBViewModel> &&strokes)
{
    if (strokes.size() >= kReleaseElsewhereStrokes)
        releaseElsewhere(std::move(strokes));
}

// A rebuild is cut into one band of rows for each worker thread. A stroke that crosses from one
// band into the next is stroked in both, where it nears the edge: more bands would fill in more
// visibly but cost more in all, and on a loaded machine, where the workers together get no more
// processor time than one thread, the whole is what the pupil waits for.
constexpr int kMinBandRows = 32;
int rebuildBands()
{
    return std::max(1, rebuildPool().maxThreadCount());
}

// Strokes only the runs of a polyline's segments that can reach an area: `segments` are the
// indices of those segments (the one from point i to point i + 1 is i), in increasing order. Where
// a run stops, the left-out neighbour's join and the run's cap both lie within the stroke's reach
// of a point whose segment does not reach the area, so inside the area the runs draw what the
// whole outline draws; the painter's clip keeps the rest out. One path for all the runs: their
// overlaps are filled once, as the whole stroke's are. A line at most one device pixel wide is
// drawn by Qt's cosmetic stroker instead, whose pixels near a subpath's start depend on the
// segments before it: it is always stroked whole.
void strokeSegments(QPainter &p, const QPointF *pts, qsizetype count, const QColor &color, double width,
                    bool eraser, const QList<qint32> &segments)
{
    if (count < 2 || std::abs(width) * p.worldTransform().m11() <= 1 || segments.size() == count - 1) {
        strokePolyline(p, pts, count, color, width, eraser);
        return;
    }
    if (segments.isEmpty())
        return;
    QPainterPath path;
    qint32 previous = -2;
    for (qint32 i : segments) {
        if (i != previous + 1)
            path.moveTo(pts[i]);
        path.lineTo(pts[i + 1]);
        previous = i;
    }
    strokePath(p, path, color, width, eraser);
}

// The same, for the segments for which `reaches(i)` holds (i counted from `pts`).
template <typename Reaches>
void strokeRuns(QPainter &p, const QPointF *pts, qsizetype count, const QColor &color, double width, bool eraser,
                Reaches &&reaches)
{
    if (count < 2 || std::abs(width) * p.worldTransform().m11() <= 1) {
        strokePolyline(p, pts, count, color, width, eraser);
        return;
    }
    // Reused: a rebuild's workers take this for every stroke of the board.
    thread_local QList<qint32> segments;
    segments.clear();
    for (qint32 i = 0; i + 1 < count; ++i) {
        if (reaches(i))
            segments.append(i);
    }
    strokeSegments(p, pts, count, color, width, eraser, segments);
}

// A finished stroke's pieces; a long one's are found through cells.
constexpr qsizetype kIndexedPiecePoints = 128;
const ZDRWBStrokePieces &piecesOf(const QList<QPointF> &pts, double width, bool eraser)
{
    // Reused: a rebuild's workers take this for every stroke of the board.
    thread_local ZDRWBStrokePieces pieces;
    pieces.reset(strokeReach(width, eraser), eraser, pts.size() > kIndexedPiecePoints);
    for (qsizetype i = 0; i + 1 < pts.size(); ++i)
        pieces.add(pts.at(i), pts.at(i + 1));
    return pieces;
}

// Calls draw(points, count) for each piece of a stroke, in order.
template <typename F>
void forEachPiece(const QList<QPointF> &pts, double width, bool eraser, F &&draw)
{
    if (pts.size() <= 2) {
        draw(pts.constData(), pts.size());
        return;
    }
    const ZDRWBStrokePieces &pieces = piecesOf(pts, width, eraser);
    const qint32 n = qint32(pts.size());
    for (qsizetype k = 0; k <= pieces.starts().size(); ++k) {
        const qint32 first = pieces.firstPoint(k);
        draw(pts.constData() + first, pieces.lastPoint(k, n) - first + 1);
    }
}

void strokeWhole(QPainter &p, const QList<QPointF> &pts, const QColor &color, double width, bool eraser)
{
    forEachPiece(pts, width, eraser,
                 [&](const QPointF *points, qsizetype count) { strokePolyline(p, points, count, color, width, eraser); });
}

// Whether a finished stroke can touch the rows [y0, y1) (view coordinates).
bool reachesRows(const ZDRWBViewModel &m, double y0, double y1)
{
    if (m.path.isEmpty())
        return false;
    double top = m.path.first().y(), bottom = top;
    for (const QPointF &pt : m.path) {
        top = std::min(top, pt.y());
        bottom = std::max(bottom, pt.y());
    }
    const double reach = strokeReach(m.width, m.isEraser());
    return top - reach <= y1 && bottom + reach >= y0;
}

// A finished stroke into a band of whole rows, [y0, y1) in view coordinates.
void strokeInBand(QPainter &p, const ZDRWBViewModel &m, double y0, double y1)
{
    const double reach = strokeReach(m.width, m.isEraser());
    forEachPiece(m.path, m.width, m.isEraser(), [&](const QPointF *pts, qsizetype count) {
        strokeRuns(p, pts, count, m.color, m.width, m.isEraser(), [&](qsizetype i) {
            const double a = pts[i].y(), b = pts[i + 1].y();
            return std::min(a, b) - reach < y1 && std::max(a, b) + reach > y0;
        });
    });
}

bool sameStroke(const ZDRWBViewModel &a, const ZDRWBViewModel &b)
{
    // Points shared with the board record compare by their data first.
    return a.width == b.width && a.color == b.color && a.path == b.path;
}

// The pixels of a rectangle, row by row.
void copyRect(const QImage &from, QImage &to, const QRect &r)
{
    const size_t bytes = size_t(r.width()) * 4;
    for (int y = r.top(); y <= r.bottom(); ++y)
        std::memcpy(to.scanLine(y) + size_t(r.left()) * 4, from.constScanLine(y) + size_t(r.left()) * 4, bytes);
}
} // namespace

// A rebuild of the finished image: strokes [from, to) of a snapshot drawn over `target`, a band
// of rows per task. The workers read the snapshot and write their own rows of `target`, nothing
// else; the GUI thread reads a band's rows once the band has been reported.
struct ZDRWBView::Rebuild
{
    quint64 generation = 0;
    QList<ZDRWBViewModel> strokes;
    QList<ZDRWBViewModel> pending; // the strokes that followed `strokes`
    qsizetype from = 0;
    qsizetype to = 0;
    QImage target;
    uchar *bits = nullptr;
    int width = 0;
    int height = 0;
    qsizetype bytesPerLine = 0;
    qreal dpr = 1;
    std::atomic<bool> cancelled{false};
    int bandsLeft = 0; // GUI thread only
};

// How a worker reaches the view: cleared, under the lock, before the view goes away.
struct ZDRWBView::Channel
{
    std::mutex lock;
    ZDRWBView *view = nullptr;
};

ZDRWBView::ZDRWBView(QWidget *parent) : QWidget(parent), m_channel(std::make_shared<Channel>())
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    m_channel->view = this;
}

ZDRWBView::~ZDRWBView()
{
    {
        std::lock_guard<std::mutex> guard(m_channel->lock);
        m_channel->view = nullptr;
    }
    cancelRebuild();
}

void ZDRWBView::addTrackingRect()
{
    m_tracking = true;
    setMouseTracking(true);
}

void ZDRWBView::setIsEraser(bool v)
{
    if (v != m_isEraser)
        invalidateCurrentStroke();
    m_isEraser = v;
}

void ZDRWBView::setLineWidth(double v)
{
    if (v != m_lineWidth)
        invalidateCurrentStroke();
    m_lineWidth = v;
}

void ZDRWBView::setLineColor(const QColor &c)
{
    if (c != m_lineColor)
        invalidateCurrentStroke();
    m_lineColor = c;
}

void ZDRWBView::setScaleValue(double v)
{
    if (v != m_scaleValue)
        invalidateCurrentStroke();
    m_scaleValue = v;
}

double ZDRWBView::currentStrokeWidth() const
{
    return m_isEraser ? m_lineWidth * m_scaleValue * kEraserWidthFactor : m_lineWidth * m_scaleValue;
}

void ZDRWBView::invalidateCurrentStroke()
{
    // The stroke in progress is drawn with the tool as it is now; a change redraws all of it.
    if (hasStrokeInProgress())
        invalidateLive(rect());
    m_basePieces = 0;
}

void ZDRWBView::invalidateLive(const QRectF &area)
{
    const QRectF r = area & QRectF(rect());
    // Already asked for: a canvas drawn again after a clear adds its strokes at no cost here.
    if (r.isEmpty() || m_liveDirty.contains(r))
        return;
    m_liveDirty = m_liveDirty.united(r);
    // One growing rectangle: the pending repaint stays a single rectangle however many strokes
    // arrive before it runs.
    update(m_liveDirty.toAlignedRect());
}

void ZDRWBView::appendFinished(ZDRWBViewModel model)
{
    // A canvas drawn again hands over thousands of strokes while the whole view is to be
    // composed anyway: their points are not read here.
    if (!m_liveDirty.contains(QRectF(rect())))
        invalidateLive(strokeBounds(model.path, model.width, model.isEraser()));
    if (!m_pending.isEmpty() || (!m_pathArray.isEmpty() && !m_pathArray.isDetached()))
        m_pending.append(std::move(model));
    else
        m_pathArray.append(std::move(model));
}

void ZDRWBView::mergePending(bool force) const
{
    if (m_pending.isEmpty() || (!force && !m_pathArray.isEmpty() && !m_pathArray.isDetached()))
        return;
    m_pathArray.append(std::exchange(m_pending, {}));
}

ZDRWBViewModel ZDRWBView::strokeFromPoints() const
{
    if (m_isEraser)
        return ZDRWBViewModel::viewModelWithColor(Qt::transparent, m_pointsArray,
                                                  m_lineWidth * m_scaleValue * kEraserWidthFactor);
    return ZDRWBViewModel::viewModelWithColor(m_lineColor, m_pointsArray, m_lineWidth * m_scaleValue);
}

void ZDRWBView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_isEnableDraw || m_isReconnecting)
        return;
    m_isHavePath = true;
    if (!m_pointsArray.isEmpty()) {
        // The stroke whose mouse up was ignored: kept on the board, never reported.
        appendFinished(strokeFromPoints());
        m_pointsArray.clear();
    }
    const QPointF p = event->position();
    clearSegments();
    addPointsToArray(p);
    m_path = QPainterPath(p);
    invalidateLive(strokeBounds({p}, currentStrokeWidth(), m_isEraser));
    if (m_delegate)
        m_delegate->onBeginMove(p);
}

void ZDRWBView::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton) || !m_isEnableDraw || m_isReconnecting || !m_path)
        return;
    const QPointF p = event->position();
    const QPointF last = m_pointsArray.isEmpty() ? p : m_pointsArray.last();
    addPointsToArray(p);
    m_path->lineTo(p);
    // Only the new segment and the join with the previous one change.
    invalidateLive(strokeBounds({last, p}, currentStrokeWidth(), m_isEraser));
    if (p.x() > 0 && p.x() < width() && p.y() > 0 && p.y() < height()) {
        if (m_delegate)
            m_delegate->onMovedLine(p);
    } else {
        // Leaving the board ends the stroke here; the rest of the gesture draws nothing.
        finishStroke();
    }
}

void ZDRWBView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    finishStroke();
}

void ZDRWBView::finishStroke()
{
    if (!m_isEnableDraw || m_isReconnecting)
        return;
    ZDRWBViewModel model = strokeFromPoints();
    if (hasStrokeInProgress() && !m_rebuild && !m_placeholder && m_drawnCount == strokeCount()
        && !m_live.isNull() && m_live.size() == m_finished.size()
        && m_live.devicePixelRatio() == m_finished.devicePixelRatio()
        && m_live.size() == size() * m_live.devicePixelRatio()) {
        // The composed image is every finished stroke with this one over them, drawn as it grew:
        // it becomes the finished image, and a long stroke (tens of milliseconds to stroke whole)
        // is not stroked again.
        composeLive();
        const QRectF bounds = strokeBounds(model.path, model.width, model.isEraser());
        std::swap(m_finished, m_live);
        m_drawnCount = strokeCount() + 1;
        appendFinished(std::move(model));
        // The other image still lacks the stroke: it takes the stroke's rectangle at the next
        // repaint, a copy.
        m_liveDirty = m_liveDirty.united(bounds & QRectF(rect()));
    } else {
        appendFinished(std::move(model));
    }
    m_path.reset();
    m_isHavePath = false;
    if (m_delegate)
        m_delegate->onSendLine(m_pointsArray);
    m_pointsArray.clear();
    clearSegments();
}

QColor ZDRWBView::receivedColor(const QString &text)
{
    if (text.isEmpty())
        return Qt::green;
    // A lesson uses a handful of colours: a replay of thousands of strokes reads each once.
    const auto known = m_colors.constFind(text);
    if (known != m_colors.cend())
        return *known;
    // A colour text that does not read draws black, as a stroke without a colour would.
    const QColor color = ZDRColorHelper::colorWithHexString(text).value_or(QColor(Qt::black));
    if (m_colors.size() >= kKnownColours)
        m_colors.clear();
    m_colors.insert(text, color);
    return color;
}

void ZDRWBView::setDrawLines()
{
    if (!m_receiveLineData)
        return;
    appendFinished(ZDRWBViewModel::viewModelWithColor(receivedColor(m_receiveLineData->color),
                                                      m_receiveLineData->pointsArray, m_receiveLineData->width));
    m_isRecivedLines = false;
}

void ZDRWBView::addReceivedLines(const ZDRWBSocketSendLineData *const *lines, qsizetype count)
{
    // The lines' points and colour texts are blocks of their own, far apart in memory: they are
    // fetched a few lines ahead, so that the fetches overlap instead of each waiting in turn.
    constexpr qsizetype kAhead = 6;
    const auto fetch = [](const void *p) {
        // The block's header (its share count) lies just before the data.
        __builtin_prefetch(reinterpret_cast<const void *>(reinterpret_cast<quintptr>(p) - 16));
        __builtin_prefetch(p);
    };
    for (qsizetype i = 0; i < count; ++i) {
        if (i + kAhead < count) {
            const ZDRWBSocketSendLineData &ahead = *lines[i + kAhead];
            fetch(ahead.pointsArray.constData());
            fetch(ahead.color.constData());
        }
        const ZDRWBSocketSendLineData &line = *lines[i];
        if (line.pointsArray.isEmpty())
            continue;
        if (line.eraser) {
            appendFinished(ZDRWBViewModel::viewModelWithColor(Qt::transparent, line.pointsArray, line.width));
        } else {
            appendFinished(ZDRWBViewModel::viewModelWithColor(receivedColor(line.color), line.pointsArray, line.width));
            m_isRecivedLines = false;
        }
    }
}

void ZDRWBView::setEraseLines()
{
    if (!m_receiveLineData)
        return;
    appendFinished(
        ZDRWBViewModel::viewModelWithColor(Qt::transparent, m_receiveLineData->pointsArray, m_receiveLineData->width));
}

void ZDRWBView::clearScreen()
{
    if (!m_rebuild && !m_placeholder && m_drawnCount > 0 && !m_finished.isNull()) {
        // Kept for turning back to this canvas, which comes back as these same strokes first.
        mergePending(true);
        const QSize size = m_finished.size();
        const qreal dpr = m_finished.devicePixelRatio();
        KeptLayer layer{m_drawnCount == m_pathArray.size() ? m_pathArray : m_pathArray.first(m_drawnCount),
                        std::exchange(m_finished, QImage())};
        // A canvas is kept once, as it was last: an older image of it (the same first stroke)
        // would come back only if the canvas came back without what was drawn on it since.
        QImage reused;
        for (qsizetype k = m_kept.size() - 1; k >= 0; --k) {
            if (!sameStroke(m_kept.at(k).strokes.first(), layer.strokes.first()))
                continue;
            KeptLayer older = m_kept.takeAt(k);
            if (reused.isNull() && older.image.isDetached())
                reused = std::move(older.image);
            releaseElsewhere(std::move(older));
        }
        m_kept.prepend(std::move(layer));
        QImage trimmed = trimKeptLayers();
        if (reused.isNull())
            reused = std::exchange(trimmed, QImage());
        // An image let go is the new blank: a full board turns its pages and comes back after a
        // drop without a new image.
        if (!reused.isNull()) {
            reused.fill(Qt::transparent);
            reused.setDevicePixelRatio(dpr);
            m_finished = std::move(reused);
        } else {
            m_finished = blankImage(size, dpr);
        }
        recycleImage(std::move(trimmed));
    } else if (!m_finished.isNull()) {
        m_finished.fill(Qt::transparent);
    }
    cancelRebuild();
    m_placeholder = false;
    if (m_preparing) {
        // The new images are to come blank.
        m_before = QImage();
        m_shown = QImage();
        prepareLayers(m_prepareSize, m_prepareDpr);
    }
    releaseStrokes(std::exchange(m_pathArray, {}));
    m_pending.clear();
    m_drawnCount = 0;
    m_liveDirty = rect();
    update();
}

void ZDRWBView::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    if (m_tracking && m_delegate)
        m_delegate->mouseEntered();
}

void ZDRWBView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    if (m_tracking && m_delegate)
        m_delegate->mouseExited();
}

QImage ZDRWBView::renderStrokes(QSize size, qreal devicePixelRatio) const
{
    QImage layer(size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(devicePixelRatio);
    layer.fill(Qt::transparent);
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing);
    for (qsizetype i = 0; i < strokeCount(); ++i) {
        const ZDRWBViewModel &m = strokeAt(i);
        strokeWhole(p, m.path, m.color, m.width, m.isEraser());
    }
    if (m_isHavePath && m_path) {
        const QList<QPointF> &pts = m_pointsArray;
        if (m_isEraser)
            strokeWhole(p, pts, Qt::transparent, m_lineWidth * m_scaleValue * kEraserWidthFactor, true);
        else
            strokeWhole(p, pts, m_lineColor, m_lineWidth * m_scaleValue, false);
    }
    return layer;
}

void ZDRWBView::clearSegments()
{
    m_pieces.reset(0, false, true);
    m_segmentsFound.clear();
    m_basePieces = 0;
    m_baseRect = QRect();
    m_baseStale = QRect();
}

void ZDRWBView::updatePieces()
{
    const double reach = strokeReach(currentStrokeWidth(), m_isEraser);
    if (m_pieces.reach() != reach || m_pieces.eraser() != m_isEraser) {
        // A new tool: the pieces are cut again, and the base drawn again.
        m_pieces.reset(reach, m_isEraser, true);
        m_basePieces = 0;
    }
    for (qint32 i = m_pieces.segments(); i + 1 < m_pointsArray.size(); ++i)
        m_pieces.add(m_pointsArray.at(i), m_pointsArray.at(i + 1));
}

void ZDRWBView::strokeInProgress(QPainter &p, const QRectF &area)
{
    const double m = m_pieces.reach();
    const QRectF near = area.adjusted(-m, -m, m, m);
    // The current piece: its old segments meet `near` only where the area is more than one
    // point's (segments that came in together, a stroke received meanwhile); its recent ones,
    // and an eraser's lead-in segment, are few.
    const qsizetype piece = m_pieces.starts().size();
    const qint32 first = m_pieces.firstPoint(piece);
    m_segmentsFound.clear();
    for (qint32 i = first; i < m_pieces.pieceStart(); ++i) {
        if (ZDRWBStrokePieces::boxesMeet(m_pieces.bounds(i), near))
            m_segmentsFound.append(i - first);
    }
    m_pieces.forOldMeeting(near, [&](qint32 i) {
        m_segmentsFound.append(i - first);
        return true;
    });
    for (qint32 i = m_pieces.oldEnd(); i < m_pieces.segments(); ++i) {
        if (ZDRWBStrokePieces::boxesMeet(m_pieces.bounds(i), near))
            m_segmentsFound.append(i - first);
    }
    std::sort(m_segmentsFound.begin(), m_segmentsFound.end());
    strokeSegments(p, m_pointsArray.constData() + first, m_pointsArray.size() - first, m_lineColor,
                   currentStrokeWidth(), m_isEraser, m_segmentsFound);
}

QRect ZDRWBView::pieceDeviceBounds(qsizetype k) const
{
    const qint32 first = m_pieces.firstPoint(k), last = m_pieces.lastPoint(k, qint32(m_pointsArray.size()));
    QRectF area;
    for (qint32 i = first; i < last; ++i)
        area = area.united(m_pieces.bounds(i));
    const double m = m_pieces.reach();
    area.adjust(-m, -m, m, m);
    const qreal dpr = m_finished.devicePixelRatio();
    return QRectF(area.topLeft() * dpr, area.size() * dpr).toAlignedRect() & m_finished.rect();
}

void ZDRWBView::drawPiecesToBase(qsizetype from, qsizetype to, const QRect &deviceClip)
{
    if (deviceClip.isEmpty())
        return;
    const qreal dpr = m_base.devicePixelRatio();
    const double m = m_pieces.reach();
    const QRectF clip(QPointF(deviceClip.topLeft()) / dpr, QSizeF(deviceClip.size()) / dpr);
    const QRectF near = clip.adjusted(-m, -m, m, m);
    const double width = currentStrokeWidth();
    paintLayer(m_base, dpr, deviceClip, [&](QPainter &p) {
        for (qsizetype k = from; k < to; ++k) {
            const qint32 first = m_pieces.firstPoint(k);
            const qint32 last = m_pieces.lastPoint(k, qint32(m_pointsArray.size()));
            strokeRuns(p, m_pointsArray.constData() + first, last - first + 1, m_lineColor, width, m_isEraser,
                       [&](qint32 i) { return ZDRWBStrokePieces::boxesMeet(m_pieces.bounds(first + i), near); });
        }
    });
}

void ZDRWBView::syncBase()
{
    const qsizetype closed = m_pieces.starts().size();
    if (m_base.size() != m_finished.size() || m_base.devicePixelRatio() != m_finished.devicePixelRatio()
        || m_baseKey != m_finished.cacheKey())
        m_basePieces = 0;
    if (m_basePieces == 0) {
        // Drawn again from the finished image, all of it.
        if (m_base.size() != m_finished.size())
            m_base = freshImage(m_finished.size());
        m_base.setDevicePixelRatio(m_finished.devicePixelRatio());
        m_baseRect = QRect();
        m_baseStale = QRect();
    } else if (!m_baseStale.isEmpty()) {
        const QRect stale = m_baseStale & m_baseRect;
        m_baseStale = QRect();
        if (!stale.isEmpty()) {
            copyRect(m_finished, m_base, stale);
            drawPiecesToBase(0, m_basePieces, stale);
        }
    }
    for (qsizetype k = m_basePieces; k < closed; ++k) {
        const QRect bounds = pieceDeviceBounds(k);
        if (bounds.isEmpty())
            continue;
        // Outside m_baseRect the base is the finished image, copied where the rectangle grows.
        const QRect grown = m_baseRect.united(bounds);
        for (const QRect &r : QRegion(grown).subtracted(QRegion(m_baseRect)))
            copyRect(m_finished, m_base, r);
        m_baseRect = grown;
        drawPiecesToBase(k, k + 1, bounds);
    }
    m_basePieces = closed;
    m_baseKey = m_finished.cacheKey();
}

void ZDRWBView::finishedChanged(qint64 before, const QRect &deviceArea)
{
    // Changed in a way not told here (a clear, a kept image, new images), the base is drawn
    // again whole.
    if (m_basePieces == 0 || m_baseKey != before)
        return;
    m_baseKey = m_finished.cacheKey();
    m_baseStale = m_baseStale.united(deviceArea);
}

void ZDRWBView::drawFinished(qsizetype from, qsizetype to, const QRect &deviceClip)
{
    if (from >= to)
        return;
    const qint64 before = m_finished.cacheKey();
    paintLayer(m_finished, m_finished.devicePixelRatio(), deviceClip, [this, from, to](QPainter &p) {
        for (qsizetype i = from; i < to; ++i) {
            const ZDRWBViewModel &m = strokeAt(i);
            strokeWhole(p, m.path, m.color, m.width, m.isEraser());
        }
    });
    if (m_basePieces == 0)
        return;
    QRect changed = deviceClip;
    if (changed.isNull()) {
        const qreal dpr = m_finished.devicePixelRatio();
        QRectF area;
        for (qsizetype i = from; i < to; ++i) {
            const ZDRWBViewModel &m = strokeAt(i);
            area = area.united(strokeBounds(m.path, m.width, m.isEraser()));
        }
        changed = QRectF(area.topLeft() * dpr, area.size() * dpr).toAlignedRect();
    }
    finishedChanged(before, changed);
}

bool ZDRWBView::takeKeptLayer()
{
    for (qsizetype k = 0; k < m_kept.size(); ++k) {
        const KeptLayer &kept = m_kept.at(k);
        const qsizetype n = kept.strokes.size();
        if (n == 0 || n > strokeCount() || kept.image.size() != m_finished.size()
            || kept.image.devicePixelRatio() != m_finished.devicePixelRatio())
            continue;
        bool same = true;
        for (qsizetype i = 0; i < n && same; ++i)
            same = sameStroke(kept.strokes.at(i), strokeAt(i));
        if (!same)
            continue;
        KeptLayer taken = m_kept.takeAt(k);
        recycleImage(std::exchange(m_finished, std::move(taken.image)));
        releaseStrokes(std::move(taken.strokes));
        m_drawnCount = n;
        m_liveDirty = rect();
        return true;
    }
    return false;
}

namespace {
qint64 keptLayerBytes(const QImage &image, const QList<ZDRWBViewModel> &strokes)
{
    return qint64(image.sizeInBytes()) + qint64(strokes.size()) * qint64(sizeof(ZDRWBViewModel));
}
} // namespace

qint64 ZDRWBView::keptBytes() const
{
    qint64 bytes = 0;
    for (const KeptLayer &kept : m_kept)
        bytes += keptLayerBytes(kept.image, kept.strokes);
    return bytes;
}

QImage ZDRWBView::trimKeptLayers()
{
    qsizetype keep = 0;
    qint64 bytes = 0;
    for (; keep < m_kept.size() && keep < kKeptLayers; ++keep) {
        const qint64 layer = keptLayerBytes(m_kept.at(keep).image, m_kept.at(keep).strokes);
        if (bytes + layer > kKeptLayerBytes)
            break;
        bytes += layer;
    }
    QImage reused;
    while (m_kept.size() > keep) {
        KeptLayer gone = m_kept.takeLast();
        if (reused.isNull() && gone.image.isDetached())
            reused = std::move(gone.image);
        releaseElsewhere(std::move(gone));
    }
    return reused;
}

void ZDRWBView::recycleImage(QImage image)
{
    if (image.isNull())
        return;
    if (m_spare.isNull() && image.isDetached() && image.size() == m_finished.size())
        m_spare = std::move(image);
    else
        releaseElsewhere(std::move(image));
}

QImage ZDRWBView::spareImage(QSize deviceSize)
{
    QImage image;
    if (m_spare.size() == deviceSize && m_spare.isDetached())
        image = std::exchange(m_spare, QImage());
    else
        m_spare = QImage();
    if (m_spareComing)
        return image;
    // The next one is made ready by a worker, which takes the cost of the fresh memory's first
    // touch (some 20 ms for a board's image on a virtual machine).
    m_spareComing = true;
    rebuildPool().start([channel = m_channel, deviceSize] {
        QImage ready = freshImage(deviceSize);
        ready.fill(Qt::transparent);
        std::lock_guard<std::mutex> guard(channel->lock);
        if (ZDRWBView *view = channel->view) {
            QMetaObject::invokeMethod(
                view,
                [view, ready = std::move(ready)]() mutable {
                    view->m_spareComing = false;
                    if (view->m_spare.isNull() && ready.size() == view->m_finished.size())
                        view->m_spare = std::move(ready);
                },
                Qt::QueuedConnection);
        }
    });
    return image;
}

QImage ZDRWBView::blankImage(QSize deviceSize, qreal dpr)
{
    QImage image = spareImage(deviceSize);
    if (image.isNull())
        image = freshImage(deviceSize);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(dpr);
    return image;
}

void ZDRWBView::cancelRebuild()
{
    if (!m_rebuild)
        return;
    m_rebuild->cancelled.store(true, std::memory_order_relaxed);
    // Its copy of the strokes may be the last.
    releaseElsewhere(std::move(m_rebuild));
}

void ZDRWBView::startRebuild(qsizetype from)
{
    auto r = std::make_shared<Rebuild>();
    r->generation = ++m_generation;
    r->strokes = m_pathArray;
    r->pending = m_pending;
    r->from = from;
    r->to = strokeCount();
    // From the start, each worker clears its own rows: the GUI thread only reserves the memory.
    if (from == 0) {
        r->target = freshImage(m_finished.size());
    } else {
        r->target = spareImage(m_finished.size());
        if (r->target.isNull())
            r->target = freshImage(m_finished.size());
        copyRect(m_finished, r->target, m_finished.rect());
    }
    r->target.setDevicePixelRatio(1);
    r->bits = r->target.bits();
    r->width = r->target.width();
    r->height = r->target.height();
    r->bytesPerLine = r->target.bytesPerLine();
    r->dpr = m_finished.devicePixelRatio();
    const int bands = rebuildBands();
    const int rows = std::max(kMinBandRows, (r->height + bands - 1) / bands);
    for (int top = 0; top < r->height; top += rows) {
        const int bottom = std::min(top + rows, r->height) - 1;
        ++r->bandsLeft;
        rebuildPool().start([r, channel = m_channel, top, bottom] {
            giveWayToTheGuiThread();
            {
                if (r->from == 0) {
                    for (int y = top; y <= bottom; ++y)
                        std::memset(r->bits + qsizetype(y) * r->bytesPerLine, 0, size_t(r->width) * 4);
                }
                // The whole target, clipped to this band's rows: with the clip on whole rows it
                // draws exactly what the whole image does there. An image that ended at the band's
                // last row drew that row other than a taller one does (Qt's antialiased fill treats
                // a device's last row apart), some levels off where an outline crossed it.
                QImage rows(r->bits, r->width, r->height, r->bytesPerLine, QImage::Format_ARGB32_Premultiplied);
                QPainter p(&rows);
                p.setClipRect(QRect(0, top, r->width, bottom - top + 1));
                p.scale(r->dpr, r->dpr);
                p.setRenderHint(QPainter::Antialiasing);
                const double y0 = top / r->dpr, y1 = (bottom + 1) / r->dpr;
                for (qsizetype i = r->from; i < r->to; ++i) {
                    if (r->cancelled.load(std::memory_order_relaxed))
                        return;
                    const ZDRWBViewModel &m = i < r->strokes.size() ? r->strokes.at(i)
                                                                    : r->pending.at(i - r->strokes.size());
                    if (reachesRows(m, y0, y1))
                        strokeInBand(p, m, y0, y1);
                }
            }
            std::lock_guard<std::mutex> guard(channel->lock);
            if (ZDRWBView *view = channel->view) {
                QMetaObject::invokeMethod(
                    view, [view, generation = r->generation, top, bottom] { view->bandDone(generation, top, bottom); },
                    Qt::QueuedConnection);
            }
        });
    }
    m_rebuild = std::move(r);
    m_drawnCount = strokeCount();
}

void ZDRWBView::bandDone(quint64 generation, int top, int bottom)
{
    // A rebuild that a clear, a new size or a new scale has replaced is dropped.
    if (!m_rebuild || m_rebuild->generation != generation)
        return;
    const Rebuild &r = *m_rebuild;
    const qint64 before = m_finished.cacheKey();
    for (int y = top; y <= bottom; ++y)
        std::memcpy(m_finished.scanLine(y), r.bits + qsizetype(y) * r.bytesPerLine, size_t(r.width) * 4);
    // Strokes added since the rebuild began lie over it.
    const QRect band(0, top, r.width, bottom - top + 1);
    finishedChanged(before, band);
    drawFinished(r.to, m_drawnCount, band);
    const qreal dpr = r.dpr;
    invalidateLive(QRectF(0, top / dpr, width(), (bottom - top + 1) / dpr));
    if (--m_rebuild->bandsLeft > 0)
        return;
    m_rebuild.reset();
    m_placeholder = false;
    if (m_drawnCount < strokeCount())
        update();
    emit layerCompleted();
}

void ZDRWBView::waitForWorkersForTesting()
{
    rebuildPool().waitForDone();
}

void ZDRWBView::setRebuildThreadsForTesting(int threads)
{
    rebuildPool().setMaxThreadCount(threads > 0 ? threads : QThread::idealThreadCount());
}

bool ZDRWBView::isLayerComplete() const
{
    return !m_rebuild && !m_placeholder && !m_finished.isNull() && m_drawnCount == strokeCount()
           && m_finished.size() == size() * m_finished.devicePixelRatio();
}

const QImage &ZDRWBView::strokeLayer(qreal devicePixelRatio)
{
    const QSize deviceSize = size() * devicePixelRatio;
    if (m_preparing) {
        if (m_prepareSize != deviceSize || m_prepareDpr != devicePixelRatio)
            prepareLayers(deviceSize, devicePixelRatio);
        return m_shown;
    }
    if (m_finished.size() != deviceSize || m_finished.devicePixelRatio() != devicePixelRatio) {
        cancelRebuild();
        for (KeptLayer &kept : m_kept)
            releaseElsewhere(std::move(kept));
        m_kept.clear();
        const bool showedStrokes = m_drawnCount > 0 || m_placeholder;
        m_drawnCount = 0;
        m_placeholder = false;
        if (!m_finished.isNull() && !m_live.isNull() && !deviceSize.isEmpty()
            && qint64(deviceSize.width()) * deviceSize.height() > kSyncLayerPixels) {
            m_before = showedStrokes ? std::exchange(m_finished, QImage()) : QImage();
            m_finished = QImage();
            m_shown = std::exchange(m_live, QImage());
            prepareLayers(deviceSize, devicePixelRatio);
            return m_shown;
        }
        // The first layer, or a small one: made here.
        const QImage before = m_finished;
        const qreal beforeDpr = before.devicePixelRatio();
        m_finished = freshImage(deviceSize);
        m_finished.fill(Qt::transparent);
        if (!before.isNull() && showedStrokes && !deviceSize.isEmpty()) {
            // What the board showed, where it showed it, until the new drawing arrives.
            QPainter p(&m_finished);
            p.drawImage(QRectF(0, 0, before.width() * devicePixelRatio / beforeDpr,
                               before.height() * devicePixelRatio / beforeDpr),
                        before, QRectF(before.rect()));
            m_placeholder = true;
        }
        m_finished.setDevicePixelRatio(devicePixelRatio);
        m_live = freshImage(deviceSize);
        m_live.setDevicePixelRatio(devicePixelRatio);
        m_liveDirty = rect();
    }
    if (m_finished.isNull())
        return m_live;
    mergePending(false);
    if (m_drawnCount == 0 && !m_rebuild && !m_placeholder && strokeCount() > 0)
        takeKeptLayer();
    if (m_drawnCount < strokeCount()) {
        qsizetype points = 0;
        for (qsizetype i = m_drawnCount; i < strokeCount() && points <= kSyncDrawPoints; ++i)
            points += strokeAt(i).path.size();
        if (points <= kSyncDrawPoints) {
            if (m_placeholder && !m_rebuild) {
                m_finished.fill(Qt::transparent);
                m_placeholder = false;
                m_liveDirty = rect();
            }
            drawFinished(m_drawnCount, strokeCount(), QRect());
            m_drawnCount = strokeCount();
        } else if (!m_rebuild) {
            startRebuild(m_drawnCount);
        }
    }
    composeLive();
    return m_live;
}

void ZDRWBView::prepareLayers(QSize deviceSize, qreal dpr)
{
    m_preparing = true;
    m_prepareSize = deviceSize;
    m_prepareDpr = dpr;
    const quint64 generation = ++m_prepareGeneration;
    rebuildPool().start([channel = m_channel, generation, deviceSize, dpr, before = m_before] {
        giveWayToTheGuiThread();
        QImage finished = freshImage(deviceSize);
        finished.fill(Qt::transparent);
        if (!before.isNull()) {
            QPainter p(&finished);
            p.drawImage(QRectF(0, 0, before.width() * dpr / before.devicePixelRatio(),
                               before.height() * dpr / before.devicePixelRatio()),
                        before, QRectF(before.rect()));
        }
        QImage live = freshImage(deviceSize);
        copyRect(finished, live, finished.rect());
        finished.setDevicePixelRatio(dpr);
        live.setDevicePixelRatio(dpr);
        std::lock_guard<std::mutex> guard(channel->lock);
        if (ZDRWBView *view = channel->view) {
            QMetaObject::invokeMethod(
                view,
                [view, generation, finished = std::move(finished), live = std::move(live),
                 placeholder = !before.isNull()]() mutable {
                    view->layersPrepared(generation, std::move(finished), std::move(live), placeholder);
                },
                Qt::QueuedConnection);
        }
    });
}

void ZDRWBView::layersPrepared(quint64 generation, QImage finished, QImage live, bool placeholder)
{
    // Superseded by a newer size, or the view has its layers already.
    if (!m_preparing || generation != m_prepareGeneration)
        return;
    m_preparing = false;
    // Images of a board are let go elsewhere: unmapping them takes time too.
    releaseElsewhere(std::exchange(m_before, QImage()));
    releaseElsewhere(std::exchange(m_shown, QImage()));
    m_finished = std::move(finished);
    m_live = std::move(live);
    m_placeholder = placeholder;
    // The live image is the finished one already: what was marked meanwhile (strokes that came,
    // the stroke in progress) is composed at the next repaint.
    if (hasStrokeInProgress())
        invalidateLive(strokeBounds(m_pointsArray, currentStrokeWidth(), m_isEraser));
    update();
}

void ZDRWBView::composeLive()
{
    if (m_liveDirty.isEmpty() || m_live.isNull())
        return;
    const qreal dpr = m_live.devicePixelRatio();
    const QRectF scaled(m_liveDirty.topLeft() * dpr, m_liveDirty.size() * dpr);
    const QRect device = scaled.toAlignedRect().intersected(m_live.rect());
    m_liveDirty = QRectF();
    if (device.isEmpty())
        return;
    copyRect(m_finished, m_live, device);
    if (hasStrokeInProgress()) {
        updatePieces();
        if (!m_pieces.starts().isEmpty()) {
            syncBase();
            const QRect fromBase = device & m_baseRect;
            if (!fromBase.isEmpty())
                copyRect(m_base, m_live, fromBase);
        }
        const QRectF area(QPointF(device.topLeft()) / dpr, QSizeF(device.size()) / dpr);
        paintLayer(m_live, dpr, device, [this, &area](QPainter &p) { strokeInProgress(p, area); });
    }
}

void ZDRWBView::paintEvent(QPaintEvent *)
{
    if (width() <= 0 || height() <= 0)
        return;
    const QImage &layer = strokeLayer(devicePixelRatioF());
    QPainter p(this);
    // The system clip holds only the repainted rectangles: the copy stays that small.
    p.drawImage(QPointF(0, 0), layer);
}
