#pragma once

// How the stroke view cuts a stroke into pieces.
//
// A stroke is drawn as one outline, whose overlaps are filled once; a new point of the stroke in
// progress is composed by stroking again the segments near it. Where the stroke comes back over
// itself (shading, circling, writing over one spot) those are ever more, so a stroke is cut into
// pieces, each drawn as an outline of its own over the pieces before it: a segment that comes
// near a segment of its piece lying well behind it along the stroke (farther than twice the
// reach of its own segments, or more than kRecentSegments back) begins a new piece. A stroke
// that never comes back is one piece, drawn as before; a new point then strokes only the last
// few segments of its piece, over an image of the pieces before. Where pieces meet, an
// antialiased edge pixel is blended twice (a level or so darker than one outline gives it).
//
// The cut depends only on the points, the reach and the tool, so the stroke in progress, the
// finished board and every full repaint draw the same pieces.

#include <QHash>
#include <QList>
#include <QPointF>
#include <QRectF>

#include <algorithm>
#include <cmath>
#include <utility>

class ZDRWBStrokePieces
{
public:
    static constexpr qint32 kRecentSegments = 64;
    // The square cells (view coordinates) by which a long stroke's old segments are found.
    static constexpr double kMinCell = 32;

    // `reach`: how far from its points the stroke can touch (view coordinates). `indexed`: old
    // segments are found through cells (a long stroke); otherwise by a scan of the piece.
    void reset(double reach, bool eraser, bool indexed);
    // Takes the segment from `a` to `b`, which follows the last one taken; it may begin a piece.
    void add(QPointF a, QPointF b);

    double reach() const { return m_reach; }
    bool eraser() const { return m_eraser; }
    qint32 segments() const { return qint32(m_bounds.size()); }
    // Segment i runs from point i to point i + 1; its bounds, unwidened.
    const QRectF &bounds(qint32 i) const { return m_bounds.at(i); }
    // The first segment of each piece after the first.
    const QList<qint32> &starts() const { return m_starts; }
    // The current (last) piece's first segment, and the end of its segments that lie well
    // behind the last one.
    qint32 pieceStart() const { return m_start; }
    qint32 oldEnd() const { return m_oldEnd; }
    // The first point of piece k's polyline. An eraser's piece takes in the segment before its
    // own: its square caps would leave out the miter join at the point where the pieces meet.
    qint32 firstPoint(qsizetype k) const { return k == 0 ? 0 : m_starts.at(k - 1) - (m_eraser ? 1 : 0); }
    // Its last point, of a stroke of `pointCount` points.
    qint32 lastPoint(qsizetype k, qint32 pointCount) const
    {
        return k < m_starts.size() ? m_starts.at(k) : pointCount - 1;
    }

    // Calls f(i) for the old segments of the current piece whose bounds meet `near`, until f
    // returns false.
    template <typename F>
    void forOldMeeting(const QRectF &near, F &&f);

    static bool boxesMeet(const QRectF &s, const QRectF &near)
    {
        return s.left() < near.right() && s.right() > near.left() && s.top() < near.bottom()
               && s.bottom() > near.top();
    }

private:
    // The cells [first, last] that a span of view coordinates meets; far outside any board, all
    // coordinates share a cell.
    static std::pair<qint32, qint32> cellSpan(double from, double to, double cell)
    {
        constexpr double kFarCells = 1 << 16;
        return {qint32(std::clamp(std::floor(from / cell), -kFarCells, kFarCells)),
                qint32(std::clamp(std::floor(to / cell), -kFarCells, kFarCells))};
    }
    static quint64 cellKey(qint32 x, qint32 y) { return (quint64(quint32(x)) << 32) | quint32(y); }
    void index(qint32 i);

    double m_reach = 0;
    bool m_eraser = false;
    bool m_indexed = false;
    double m_near = 0;
    double m_recentLength = 0;
    double m_cell = kMinCell;
    QList<QRectF> m_bounds;
    QList<double> m_arc; // the length along the stroke from its first point to each point
    QList<qint32> m_starts;
    qint32 m_start = 0;
    qint32 m_oldEnd = 0;
    QHash<quint64, QList<qint32>> m_cells; // the current piece's old segments
    // The query that last found each segment, so that one met in several cells is taken once.
    QList<quint32> m_seen;
    quint32 m_query = 0;
};

template <typename F>
void ZDRWBStrokePieces::forOldMeeting(const QRectF &near, F &&f)
{
    const auto [x0, x1] = cellSpan(near.left(), near.right(), m_cell);
    const auto [y0, y1] = cellSpan(near.top(), near.bottom(), m_cell);
    if (!m_indexed || qint64(x1 - x0 + 1) * (y1 - y0 + 1) >= m_oldEnd - m_start) {
        for (qint32 i = m_start; i < m_oldEnd; ++i) {
            if (boxesMeet(m_bounds.at(i), near) && !f(i))
                return;
        }
        return;
    }
    if (++m_query == 0) {
        m_seen.fill(0);
        m_query = 1;
    }
    for (qint32 y = y0; y <= y1; ++y) {
        for (qint32 x = x0; x <= x1; ++x) {
            const auto cell = m_cells.constFind(cellKey(x, y));
            if (cell == m_cells.cend())
                continue;
            for (qint32 i : *cell) {
                if (m_seen.at(i) == m_query)
                    continue;
                m_seen[i] = m_query;
                if (boxesMeet(m_bounds.at(i), near) && !f(i))
                    return;
            }
        }
    }
}
