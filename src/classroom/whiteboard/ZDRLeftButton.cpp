/*
 * A whiteboard tool button with an icon above a caption; its type fixes the caption, starting icon
 * and icon size. A left press first flips the button's own selected state and icon, then calls the
 * delegate method for its type. The pen and eraser handlers receive the new state. The owner can
 * force pen or eraser off, or set the colour, without going through the delegate.
 */
#include "classroom/whiteboard/ZDRLeftButton.h"

#include "classroom/whiteboard/ZDRLeftButtonDelegate.h"
#include "base/ZDRImages.h"

#include <QLabel>
#include <QMouseEvent>

using namespace Qt::StringLiterals;

namespace {
const char *const kColorNames[] = {"blk", "gray", "red", "ora", "pur", "gre"};
}

QString ZDRLeftButton::colorIconName(qint64 colorType, bool pressed)
{
    // Only colours 0 to 5 have icons. For example, type 2 pressed gives zdr_color_red_down, while
    // 6 or -1 give an empty name, which callers skip.
    if (colorType < 0 || colorType > 5)
        return {};
    return u"zdr_color_"_s + QLatin1String(kColorNames[colorType]) + (pressed ? u"_down"_s : QString());
}

ZDRLeftButton::ZDRLeftButton(qint64 type, QWidget *parent) : QWidget(parent), m_buttonType(type)
{
    m_imageView = new QLabel(this);
    m_imageView->setScaledContents(true);
    m_textField = new QLabel(this);
    m_textField->setAlignment(Qt::AlignCenter);
    m_textField->setStyleSheet(u"background: transparent; color: #333333;"_s);
    QFont f = m_textField->font();
    f.setPixelSize(15);
    m_textField->setFont(f);
    switch (type) {
    case Color:
        m_textField->setText(u"颜色"_s);
        setImageName(u"zdr_color_blk"_s);
        break;
    case LineWidth:
        m_textField->setText(u"粗细"_s);
        setImageName(u"zdr_linewidth"_s);
        break;
    case Pen:
        m_textField->setText(u"画笔"_s);
        setImageName(u"zdr_pen_down"_s);
        // Pen is the only type that starts selected, matching its down icon.
        m_selected = true;
        break;
    case ImageUpload:
        m_textField->setText(u"上传"_s);
        setImageName(u"zdr_img"_s);
        break;
    case Eraser:
        m_textField->setText(u"橡皮"_s);
        setImageName(u"zdr_xiangpi"_s);
        break;
    default:
        break;
    }
    setCursor(Qt::PointingHandCursor);
}

QSize ZDRLeftButton::iconSize() const
{
    switch (m_buttonType) {
    case Color:
    case LineWidth:
        return {40, 62};
    case ImageUpload:
        return {52, 52};
    default:
        return {40, 40};
    }
}

QSize ZDRLeftButton::sizeHint() const
{
    // The width is fixed at 60. The height stacks caption, icon and gap: a pen with a 20 px
    // caption is 20 + 40 + kCaptionGap.
    return {60, m_textField->sizeHint().height() + iconSize().height() + kCaptionGap};
}

void ZDRLeftButton::setImageName(const QString &name)
{
    m_imageName = name;
    m_imageView->setPixmap(ZDRImages::imageNamed(name, m_imageView->devicePixelRatioF()));
}

void ZDRLeftButton::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const QSize is = iconSize();
    // The icon is centred at the top, and the caption spans the full width below the gap, matching
    // sizeHint.
    m_imageView->setGeometry((width() - is.width()) / 2, 0, is.width(), is.height());
    m_textField->setGeometry(0, is.height() + kCaptionGap, width(), m_textField->sizeHint().height());
}

void ZDRLeftButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The state flips before the delegate runs, so onPenBtnClick and onEraseBtnClick receive the
    // state after the click.
    refreshBtnStatus();
    if (!m_delegate)
        return;
    switch (m_buttonType) {
    case Color:
        m_delegate->onColorBtnClick(this);
        break;
    case LineWidth:
        m_delegate->onLineBtnClick(this);
        break;
    case Pen:
        m_delegate->onPenBtnClick(m_selected);
        break;
    case ImageUpload:
        m_delegate->onImageBtnClick();
        break;
    case Eraser:
        m_delegate->onEraseBtnClick(m_selected);
        break;
    default:
        break;
    }
}

void ZDRLeftButton::refreshBtnStatus()
{
    switch (m_buttonType) {
    case Color:
        refreshColorBtnStatus();
        break;
    case LineWidth:
        refreshLineBtnStatus();
        break;
    case Pen:
        refreshPenBtnStatus();
        break;
    case ImageUpload:
        refreshImageBtnStatus();
        break;
    case Eraser:
        refreshEraseBtnStatus();
        break;
    default:
        break;
    }
}

void ZDRLeftButton::refreshColorBtnStatus()
{
    // The icon uses the state after the flip, so going from unselected to selected shows the
    // pressed icon. An out-of-range colour keeps the old icon but still flips the state.
    const QString name = colorIconName(m_colorType, !m_selected);
    if (!name.isEmpty())
        setImageName(name);
    m_selected = !m_selected;
}

void ZDRLeftButton::refreshLineBtnStatus()
{
    setImageName(m_selected ? u"zdr_linewidth"_s : u"zdr_linewidth_down"_s);
    m_selected = !m_selected;
}

void ZDRLeftButton::refreshPenBtnStatus()
{
    setImageName(m_selected ? u"zdr_pen"_s : u"zdr_pen_down"_s);
    m_selected = !m_selected;
}

// Upload has no selected state: only its icon is reset, and m_selected is left alone.
void ZDRLeftButton::refreshImageBtnStatus() { setImageName(u"zdr_img"_s); }

void ZDRLeftButton::refreshEraseBtnStatus()
{
    setImageName(m_selected ? u"zdr_xiangpi"_s : u"zdr_xiangpi_down"_s);
    m_selected = !m_selected;
}

// Sets the plain icon and clears the state directly, without telling the delegate.
void ZDRLeftButton::setPenBtnUnselect()
{
    setImageName(u"zdr_pen"_s);
    m_selected = false;
}

void ZDRLeftButton::setEraseBtnUnselect()
{
    setImageName(u"zdr_xiangpi"_s);
    m_selected = false;
}

void ZDRLeftButton::setColorBtnStatusWithType(qint64 type)
{
    if (m_buttonType != Color)
        return;
    // kCurrentColor keeps the current colour and only refreshes. Buttons that are not colour
    // buttons ignore the call.
    setColorType(type == kCurrentColor ? m_colorType : type);
}

void ZDRLeftButton::setColorType(qint64 type)
{
    // refreshBtnStatus also flips m_selected, so each call toggles the pressed look as well as
    // applying the colour.
    m_colorType = type;
    refreshBtnStatus();
}
