#include "practice/ZDRPracticeCollectionView.h"

#include <QScrollBar>

ZDRPracticeCollectionView::ZDRPracticeCollectionView(QWidget *parent)
    : QScrollArea(parent), m_content(new QWidget)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(false);
    setWidget(m_content);
    // setWidget() turns filling on; the content stays transparent over the list's background.
    m_content->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
}

void ZDRPracticeCollectionView::setFlowLayout(const FlowLayout &layout)
{
    m_layout = layout;
    relayout();
}

void ZDRPracticeCollectionView::setBackgroundColor(const QColor &color)
{
    // An id selector: the colour stays on the list and does not spill into the cells.
    viewport()->setObjectName(QStringLiteral("zdrCollectionViewport"));
    viewport()->setStyleSheet(QStringLiteral("#zdrCollectionViewport { background-color: %1; }").arg(color.name()));
    viewport()->setAutoFillBackground(true);
}

void ZDRPracticeCollectionView::reloadData()
{
    // Every widget of the last load goes back to the pools; only those near the visible part are
    // configured again (materialize()), so a list of thousands of rows costs a screenful.
    for (const Section &s : std::as_const(m_sections)) {
        if (s.header)
            recycle(s.header, &m_headerPool);
        for (QWidget *w : s.items)
            if (w)
                recycle(w, &m_itemPool);
    }
    m_sections.clear();
    m_displayed.clear();

    const int sections = numberOfSections ? qMax(0, numberOfSections()) : 0;
    for (int si = 0; si < sections; ++si) {
        Section s;
        s.headerSize = headerSize ? headerSize(si) : QSize();
        const int items = numberOfItems ? qMax(0, numberOfItems(si)) : 0;
        s.items.fill(nullptr, items);
        s.sizes.resize(items);
        m_sections.append(s);
    }
    relayout();
    // Widgets that no place of this load wanted are dropped rather than kept for ever.
    for (QWidget *w : std::as_const(m_itemPool))
        w->deleteLater();
    for (QWidget *w : std::as_const(m_headerPool))
        w->deleteLater();
    m_itemPool.clear();
    m_headerPool.clear();
}

void ZDRPracticeCollectionView::recycle(QWidget *w, QList<QWidget *> *pool)
{
    w->hide();
    pool->append(w);
}

QRect ZDRPracticeCollectionView::materializedArea() const
{
    // The visible part and a screenful on either side, so that a scroll shows laid-out rows.
    const int h = viewport()->height();
    return QRect(0, verticalScrollBar()->value() - h, viewport()->width(), 3 * h);
}

void ZDRPracticeCollectionView::materialize()
{
    const QRect area = materializedArea();
    const int width = viewport()->width();
    // First give back what left the area, then fill the places that came into it.
    for (Section &s : m_sections) {
        if (s.header && !s.headerRect.intersects(area)) {
            recycle(s.header, &m_headerPool);
            s.header = nullptr;
        }
        for (qsizetype ii = 0; ii < s.items.size(); ++ii) {
            if (s.items.at(ii) && !s.rects.value(ii).intersects(area)) {
                recycle(s.items.at(ii), &m_itemPool);
                s.items[ii] = nullptr;
            }
        }
    }
    const auto sections = m_sections.size();
    for (int si = 0; si < m_sections.size(); ++si) {
        if (m_sections.at(si).headerSize.height() > 0 && headerWidget && !m_sections.at(si).header
            && m_sections.at(si).headerRect.intersects(area)) {
            QWidget *reused = m_headerPool.isEmpty() ? nullptr : m_headerPool.takeFirst();
            QWidget *w = headerWidget(si, reused);
            // A callback may reload the list; this pass belongs to the load it started in.
            if (m_sections.size() != sections)
                return;
            if (reused && reused != w)
                reused->deleteLater();
            if (w) {
                w->setParent(m_content);
                w->setGeometry(m_sections.at(si).headerRect.x(), m_sections.at(si).headerRect.y(), width,
                               m_sections.at(si).headerRect.height());
                w->show();
            }
            m_sections[si].header = w;
        }
        for (int ii = 0; ii < m_sections.at(si).items.size(); ++ii) {
            const QRect r = m_sections.at(si).rects.value(ii);
            if (m_sections.at(si).items.at(ii) || !r.intersects(area) || !itemWidget)
                continue;
            QWidget *reused = m_itemPool.isEmpty() ? nullptr : m_itemPool.takeFirst();
            QWidget *w = itemWidget(si, ii, reused);
            if (m_sections.size() != sections)
                return;
            if (reused && reused != w)
                reused->deleteLater();
            if (w) {
                w->setParent(m_content);
                w->setGeometry(r);
                w->show();
            }
            m_sections[si].items[ii] = w;
        }
    }
}

void ZDRPracticeCollectionView::relayout()
{
    const int width = viewport()->width();
    int y = 0;
    for (int si = 0; si < m_sections.size(); ++si) {
        Section &s = m_sections[si];
        // Sizes may follow the list's width, which a scroll bar changes.
        if (itemSize)
            for (int ii = 0; ii < s.sizes.size(); ++ii)
                s.sizes[ii] = itemSize(si, ii);
        s.headerRect = QRect(0, y, width, s.headerSize.height());
        if (s.headerSize.height() > 0) {
            if (s.header)
                s.header->setGeometry(s.headerRect);
            y += s.headerSize.height();
        }
        s.rects.clear();
        if (s.items.isEmpty())
            continue;
        y += m_layout.sectionInset.top();
        const int left = m_layout.sectionInset.left();
        const int available = qMax(0, width - left - m_layout.sectionInset.right());
        qsizetype i = 0;
        while (i < s.items.size()) {
            // Gather one line.
            qsizetype end = i;
            int lineWidth = 0;
            int lineHeight = 0;
            while (end < s.items.size()) {
                const int w = s.sizes.at(end).width();
                const int next = lineWidth == 0 ? w : lineWidth + m_layout.minimumInteritemSpacing + w;
                if (end > i && next > available)
                    break;
                lineWidth = next;
                lineHeight = qMax(lineHeight, s.sizes.at(end).height());
                ++end;
            }
            // Every line starts at the left inset, a line of one cell too (a grid whose last line
            // held a lone centred cell read as a different list).
            int x = left;
            for (qsizetype k = i; k < end; ++k) {
                const QSize size = s.sizes.at(k);
                const QRect r(x, y, size.width(), size.height());
                s.rects.append(r);
                if (QWidget *w = s.items.at(k))
                    w->setGeometry(r);
                x += size.width() + m_layout.minimumInteritemSpacing;
            }
            y += lineHeight;
            i = end;
            if (i < s.items.size())
                y += m_layout.minimumLineSpacing;
        }
        y += m_layout.sectionInset.bottom();
    }
    m_content->resize(width, qMax(y, 1));
    materialize();
    reportVisibleItems();
}

void ZDRPracticeCollectionView::reportVisibleItems()
{
    if (!willDisplayItem)
        return;
    const QRect visible(0, verticalScrollBar()->value(), viewport()->width(), viewport()->height());
    QList<QPair<int, int>> fresh;
    for (int si = 0; si < m_sections.size(); ++si) {
        const Section &s = m_sections.at(si);
        for (int ii = 0; ii < s.rects.size(); ++ii) {
            const QPair<int, int> key(si, ii);
            if (s.rects.at(ii).intersects(visible)) {
                if (!m_displayed.contains(key))
                    fresh.append(key);
            } else {
                m_displayed.remove(key);
            }
        }
    }
    for (const auto &key : fresh)
        m_displayed.insert(key);
    // The callback may reload the list; the keys gathered above belong to this load only.
    const auto sections = m_sections.size();
    for (const auto &key : fresh) {
        if (m_sections.size() != sections)
            break;
        willDisplayItem(key.first, key.second);
    }
}

void ZDRPracticeCollectionView::scrollToTop()
{
    verticalScrollBar()->setValue(0);
}

QWidget *ZDRPracticeCollectionView::itemAt(int section, int item) const
{
    if (section < 0 || section >= m_sections.size())
        return nullptr;
    const auto &items = m_sections.at(section).items;
    return item >= 0 && item < items.size() ? items.at(item) : nullptr;
}

QWidget *ZDRPracticeCollectionView::headerAt(int section) const
{
    if (section < 0 || section >= m_sections.size())
        return nullptr;
    return m_sections.at(section).header;
}

int ZDRPracticeCollectionView::itemCount(int section) const
{
    if (section < 0 || section >= m_sections.size())
        return 0;
    return int(m_sections.at(section).items.size());
}

QRect ZDRPracticeCollectionView::itemRect(int section, int item) const
{
    if (section < 0 || section >= m_sections.size())
        return {};
    const auto &rects = m_sections.at(section).rects;
    return item >= 0 && item < rects.size() ? rects.at(item) : QRect();
}

void ZDRPracticeCollectionView::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    relayout();
}

void ZDRPracticeCollectionView::scrollContentsBy(int dx, int dy)
{
    QScrollArea::scrollContentsBy(dx, dy);
    materialize();
    reportVisibleItems();
}
