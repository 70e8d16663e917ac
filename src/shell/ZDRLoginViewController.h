#pragma once

#include <QJsonObject>
#include <QColor>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class ZDRHomeViewController;
class ZDRSpinnerView;
struct ZDRError;

// The login screen: the main window's content before a login and after a logout. It validates the
// form, signs in through the login manager, shows failures as a tip under the form, signs in by
// itself when a password is remembered, and hands the window to the home view once the login has
// succeeded, the update check has let the pupil through and the screen has been up for a second.
class ZDRLoginViewController : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kViewWidth = 900;
    static constexpr int kViewHeight = 500;
    // The login screen stays on screen at least this long before the home replaces it.
    static constexpr std::chrono::milliseconds kMinimumShowTime{1000};
    // A home built ahead comes up once its first tab is under way, but never later than this
    // after it could have come up.
    static constexpr std::chrono::milliseconds kFirstTabWait{250};

    explicit ZDRLoginViewController(QWidget *parent = nullptr);
    ~ZDRLoginViewController() override;

    // sender: the login button, or nullptr for the automatic login.
    void loginAction(QPushButton *sender);
    void forgetButtonAction();
    void checkStatus();
    void pushToHome();
    void checkUpdate();
    void showUpdateView(const QJsonObject &data);
    void showLoginErrorTip(const QString &text);
    void resetErrorTip();

    // The tip shown for a failed login.
    static QString tipForLoginError(const ZDRError &error);
    // A 1 followed by ten digits, the whole text.
    static bool isValidPhoneNumber(const QString &text);
    // Starts drawing the form's picture on a pool thread, for a form built soon after (the launch
    // calls it as soon as the application object exists).
    static void renderImagesAhead();
    // The text the form shows for its fields, or an empty text when they pass.
    static QString validationTip(const QString &phone, const QString &password);
    // How long the home waits after a successful login, by the time the screen appeared.
    std::chrono::milliseconds pushToHomeDelay() const;
    // Builds the home ahead, laid out at the application size, while this screen is up and the
    // pupil types: in the main window under this screen (or, without one, off the screen). A
    // successful login then starts the home's set-up (its tab request) at once, the first tab's
    // page begins to load there, and the way to the home only brings it up. Nothing once the way
    // to the home has started. This screen deletes the home if it never hands it over.
    void prepareHome();
    ZDRHomeViewController *preparedHome() const;
    // Opens the connections the login button's requests (the update check and the login) go out
    // on, and readies the rest of a first request, while the pupil types: the click then only
    // sends them. Nothing once the way to the home has started.
    void connectAhead();

    QLineEdit *phoneTextField() const { return m_phoneTextField; }
    bool showsRememberedPasswordDots() const { return m_showsPasswordDots; }
    QLineEdit *passwordTextField() const { return m_passwordTextField; }
    QPushButton *loginButton() const { return m_loginButton; }
    ZDRSpinnerView *loadingIndicator() const { return m_loadingIndicator; }
    QPushButton *phoneErrorTextField() const { return m_phoneErrorTextField; }
    QLabel *phoneErrorTipImageView() const { return m_phoneErrorTipImageView; }
    QPushButton *forgetButton() const { return m_forgetButton; }
    QLabel *logoImageView() const { return m_logoImageView; }
    double entryTime() const { return m_entryTime; }
    bool isCheckedUpdate() const { return m_isCheckedUpdate; }
    bool isLoginSuccess() const { return m_isLoginSuccess; }
    bool isLeaving() const { return m_leaving; }

    // Tests: the clock (seconds since 1970 with fractions) the one-second rule reads.
    static void setClockForTesting(std::function<double()> now);

signals:
    // The home view has replaced this screen in the main window.
    void didPushToHome(QWidget *home);

protected:
    void showEvent(QShowEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void viewDidLoad();
    void viewDidAppear();

private:
    void buildForm();
    void textDidChange();
    // Listens to the text of the control that now has the keyboard focus, wherever it is.
    void followFocusedControl(QWidget *control);
    void enterPressed();
    // Makes the home the window's content, once.
    void showHome();
    // The password field's look while the keychain is asked for a remembered password: the dots
    // of a filled field (its placeholder, so that nothing of it can be sent), or the usual one.
    void showRememberedPasswordDots(bool shown);

    QLineEdit *m_phoneTextField = nullptr;
    QLineEdit *m_passwordTextField = nullptr;
    QPushButton *m_loginButton = nullptr;
    ZDRSpinnerView *m_loadingIndicator = nullptr;
    QPushButton *m_phoneErrorTextField = nullptr;
    QLabel *m_phoneErrorTipImageView = nullptr;
    QPushButton *m_forgetButton = nullptr;
    QLabel *m_logoImageView = nullptr;
    double m_entryTime = 0;
    bool m_isCheckedUpdate = false;
    bool m_isLoginSuccess = false;
    // Set once the way to the home has started, so that it is taken only once.
    bool m_leaving = false;
    bool m_homeShown = false;
    // The application's focus signal, followed for as long as this view lives.
    QMetaObject::Connection m_focusChange;
    QMetaObject::Connection m_focusedTextChange;
    bool m_showsPasswordDots = false;
    QColor m_placeholderColour;
    static constexpr int kPasswordDotsShown = 8;
    QPointer<ZDRHomeViewController> m_preparedHome;
};
