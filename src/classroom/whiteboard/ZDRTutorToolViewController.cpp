/*
 * A frameless popup titled above a row of flat choice buttons, one for each listed image that
 * exists. It deletes itself on close. A click reports the choice to the delegate and then closes
 * the popup. hideEvent reports a disappearance at most once, and only when the popup was not
 * closed by a choice.
 */
#include "classroom/whiteboard/ZDRTutorToolViewController.h"

#include "base/ZDRImages.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {
constexpr int kInset = 15;
constexpr int kGap = 10;
constexpr int kTrailing = 10;
constexpr int kBottom = 10;
} // namespace

ZDRTutorToolViewController::ZDRTutorToolViewController(const QString &title, const QStringList &imageNames,
                                                       qint64 type, QWidget *parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), m_type(type), m_imageNames(imageNames)
{
    // The widget is deleted once closed, so holders of its pointer must not use it after
    // dismiss().
    setAttribute(Qt::WA_DeleteOnClose);
    topTitleLabel()->setText(title);
    for (qsizetype i = 0; i < imageNames.size(); ++i) {
        const QString &name = imageNames.at(i);
        if (!ZDRImages::hasImage(name))
            continue; // later buttons keep their own index as tag
        auto *b = new QPushButton(this);
        b->setFlat(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setIcon(QIcon(ZDRImages::imageNamed(name, b->devicePixelRatioF())));
        b->setIconSize({kChoiceSize, kChoiceSize});
        b->setStyleSheet(u"QPushButton { border: none; background: transparent; }"_s);
        // The tag is the position in imageNames, not in m_choiceButtons, so skipped images leave
        // gaps in the tags.
        b->setProperty("tag", qint64(i));
        b->setObjectName(name);
        connect(b, &QPushButton::clicked, this, [this, b] { buttonAction(b); });
        m_choiceButtons.append(b);
    }
    // The width counts every name, skipped ones included; for example, 3 names give 41*3+5 = 128.
    resize(widthForCount(imageNames.size()), kHeight);
}

QLabel *ZDRTutorToolViewController::topTitleLabel()
{
    if (!m_topTitleLabel) {
        m_topTitleLabel = new QLabel(this);
        QFont f = m_topTitleLabel->font();
        f.setPixelSize(14);
        m_topTitleLabel->setFont(f);
        m_topTitleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        m_topTitleLabel->setStyleSheet(u"color: #333333; background: white;"_s);
        m_topTitleLabel->move(kInset, kInset);
    }
    return m_topTitleLabel;
}

void ZDRTutorToolViewController::layoutChoices()
{
    // The label always exists here, because the constructor created it through topTitleLabel().
    m_topTitleLabel->setGeometry(kInset, kInset, width() - 2 * kInset, m_topTitleLabel->sizeHint().height());
    const qsizetype n = m_choiceButtons.size();
    if (n == 0)
        return;
    // The free width is shared evenly among the buttons. With width 128 and n=3, w =
    // (128-15-10-20)/3 ≈ 27.67, giving x = 15, 52 and 90. If one name was skipped, the two buttons
    // get 46.5 each. The max keeps w from going negative.
    const double w = std::max(0.0, double(width() - kInset - kTrailing - kGap * (n - 1)) / double(n));
    for (qsizetype i = 0; i < n; ++i) {
        const int x = int(kInset + i * (w + kGap));
        // The buttons sit 10 points above the bottom; at height 76 they start at y 40.
        m_choiceButtons.at(i)->setGeometry(x, height() - kBottom - kChoiceSize, int(w), kChoiceSize);
    }
}

void ZDRTutorToolViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutChoices();
}

void ZDRTutorToolViewController::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setPen(QColor(0xE1E1E1));
    // Shrinking the rectangle by one keeps the right and bottom border lines inside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void ZDRTutorToolViewController::presentRelativeTo(QWidget *anchor)
{
    // Without an anchor the popup is never shown.
    if (!anchor)
        return;
    // Beside the rectangle (0, 0, width, 76) of the anchor, on its right.
    const QPoint origin = anchor->mapToGlobal(QPoint(width(), 0));
    move(origin);
    show();
}

void ZDRTutorToolViewController::buttonAction(QPushButton *button)
{
    if (m_delegate)
        m_delegate->toolViewControllerClickedMenuButton(this, button);
    // The flag is set before closing, so hideEvent does not also report a disappearance.
    m_dismissForTapAction = true;
    dismiss();
}

void ZDRTutorToolViewController::dismiss() { close(); }

void ZDRTutorToolViewController::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // The flag limits the report to one, however often the widget is hidden.
    if (m_reportedDisappear)
        return;
    m_reportedDisappear = true;
    if (!m_dismissForTapAction && m_delegate)
        m_delegate->toolViewControllerDidDisappear(this);
}
