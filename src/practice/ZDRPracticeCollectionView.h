#pragma once

// The scrolling list of the practice screens: sections with an optional header, and items laid
// out in a vertical flow (left to right, wrapping into lines, a lone item centred). The screen that
// owns it supplies counts, sizes and the widgets through callbacks, like a collection view's data
// source and flow-layout delegate, and calls reloadData() when its data changed.
//
// Widgets exist only for the places near the visible part (a screenful on either side) and are
// recycled as the list scrolls and across reloads: the item callback gets a widget that showed
// another place (or none) to configure, so cells must reset themselves when reused. A list of
// thousands of rows thus costs what a screenful costs.

#include <QList>
#include <QMargins>
#include <QScrollArea>
#include <QSet>
#include <QSize>

#include <functional>

class ZDRPracticeCollectionView : public QScrollArea
{
    Q_OBJECT
public:
    struct FlowLayout
    {
        int minimumLineSpacing = 0;
        int minimumInteritemSpacing = 10;
        QMargins sectionInset;
    };

    std::function<int()> numberOfSections;
    std::function<int(int section)> numberOfItems;
    std::function<QSize(int section, int item)> itemSize;
    // A zero height means the section has no header.
    std::function<QSize(int section)> headerSize;
    // Returns the item's widget: `reused` configured anew, or a new one when `reused` is null.
    std::function<QWidget *(int section, int item, QWidget *reused)> itemWidget;
    std::function<QWidget *(int section, QWidget *reused)> headerWidget;
    // An item came into view (after a reload, a scroll or a resize).
    std::function<void(int section, int item)> willDisplayItem;

    explicit ZDRPracticeCollectionView(QWidget *parent = nullptr);

    void setFlowLayout(const FlowLayout &layout);
    const FlowLayout &flowLayout() const { return m_layout; }

    // Whether the pupil may act on the list; the owner checks it in its item actions.
    bool isSelectable() const { return m_selectable; }
    void setSelectable(bool selectable) { m_selectable = selectable; }

    // The list's own background (its cells keep theirs).
    void setBackgroundColor(const QColor &color);

    void reloadData();
    void scrollToTop();

    // The widgets of the current load (null when there is none at that place, or while the place
    // lies away from the visible part).
    QWidget *itemAt(int section, int item) const;
    QWidget *headerAt(int section) const;
    int sectionCount() const { return int(m_sections.size()); }
    int itemCount(int section) const;
    // Where an item lies in the content (content coordinates).
    QRect itemRect(int section, int item) const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Section
    {
        QWidget *header = nullptr;
        QSize headerSize;
        QRect headerRect;
        QList<QWidget *> items;
        QList<QSize> sizes;
        QList<QRect> rects;
    };
    void relayout();
    void reportVisibleItems();
    // Gives widgets to the places in materializedArea() and takes them from the others.
    void materialize();
    QRect materializedArea() const;
    static void recycle(QWidget *w, QList<QWidget *> *pool);

    FlowLayout m_layout;
    bool m_selectable = true;
    QWidget *m_content = nullptr;
    QList<Section> m_sections;
    QSet<QPair<int, int>> m_displayed;
    // Hidden widgets waiting for a place.
    QList<QWidget *> m_itemPool;
    QList<QWidget *> m_headerPool;
};
