#include "classroom/whiteboard/ZDRWBStrokePieces.h"

void ZDRWBStrokePieces::reset(double reach, bool eraser, bool indexed)
{
    m_reach = reach;
    m_eraser = eraser;
    m_indexed = indexed;
    // A new point's segment is composed over its reach, and what is stroked again for it is
    // every segment within the reach of that: twice the reach.
    m_near = 2 * reach;
    // Along a straight line running diagonally, a segment up to m_near times the square root of
    // two behind is within m_near in each axis: such a line is never cut.
    m_recentLength = 1.5 * m_near;
    m_cell = std::max(kMinCell, m_near);
    m_bounds.clear();
    m_arc.clear();
    m_starts.clear();
    m_cells.clear();
    m_seen.clear();
    m_start = 0;
    m_oldEnd = 0;
}

void ZDRWBStrokePieces::add(QPointF a, QPointF b)
{
    const qint32 j = segments();
    const QRectF box(QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                     QPointF(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
    m_bounds.append(box);
    if (m_arc.isEmpty())
        m_arc.append(0);
    m_arc.append(m_arc.last() + std::hypot(b.x() - a.x(), b.y() - a.y()));
    if (m_indexed)
        m_seen.append(0);
    // A segment once well behind stays so.
    while (m_oldEnd < j
           && (j - m_oldEnd > kRecentSegments || m_arc.at(j) - m_arc.at(m_oldEnd + 1) > m_recentLength)) {
        if (m_indexed)
            index(m_oldEnd);
        ++m_oldEnd;
    }
    if (m_oldEnd == m_start)
        return;
    bool meets = false;
    forOldMeeting(box.adjusted(-m_near, -m_near, m_near, m_near), [&meets](qint32) {
        meets = true;
        return false;
    });
    if (!meets)
        return;
    m_starts.append(j);
    m_start = j;
    m_oldEnd = j;
    m_cells.clear();
}

void ZDRWBStrokePieces::index(qint32 i)
{
    const QRectF &b = m_bounds.at(i);
    const auto [x0, x1] = cellSpan(b.left(), b.right(), m_cell);
    const auto [y0, y1] = cellSpan(b.top(), b.bottom(), m_cell);
    for (qint32 y = y0; y <= y1; ++y) {
        for (qint32 x = x0; x <= x1; ++x)
            m_cells[cellKey(x, y)].append(i);
    }
}
