/*
 * Paints a flat button as an image plus a single-line title. Normally the image is stretched over
 * the whole face with the title on top. In leading mode it sits at its own size on the left with
 * the title after it. Every setter repaints, and setImageLeading also calls updateGeometry because
 * it changes sizeHint.
 */
#include "practice/ZDRPracticeImageButton.h"

#include "base/ZDRImages.h"

#include <QPainter>

ZDRPracticeImageButton::ZDRPracticeImageButton(QWidget *parent)
    : QPushButton(parent), m_titleColor(0x33, 0x33, 0x33)
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void ZDRPracticeImageButton::setImageName(const QString &name)
{
    m_imageName = name;
    update();
}

void ZDRPracticeImageButton::setTitleColor(const QColor &color)
{
    m_titleColor = color;
    update();
}

void ZDRPracticeImageButton::setTitleAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

void ZDRPracticeImageButton::setImageLeading(bool leading)
{
    m_imageLeading = leading;
    updateGeometry();
    update();
}

QSize ZDRPracticeImageButton::sizeHint() const
{
    // An empty title is measured as one space so the hint keeps a line's height.
    const QString title = text().isEmpty() ? QStringLiteral(" ") : text();
    const QSize textSize = fontMetrics().size(Qt::TextSingleLine, title);
    // Leading example: text 40×16 with a 20×20 image gives 40+20+6+8 = 74 wide and max(16,20)+6 =
    // 26 high. Without an image the 20+6 is dropped.
    if (m_imageLeading) {
        const QPixmap pix = ZDRImages::imageNamed(m_imageName);
        return {textSize.width() + (pix.isNull() ? 0 : pix.width() + 6) + 8, qMax(textSize.height(), pix.height()) + 6};
    }
    return textSize + QSize(16, 10);
}

void ZDRPracticeImageButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The image is requested at twice the screen's pixel ratio. Leading layout uses its
    // device-independent size, not its pixel size.
    const QPixmap pix = ZDRImages::imageNamed(m_imageName, devicePixelRatioF() * 2);
    QRect textRect = rect();
    if (!pix.isNull()) {
        if (m_imageLeading) {
            const QSize size = pix.deviceIndependentSize().toSize();
            const QRect imageRect(0, (height() - size.height()) / 2, size.width(), size.height());
            p.drawPixmap(imageRect, pix);
            textRect.setLeft(imageRect.right() + 7);
        } else {
            p.drawPixmap(rect(), pix);
        }
    }
    p.setFont(font());
    // A disabled button keeps its color, lightened by a factor of 130.
    p.setPen(isEnabled() ? m_titleColor : m_titleColor.lighter(130));
    p.drawText(textRect, int(m_alignment) | Qt::TextSingleLine, text());
}
