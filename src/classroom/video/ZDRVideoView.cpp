/*
 * Builds a video tile from three parts: a render surface filling the top 4:3 of the widget, switch
 * buttons along the bottom, and an optional notice strip across the top. A button click flips the
 * button's selection, tells the delegate, then swaps the button's icon.
 */
#include "classroom/video/ZDRVideoView.h"

#include "classroom/video/ZDRTutorVideoView.h"
#include "base/ZDRImages.h"
#include "base/util/ZDRViewHelper.h"

#include <QLabel>
#include <QPushButton>

using namespace Qt::StringLiterals;

ZDRVideoView::ZDRVideoView(const QRect &frame, const QString &bImageName, const QStringList &menuImages,
                           QWidget *parent)
    : QWidget(parent)
{
    setGeometry(frame);
    configVideoViewWithBgImageName(bImageName, menuImages);
}

ZDRVideoView::ZDRVideoView(QWidget *parent) : QWidget(parent) { configVideoViewWithBgImageName(QString(), {}); }

// A button with no tag property reads as 0, and a null button gives -1.
int ZDRVideoView::tagOf(const QPushButton *button) { return button ? button->property("tag").toInt() : -1; }

QPushButton *ZDRVideoView::menuButtonWithTag(int tag) const
{
    for (QPushButton *b : m_menuButtons) {
        if (tagOf(b) == tag)
            return b;
    }
    return nullptr;
}

void ZDRVideoView::configVideoViewWithBgImageName(const QString &bImageName, const QStringList &menuImages)
{
    Q_UNUSED(bImageName);
    m_hostView = new ZDRTutorVideoView(this);
    m_hostView->setGeometry(rect());
    m_videoCanvas.view = m_hostView;
    m_videoCanvas.renderMode = kRenderModeFit;
    for (qsizetype i = 0; i < menuImages.size(); ++i) {
        const QString &name = menuImages.at(i);
        if (!ZDRImages::hasImage(name))
            continue; // the later buttons keep their list index in the tag
        auto *b = new QPushButton(this);
        b->setFlat(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setIcon(QIcon(ZDRImages::imageNamed(name, b->devicePixelRatioF())));
        b->setIconSize({kButtonSize, kButtonSize});
        b->setStyleSheet(u"QPushButton { border: none; background: rgba(0,0,0,60); border-radius: 4px; }"_s);
        // The tag is the base plus the list index. menuButtonAction reads +1 as microphone, +2 as
        // speaker and any other tag as camera, so the image list must come in that order.
        b->setProperty("tag", int(kMenuTagBase + i));
        // Every button starts selected, which menuButtonAction treats as on.
        ZDRViewHelper::setIsSelected(b, true);
        b->setObjectName(name);
        connect(b, &QPushButton::clicked, this, [this, b] { menuButtonAction(b); });
        m_menuButtons.append(b);
    }
    layoutMenu();
}

void ZDRVideoView::setNotice(const QString &text)
{
    if (!m_notice) {
        m_notice = new QLabel(this);
        m_notice->setAlignment(Qt::AlignCenter);
        m_notice->setWordWrap(true);
        m_notice->setStyleSheet(u"QLabel { color: white; background: rgba(0,0,0,140); font-size: 12px; padding: 2px; }"_s);
        // Mouse events pass through the notice to whatever lies below it.
        m_notice->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    m_notice->setText(text);
    // An empty text hides the label rather than deleting it, so it is made once and reused.
    m_notice->setHidden(text.isEmpty());
    layoutMenu();
    m_notice->raise();
}

// Empty while no notice has been set or the last one set was empty.
QString ZDRVideoView::notice() const { return m_notice && !m_notice->isHidden() ? m_notice->text() : QString(); }

void ZDRVideoView::layoutMenu()
{
    const int w = width();
    // The surface height is three quarters of the width, whatever the widget's height: a tile 200
    // wide gets a 200×150 surface.
    m_hostView->setGeometry(0, 0, w, int(w * 0.75));
    if (m_notice)
        m_notice->setGeometry(0, 0, w, m_notice->heightForWidth(w) > 0 ? m_notice->heightForWidth(w) : 20);
    const qsizetype n = m_menuButtons.size();
    if (n == 0)
        return;
    const int y = height() - kButtonBottom - kButtonSize;
    if (n == 1) {
        // A lone button sits 20 px from the right edge.
        m_menuButtons.first()->setGeometry(w - kButtonSpace - kButtonSize, y, kButtonSize, kButtonSize);
        return;
    }
    // Laid out in reverse, so that the first entry of the menu ends up on the right.
    const double gap = double(w - 2 * kButtonSpace - n * kButtonSize) / double(n - 1);
    for (qsizetype i = 0; i < n; ++i) {
        QPushButton *b = m_menuButtons.at(n - 1 - i);
        b->setGeometry(int(kButtonSpace + i * (kButtonSize + gap)), y, kButtonSize, kButtonSize);
    }
}

void ZDRVideoView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutMenu();
}

void ZDRVideoView::menuButtonAction(QPushButton *button)
{
    // The new state is set before the delegate is called, so the delegate reads the state the
    // click produced.
    const bool on = !ZDRViewHelper::isSelected(button);
    ZDRViewHelper::setIsSelected(button, on);
    if (m_delegate)
        m_delegate->videoViewTapMenu(this, button);
    QString image;
    // The icon after a click comes only from the tag and this fixed set of names, not from the
    // images given at construction.
    switch (tagOf(button)) {
    case kMenuTagBase + 2:
        image = on ? u"btn_volume"_s : u"btn_volume-none"_s;
        break;
    case kMenuTagBase + 1:
        image = on ? u"btn_mic"_s : u"btn_mic-none"_s;
        break;
    default:
        image = on ? u"zdr_video_camera_down"_s : u"zdr_video_camera_normal"_s;
        break;
    }
    button->setIcon(QIcon(ZDRImages::imageNamed(image, button->devicePixelRatioF())));
    button->setObjectName(image);
}
