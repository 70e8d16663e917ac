#include "shell/ZDRLoginViewController.h"

#include "platform/Screen.h"
#include "shell/AppDelegate.h"
#include "shell/ZDRHomeViewController.h"
#include "base/ZDRImages.h"
#include "base/ZDRLoginManager.h"
#include "shell/ZDRMainWindowController.h"
#include "base/ZDRSpinnerView.h"
#include "shell/ZDRUpdateCheck.h"
#include "shell/ZDRUpdateViewController.h"
#include "base/ZDRViewControllerHelper.h"
#include "base/net/ZDRError.h"
#include "base/net/ZDRNetworkingManager.h"
#include "base/net/ZDRServiceConfig.h"
#include "base/util/ZDRAppUtils.h"
#include "base/util/ZDRJson.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTextEdit>
#include <QStyle>
#include <QTimer>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

std::function<double()> &testClock()
{
    static std::function<double()> now;
    return now;
}

double nowSeconds()
{
    if (testClock())
        return testClock()();
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

constexpr char kLogoImage[] = "zdr_login_logo";
constexpr int kFormLeft = 480;
constexpr int kFormWidth = 340;
constexpr int kFieldHeight = 40;

QFont pixelFont(int px, bool bold = false)
{
    QFont f;
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

constexpr char kPasswordPlaceholder[] = "请输入密码";
constexpr QRgb kFieldTextColour = 0x333333;

QLineEdit *makeField(QWidget *parent, const QString &placeholder)
{
    auto *field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setFont(pixelFont(15));
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    field->setStyleSheet(u"QLineEdit { border: 1px solid #E1E1E1; border-radius: 4px; padding: 0 10px;"
                         " color: #333333; background: white; }"_s);
    return field;
}

} // namespace

ZDRLoginViewController::ZDRLoginViewController(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"ZDRLoginViewController"_s);
    resize(kViewWidth, kViewHeight);
    viewDidLoad();
}

ZDRLoginViewController::~ZDRLoginViewController()
{
    // ~QWidget deletes the fields next, and a field that has the keyboard hands the focus on as it
    // goes: the application's focus signal would then call into this view after its own part of
    // the object is gone. The handlers go first.
    disconnect(m_focusChange);
    disconnect(m_focusedTextChange);
    // A home built ahead and never handed to the window has no other owner.
    delete m_preparedHome.data();
}

void ZDRLoginViewController::setClockForTesting(std::function<double()> now)
{
    testClock() = std::move(now);
}

void ZDRLoginViewController::renderImagesAhead()
{
    // The ratio that a form not yet in a window reports, which buildForm() asks for.
    ZDRImages::renderAhead(QString::fromLatin1(kLogoImage), qApp->devicePixelRatio());
}

void ZDRLoginViewController::buildForm()
{
    // The left half: the service's picture on its own colour.
    auto *panel = new QWidget(this);
    panel->setGeometry(0, 0, 420, kViewHeight);
    // A filled palette rather than a style sheet: a sheet on the panel would style (and fill) every
    // label in it too.
    QPalette panelColours = panel->palette();
    panelColours.setColor(QPalette::Window, QColor(0xF2FAF3));
    panel->setPalette(panelColours);
    panel->setAutoFillBackground(true);
    m_logoImageView = new QLabel(panel);
    m_logoImageView->setGeometry(60, 80, 300, 240);
    m_logoImageView->setScaledContents(true);
    m_logoImageView->setPixmap(ZDRImages::imageNamed(QString::fromLatin1(kLogoImage), devicePixelRatioF()));
    auto *brand = new QLabel(u"Zandoro 1对1"_s, panel);
    brand->setFont(pixelFont(26, true));
    brand->setStyleSheet(u"color: #39B844; background: transparent;"_s);
    brand->setAlignment(Qt::AlignCenter);
    brand->setGeometry(0, 340, 420, 40);
    auto *slogan = new QLabel(u"名师在线一对一辅导"_s, panel);
    slogan->setFont(pixelFont(15));
    slogan->setStyleSheet(u"color: #909090; background: transparent;"_s);
    slogan->setAlignment(Qt::AlignCenter);
    slogan->setGeometry(0, 384, 420, 24);

    auto *title = new QLabel(u"学生登录"_s, this);
    title->setFont(pixelFont(24, true));
    title->setStyleSheet(u"color: #333333;"_s);
    title->setGeometry(kFormLeft, 86, kFormWidth, 36);

    m_phoneTextField = makeField(this, u"请输入手机号"_s);
    m_phoneTextField->setGeometry(kFormLeft, 146, kFormWidth, kFieldHeight);
    m_passwordTextField = makeField(this, QString::fromUtf8(kPasswordPlaceholder));
    m_passwordTextField->setEchoMode(QLineEdit::Password);
    m_passwordTextField->setGeometry(kFormLeft, 200, kFormWidth, kFieldHeight);
    setTabOrder(m_phoneTextField, m_passwordTextField);
    setTabOrder(m_passwordTextField, m_phoneTextField);

    m_phoneErrorTipImageView = new QLabel(this);
    m_phoneErrorTipImageView->setGeometry(kFormLeft, 252, 14, 14);
    m_phoneErrorTipImageView->setScaledContents(true);
    m_phoneErrorTipImageView->setPixmap(ZDRImages::imageNamed(u"zdr_login_error_tip"_s, devicePixelRatioF()));
    m_phoneErrorTextField = new QPushButton(this);
    m_phoneErrorTextField->setFlat(true);
    m_phoneErrorTextField->setFocusPolicy(Qt::NoFocus);
    m_phoneErrorTextField->setFont(pixelFont(13));
    m_phoneErrorTextField->setStyleSheet(
        u"QPushButton { color: #909090; border: none; background: transparent; text-align: left; padding: 0; }"_s);
    m_phoneErrorTextField->setGeometry(kFormLeft + 20, 248, kFormWidth - 20, 22);

    m_loginButton = new QPushButton(u"登录"_s, this);
    m_loginButton->setFont(pixelFont(16));
    m_loginButton->setCursor(Qt::PointingHandCursor);
    // No control of the form shows a focus frame: Tab goes between the two fields only and Enter
    // signs in, so the buttons never need the keyboard (a failed login would otherwise hand the
    // focus on to the next button, framed).
    m_loginButton->setFocusPolicy(Qt::NoFocus);
    m_loginButton->setStyleSheet(u"QPushButton { color: white; background: #39B844; border: none; border-radius: 4px; }"
                                 "QPushButton:disabled { background: #8FD497; }"_s);
    m_loginButton->setGeometry(kFormLeft, 280, kFormWidth, kFieldHeight);
    connect(m_loginButton, &QPushButton::clicked, this, [this] { loginAction(m_loginButton); });

    m_loadingIndicator = new ZDRSpinnerView(this);
    m_loadingIndicator->setGeometry(kFormLeft, 334, 26, 26);
    // It starts as the pointer clicks the login button in this window.
    m_loadingIndicator->setBlankWhenStopped(true);

    m_forgetButton = new QPushButton(u"忘记密码？"_s, this);
    m_forgetButton->setFlat(true);
    m_forgetButton->setCursor(Qt::PointingHandCursor);
    m_forgetButton->setFocusPolicy(Qt::NoFocus);
    m_forgetButton->setFont(pixelFont(13));
    m_forgetButton->setStyleSheet(
        u"QPushButton { color: #909090; border: none; background: transparent; text-align: right; }"_s);
    m_forgetButton->setGeometry(kFormLeft + kFormWidth - 100, 336, 100, 22);
    connect(m_forgetButton, &QPushButton::clicked, this, &ZDRLoginViewController::forgetButtonAction);

    connect(m_phoneTextField, &QLineEdit::returnPressed, this, &ZDRLoginViewController::enterPressed);
    connect(m_passwordTextField, &QLineEdit::returnPressed, this, &ZDRLoginViewController::enterPressed);
}

void ZDRLoginViewController::viewDidLoad()
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    buildForm();

    resetErrorTip();
    // Typing anywhere in the form takes the tip away.
    connect(m_phoneTextField, &QLineEdit::textChanged, this, &ZDRLoginViewController::textDidChange);
    connect(m_passwordTextField, &QLineEdit::textChanged, this, &ZDRLoginViewController::textDidChange);
    // So does typing in any other control of the application.
    m_focusChange = connect(qApp, &QApplication::focusChanged, this,
                            [this](QWidget *, QWidget *now) { followFocusedControl(now); });
    followFocusedControl(QApplication::focusWidget());

    ZDRLoginManager *manager = ZDRLoginManager::shareZDRLoginManager();
    const QString phone = manager->getLocalPhoneNumber();
    if (!phone.isEmpty()) {
        m_phoneTextField->setText(phone);
        // Until the keychain answers, a password that is most likely remembered shows as the dots
        // of a filled field rather than as an empty one that fills a moment later.
        if (manager->expectsRememberedPassword())
            showRememberedPasswordDots(true);
        connect(m_passwordTextField, &QLineEdit::textEdited, this, [this] { showRememberedPasswordDots(false); });
        // The keychain may first ask the pupil to unlock it; the form stays usable meanwhile, and
        // a remembered password signs in only if the pupil has not started typing.
        manager->fetchPassword(this, [this, phone](const QString &password) {
            showRememberedPasswordDots(false);
            if (password.isEmpty() || m_phoneTextField->text() != phone || !m_passwordTextField->text().isEmpty())
                return;
            m_passwordTextField->setText(password);
            loginAction(nullptr);
        });
    }
}

void ZDRLoginViewController::showRememberedPasswordDots(bool shown)
{
    if (shown == m_showsPasswordDots)
        return;
    m_showsPasswordDots = shown;
    // The style sheet gives the field its palette when it is polished: the colour goes on top.
    m_passwordTextField->ensurePolished();
    QPalette pal = m_passwordTextField->palette();
    if (shown) {
        m_placeholderColour = pal.color(QPalette::PlaceholderText);
        const QChar dot(m_passwordTextField->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr,
                                                                m_passwordTextField));
        m_passwordTextField->setPlaceholderText(QString(kPasswordDotsShown, dot));
        pal.setColor(QPalette::PlaceholderText, QColor(kFieldTextColour));
    } else {
        m_passwordTextField->setPlaceholderText(QString::fromUtf8(kPasswordPlaceholder));
        pal.setColor(QPalette::PlaceholderText, m_placeholderColour);
    }
    m_passwordTextField->setPalette(pal);
}

void ZDRLoginViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    viewDidAppear();
}

void ZDRLoginViewController::viewDidAppear()
{
    m_entryTime = nowSeconds();
    // The pupil types at once, also after a logout, whose home took the window's focus with it:
    // the phone number, or the password when the number is remembered.
    if (!m_phoneTextField->hasFocus() && !m_passwordTextField->hasFocus())
        (m_phoneTextField->text().isEmpty() ? m_phoneTextField : m_passwordTextField)->setFocus(Qt::OtherFocusReason);
}

bool ZDRLoginViewController::focusNextPrevChild(bool next)
{
    // Tab goes from one field to the other and back, whatever else the window holds (the home
    // built ahead lies under this screen).
    if (isVisible() && (m_phoneTextField->hasFocus() || m_passwordTextField->hasFocus())) {
        QLineEdit *other = m_phoneTextField->hasFocus() ? m_passwordTextField : m_phoneTextField;
        other->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}

bool ZDRLoginViewController::isValidPhoneNumber(const QString &text)
{
    // The whole text: no line break may follow the number.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(u"1\\d{10}"_s),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(text).hasMatch();
}

QString ZDRLoginViewController::validationTip(const QString &phone, const QString &password)
{
    if (phone.isEmpty())
        return u"请输入手机号"_s;
    if (password.isEmpty())
        return u"请输入密码"_s;
    if (!isValidPhoneNumber(phone))
        return u"请正确输入手机号"_s;
    return QString();
}

QString ZDRLoginViewController::tipForLoginError(const ZDRError &error)
{
    // A reply of no use (a 5xx, an HTML page, broken or misshapen JSON) is the service's failure,
    // not the network's.
    if (error.isServiceFailure() || error.domain == QString::fromUtf8(kZDRLoginParseErrorDomain))
        return QString::fromUtf16(kZDRServiceFailureText);
    if (error.domain != QLatin1StringView(kZDRNetworkErrorDomain))
        return u"网络异常, 请检查网络"_s;
    switch (error.code) {
    case 2: return u"用户名或密码错误"_s;
    case 4: return u"用户不存在，请先注册！"_s;
    default: return u"系统繁忙, 请稍后再试"_s;
    }
}

void ZDRLoginViewController::loginAction(QPushButton *sender)
{
    checkUpdate();
    const QString phone = m_phoneTextField->text();
    const QString password = m_passwordTextField->text();
    if (const QString tip = validationTip(phone, password); !tip.isEmpty()) {
        showLoginErrorTip(tip);
        return;
    }
    m_loadingIndicator->startAnimation();
    QPointer<QPushButton> button(sender);
    if (button)
        button->setEnabled(false);
    QPointer<ZDRLoginViewController> self(this);
    ZDRLoginManager::shareZDRLoginManager()->loginWithPhoneNum(
        phone, password,
        [self, button](const std::optional<ZDRUserInfoModel> &, const std::optional<ZDRError> &error) {
            if (!self)
                return;
            if (button)
                button->setEnabled(true);
            if (error) {
                self->m_loadingIndicator->stopAnimation();
                self->showLoginErrorTip(tipForLoginError(*error));
                return;
            }
            self->m_isLoginSuccess = true;
            // A home built ahead asks for its tabs now, while the update check and the screen's
            // minimum time run out.
            if (self->m_preparedHome)
                self->m_preparedHome->setUpNow();
            self->checkStatus();
        });
}

void ZDRLoginViewController::enterPressed()
{
    // Enter is handled either way; it signs in only while no login runs.
    if (m_loginButton->isEnabled())
        loginAction(m_loginButton);
}

void ZDRLoginViewController::forgetButtonAction()
{
    const QString page = u"%1/answer/reset_pwd/"_s.arg(zdr::service::passwordResetHostURL());
    // Without a browser the click would do nothing visible: the pupil is told where the page is.
    if (!ZDRViewControllerHelper::openURLWithBrowser(page))
        ZDRViewControllerHelper::showModalAlertWithTitle(this, u"无法打开浏览器"_s,
                                                         u"请在浏览器中打开以下地址重置密码：\n%1"_s.arg(page), QString(),
                                                         {u"确定"_s}, nullptr);
}

void ZDRLoginViewController::checkStatus()
{
    if (m_isLoginSuccess && m_isCheckedUpdate && !m_leaving) {
        m_leaving = true;
        pushToHome();
    }
}

std::chrono::milliseconds ZDRLoginViewController::pushToHomeDelay() const
{
    const double shown = nowSeconds() - m_entryTime;
    const double wait = std::max(0.0, 1.0 - shown);
    return std::chrono::milliseconds(qint64(std::llround(wait * 1000.0)));
}

namespace {
QSize appSize()
{
    const QSizeF size = ZDRAppUtils::fetchAppSize();
    return QSize(int(std::lround(size.width())), int(std::lround(size.height())));
}
} // namespace

ZDRHomeViewController *ZDRLoginViewController::preparedHome() const
{
    return m_preparedHome;
}

void ZDRLoginViewController::prepareHome()
{
    if (m_leaving || m_preparedHome)
        return;
    auto *home = new ZDRHomeViewController(nullptr, ZDRHomeViewController::SetUp::AfterLogin);
    home->resize(appSize());
    // Made now rather than when the first tab shows: its widgets are built while the pupil types.
    home->practiceHome();
    ZDRHomeViewController::renderTabIconsAhead(home->devicePixelRatioF());
    // Style sheets applied and the layout worked out now, not when the home first shows.
    home->ensurePolished();
    if (QLayout *layout = home->layout())
        layout->activate();
    m_preparedHome = home;
    AppDelegate *delegate = AppDelegate::shared();
    ZDRMainWindowController *main = delegate ? delegate->mainWindowC() : nullptr;
    if (main && main->window() && main->window()->isAncestorOf(this)) {
        // In the main window already, under this screen: its web view's content, drawn in
        // software, gets its images at the home's size now, its first page loads and draws there
        // before the home comes up, and it never moves to another window (which would make the
        // view draw its page anew).
        main->prepareContent(home, appSize());
        return;
    }
    // Without a main window, shown off the screen as a window of its own that is never mapped,
    // for the same images (fresh memory costs a page fault per 4 KiB: tens of ms for a page view
    // this size).
    home->setAttribute(Qt::WA_DontShowOnScreen);
    home->setAttribute(Qt::WA_ShowWithoutActivating);
    home->show();
}

void ZDRLoginViewController::pushToHome()
{
    m_leaving = true;
    QTimer::singleShot(pushToHomeDelay(), this, [this] {
        ZDRHomeViewController *home = m_preparedHome.data();
        if (!home || home->isFirstTabUnderWay()) {
            showHome();
            return;
        }
        // A home built ahead comes up once its first page has begun to come in (at most a short
        // while later, the spinner turning): the page's first steps need this thread, which
        // showing the home would keep busy, while the rest of the page is drawn by its own process
        // as the home comes up.
        home->setUpNow();
        connect(home, &ZDRHomeViewController::firstTabUnderWay, this, &ZDRLoginViewController::showHome,
                Qt::SingleShotConnection);
        QTimer::singleShot(kFirstTabWait, this, &ZDRLoginViewController::showHome);
    });
}

void ZDRLoginViewController::showHome()
{
    if (std::exchange(m_homeShown, true))
        return;
    m_loadingIndicator->stopAnimation();
    const QSize appSize = ::appSize();
    ZDRHomeViewController *home = m_preparedHome.data();
    m_preparedHome = nullptr;
    if (home)
        home->setUpNow();
    else
        home = new ZDRHomeViewController;
    if (home->testAttribute(Qt::WA_DontShowOnScreen)) {
        // Out of its own window and onto the screen, in the main window.
        home->hide();
        home->setAttribute(Qt::WA_DontShowOnScreen, false);
        home->setAttribute(Qt::WA_ShowWithoutActivating, false);
    }
    home->resize(appSize);

    AppDelegate *delegate = AppDelegate::shared();
    ZDRMainWindowController *main = delegate ? delegate->mainWindowC() : nullptr;
    if (main && main->window()) {
        // On a screen as narrow as the home (1024 points) the window's side borders stay on
        // the screen too.
        main->replaceContent(home, main->fittingSize(appSize));
        main->makeKeyAndOrderFront();
    } else {
        // No main window (a screen shown on its own): the home takes this screen's window.
        home->setParent(window() != this ? window() : nullptr);
        home->show();
    }
    emit didPushToHome(home);
}

namespace {
QString updateCheckURL()
{
    auto *utils = ZDRAppUtils::ZDRUtilsInstance();
    return u"%1%2%3/%4/%5/update/"_s.arg(zdr::service::whiteboardHostURL(), zdr::service::updateCheckPath(), u"mac"_s,
                                        utils->appVersion(), utils->uaVersion());
}
} // namespace

void ZDRLoginViewController::connectAhead()
{
    if (m_leaving)
        return;
    // The two leave together: a connection each.
    ZDRNetworkingManager::ZDRNetManagerInstance()->connectAhead({updateCheckURL(), zdr::service::loginPath()});
}

void ZDRLoginViewController::checkUpdate()
{
    QPointer<ZDRLoginViewController> self(this);
    ZDRNetworkingManager::ZDRNetManagerInstance()->get(
        updateCheckURL(), {}, this,
        [self](ZDRNetTask *, const QJsonValue &reply) {
            if (!self)
                return;
            if (const auto offer = ZDRUpdateCheck::offerIn(reply))
                self->showUpdateView(*offer);
            else
                self->m_isCheckedUpdate = true;
            self->checkStatus();
        },
        [self](ZDRNetTask *, const ZDRError &) {
            // Without a usable answer the pupil is let through rather than left spinning.
            if (!self)
                return;
            self->m_isCheckedUpdate = true;
            self->checkStatus();
        });
}

void ZDRLoginViewController::showUpdateView(const QJsonObject &data)
{
    m_loadingIndicator->stopAnimation();
    auto *prompt = new ZDRUpdateViewController(this);
    prompt->updateInfo(data);
    prompt->open();
}

void ZDRLoginViewController::showLoginErrorTip(const QString &text)
{
    m_phoneErrorTextField->setText(text);
    m_phoneErrorTextField->show();
    m_phoneErrorTipImageView->show();
}

void ZDRLoginViewController::resetErrorTip()
{
    m_phoneErrorTextField->hide();
    m_phoneErrorTipImageView->hide();
}

void ZDRLoginViewController::textDidChange()
{
    resetErrorTip();
}

void ZDRLoginViewController::followFocusedControl(QWidget *control)
{
    disconnect(m_focusedTextChange);
    m_focusedTextChange = {};
    if (!control)
        return;
    // An editable combo box or a spin box has the focus itself and edits in its own line edit.
    auto *line = qobject_cast<QLineEdit *>(control);
    if (!line && (qobject_cast<QComboBox *>(control) || qobject_cast<QAbstractSpinBox *>(control)))
        line = control->findChild<QLineEdit *>(QString(), Qt::FindDirectChildrenOnly);
    if (line)
        m_focusedTextChange = connect(line, &QLineEdit::textEdited, this, &ZDRLoginViewController::textDidChange);
    else if (auto *text = qobject_cast<QTextEdit *>(control))
        m_focusedTextChange = connect(text, &QTextEdit::textChanged, this, &ZDRLoginViewController::textDidChange);
    else if (auto *plain = qobject_cast<QPlainTextEdit *>(control))
        m_focusedTextChange = connect(plain, &QPlainTextEdit::textChanged, this, &ZDRLoginViewController::textDidChange);
}
