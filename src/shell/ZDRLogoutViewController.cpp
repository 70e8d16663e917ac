/*
 * Builds the settings popover as a one-column table whose rows are ZDRLoutMenuCell widgets, made
 * from JSON entries keyed by kMenuTitleKey and kMenuImageNameKey. items() builds those entries on
 * the first call, and reloadData() turns them into rows. presentNextTo() places the view beside a
 * rectangle, kept on the screen, and wraps it in a ZDRPopover window. A selected row closes the
 * popover first, and only then is a row from 1 on passed to the delegate, which is held through a
 * QPointer.
 */
#include "shell/ZDRLogoutViewController.h"

#include "base/ZDRImages.h"
#include "base/util/ZDRCustomLineView.h"
#include "base/util/ZDRPopover.h"

#include <QHBoxLayout>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

// Each row is icon, title and arrow side by side, with the title taking the spare width, above a
// one-pixel bottom line.
ZDRLoutMenuCell::ZDRLoutMenuCell(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"ZDRLoutMenuCell"_s);
    m_icon = new QLabel(this);
    m_icon->setFixedSize(18, 18);
    m_icon->setScaledContents(true);
    m_title = new QLabel(this);
    QFont f = m_title->font();
    f.setPixelSize(14);
    m_title->setFont(f);
    m_title->setStyleSheet(u"color: #333333;"_s);
    m_arrow = new QLabel(this);
    m_arrow->setPixmap(ZDRImages::imageNamed(u"zdr_menu_arrow"_s, devicePixelRatioF()));
    m_bottomLine = new ZDRCustomLineView(this);
    m_bottomLine->setFixedHeight(1);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(16, 0, 14, 0);
    row->setSpacing(8);
    row->addWidget(m_icon);
    row->addWidget(m_title, 1);
    row->addWidget(m_arrow);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(row, 1);
    column->addWidget(m_bottomLine);
}

ZDRLogoutViewController::ZDRLogoutViewController(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"ZDRLogoutViewController"_s);
    // With this attribute, the close() in dismiss() also deletes the view when no popover wraps
    // it.
    setAttribute(Qt::WA_DeleteOnClose);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::Base, Qt::white);
    setPalette(pal);
    setFixedSize(kWidth, kHeight);

    m_tableView = new QTableWidget(this);
    m_tableView->setColumnCount(1);
    m_tableView->horizontalHeader()->hide();
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_tableView->verticalHeader()->hide();
    m_tableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_tableView->verticalHeader()->setDefaultSectionSize(kRowHeight);
    m_tableView->setShowGrid(false);
    m_tableView->setFrameShape(QFrame::NoFrame);
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setFocusPolicy(Qt::NoFocus);
    m_tableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tableView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tableView->setStyleSheet(u"QTableWidget { background: #ffffff; border: none; }"
                               u"QTableWidget::item:selected { background: #FBFBFB; }"_s);
    // A popover has an edge of its own over whatever lies beneath it.
    auto *frame = new QFrame(this);
    frame->setObjectName(u"popoverFrame"_s);
    frame->setStyleSheet(u"#popoverFrame { background: #ffffff; border: 1px solid #E1E1E1; border-radius: 4px; }"_s);
    auto *frameLayout = new QVBoxLayout(frame);
    // The fixed height adds up here: three rows of kRowHeight (3 × 38 = 114), plus 4 px above and
    // 4 px below, give kHeight 122.
    frameLayout->setContentsMargins(1, 4, 1, 4);
    frameLayout->addWidget(m_tableView);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);

    reloadData();
    // Selecting the heading row also lands here. It closes the popover but reports nothing to the
    // delegate.
    connect(m_tableView, &QTableWidget::itemSelectionChanged, this, [this] {
        const auto rows = m_tableView->selectionModel()->selectedRows();
        if (!rows.isEmpty())
            selectionDidChange(rows.first().row());
    });
}

const QList<QJsonObject> &ZDRLogoutViewController::items()
{
    // The list is filled only once, so later calls return the same three entries.
    if (m_items.isEmpty()) {
        const QString title = QString::fromLatin1(kMenuTitleKey);
        const QString image = QString::fromLatin1(kMenuImageNameKey);
        m_items = {
            QJsonObject{{title, u"设置"_s}},
            QJsonObject{{title, u"退出登录"_s}, {image, u"btn_exit"_s}},
            QJsonObject{{title, u"清除缓存"_s}, {image, u"btn_exit"_s}},
        };
    }
    return m_items;
}

void ZDRLogoutViewController::reloadData()
{
    const QList<QJsonObject> &entries = items();
    m_tableView->clearContents();
    m_tableView->setRowCount(int(entries.size()));
    for (int row = 0; row < entries.size(); ++row) {
        auto *cell = new ZDRLoutMenuCell;
        const QJsonObject &entry = entries.at(row);
        cell->titleLabel()->setText(entry.value(QLatin1StringView(kMenuTitleKey)).toString());
        const QString imageName = entry.value(QLatin1StringView(kMenuImageNameKey)).toString();
        cell->iconView()->setPixmap(ZDRImages::imageNamed(imageName, devicePixelRatioF()));
        // Entries without an image name hide the icon, which is the case for the heading row.
        cell->iconView()->setVisible(!imageName.isEmpty());
        // The heading row gets no arrow, and the last row gets no bottom line, so no line is drawn
        // against the frame's lower edge.
        cell->arrow()->setHidden(row == 0);
        cell->bottomLine()->setHidden(row == entries.size() - 1);
        if (row == 0) {
            // The heading reads as a heading.
            cell->titleLabel()->setStyleSheet(u"color: #909090;"_s);
        }
        m_tableView->setItem(row, 0, new QTableWidgetItem);
        m_tableView->setCellWidget(row, 0, cell);
    }
}

ZDRLoutMenuCell *ZDRLogoutViewController::cellForRow(int row) const
{
    // Gives null when the row has no cell widget, or when its widget is not a ZDRLoutMenuCell.
    return qobject_cast<ZDRLoutMenuCell *>(m_tableView->cellWidget(row, 0));
}

void ZDRLogoutViewController::presentNextTo(QWidget *anchor, const QRect &rect)
{
    // On the right edge of the rectangle, centred on it vertically, kept on the screen.
    QPoint topLeft = anchor ? anchor->mapToGlobal(QPoint(rect.right() + 1, rect.center().y() - kHeight / 2))
                            : QPoint();
    if (anchor && anchor->screen()) {
        const QRect screen = anchor->screen()->availableGeometry();
        // On a screen spanning x 0..1919, x is held between 0 and 1719, so the 200-px-wide popover
        // keeps inside it.
        topLeft.setX(qBound(screen.left(), topLeft.x(), screen.right() - kWidth));
        topLeft.setY(qBound(screen.top(), topLeft.y(), screen.bottom() - kHeight));
    }
    // Its own window is the popover's: the same shadow and transient behaviour as the practice
    // pickers, closed by a click outside.
    auto *popover = new ZDRPopover(this, parentWidget());
    popover->popUp(topLeft);
}

void ZDRLogoutViewController::dismiss()
{
    // When a ZDRPopover wraps this view, closing that popover is what closes the view.
    if (ZDRPopover *popover = ZDRPopover::of(this))
        popover->close();
    else
        close();
}

void ZDRLogoutViewController::selectionDidChange(int row)
{
    // The popover goes first: a choice may open a modal alert or replace the whole window.
    QPointer<QObject> delegate = m_delegate;
    dismiss();
    if (row >= 1) {
        // A delegate that does not implement ZDRLogoutViewControllerDeletaga receives nothing.
        // Rows 1 and 2 are reported as they stand.
        if (auto *receiver = dynamic_cast<ZDRLogoutViewControllerDeletaga *>(delegate.data()))
            receiver->selectedMenu(row);
    }
}
