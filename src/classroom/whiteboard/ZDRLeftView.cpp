/*
 * Builds the five palette buttons, each reporting to this view, and passes their clicks on to this
 * view's own delegate. Pen and eraser are kept exclusive: selecting one unselects the other before
 * the click is passed on, and only when a delegate is set.
 */
#include "classroom/whiteboard/ZDRLeftView.h"

#include "classroom/whiteboard/ZDRLeftButton.h"
#include "base/util/ZDRCustomLineView.h"

#include <QPainter>

ZDRLeftView::ZDRLeftView(QWidget *parent) : QWidget(parent)
{
    // Every button gets this view as its delegate, so all clicks pass through the forwarding
    // methods below.
    auto make = [this](qint64 type) {
        auto *b = new ZDRLeftButton(type, this);
        b->setDelegate(this);
        return b;
    };
    m_colorBtn = make(ZDRLeftButton::Color);
    m_lineWidthBtn = make(ZDRLeftButton::LineWidth);
    m_penBtn = make(ZDRLeftButton::Pen);
    m_eraseBtn = make(ZDRLeftButton::Eraser);
    m_imageUploadBtn = make(ZDRLeftButton::ImageUpload);
    m_lineView = new ZDRCustomLineView(this);
}

void ZDRLeftView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Stacked upwards from the upload button, which sits 80 points above the bottom.
    int bottom = height() - kUploadBottomInset;
    // The loop lays buttons out from the bottom up, so the colour button ends topmost. For
    // example, with height 600 and buttons 60 high, upload spans y 460 to 520 and eraser 390 to
    // 450.
    for (ZDRLeftButton *b : {m_imageUploadBtn, m_eraseBtn, m_penBtn, m_lineWidthBtn, m_colorBtn}) {
        const int h = b->sizeHint().height();
        b->setGeometry(0, bottom - h, width(), h);
        bottom -= h + kButtonGap;
    }
    // A one-pixel separator along the right edge, over the full height.
    m_lineView->setGeometry(width() - 1, 0, 1, height());
}

void ZDRLeftView::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), Qt::white);
}

void ZDRLeftView::setColorBtnSelectedStatusWithType(qint64 type) { m_colorBtn->setColorBtnStatusWithType(type); }

// Index 6 (kCurrentColor) shows the colour button in its unselected state.
void ZDRLeftView::setColorBtnUnselectedStatus() { m_colorBtn->setColorBtnStatusWithType(ZDRLeftButton::kCurrentColor); }

void ZDRLeftView::resetLineWidthButtonStatus() { m_lineWidthBtn->refreshLineBtnStatus(); }

void ZDRLeftView::onColorBtnClick(ZDRLeftButton *button)
{
    if (m_delegate)
        m_delegate->onColorBtnClick(button);
}

void ZDRLeftView::onLineBtnClick(ZDRLeftButton *button)
{
    if (m_delegate)
        m_delegate->onLineBtnClick(button);
}

void ZDRLeftView::onPenBtnClick(bool selected)
{
    // Without a delegate the click is dropped and the eraser is left as it is.
    if (!m_delegate)
        return;
    if (selected)
        m_eraseBtn->setEraseBtnUnselect();
    m_delegate->onPenBtnClick(selected);
}

void ZDRLeftView::onEraseBtnClick(bool selected)
{
    if (!m_delegate)
        return;
    if (selected)
        m_penBtn->setPenBtnUnselect();
    m_delegate->onEraseBtnClick(selected);
}

void ZDRLeftView::onImageBtnClick()
{
    if (m_delegate)
        m_delegate->onImageBtnClick();
}
