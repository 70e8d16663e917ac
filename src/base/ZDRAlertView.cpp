/*
 * Builds a white card widget with a drop shadow: a picture band, a centred title, a grey content
 * text and up to two flat buttons, all parented to one white background widget. The alertWithTitle
 * factories fill the texts and set which buttons show and how many count, then call
 * updateWindowSize, which measures the texts and resizes the card. Every resize runs layoutParts
 * to place the parts. addAlertViewToWindow reparents the card into a content widget, removes one
 * earlier alert there, and watches the content's resizes to keep the card centred. Mouse clicks
 * and the Enter and Escape keys both end in buttonAction, which hands the tag to the tap block.
 */
#include "base/ZDRAlertView.h"

#include "base/ZDRImages.h"

#include <QEvent>
#include <QKeyEvent>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {
constexpr QRgb kBorder = 0xE1E1E1;
constexpr QRgb kTitleColour = 0x333333;
constexpr QRgb kContentColour = 0x909090;
constexpr int kButtonWidth = 100;
constexpr int kButtonHeight = 30;
constexpr int kButtonInset = 20;
constexpr int kButtonBottom = 30;
constexpr int kCentreLift = 30;

// A pixel size, unlike a point size, is not scaled by the screen's logical DPI, so the measured
// text heights stay the same on every screen.
QFont pixelFont(int px)
{
    QFont f;
    f.setPixelSize(px);
    return f;
}

// Height of a centred, word-wrapped text at a width; an empty text measures 0.
int textHeight(const QString &text, const QFont &font, int width)
{
    if (text.isEmpty())
        return 0;
    // The 1e6-tall box lets the wrapped text grow freely, so only the width limits the lines; ceil
    // rounds a height of 33.6 up to 34 so the last line is not cut.
    const QRectF r = QFontMetricsF(font).boundingRect(QRectF(0, 0, width, 1e6),
                                                      Qt::TextWordWrap | Qt::AlignHCenter, text);
    return int(std::ceil(r.height()));
}

// The text colour goes into the palette's WindowText; the label fills its own background white and
// takes no mouse selection.
QLabel *textLabel(QWidget *parent, int px, QRgb colour)
{
    auto *l = new QLabel(parent);
    l->setFont(pixelFont(px));
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    l->setTextInteractionFlags(Qt::NoTextInteraction);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, QColor(colour));
    pal.setColor(QPalette::Window, Qt::white);
    l->setPalette(pal);
    l->setAutoFillBackground(true);
    return l;
}
} // namespace

// Every part is built here once, hidden ones included; the factories only fill texts and
// visibility, and until updateWindowSize runs the card has the plain base height.
ZDRAlertView::ZDRAlertView(QWidget *parent)
    : QWidget(parent)
{
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setOffset(1, 1);
    shadow->setBlurRadius(4);
    shadow->setColor(QColor(0x80, 0x80, 0x80));
    setGraphicsEffect(shadow);

    // m_bgView covers the whole card (see layoutParts) and parents every visible part, so they all
    // sit on a white fill.
    m_bgView = new QWidget(this);
    QPalette pal = m_bgView->palette();
    pal.setColor(QPalette::Window, Qt::white);
    m_bgView->setPalette(pal);
    m_bgView->setAutoFillBackground(true);

    m_tipImageView = new QLabel(m_bgView);
    m_tipImageView->setAlignment(Qt::AlignCenter);
    m_titleTextField = textLabel(m_bgView, 18, kTitleColour);
    m_contentTextField = textLabel(m_bgView, 14, kContentColour);

    // StrongFocus lets the alert itself take the keyboard in showEvent, which keyPressEvent needs
    // for Enter and Escape.
    setFocusPolicy(Qt::StrongFocus);
    m_confirmButton = new QPushButton(m_bgView);
    // The tag property matches the value the click handler passes to buttonAction: 1 for confirm,
    // 0 for cancel.
    m_confirmButton->setProperty("tag", 1);
    m_confirmButton->setFlat(true);
    m_confirmButton->setCursor(Qt::PointingHandCursor);
    setButtonBackgroundColor(m_confirmButton, true);
    connect(m_confirmButton, &QPushButton::clicked, this, [this] { buttonAction(1); });

    m_cancelButton = new QPushButton(m_bgView);
    m_cancelButton->setProperty("tag", 0);
    m_cancelButton->setFlat(true);
    m_cancelButton->setCursor(Qt::PointingHandCursor);
    // The keys go to the alert itself (see keyPressEvent); a focused button would draw a frame.
    m_confirmButton->setFocusPolicy(Qt::NoFocus);
    m_cancelButton->setFocusPolicy(Qt::NoFocus);
    setButtonBackgroundColor(m_cancelButton, false);
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { buttonAction(0); });

    resize(kWidth, kBaseHeight);
}

// A null button is ignored; each call replaces the whole style sheet, so a button can be switched
// between the two looks.
void ZDRAlertView::setButtonBackgroundColor(QPushButton *button, bool hasBackgroundColor)
{
    if (!button)
        return;
    // The text colour is part of the look, so it goes with the sheet rather than the palette.
    button->setStyleSheet(hasBackgroundColor
        ? u"QPushButton { color: white; background: #39B844; border: none; border-radius: 4px;"
          " font-size: 14px; }"_s
        : u"QPushButton { color: #39B844; background: white; border: 1px solid #39B844; border-radius: 4px;"
          " font-size: 14px; }"_s);
}

// An empty name clears and hides the picture; a name that yields a null pixmap also leaves the
// view hidden, so hasImage is false and the layout drops the picture band.
void ZDRAlertView::setImage(const QString &imageName)
{
    if (imageName.isEmpty()) {
        m_tipImageView->clear();
        m_tipImageView->hide();
        return;
    }
    const QPixmap pix = ZDRImages::imageNamed(imageName, devicePixelRatioF());
    m_tipImageView->setPixmap(pix);
    m_tipImageView->setVisible(!pix.isNull());
}

// The button count is set to 0, so showEvent takes no focus and keyPressEvent passes every key on;
// the button texts stay empty, so updateWindowSize uses kBaseHeight.
ZDRAlertView *ZDRAlertView::alertWithTitle(const QString &title, const QString &imageName)
{
    auto *alert = new ZDRAlertView;
    alert->setImage(imageName);
    alert->m_titleTextField->setText(title);
    alert->m_contentTextField->clear();
    alert->m_confirmButton->hide();
    alert->m_cancelButton->hide();
    alert->m_buttonCount = 0;
    alert->updateWindowSize();
    return alert;
}

ZDRAlertView *ZDRAlertView::alertWithTitle(const QString &title, const QString &content, const QString &imageName,
                                           const QStringList &buttonTitles)
{
    auto *alert = new ZDRAlertView;
    alert->setImage(imageName);
    alert->m_contentTextField->setText(content);
    alert->m_titleTextField->setText(title);
    // More than two titles still count as two and the middle ones are never shown: {"Cancel",
    // "Later", "OK"} gives cancel "Cancel", confirm "OK" and a count of 2.
    alert->m_buttonCount = int(qMin<qsizetype>(buttonTitles.size(), 2));
    if (!buttonTitles.isEmpty()) {
        alert->m_confirmButton->setText(buttonTitles.last());
        alert->m_cancelButton->setText(buttonTitles.first());
    }
    setButtonBackgroundColor(alert->m_confirmButton, true);
    setButtonBackgroundColor(alert->m_cancelButton, false);
    // One title gives a count of 1 and only the confirm button; an empty list gives 0 with both
    // buttons hidden.
    alert->m_cancelButton->setVisible(buttonTitles.size() > 1);
    alert->m_confirmButton->setVisible(!buttonTitles.isEmpty());
    alert->updateWindowSize();
    return alert;
}

bool ZDRAlertView::hasImage() const
{
    // isHidden rather than isVisible, because the card is asked before it is shown; both the
    // hidden flag and a non-null pixmap decide.
    return !m_tipImageView->isHidden() && !m_tipImageView->pixmap().isNull();
}

void ZDRAlertView::updateWindowSize()
{
    // The base height follows the button texts, not m_buttonCount.
    const bool withButtons = !m_confirmButton->text().isEmpty() || !m_cancelButton->text().isEmpty();
    int base = withButtons ? kBaseHeightWithButtons : kBaseHeight;
    // No empty band where no picture is.
    if (!hasImage())
        base -= kImageBandHeight + 1 - kTitleTopWithoutImage;
    // Measured at kTextWidth, the same width layoutParts gives the labels, so the measured heights
    // fit them.
    m_titleHeight = textHeight(m_titleTextField->text(), m_titleTextField->font(), kTextWidth);
    m_contentHeight = textHeight(m_contentTextField->text(), m_contentTextField->font(), kTextWidth);
    // A card with buttons, an image, a 24-point title and no content is 266 + 24 + 0 = 290 high.
    resize(kWidth, base + m_titleHeight + m_contentHeight);
    // Lays out at once instead of waiting for a resize event, which a hidden card only gets when
    // it is shown.
    layoutParts();
}

void ZDRAlertView::layoutParts()
{
    m_bgView->setGeometry(rect());
    int imageHeight = 0;
    if (hasImage()) {
        const QPixmap pix = m_tipImageView->pixmap();
        // Dividing by the pixmap's own ratio makes a 2x picture 300 pixels high take 150 points;
        // ceil keeps a fractional height from cutting the last row.
        imageHeight = int(std::ceil(pix.height() / pix.devicePixelRatio()));
    }
    m_tipImageView->setGeometry(0, 0, width(), imageHeight);
    // (300 - 260) / 2 gives a 20-point margin on each side.
    const int textLeft = (width() - kTextWidth) / 2;
    m_titleTextField->setGeometry(textLeft, imageHeight > 0 ? imageHeight + 1 : kTitleTopWithoutImage, kTextWidth,
                                  m_titleHeight);
    // In Qt, geometry().bottom() is top + height - 1, so + 1 is the first row under the title, and
    // the content starts 10 points below that.
    m_contentTextField->setGeometry(textLeft, m_titleTextField->geometry().bottom() + 1 + 10, kTextWidth,
                                    m_contentHeight);
    // A 290-point card puts the button row's top at 290 - 30 - 30 = 230.
    const int buttonTop = height() - kButtonBottom - kButtonHeight;
    if (m_buttonCount > 1) {
        m_cancelButton->setGeometry(kButtonInset, buttonTop, kButtonWidth, kButtonHeight);
        // The right button's left edge is 300 - 20 - 100 = 180.
        m_confirmButton->setGeometry(width() - kButtonInset - kButtonWidth, buttonTop, kButtonWidth, kButtonHeight);
    } else {
        // With one button or none, the confirm button is centred at (300 - 100) / 2 = 100; with
        // none it is placed but stays hidden.
        m_confirmButton->setGeometry((width() - kButtonWidth) / 2, buttonTop, kButtonWidth, kButtonHeight);
    }
}

void ZDRAlertView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutParts();
}

void ZDRAlertView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // An alert that asks takes the keyboard, so that Enter and Escape answer it.
    if (m_buttonCount > 0)
        setFocus(Qt::OtherFocusReason);
}

// click() emits clicked, so keys reach buttonAction through the same connection as the mouse;
// other keys, and every key on an alert without buttons, go to QWidget's handling, which passes
// them to the parent.
void ZDRAlertView::keyPressEvent(QKeyEvent *event)
{
    if (m_buttonCount > 0) {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            m_confirmButton->click();
            return;
        case Qt::Key_Escape:
            (m_buttonCount > 1 ? m_cancelButton : m_confirmButton)->click();
            return;
        default:
            break;
        }
    }
    QWidget::keyPressEvent(event);
}

void ZDRAlertView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setPen(QColor(kBorder));
    // The rectangle shrinks by one on the right and bottom because a 1-pixel pen drawRect reaches
    // one pixel past the width and height.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void ZDRAlertView::buttonAction(int tag)
{
    // Without a tap block, the buttons and keys do nothing and the alert stays up.
    if (m_tapBlock) {
        // The block may dismiss this alert; keep a copy alive for the call.
        const TapBlock block = m_tapBlock;
        block(this, tag);
    }
}

void ZDRAlertView::addAlertViewToWindow(ZDRAlertView *alert, QWidget *content)
{
    if (!alert)
        return;
    // With no content, the alert is deleted later, so the caller's pointer must not be used after
    // this call.
    if (!content) {
        alert->deleteLater();
        return;
    }
    // Only direct children are searched; the reverse walk stops at the last other alert in the
    // child list, so at most one earlier alert goes per call, and the alert itself is skipped when
    // it is already there.
    const auto existing = content->findChildren<ZDRAlertView *>(Qt::FindDirectChildrenOnly);
    for (auto it = existing.crbegin(); it != existing.crend(); ++it) {
        if (*it != alert) {
            (*it)->hide();
            (*it)->deleteLater();
            break;
        }
    }
    alert->setParent(content);
    // The alert watches its new parent so that eventFilter re-centres it on every resize of the
    // content.
    content->installEventFilter(alert);
    alert->placeInParent();
    alert->show();
    alert->raise();
}

void ZDRAlertView::placeInParent()
{
    QWidget *content = parentWidget();
    if (!content)
        return;
    const QPoint centre(content->width() / 2, content->height() / 2 - kCentreLift);
    // An 800×600 content and a 300×290 card give a centre of (400, 270) and a top-left corner of
    // (250, 125).
    move(centre.x() - width() / 2, centre.y() - height() / 2);
}

bool ZDRAlertView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        placeInParent();
    // Returning the base result lets the content still handle its own resize.
    return QWidget::eventFilter(watched, event);
}
