#pragma once

#include <QDialog>
#include <QPoint>
#include <QStringList>

#include <functional>

class QLabel;
class QPushButton;

// The modal alert window: tip image, title, content and one or two buttons. The first title's
// button reports tag 0 (the confirming choice); with two titles the second reports tag 1.
// Enter presses the button drawn filled (the only one, or the second title's), Escape the last one.
class ZDRToastWindowController : public QDialog
{
    Q_OBJECT
public:
    // button is the pressed button (null when the window was closed without one).
    using Completion = std::function<void(QPushButton *button, int tag)>;

    static constexpr int kWidth = 300;
    static constexpr int kLabelWidth = 260;
    static constexpr int kLabelMaxHeight = 999;
    static constexpr int kImageHeight = 165;
    // Stands in for the picture's band when there is no picture: room for the close button.
    static constexpr int kImageBandWithoutImage = 24;
    static constexpr int kTextGap = 20;
    static constexpr int kButtonBand = 44;
    // The layout's own constants, part of the height rule.
    static constexpr int kTitleLabelTop = 16;
    static constexpr int kContentLabelTop = 8;
    static constexpr int kButtonBottom = 6;
    // Reported when the window closes and it has no button to stand for.
    static constexpr int kNoButtonTag = -1;

    ZDRToastWindowController(QPoint alertCenter, const QString &title, const QString &content,
                             const QString &tipImageName, const QStringList &buttonTitles,
                             Completion completion, QWidget *parent = nullptr);

    // Runs the window modally and then the completion with the choice, unless the window was
    // dismissed or went away meanwhile. Returns after the window has been stopped.
    void runModal();
    // Closes without a completion.
    void dismiss();

    QLabel *tipImageView() const { return m_tipImageView; }
    QLabel *titleLabel() const { return m_titleLabel; }
    QLabel *contentLabel() const { return m_contentLabel; }
    QPushButton *sureButton() const { return m_sureButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    QPushButton *sureButton2() const { return m_sureButton2; }
    QStringList buttonTitles() const { return m_buttonTitles; }

protected:
    void reject() override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buttonAction(QPushButton *button);
    void setLayers();
    void layoutWindow();
    // The button whose answer a close by the title bar gives: the last one shown.
    QPushButton *lastButton() const;

    QLabel *m_tipImageView = nullptr;
    QLabel *m_titleLabel = nullptr;
    QLabel *m_contentLabel = nullptr;
    QPushButton *m_sureButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_sureButton2 = nullptr;
    QString m_titleStr;
    QString m_contentStr;
    QString m_tipImageName;
    QStringList m_buttonTitles;
    QPoint m_alertCenter;
    Completion m_completionBlock;

    QPushButton *m_pressed = nullptr;
    int m_pressedTag = kNoButtonTag;
    bool m_answered = false;
    bool m_dismissed = false;
};
