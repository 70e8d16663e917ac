/*
 * Shows a waiting picture centred in the view, with a centred welcome line just below it, and
 * places both again on every resize.
 */
#include "classroom/ZDRTeacherComingView.h"

#include "base/ZDRImages.h"

#include <QLabel>

using namespace Qt::StringLiterals;

namespace {
constexpr int kImageWidth = 150;
constexpr int kImageHeight = 200;
constexpr int kTextGap = 5;
} // namespace

ZDRTeacherComingView::ZDRTeacherComingView(QWidget *parent) : QWidget(parent)
{
    setupSubviews();
    setupConstraints();
}

void ZDRTeacherComingView::setupSubviews()
{
    m_imageView = new QLabel(this);
    m_imageView->setPixmap(ZDRImages::imageNamed(u"zdr_teacher_coming"_s, m_imageView->devicePixelRatioF()));
    // The picture is stretched to the label's fixed 150 by 200 size, whatever the image's own
    // size.
    m_imageView->setScaledContents(true);
    m_imageView->resize(kImageWidth, kImageHeight);

    m_textField = new QLabel(u"同学你好！欢迎来到Zandoro课堂，你的老师正在火速赶来，请耐心等待~"_s, this);
    m_textField->setAlignment(Qt::AlignCenter);
    m_textField->setStyleSheet(u"background: transparent; color: #333333;"_s);
    QFont f = m_textField->font();
    f.setPixelSize(15);
    m_textField->setFont(f);
}

void ZDRTeacherComingView::setupConstraints()
{
    // For a 400 by 300 view the picture sits at (125, 50) and the text at y 255; a view smaller
    // than the picture gives negative offsets and clips it.
    const int x = (width() - kImageWidth) / 2;
    const int y = (height() - kImageHeight) / 2;
    m_imageView->setGeometry(x, y, kImageWidth, kImageHeight);
    // The text spans the full width, with its height taken from the label's size hint.
    m_textField->setGeometry(0, y + kImageHeight + kTextGap, width(), m_textField->sizeHint().height());
}

void ZDRTeacherComingView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    setupConstraints();
}
