/*
 * Builds the title label and the image label once in the constructor and stacks them in a
 * zero-margin vertical layout, with the title on top.
 */
#include "base/util/ZDREmptyView.h"

#include "base/ZDRImages.h"
#include "base/util/ZDRColorHelper.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

ZDREmptyView::ZDREmptyView(const QString &title, QWidget *parent)
    : QWidget(parent)
{
    setup(title);
}

void ZDREmptyView::setup(const QString &title)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);

    m_titleLabel = new QLabel(title, this);
    m_titleLabel->setObjectName(u"titleLabel"_s);
    m_titleLabel->setTextFormat(Qt::PlainText); // titles come from callers and are never markup
    m_titleLabel->setAlignment(Qt::AlignCenter);
    m_titleLabel->setTextInteractionFlags(Qt::NoTextInteraction);
    // Long titles wrap within the view's width instead of widening it.
    m_titleLabel->setWordWrap(true);
    QFont font = m_titleLabel->font();
    font.setPointSize(kTitlePointSize);
    m_titleLabel->setFont(font);
    QPalette pal = m_titleLabel->palette();
    pal.setColor(QPalette::WindowText, ZDRColorHelper::colorWithHex(kTitleColor));
    m_titleLabel->setPalette(pal);

    m_imageView = new QLabel(this);
    m_imageView->setObjectName(u"imageView"_s);
    m_imageView->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // The pixmap is picked for the pixel ratio the widget has when it is built.
    m_imageView->setPixmap(ZDRImages::imageNamed(u"zdr_empty_tip"_s, devicePixelRatioF()));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_titleLabel);
    // Stretch 1 gives all spare height to the image, which is top-aligned, so the title keeps its
    // own height directly above it.
    layout->addWidget(m_imageView, 1);
}
