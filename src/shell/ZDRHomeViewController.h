#pragma once

// The main window's content after a login: the pupil's picture and name and the column of tabs on
// the left, the selected tab on the right. The tabs come from the service after every login; each
// is a page of the service in the inherited web view, except the built-in "我的练习" (tag 1001),
// which shows the practice home. A settings menu offers logout and clearing the web cache.
//
// The home is the HTTP client's reachability delegate from its set-up until a lesson takes that
// role; it follows network changes and reloads the selected tab when a lesson ends.

#include "shell/ZDRBaseWebViewController.h"
#include "shell/ZDRLogoutViewController.h"
#include "base/net/ZDRNetManagerDelegate.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>

class QLabel;
class QPushButton;
class QTableWidget;
class ZDRHomeCell;

inline constexpr char kNCGetStudentItemSuccess[] = "NC_GET_STUDENT_ITEM_SUCCESS";

class ZDRHomeViewController : public ZDRBaseWebViewController,
                              public ZDRNetManagerDelegate,
                              public ZDRLogoutViewControllerDeletaga
{
    Q_OBJECT
public:
    static constexpr qint64 kPracticeTabTag = 1001;
    static constexpr int kTabColumnWidth = 200;
    static constexpr int kTabRowHeight = 44;
    static constexpr int kUserIconRadius = 30;
    static constexpr int kLoginWidth = 900;
    static constexpr int kLoginHeight = 500;
    // Tabs beyond this many in one reply are not shown.
    static constexpr qsizetype kMaxTabs = 64;

    // The tabs reply as the home reads it: the service's items, or the text the page area shows
    // instead (a refusal's message, or that there are none). Pure.
    struct TabsReply
    {
        QJsonArray items;
        QString failure;
    };
    static TabsReply readTabsReply(const QJsonValue &reply);
    // The tabs kept of the service's items: objects only, at most kMaxTabs, and `practice` last
    // unless the service listed it. Pure.
    static QList<QJsonObject> tabsOf(const QJsonArray &items, const QJsonObject &practice);
    // Rows made ahead for a home built before the login (a usual tab list has a handful).
    static constexpr int kSpareCells = 8;

    // Draws the built-in tab icons on a pool thread now, for the rows of a tab list to come.
    static void renderTabIconsAhead(qreal devicePixelRatio);

    // Makes the screen that the practice tab shows; null restores the built-in one.
    using PracticeHomeFactory = std::function<QWidget *()>;
    static void setPracticeHomeFactory(PracticeHomeFactory factory);

    // When the home's set-up runs (the reachability role, the observers, the pupil's name and
    // picture and the tab request): at once, or, for a home built ahead while the login screen is
    // up, when the login has succeeded (setUpNow()).
    enum class SetUp { Now, AfterLogin };
    explicit ZDRHomeViewController(QWidget *parent = nullptr, SetUp setUp = SetUp::Now);
    ~ZDRHomeViewController() override;

    // Runs the set-up now, once; later calls do nothing.
    void setUpNow();

    QTableWidget *tableView() const { return m_tableView; }
    QPushButton *loginButton() const { return m_loginButton; }
    QLabel *userIcon() const { return m_userIcon; }
    QLabel *nameTextField() const { return m_nameTextField; }
    QWidget *contentContainer() const { return m_contentContainer; }
    const QList<QJsonObject> &items() const { return m_items; }
    qint64 selectedIndex() const { return m_selectedIndex; }
    bool isPrepareTutoring() const { return m_isPrepareTutoring; }
    // The built-in practice tab: "我的练习", tag 1001.
    const QJsonObject &defaultPractice();
    // The practice home, created (hidden) on first use.
    QWidget *practiceHome();
    // The cell of a tab row (null outside the rows).
    ZDRHomeCell *cellForRow(int row) const;
    // The open settings menu, if any.
    ZDRLogoutViewController *settingsMenu() const { return m_settingsMenu; }
    // Shown over the page area after a failed tab request: what went wrong and a way to try again.
    QWidget *tabStatusView() const { return m_tabStatusView; }
    QLabel *tabStatusLabel() const { return m_tabStatusLabel; }
    QPushButton *tabRetryButton() const { return m_tabRetryButton; }

    void handleLoginSuccess();
    void fetchTabs();
    void refreshItems(const QJsonArray &items);
    void relodWebViewWithItem(const QJsonObject &item);
    void updatePracticeHome(bool show);
    void contentButtonAction(int tag);
    void refreshWebForClassEnd();
    void handleNetWorkChanged();
    void settingAction();
    void loginoutAction();
    void resetLoginStatus();

    // ZDRNetManagerDelegate
    void resolveNetStatus(qint64 status) override;
    // ZDRLogoutViewControllerDeletaga
    void selectedMenu(qint64 row) override;

    // Whether the first tab of the service's first tab list is under way, so that showing the
    // home now would not hold it up: its page has begun to come in (the page's address has
    // changed to it) or has ended its load, or it needs no page (the practice tab), or the tab
    // request has failed.
    bool isFirstTabUnderWay() const { return m_firstTabUnderWay; }

signals:
    // isFirstTabUnderWay() has become true.
    void firstTabUnderWay();
    // The logout has put the login screen in the window (the home goes with the next turn of the loop).
    void didResetLoginStatus(QWidget *loginViewController);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void setup();
    void reloadTable();
    ZDRHomeCell *takeCell();
    void tabsFailed(const QString &text);
    void showTabStatus(bool show);
    void setFirstTabUnderWay();
    // The pupil's picture from `url`, the placeholder until it has come (or without one).
    void showUserIcon(const QString &url);
    void drawUserIconPlaceholder();

    QTableWidget *m_tableView = nullptr;
    QPushButton *m_loginButton = nullptr;
    QLabel *m_userIcon = nullptr;
    // The picture's placeholder and its rounded form, drawn once per pixel ratio.
    QPixmap m_userIconPlaceholder;
    QPixmap m_roundedUserIconPlaceholder;
    qreal m_userIconPlaceholderRatio = 0;
    QList<QJsonObject> m_items;
    // Rows made ahead in the table, hidden, for the first tab list's reply.
    QList<QPointer<ZDRHomeCell>> m_spareCells;
    QLabel *m_nameTextField = nullptr;
    bool m_isPrepareTutoring = false;
    std::optional<QJsonObject> m_defaultPractice;
    QWidget *m_contentContainer = nullptr;
    QPointer<QWidget> m_practiceHome;
    qint64 m_selectedIndex = 0;
    QPointer<ZDRLogoutViewController> m_settingsMenu;
    QPointer<QWidget> m_columnSeparator;
    QWidget *m_tabStatusView = nullptr;
    QLabel *m_tabStatusLabel = nullptr;
    QPushButton *m_tabRetryButton = nullptr;
    // The service's tab list has arrived; until then a network report asks for it again.
    bool m_tabsLoaded = false;
    bool m_tabsFailed = false;
    bool m_setUpDone = false;
    bool m_firstTabUnderWay = false;
};
