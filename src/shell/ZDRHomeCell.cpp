#include "shell/ZDRHomeCell.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {
// The selected row's bar: always there, painted in its colour while its row is selected and
// otherwise leaving the row's background. Showing and hiding it instead would polish it anew
// each time it shows.
class SelectionBar : public QWidget
{
public:
    explicit SelectionBar(ZDRHomeCell *cell) : QWidget(cell), m_cell(cell) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!m_cell->hasSelectedLook())
            return;
        QPainter painter(this);
        painter.fillRect(rect(), QColor::fromRgb(ZDRHomeCell::kSelectionColor));
    }

private:
    ZDRHomeCell *m_cell;
};
} // namespace

ZDRHomeCell::ZDRHomeCell(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"ZDRHomeCell"_s);
    // The background is painted here rather than by a style sheet of the row's own: changing a
    // sheet repolishes the row and all its children, which a selection change or a row made at
    // the tab list's reply would pay for each time.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_selectLineView = new SelectionBar(this);
    m_selectLineView->setObjectName(u"selectLineView"_s);
    m_selectLineView->setFixedWidth(4);
    m_iconImageView = new QLabel(this);
    m_iconImageView->setFixedSize(kIconSize, kIconSize);
    // Pictures come at the screen's pixel ratio, fitted by whoever sets them (fitIcon()): a
    // stretched one would be blurred at a ratio above 1 and distorted when it is not square.
    m_iconImageView->setAlignment(Qt::AlignCenter);
    m_contentButton = new QPushButton(this);
    m_contentButton->setFlat(true);
    m_contentButton->setCursor(Qt::PointingHandCursor);
    m_contentButton->setFocusPolicy(Qt::NoFocus);
    QFont f = m_contentButton->font();
    f.setPixelSize(15);
    m_contentButton->setFont(f);
    m_contentButton->setStyleSheet(u"QPushButton { color: #%1; border: none; background: transparent;"
                                   u" text-align: left; padding-left: 10px; }"_s
                                       .arg(kTitleColor, 6, 16, QLatin1Char('0')));
    m_contentButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_selectLineView);
    layout->addSpacing(36);
    layout->addWidget(m_iconImageView);
    layout->addWidget(m_contentButton, 1);
    setSelectedLook(false);
}

QPixmap ZDRHomeCell::fitIcon(const QPixmap &picture, qreal devicePixelRatio)
{
    if (picture.isNull())
        return picture;
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const int side = qRound(kIconSize * ratio);
    QPixmap fitted = picture.size() == QSize(side, side)
        ? picture
        : picture.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    fitted.setDevicePixelRatio(ratio);
    return fitted;
}

void ZDRHomeCell::setSelectedLook(bool selected)
{
    m_selected = selected;
    update();
}

void ZDRHomeCell::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgb(m_selected ? kSelectedBackground : 0xFFFFFFu));
}
