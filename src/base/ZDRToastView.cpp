/*
 * Keeps one loading toast per process in a QPointer slot, so a fresh one is made after the window
 * it sat in deletes it. The constructor places a spinner at the left and a label beside it.
 * updateWithTitle measures the text and sizes the toast to it. addToContent reparents the toast
 * into a window's content, and an event filter on that parent keeps it centred after each resize.
 */
#include "base/ZDRToastView.h"

#include "base/ZDRSpinnerView.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPainter>
#include <QPointer>

#include <cmath>

namespace {
constexpr int kMargin = 10;
constexpr int kIndicatorSide = 44;
constexpr int kCentreLift = 30;

QPointer<ZDRToastView> &sharedSlot()
{
    // QPointer turns null when the toast is deleted with its parent, which lets the next use build
    // a new one.
    static QPointer<ZDRToastView> slot;
    return slot;
}
} // namespace

ZDRToastView::ZDRToastView(QWidget *parent)
    : QWidget(parent)
{
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setOffset(1, 1);
    shadow->setBlurRadius(4);
    shadow->setColor(QColor(0x80, 0x80, 0x80));
    setGraphicsEffect(shadow);

    m_loadingIndicator = new ZDRSpinnerView(this);
    m_loadingIndicator->setGeometry(kMargin, 0, kIndicatorSide, kIndicatorSide);
    // Started at once; its timer only ticks once the toast is shown.
    m_loadingIndicator->startAnimation();

    m_titleLabel = new QLabel(this);
    QFont f;
    f.setPixelSize(18);
    m_titleLabel->setFont(f);
    QPalette pal = m_titleLabel->palette();
    pal.setColor(QPalette::WindowText, QColor(0x333333));
    m_titleLabel->setPalette(pal);
    m_titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Initial size with no text; updateWithTitle widens it.
    resize(kChromeWidth, kHeight);
}

ZDRToastView *ZDRToastView::shareZDRToastView()
{
    auto &slot = sharedSlot();
    if (!slot)
        slot = new ZDRToastView;
    return slot;
}

ZDRToastView *ZDRToastView::toastViewWithTitle(const QString &title)
{
    ZDRToastView *toast = shareZDRToastView();
    toast->updateWithTitle(title);
    return toast;
}

void ZDRToastView::updateWithTitle(const QString &title)
{
    m_loadingIndicator->startAnimation();
    m_titleLabel->show();
    m_titleLabel->setText(title);
    // Rounded up so the text is never clipped: 100.3 px becomes 101, the label sits at x 64, and
    // the toast is 185 wide.
    const int textWidth = int(std::ceil(QFontMetricsF(m_titleLabel->font()).horizontalAdvance(title)));
    m_titleLabel->setGeometry(kMargin + kIndicatorSide + kMargin, 0, textWidth, kHeight);
    resize(textWidth + kChromeWidth, kHeight);
    placeInParent();
}

void ZDRToastView::addToContent(QWidget *content)
{
    if (!content)
        return;
    // When moving to another window, the old parent's filter is removed so its resizes stop moving
    // this toast.
    if (parentWidget() != content) {
        if (parentWidget())
            parentWidget()->removeEventFilter(this);
        setParent(content);
        content->installEventFilter(this);
    }
    placeInParent();
    show();
    raise();
}

void ZDRToastView::placeInParent()
{
    QWidget *content = parentWidget();
    if (!content)
        return;
    // For an 800 by 600 content and a 185 by 44 toast: x = 400 - 92 = 308, y = 300 - 30 - 22 =
    // 248.
    move(content->width() / 2 - width() / 2, content->height() / 2 - kCentreLift - height() / 2);
}

bool ZDRToastView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        placeInParent();
    return QWidget::eventFilter(watched, event);
}

void ZDRToastView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setPen(QColor(0xE1E1E1));
    // Shrunk by one pixel so the border's right and bottom edges fall inside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}
