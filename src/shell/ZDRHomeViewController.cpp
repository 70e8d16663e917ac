#include "shell/ZDRHomeViewController.h"

#include "platform/NotificationCenter.h"
#include "practice/ZDRPracticeHomeViewController.h"
#include "shell/AppDelegate.h"
#include "shell/ZDRHomeCell.h"
#include "base/ZDRImages.h"
#include "base/ZDRLoginManager.h"
#include "shell/ZDRLoginViewController.h"
#include "shell/ZDRMainWindowController.h"
#include "shell/ZDRRemoteImage.h"
#include "base/ZDRViewControllerHelper.h"
#include "base/ZDRWebProfile.h"
#include "base/net/ZDRNetworkingManager.h"
#include "base/net/ZDRServiceConfig.h"
#include "base/util/ZDRAppUtils.h"
#include "base/util/ZDRCustomLineView.h"
#include "base/util/ZDRJson.h"
#include "base/util/ZDRLogManager.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWebEngineView>

using namespace Qt::StringLiterals;

namespace {

ZDRHomeViewController::PracticeHomeFactory &practiceHomeFactory()
{
    static ZDRHomeViewController::PracticeHomeFactory factory;
    return factory;
}

constexpr int kUserIconSize = 2 * ZDRHomeViewController::kUserIconRadius;

// The picture clipped to the icon's round corners.
QPixmap rounded(const QPixmap &image, qreal dpr)
{
    const int side = int(kUserIconSize * dpr);
    QPixmap out(side, side);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, side, side), ZDRHomeViewController::kUserIconRadius * dpr,
                        ZDRHomeViewController::kUserIconRadius * dpr);
    p.setClipPath(clip);
    p.drawPixmap(QRect(0, 0, side, side), image);
    p.end();
    out.setDevicePixelRatio(dpr);
    return out;
}

QString tabTitle(const QJsonObject &item)
{
    return zdr::json::boundedText(item, "title"_L1, zdr::json::kMaxNameChars);
}

} // namespace

void ZDRHomeViewController::renderTabIconsAhead(qreal devicePixelRatio)
{
    // The built-in images that a tab list names for its icons; the rows of each list draw theirs anew.
    for (const char *name : {"zdr_tab_course", "zdr_tab_replay", "zdr_practice_tab_icon"})
        ZDRImages::renderAhead(QString::fromLatin1(name), devicePixelRatio);
}

void ZDRHomeViewController::setPracticeHomeFactory(PracticeHomeFactory factory)
{
    practiceHomeFactory() = std::move(factory);
}

ZDRHomeViewController::ZDRHomeViewController(QWidget *parent, SetUp setUp)
    : ZDRBaseWebViewController(parent)
{
    setObjectName(u"ZDRHomeViewController"_s);
    setWindowTitle(u"Zandoro1对1"_s);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    // The tab column: picture, name, the settings button, then the tabs.
    auto *column = new QWidget(this);
    column->setObjectName(u"tabColumn"_s);
    column->setFixedWidth(kTabColumnWidth);
    column->setAttribute(Qt::WA_StyledBackground);
    column->setStyleSheet(u"#tabColumn { background: #ffffff; }"_s);

    m_userIcon = new QLabel(column);
    m_userIcon->setObjectName(u"userIcon"_s);
    m_userIcon->setFixedSize(kUserIconSize, kUserIconSize);
    m_nameTextField = new QLabel(column);
    m_nameTextField->setObjectName(u"nameTextField"_s);
    m_nameTextField->setAlignment(Qt::AlignCenter);
    QFont nameFont = m_nameTextField->font();
    nameFont.setPixelSize(16);
    m_nameTextField->setFont(nameFont);
    m_nameTextField->setStyleSheet(u"color: #333333;"_s);
    m_loginButton = new QPushButton(column);
    m_loginButton->setObjectName(u"loginButton"_s);
    m_loginButton->setText(u"设置"_s);
    m_loginButton->setIcon(QIcon(ZDRImages::imageNamed(u"zdr_home_setting"_s, devicePixelRatioF())));
    m_loginButton->setFlat(true);
    m_loginButton->setCursor(Qt::PointingHandCursor);
    m_loginButton->setFocusPolicy(Qt::NoFocus);
    m_loginButton->setStyleSheet(u"QPushButton { color: #909090; border: none; background: transparent;"
                                 u" font-size: 13px; padding: 2px 6px; }"_s);
    connect(m_loginButton, &QPushButton::clicked, this, [this] { settingAction(); });

    m_tableView = new QTableWidget(column);
    m_tableView->setObjectName(u"tableView"_s);
    m_tableView->setColumnCount(1);
    m_tableView->horizontalHeader()->hide();
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_tableView->verticalHeader()->hide();
    m_tableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_tableView->verticalHeader()->setDefaultSectionSize(kTabRowHeight);
    m_tableView->setShowGrid(false);
    m_tableView->setFrameShape(QFrame::NoFrame);
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setFocusPolicy(Qt::NoFocus);
    m_tableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tableView->setStyleSheet(u"QTableWidget { background: #ffffff; border: none; }"_s);

    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 28, 0, 0);
    columnLayout->setSpacing(8);
    columnLayout->addWidget(m_userIcon, 0, Qt::AlignHCenter);
    columnLayout->addWidget(m_nameTextField);
    columnLayout->addWidget(m_loginButton, 0, Qt::AlignHCenter);
    columnLayout->addSpacing(14);
    columnLayout->addWidget(m_tableView, 1);

    // The area right of the column: the web view, and over it the practice home when that tab shows.
    m_contentContainer = new QWidget(this);
    m_contentContainer->setObjectName(u"contentContainer"_s);
    auto *containerLayout = new QGridLayout(m_contentContainer);
    containerLayout->setContentsMargins(0, 0, 0, 0);
    containerLayout->setSpacing(0);
    containerLayout->addWidget(webView(), 0, 0);
    auto *progress = new QProgressBar(m_contentContainer);
    progress->setObjectName(u"loadingProgress"_s);
    progress->setFixedHeight(2);
    progress->setStyleSheet(u"QProgressBar { border: none; background: transparent; }"
                            u"QProgressBar::chunk { background: #39B844; }"_s);
    progress->hide();
    containerLayout->addWidget(progress, 0, 0, Qt::AlignTop);
    setLoadingProgress(progress);

    // What a failed tab request leaves in the page area: its reason and a way to ask again.
    m_tabStatusView = new QWidget(m_contentContainer);
    m_tabStatusView->setObjectName(u"tabStatusView"_s);
    m_tabStatusView->setAttribute(Qt::WA_StyledBackground);
    m_tabStatusView->setStyleSheet(u"#tabStatusView { background: #ffffff; }"_s);
    m_tabStatusLabel = new QLabel(m_tabStatusView);
    m_tabStatusLabel->setObjectName(u"tabStatusLabel"_s);
    m_tabStatusLabel->setTextFormat(Qt::PlainText);
    m_tabStatusLabel->setAlignment(Qt::AlignCenter);
    m_tabStatusLabel->setWordWrap(true);
    m_tabStatusLabel->setStyleSheet(u"color: #909090; font-size: 16px;"_s);
    m_tabRetryButton = new QPushButton(u"重新加载"_s, m_tabStatusView);
    m_tabRetryButton->setObjectName(u"tabRetryButton"_s);
    m_tabRetryButton->setFixedSize(120, 36);
    m_tabRetryButton->setCursor(Qt::PointingHandCursor);
    m_tabRetryButton->setFocusPolicy(Qt::NoFocus);
    m_tabRetryButton->setStyleSheet(
        u"QPushButton { color: white; background: #39B844; border: none; border-radius: 4px; font-size: 14px; }"_s);
    connect(m_tabRetryButton, &QPushButton::clicked, this, [this] {
        showTabStatus(false);
        fetchTabs();
    });
    auto *statusLayout = new QVBoxLayout(m_tabStatusView);
    statusLayout->addStretch();
    statusLayout->addWidget(m_tabStatusLabel);
    statusLayout->addSpacing(16);
    statusLayout->addWidget(m_tabRetryButton, 0, Qt::AlignHCenter);
    statusLayout->addStretch();
    containerLayout->addWidget(m_tabStatusView, 0, 0);
    m_tabStatusView->hide();

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(column);
    // The separator lies over the content's left edge, so that the column keeps its full 200 points.
    layout->addWidget(m_contentContainer, 1);
    auto *separator = new ZDRCustomLineView(this);
    separator->setObjectName(u"columnSeparator"_s);
    separator->setGeometry(kTabColumnWidth - 1, 0, 1, height());
    m_columnSeparator = separator;

    // The built-in tab needs no service: it is there before the service's tabs, and when they
    // cannot be had.
    m_items.append(defaultPractice());
    reloadTable();
    if (setUp == SetUp::Now) {
        setup();
        return;
    }
    // A home built ahead draws its picture's placeholder now: the login's reply shows it just
    // before the tab request leaves.
    drawUserIconPlaceholder();
    // A home built ahead makes the rows of a usual tab list now, in the table, styled and shown
    // there (above its top, out of sight): made at the reply, attaching and showing them would
    // polish each one then, while the first page waits for this thread.
    for (int i = 0; i < kSpareCells; ++i) {
        auto *cell = new ZDRHomeCell(m_tableView->viewport());
        cell->setGeometry(0, -2 * kTabRowHeight, kTabColumnWidth, kTabRowHeight);
        cell->ensurePolished();
        m_spareCells.append(cell);
    }
}

void ZDRHomeViewController::setUpNow()
{
    setup();
}

ZDRHomeViewController::~ZDRHomeViewController() = default;

void ZDRHomeViewController::resizeEvent(QResizeEvent *event)
{
    ZDRBaseWebViewController::resizeEvent(event);
    if (m_columnSeparator) {
        m_columnSeparator->setGeometry(kTabColumnWidth - 1, 0, 1, height());
        m_columnSeparator->raise();
    }
}

void ZDRHomeViewController::setup()
{
    if (std::exchange(m_setUpDone, true))
        return;
    // The last setter wins: a lesson takes this role over while it runs.
    ZDRNetworkingManager::ZDRNetManagerInstance()->setDelegate(this);

    auto &center = platform::NotificationCenter::defaultCenter();
    center.addObserver(QString::fromLatin1(kZDRTutorClassEndNotificationName), this,
                       [this](const QVariant &) { refreshWebForClassEnd(); });
    center.addObserver(QString::fromLatin1(kNCLoginSuccess), this, [this](const QVariant &) { handleLoginSuccess(); });
    center.addObserver(QString::fromLatin1(kNCNetWorkChanged), this,
                       [this](const QVariant &) { handleNetWorkChanged(); });

    handleLoginSuccess();
}

const QJsonObject &ZDRHomeViewController::defaultPractice()
{
    if (!m_defaultPractice) {
        m_defaultPractice = QJsonObject{{u"title"_s, u"我的练习"_s},
                                        {u"url"_s, QString()},
                                        {u"tag"_s, kPracticeTabTag},
                                        {u"local_icon"_s, u"zdr_practice_tab_icon"_s}};
    }
    return *m_defaultPractice;
}

QWidget *ZDRHomeViewController::practiceHome()
{
    if (m_practiceHome)
        return m_practiceHome;
    QWidget *screen = practiceHomeFactory() ? practiceHomeFactory()() : nullptr;
    if (!screen)
        screen = new ZDRPracticeHomeViewController;
    // Owned by the home from here on; placed in the container when the practice tab first shows.
    screen->setParent(this);
    screen->hide();
    m_practiceHome = screen;
    return screen;
}

ZDRHomeCell *ZDRHomeViewController::cellForRow(int row) const
{
    return qobject_cast<ZDRHomeCell *>(m_tableView->cellWidget(row, 0));
}

void ZDRHomeViewController::handleLoginSuccess()
{
    ZDRLoginManager *manager = ZDRLoginManager::shareZDRLoginManager();
    const ZDRUserInfoModel *user = manager->userInfomation();
    if (!user)
        return;
    m_nameTextField->setText(user->userName());
    showUserIcon(user->iconURL());
    fetchTabs();
}

void ZDRHomeViewController::drawUserIconPlaceholder()
{
    const qreal dpr = devicePixelRatioF();
    if (!m_userIconPlaceholder.isNull() && m_userIconPlaceholderRatio == dpr)
        return;
    m_userIconPlaceholder = ZDRImages::imageNamed(u"touxiang"_s, dpr);
    m_roundedUserIconPlaceholder = rounded(m_userIconPlaceholder, dpr);
    m_userIconPlaceholderRatio = dpr;
}

void ZDRHomeViewController::showUserIcon(const QString &url)
{
    drawUserIconPlaceholder();
    const qreal dpr = m_userIconPlaceholderRatio;
    // The placeholder is shaped like any picture: it comes rounded already.
    ZDRRemoteImage::setImageWithURL(
        m_userIcon, url, m_userIconPlaceholder,
        [dpr, placeholder = m_userIconPlaceholder.cacheKey(), roundedPlaceholder = m_roundedUserIconPlaceholder](
            const QPixmap &image) { return image.cacheKey() == placeholder ? roundedPlaceholder : rounded(image, dpr); });
}

void ZDRHomeViewController::fetchTabs()
{
    if (!ZDRLoginManager::shareZDRLoginManager()->isLogined())
        return;
    // The reply reaches the home only while it exists (the home is the request's context).
    ZDRNetworkingManager::ZDRNetManagerInstance()->get(
        zdr::service::homeTabsPath(), QVariantMap{{u"platform"_s, u"mac"_s}}, this,
        [this](ZDRNetTask *, const QJsonValue &reply) {
            const TabsReply read = readTabsReply(reply);
            if (read.items.isEmpty()) {
                tabsFailed(read.failure);
                return;
            }
            platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(kNCGetStudentItemSuccess),
                                                               QVariant(read.items));
            refreshItems(read.items);
        },
        [this](ZDRNetTask *, const ZDRError &error) {
            // The list stays as it is; the retry button and a later network report ask again.
            if (error.isApiError() && !error.message().isEmpty())
                tabsFailed(error.message());
            else if (error.isServiceFailure())
                tabsFailed(QString::fromUtf16(kZDRServiceFailureText));
            else
                tabsFailed(u"网络异常，请检查网络连接"_s);
        });
}

ZDRHomeViewController::TabsReply ZDRHomeViewController::readTabsReply(const QJsonValue &reply)
{
    const QJsonObject object = reply.toObject();
    const auto status = zdr::json::toInt64(zdr::json::object(object, "meta"_L1).value("status"_L1));
    if (status != 0)
        return {{}, ZDRError::messageForStatus(status.value_or(-1))};
    const QJsonArray items = zdr::json::array(zdr::json::object(object, "data"_L1), "items"_L1);
    if (items.isEmpty())
        return {{}, u"暂无相关数据"_s};
    return {items, {}};
}

QList<QJsonObject> ZDRHomeViewController::tabsOf(const QJsonArray &items, const QJsonObject &practice)
{
    QList<QJsonObject> tabs;
    for (const QJsonValue &value : items) {
        // Entries that are not objects carry no tab.
        if (!value.isObject())
            continue;
        if (tabs.size() >= kMaxTabs)
            break;
        tabs.append(value.toObject());
    }
    if (!tabs.contains(practice))
        tabs.append(practice);
    return tabs;
}

void ZDRHomeViewController::tabsFailed(const QString &text)
{
    if (m_tabsLoaded)
        return;
    m_tabsFailed = true;
    m_tabStatusLabel->setText(text);
    // The practice tab, when shown, stays in front; the reason shows in the page area.
    showTabStatus(m_practiceHome.isNull() || m_practiceHome->isHidden());
    setFirstTabUnderWay();
}

void ZDRHomeViewController::setFirstTabUnderWay()
{
    if (!std::exchange(m_firstTabUnderWay, true))
        emit firstTabUnderWay();
}

void ZDRHomeViewController::showTabStatus(bool show)
{
    m_tabStatusView->setVisible(show);
    if (show)
        m_tabStatusView->raise();
}

void ZDRHomeViewController::refreshItems(const QJsonArray &items)
{
    if (items.isEmpty())
        return;
    m_items = tabsOf(items, defaultPractice());
    m_tabsLoaded = true;
    m_tabsFailed = false;
    showTabStatus(false);
    const bool firstPage = !m_firstTabUnderWay;
    // The first tab's page is asked for before the rows are made: its request is on its way
    // while they are.
    relodWebViewWithItem(m_items.first());
    reloadTable();
    if (!firstPage)
        return;
    QWebEngineView *view = webView();
    if (view->isHidden()) {
        setFirstTabUnderWay();
        return;
    }
    // The address changes as the page's navigation commits; a load that fails ends without.
    connect(view, &QWebEngineView::urlChanged, this, &ZDRHomeViewController::setFirstTabUnderWay,
            Qt::SingleShotConnection);
    connect(view, &QWebEngineView::loadFinished, this, &ZDRHomeViewController::setFirstTabUnderWay,
            Qt::SingleShotConnection);
}

void ZDRHomeViewController::relodWebViewWithItem(const QJsonObject &item)
{
    const QString path = zdr::json::text(item, "url"_L1);
    // The tab's path on the "wb" host; a path that would name another host loads nothing.
    QString address;
    if (!path.isEmpty()) {
        const QUrl page = zdr::service::pageOnHost(zdr::service::whiteboardHostURL(), path);
        if (page.isValid())
            address = page.toString(QUrl::FullyEncoded);
        else
            writeLogToDisk(u"tab page not loaded: its path does not stay on the service's host"_s);
    }
    // A plain request: the page gets the token from the localStorage script once it has loaded.
    loadPlainRequest(address);
    const bool isPractice = zdr::json::toInt64(item.value("tag"_L1)) == kPracticeTabTag;
    webView()->setHidden(isPractice);
    updatePracticeHome(isPractice);
    // Without the service's tabs the page area has only the reason to show.
    showTabStatus(m_tabsFailed && !isPractice);
}

void ZDRHomeViewController::updatePracticeHome(bool show)
{
    QWidget *screen = practiceHome();
    if (show && screen->parentWidget() != m_contentContainer) {
        auto *grid = static_cast<QGridLayout *>(m_contentContainer->layout());
        grid->addWidget(screen, 0, 0);
    }
    screen->setHidden(!show);
}

void ZDRHomeViewController::reloadTable()
{
    m_tableView->clearContents();
    m_tableView->setRowCount(int(m_items.size()));
    const qreal dpr = devicePixelRatioF();
    for (int row = 0; row < m_items.size(); ++row) {
        const QJsonObject &item = m_items.at(row);
        ZDRHomeCell *cell = takeCell();
        cell->contentButton()->setText(tabTitle(item));
        cell->contentButton()->setProperty("tag", row);
        connect(cell->contentButton(), &QPushButton::clicked, this, [this, row] { contentButtonAction(row); });
        const QString localIcon = zdr::json::text(item, "local_icon"_L1);
        if (localIcon.size() >= 2)
            cell->iconImageView()->setPixmap(ZDRHomeCell::fitIcon(ZDRImages::imageNamed(localIcon, dpr), dpr));
        else
            ZDRRemoteImage::setImageWithURL(cell->iconImageView(), zdr::json::text(item, "icon_url"_L1), {},
                                            [dpr](const QPixmap &picture) { return ZDRHomeCell::fitIcon(picture, dpr); });
        cell->setSelectedLook(row == m_selectedIndex);
        m_tableView->setItem(row, 0, new QTableWidgetItem);
        m_tableView->setCellWidget(row, 0, cell);
    }
}

ZDRHomeCell *ZDRHomeViewController::takeCell()
{
    while (!m_spareCells.isEmpty()) {
        if (ZDRHomeCell *cell = m_spareCells.takeFirst())
            return cell;
    }
    return new ZDRHomeCell;
}

void ZDRHomeViewController::contentButtonAction(int tag)
{
    if (m_items.isEmpty() || tag < 0 || tag >= m_items.size())
        return;
    m_selectedIndex = tag;
    relodWebViewWithItem(m_items.at(tag));
    reloadTable();
}

void ZDRHomeViewController::refreshWebForClassEnd()
{
    if (m_selectedIndex >= 0 && m_selectedIndex < m_items.size())
        relodWebViewWithItem(m_items.at(m_selectedIndex));
}

void ZDRHomeViewController::handleNetWorkChanged()
{
    if (ZDRNetworkingManager::ZDRNetManagerInstance()->reachabilityStatus() == 0) {
        showNetworkErrorTip();
        return;
    }
    ZDRViewControllerHelper::dismissAlertView(this);
    const auto rows = m_tableView->selectionModel()->selectedRows();
    if (!rows.isEmpty() && rows.first().row() < m_items.size())
        relodWebViewWithItem(m_items.at(rows.first().row()));
}

void ZDRHomeViewController::resolveNetStatus(qint64 status)
{
    if (status != 0 && !m_tabsLoaded)
        fetchTabs();
}

void ZDRHomeViewController::settingAction()
{
    if (m_settingsMenu)
        m_settingsMenu->dismiss();
    auto *menu = new ZDRLogoutViewController(this);
    menu->setDelegate(this);
    m_settingsMenu = menu;
    menu->presentNextTo(m_loginButton, QRect(0, 0, ZDRLogoutViewController::kWidth, ZDRLogoutViewController::kHeight));
}

void ZDRHomeViewController::selectedMenu(qint64 row)
{
    if (row == 2) {
        ZDRAppUtils::clearWebViewCache();
        ZDRViewControllerHelper::showModalAlertWithTitle(this, u"提示"_s, u"清除成功"_s, QString(), {u"确定"_s}, nullptr);
    } else if (row == 1) {
        loginoutAction();
    }
}

void ZDRHomeViewController::loginoutAction()
{
    ZDRLoginManager *manager = ZDRLoginManager::shareZDRLoginManager();
    if (!manager->isLogined())
        return;
    QPointer<ZDRHomeViewController> self(this);
    // The manager clears its local state whatever the reply, so the login view follows in every case.
    manager->logoutAccountWithCompletion([self](const std::optional<ZDRError> &) {
        if (self)
            self->resetLoginStatus();
    });
}

void ZDRHomeViewController::resetLoginStatus()
{
    m_loginButton->setText(u"未登录"_s);
    m_nameTextField->setText(u"未登录"_s);
    showUserIcon(QString());
    m_items.clear();
    reloadTable();
    // The login manager has dropped the session cookie; the pages lose their copy of it too.
    ZDRWebProfile::forgetServiceCookies();

    auto *login = new ZDRLoginViewController;
    const QSize size(kLoginWidth, kLoginHeight);
    AppDelegate *delegate = AppDelegate::shared();
    ZDRMainWindowController *main = delegate ? delegate->mainWindowC() : nullptr;
    if (main && main->window() && main->contentViewController() == this) {
        main->replaceContent(login, size);
    } else {
        // Shown on its own (no main window holds the home): the login takes the home's window.
        QWidget *window = this->window();
        if (window != this) {
            window->setMinimumSize(size);
            window->setMaximumSize(size);
            if (QLayout *layout = window->layout())
                layout->addWidget(login);
            else
                login->setParent(window);
            hide();
            deleteLater();
            window->resize(size);
        } else {
            login->resize(size);
        }
        login->show();
    }
    emit didResetLoginStatus(login);
}
