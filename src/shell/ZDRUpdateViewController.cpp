/*
 * Builds the update prompt from the reply's "data" object and acts on its buttons. The constructor
 * creates every child with the confirm button alone. updateInfo then fills in the texts and
 * measures the message. It also decides whether cancel shows, fixes the dialog's size and lays
 * everything out again. layoutParts derives every position from the current width and height, so
 * it must follow any size change. The update button opens the download page in the browser and
 * only then quits, through the test hook when one is set; cancel closes the dialog, which deletes
 * it.
 */
#include "shell/ZDRUpdateViewController.h"

#include "platform/Browser.h"
#include "base/ZDRAlertView.h"
#include "base/ZDRImages.h"
#include "shell/ZDRUpdateCheck.h"
#include "base/ZDRViewControllerHelper.h"
#include "base/ZDRWindowChrome.h"
#include "base/net/ZDRServiceConfig.h"
#include "base/util/ZDRJson.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QUrl>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr int kButtonWidth = 100;
constexpr int kButtonHeight = 30;
constexpr int kButtonInset = 20;
constexpr int kButtonBottom = 30;
constexpr int kMessageTop = 196;

// A function-local static, so the hook exists before first use and outlives every dialog. While it
// is empty, updateAction quits the application itself.
std::function<void()> &quitter()
{
    static std::function<void()> quit;
    return quit;
}

QFont pixelFont(int px, bool bold = false)
{
    QFont f;
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

// Returns the height in pixels that the plain text takes when wrapped at width with no margin,
// rounded up. Empty text gives 0 without building a document.
int measuredHeight(const QString &text, const QFont &font, int width)
{
    if (text.isEmpty())
        return 0;
    QTextDocument doc;
    doc.setDefaultFont(font);
    doc.setDocumentMargin(0);
    doc.setPlainText(text);
    doc.setTextWidth(width);
    return int(std::ceil(doc.size().height()));
}

} // namespace

ZDRUpdateViewController::ZDRUpdateViewController(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(u"ZDRUpdateViewController"_s);
    // With this attribute, close() in dismissAction also deletes the dialog, so a dismissed prompt
    // is never shown again.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    m_topImageView = new QLabel(this);
    m_topImageView->setAlignment(Qt::AlignCenter);
    m_topImageView->setPixmap(ZDRImages::imageNamed(u"zdr_update_top"_s, devicePixelRatioF()));

    m_titleLabel = new QLabel(this);
    m_titleLabel->setFont(pixelFont(18, true));
    m_titleLabel->setAlignment(Qt::AlignCenter);
    m_titleLabel->setStyleSheet(u"color: #333333;"_s);
    m_versionLabel = new QLabel(this);
    m_versionLabel->setFont(pixelFont(13));
    m_versionLabel->setAlignment(Qt::AlignCenter);
    m_versionLabel->setStyleSheet(u"color: #909090;"_s);

    m_contentTextView = new QTextEdit(this);
    m_contentTextView->setReadOnly(true);
    m_contentTextView->setFrameShape(QFrame::NoFrame);
    m_contentTextView->setFont(pixelFont(14));
    m_contentTextView->document()->setDocumentMargin(0);
    m_contentTextView->setStyleSheet(u"QTextEdit { color: #909090; background: white; }"_s);
    m_contentTextView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    m_confirmButton = new QPushButton(u"立即更新"_s, this);
    // Tag 1 marks the update button and tag 0 the cancel button.
    m_confirmButton->setProperty("tag", 1);
    m_confirmButton->setCursor(Qt::PointingHandCursor);
    m_confirmButton->setAutoDefault(false);
    setButtonBackgroundColor(m_confirmButton, true);
    connect(m_confirmButton, &QPushButton::clicked, this, &ZDRUpdateViewController::updateAction);

    m_cancelButton = new QPushButton(u"取消"_s, this);
    m_cancelButton->setProperty("tag", 0);
    m_cancelButton->setCursor(Qt::PointingHandCursor);
    m_cancelButton->setAutoDefault(false);
    setButtonBackgroundColor(m_cancelButton, false);
    connect(m_cancelButton, &QPushButton::clicked, this, &ZDRUpdateViewController::dismissAction);

    // Starts with the confirm button alone and centred; updateInfo decides later whether cancel
    // appears.
    updateButtonsConstraints(false);
    layoutParts();
    // The title bar is the prompt's own picture: no title and no minimise or maximise button,
    // only the close button.
    ZDRWindowChrome::install(this);
}

void ZDRUpdateViewController::setQuitterForTesting(std::function<void()> quit)
{
    quitter() = std::move(quit);
}

void ZDRUpdateViewController::setButtonBackgroundColor(QPushButton *button, bool hasBackgroundColor)
{
    ZDRAlertView::setButtonBackgroundColor(button, hasBackgroundColor);
}

void ZDRUpdateViewController::updateInfo(const QJsonObject &data)
{
    using namespace zdr::json;
    // A reply whose "update" is 0 leaves the prompt exactly as the constructor built it, including
    // its empty download address.
    if (int64(data, "update"_L1) == 0)
        return;
    m_downloadUrl = text(data, "update_url"_L1);
    const QString buttonContent = text(data, "button_content"_L1);
    // A label shorter than two characters, including a missing one, keeps the default text.
    if (buttonContent.size() >= 2)
        m_confirmButton->setText(buttonContent);
    m_contentTextView->setPlainText(text(data, "message_content"_L1));
    m_titleLabel->setText(text(data, "message_title"_L1));
    m_versionLabel->setText(u"版本 %1"_s.arg(text(data, "version"_L1)));

    // The message view is capped at kMaxMessageHeight and longer text scrolls. For example, a
    // message measuring 200 px gets 120, and the dialog becomes 380 by 120 + 292 = 412.
    m_contentHeight = std::min(kMaxMessageHeight,
                               measuredHeight(m_contentTextView->toPlainText(), m_contentTextView->font(), kMessageWidth));
    updateButtonsConstraints(int64(data, "need_confirm"_L1) == 1);
    // layoutParts reads width() and height(), so the size is fixed first and the layout runs again
    // afterwards, because the pass inside updateButtonsConstraints used the old size.
    setFixedSize(kWidth, m_contentHeight + kChromeHeight);
    layoutParts();
}

void ZDRUpdateViewController::updateButtonsConstraints(bool withCancel)
{
    m_withCancel = withCancel;
    m_cancelButton->setVisible(withCancel);
    // Hiding cancel leaves confirm alone, so confirm gets the filled background again whatever it
    // had before.
    if (!withCancel)
        setButtonBackgroundColor(m_confirmButton, true);
    layoutParts();
}

void ZDRUpdateViewController::layoutParts()
{
    const int w = width();
    const int h = height();
    m_topImageView->setGeometry(0, 0, w, 110);
    m_titleLabel->setGeometry(20, 122, w - 40, 28);
    m_versionLabel->setGeometry(20, 154, w - 40, 20);
    m_contentTextView->setGeometry((w - kMessageWidth) / 2, kMessageTop, kMessageWidth, m_contentHeight);
    // The buttons sit kButtonBottom above the bottom edge: at a height of 412 their top is 412 -
    // 30 - 30 = 352.
    const int buttonTop = h - kButtonBottom - kButtonHeight;
    // With cancel shown, cancel sits at x 20 and confirm at 380 - 20 - 100 = 260. Alone, confirm
    // is centred at (380 - 100) / 2 = 140.
    if (m_withCancel) {
        m_cancelButton->setGeometry(kButtonInset, buttonTop, kButtonWidth, kButtonHeight);
        m_confirmButton->setGeometry(w - kButtonInset - kButtonWidth, buttonTop, kButtonWidth, kButtonHeight);
    } else {
        m_confirmButton->setGeometry((w - kButtonWidth) / 2, buttonTop, kButtonWidth, kButtonHeight);
    }
}

QUrl ZDRUpdateViewController::downloadTarget(const QString &downloadUrl)
{
    return ZDRUpdateCheck::downloadTarget(downloadUrl);
}

void ZDRUpdateViewController::updateAction()
{
    const QUrl target = downloadTarget(m_downloadUrl);
    if (!platform::Browser::openUrl(target)) {
        // Quitting now would leave the pupil with neither the old version nor the new one: say
        // where the new version is and keep the prompt, so that the pupil can try again.
        ZDRViewControllerHelper::showModalAlertWithTitle(
            this, u"无法打开浏览器"_s, u"请在浏览器中打开以下地址下载新版本：\n%1"_s.arg(target.toString()), QString(),
            {u"确定"_s}, nullptr);
        return;
    }
    // Reached only when the browser accepted the address; a hook set for tests replaces quitting
    // the application.
    if (quitter())
        quitter()();
    else
        QCoreApplication::quit();
}

void ZDRUpdateViewController::dismissAction()
{
    close();
}
