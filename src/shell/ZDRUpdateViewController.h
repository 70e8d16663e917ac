#pragma once

#include <QDialog>
#include <QJsonObject>

#include <functional>

class QLabel;
class QPushButton;
class QTextEdit;

// The update prompt: the new version's title, text and number, the update button and, when the
// service asks for a confirmation, "取消". Updating opens the download page and quits.
class ZDRUpdateViewController : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kWidth = 380;
    static constexpr int kMessageWidth = 320;
    static constexpr int kMaxMessageHeight = 120;
    // Above the message 196, below it 36, the buttons 30 and 30 under them.
    static constexpr int kChromeHeight = 196 + 36 + 30 + 30;

    explicit ZDRUpdateViewController(QWidget *parent = nullptr);

    void updateInfo(const QJsonObject &data);
    void updateAction();
    void dismissAction();

    static void setButtonBackgroundColor(QPushButton *button, bool hasBackgroundColor);
    void updateButtonsConstraints(bool withCancel);

    QLabel *topImageView() const { return m_topImageView; }
    QTextEdit *contentTextView() const { return m_contentTextView; }
    QPushButton *confirmButton() const { return m_confirmButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    QLabel *titleLabel() const { return m_titleLabel; }
    QLabel *versionLabel() const { return m_versionLabel; }
    QString downloadUrl() const { return m_downloadUrl; }
    int contentHeight() const { return m_contentHeight; }

    // The page the update button opens: the reply's http or https "update_url", else the fallback.
    static QUrl downloadTarget(const QString &downloadUrl);
    // Tests: what quitting the application does (by default it quits).
    static void setQuitterForTesting(std::function<void()> quit);

private:
    void layoutParts();

    QLabel *m_topImageView = nullptr;
    QTextEdit *m_contentTextView = nullptr;
    QPushButton *m_confirmButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QString m_downloadUrl;
    QLabel *m_titleLabel = nullptr;
    QLabel *m_versionLabel = nullptr;
    int m_contentHeight = 0;
    bool m_withCancel = false;
};
