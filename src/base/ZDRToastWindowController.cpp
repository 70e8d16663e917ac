#include "base/ZDRToastWindowController.h"

#include "base/ZDRAlertView.h"
#include "base/ZDRImages.h"
#include "base/ZDRWindowChrome.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {
constexpr int kButtonWidth = 100;
constexpr int kButtonHeight = 30;
constexpr int kButtonInset = 20;

int labelHeight(const QLabel *label, int width, int maxHeight)
{
    if (label->text().isEmpty())
        return 0;
    const QRectF r = QFontMetricsF(label->font()).boundingRect(QRectF(0, 0, width, maxHeight),
                                                               Qt::TextWordWrap | Qt::AlignHCenter, label->text());
    return qMin(maxHeight, int(std::ceil(r.height())));
}

QLabel *makeLabel(QWidget *parent, int px, QRgb colour, bool bold)
{
    auto *l = new QLabel(parent);
    // Texts come from the service and from pages: shown as they are, never as markup.
    l->setTextFormat(Qt::PlainText);
    QFont f;
    f.setPixelSize(px);
    f.setBold(bold);
    l->setFont(f);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, QColor(colour));
    l->setPalette(pal);
    return l;
}
} // namespace

ZDRToastWindowController::ZDRToastWindowController(QPoint alertCenter, const QString &title, const QString &content,
                                                   const QString &tipImageName, const QStringList &buttonTitles,
                                                   Completion completion, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_titleStr(title)
    , m_contentStr(content)
    , m_tipImageName(tipImageName)
    , m_buttonTitles(buttonTitles)
    , m_alertCenter(alertCenter)
    , m_completionBlock(std::move(completion))
{
    // Modal on the window of the screen that asks (the lesson, the home), as a sheet is; only an
    // alert without a screen holds up the whole application.
    setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    m_tipImageView = new QLabel(this);
    m_tipImageView->setAlignment(Qt::AlignCenter);
    m_titleLabel = makeLabel(this, 16, 0x333333, true);
    m_contentLabel = makeLabel(this, 14, 0x909090, false);
    m_sureButton = new QPushButton(this);
    m_cancelButton = new QPushButton(this);
    m_sureButton2 = new QPushButton(this);
    m_sureButton->setProperty("tag", 0);
    m_sureButton2->setProperty("tag", 0);
    m_cancelButton->setProperty("tag", 1);
    for (QPushButton *b : {m_sureButton, m_cancelButton, m_sureButton2}) {
        b->setAutoDefault(false);
        // The window keeps the keyboard: Enter presses the filled button, Escape the cancelling one.
        b->setFocusPolicy(Qt::NoFocus);
        b->setCursor(Qt::PointingHandCursor);
        connect(b, &QPushButton::clicked, this, [this, b] { buttonAction(b); });
    }

    setLayers();
    m_titleLabel->setText(m_titleStr);
    m_contentLabel->setText(m_contentStr);
    if (!m_tipImageName.isEmpty())
        m_tipImageView->setPixmap(ZDRImages::imageNamed(m_tipImageName, devicePixelRatioF()));

    m_sureButton->hide();
    m_cancelButton->hide();
    m_sureButton2->hide();
    if (!m_buttonTitles.isEmpty()) {
        m_sureButton2->setText(m_buttonTitles.at(0));
        m_sureButton2->show();
        m_sureButton->setText(m_buttonTitles.at(0));
    }
    if (m_buttonTitles.size() > 1) {
        m_sureButton2->hide();
        m_sureButton->show();
        m_cancelButton->setText(m_buttonTitles.at(1));
        m_cancelButton->show();
    }
    // Enter presses the button drawn filled, the one the eye goes to: with two titles that is the
    // second, cancelling one, so that Enter never submits or leaves behind an outlined button.
    // Escape answers like the last button (reject()), which is the same one.
    if (m_buttonTitles.size() > 1)
        m_cancelButton->setDefault(true);
    else if (!m_buttonTitles.isEmpty())
        m_sureButton2->setDefault(true);
    layoutWindow();
    // A card of its own, as the prompts are: no title bar, only a close button.
    ZDRWindowChrome::install(this);
}

void ZDRToastWindowController::setLayers()
{
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    ZDRAlertView::setButtonBackgroundColor(m_sureButton, false);
    ZDRAlertView::setButtonBackgroundColor(m_cancelButton, true);
    ZDRAlertView::setButtonBackgroundColor(m_sureButton2, true);
    m_sureButton2->hide();
}

void ZDRToastWindowController::layoutWindow()
{
    const int titleHeight = labelHeight(m_titleLabel, kLabelWidth, kLabelMaxHeight);
    const int contentHeight = labelHeight(m_contentLabel, kLabelWidth, kLabelMaxHeight);
    const bool withButtons = !m_buttonTitles.isEmpty();
    // The picture's band only where there is a picture: no empty band above the title otherwise.
    const int imageHeight = m_tipImageName.isEmpty() ? kImageBandWithoutImage : kImageHeight;
    const int height = kTitleLabelTop + kContentLabelTop + kButtonBottom + titleHeight + contentHeight + kTextGap
        + imageHeight + (withButtons ? kButtonBand : 0);

    const int labelLeft = (kWidth - kLabelWidth) / 2;
    m_tipImageView->setGeometry(0, 0, kWidth, imageHeight);
    const int titleTop = imageHeight + kTitleLabelTop;
    m_titleLabel->setGeometry(labelLeft, titleTop, kLabelWidth, titleHeight);
    const int contentTop = titleTop + titleHeight + kContentLabelTop;
    m_contentLabel->setGeometry(labelLeft, contentTop, kLabelWidth, contentHeight);
    const int buttonTop = contentTop + contentHeight + kTextGap + (kButtonBand - kButtonHeight) / 2;
    m_sureButton->setGeometry(kButtonInset, buttonTop, kButtonWidth, kButtonHeight);
    m_cancelButton->setGeometry(kWidth - kButtonInset - kButtonWidth, buttonTop, kButtonWidth, kButtonHeight);
    m_sureButton2->setGeometry((kWidth - kButtonWidth) / 2, buttonTop, kButtonWidth, kButtonHeight);

    setFixedSize(kWidth, height);
    // Centred on the screen of the window that asked, as the stored centre point names it.
    QScreen *screen = parentWidget() ? parentWidget()->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        move(screen->availableGeometry().center() - QPoint(kWidth / 2, height / 2));
    else
        move(m_alertCenter - QPoint(kWidth / 2, height / 2));
}

QPushButton *ZDRToastWindowController::lastButton() const
{
    if (m_buttonTitles.size() > 1)
        return m_cancelButton;
    if (!m_buttonTitles.isEmpty())
        return m_sureButton2;
    return nullptr;
}

void ZDRToastWindowController::buttonAction(QPushButton *button)
{
    if (m_answered || m_dismissed)
        return;
    m_answered = true;
    m_pressed = button;
    m_pressedTag = button->property("tag").toInt();
    hide();
    done(0);
}

void ZDRToastWindowController::reject()
{
    // Escape and the title bar's close button answer like the last button, so that a caller
    // waiting for the choice always gets one.
    if (!m_answered && !m_dismissed) {
        m_answered = true;
        m_pressed = lastButton();
        m_pressedTag = m_pressed ? m_pressed->property("tag").toInt() : kNoButtonTag;
    }
    hide();
    done(1);
}

void ZDRToastWindowController::closeEvent(QCloseEvent *event)
{
    reject();
    event->accept();
}

void ZDRToastWindowController::dismiss()
{
    m_dismissed = true;
    hide();
    done(0);
}

void ZDRToastWindowController::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A window without a title bar is not always given the keyboard by the window manager; the
    // alert asks for it, so that Enter and Escape reach it and not the window beneath.
    raise();
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
}

void ZDRToastWindowController::runModal()
{
    QPointer<ZDRToastWindowController> self(this);
    if (!m_dismissed)
        exec();
    // The window (and the screen that owns it) may have been deleted while the loop ran.
    if (!self || m_dismissed || !m_answered || !m_completionBlock)
        return;
    const Completion completion = m_completionBlock;
    completion(m_pressed, m_pressedTag);
}
