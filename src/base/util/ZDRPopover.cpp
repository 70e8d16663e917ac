#include "base/util/ZDRPopover.h"

#include "platform/Screen.h"

#include <QGraphicsDropShadowEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

using namespace Qt::StringLiterals;

ZDRPopover::ZDRPopover(QWidget *content, QWidget *parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint), m_content(content)
{
    setObjectName(u"ZDRPopover"_s);
    setAttribute(Qt::WA_DeleteOnClose);
    if (platform::Screen::blendsTranslucentWindows())
        setAttribute(Qt::WA_TranslucentBackground);
    if (content) {
        content->setParent(this);
        content->move(contentRect().topLeft());
        content->show();
    }
    const QSize inner = content ? content->size() : QSize();
    setFixedSize(inner.grownBy(shadowMargins()));
    renderShadow();
}

ZDRPopover *ZDRPopover::of(const QWidget *view)
{
    for (const QWidget *w = view; w; w = w->parentWidget()) {
        if (auto *popover = qobject_cast<ZDRPopover *>(const_cast<QWidget *>(w)))
            return popover;
    }
    return nullptr;
}

QMargins ZDRPopover::shadowMargins()
{
    return {kShadowBlurRadius, kShadowBlurRadius - kShadowOffsetY, kShadowBlurRadius,
            kShadowBlurRadius + kShadowOffsetY};
}

QRect ZDRPopover::contentRect() const
{
    const QMargins m = shadowMargins();
    return QRect(QPoint(m.left(), m.top()), m_content ? m_content->size() : QSize());
}

void ZDRPopover::popUp(const QPoint &contentTopLeft)
{
    const QMargins m = shadowMargins();
    const QPoint topLeft = contentTopLeft - QPoint(m.left(), m.top());
    move(topLeft);
    if (!testAttribute(Qt::WA_TranslucentBackground)) {
        // The window system will not show what lies under the shadow, so the popover shows the
        // picture of it taken now, before it covers it.
        QScreen *screen = QGuiApplication::screenAt(contentTopLeft);
        if (!screen && parentWidget())
            screen = parentWidget()->screen();
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (screen) {
            const QPoint local = topLeft - screen->geometry().topLeft();
            m_backdrop = screen->grabWindow(0, local.x(), local.y(), width(), height());
        }
    }
    show();
}

void ZDRPopover::renderShadow()
{
    // The shadow of the content's rectangle, blurred once by Qt's drop shadow and kept.
    const QRect inner = contentRect();
    if (inner.isEmpty())
        return;
    QPixmap caster(inner.size());
    caster.fill(Qt::black);
    QGraphicsScene scene;
    auto *item = scene.addPixmap(caster);
    auto *effect = new QGraphicsDropShadowEffect;
    effect->setBlurRadius(kShadowBlurRadius);
    effect->setOffset(0, kShadowOffsetY);
    effect->setColor(QColor(0, 0, 0, kShadowAlpha));
    item->setGraphicsEffect(effect);
    item->setPos(inner.topLeft());
    m_shadow = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    m_shadow.fill(Qt::transparent);
    QPainter painter(&m_shadow);
    scene.render(&painter, QRectF(rect()), QRectF(rect()));
    painter.end();
    // Only the shadow around the content: the content covers its own rectangle.
    QPainter cut(&m_shadow);
    cut.setCompositionMode(QPainter::CompositionMode_Clear);
    cut.fillRect(inner, Qt::transparent);
}

void ZDRPopover::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (!m_backdrop.isNull())
        painter.drawPixmap(rect(), m_backdrop);
    else if (!testAttribute(Qt::WA_TranslucentBackground))
        painter.fillRect(rect(), palette().window());
    if (testAttribute(Qt::WA_TranslucentBackground)) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    painter.drawImage(0, 0, m_shadow);
}

void ZDRPopover::mousePressEvent(QMouseEvent *event)
{
    // The shadow is outside the popover as far as the pupil can tell.
    if (!contentRect().contains(event->position().toPoint())) {
        close();
        return;
    }
    QWidget::mousePressEvent(event);
}
