#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

// A white card inside a window with a tip image, a title, an optional content text and up to two
// buttons. Timed alerts remove themselves; alerts with buttons stay until they are dismissed.
class ZDRAlertView : public QWidget
{
    Q_OBJECT
public:
    // Called with the alert and the pressed button's tag: 1 confirm (right), 0 cancel (left).
    using TapBlock = std::function<void(ZDRAlertView *alert, int tag)>;

    static constexpr int kWidth = 300;
    static constexpr int kTextWidth = 260;
    static constexpr int kBaseHeight = 206;
    static constexpr int kBaseHeightWithButtons = 266;
    // The base heights hold the tip image's band (150 points, the title 1 point below it); an alert
    // without an image leaves the band out and starts its title this far down instead.
    static constexpr int kImageBandHeight = 150;
    static constexpr int kTitleTopWithoutImage = 24;

    explicit ZDRAlertView(QWidget *parent = nullptr);

    // Without buttons; a null image name shows no image.
    static ZDRAlertView *alertWithTitle(const QString &title, const QString &imageName);
    // The confirm button takes the last title, the cancel button the first; one title gives a
    // single centred confirm button.
    static ZDRAlertView *alertWithTitle(const QString &title, const QString &content, const QString &imageName,
                                        const QStringList &buttonTitles);

    // Sizes the card from its texts: 300 wide, the base height plus the measured text heights.
    void updateWindowSize();

    void setTapBlock(TapBlock block) { m_tapBlock = std::move(block); }

    // Filled: white title on the main green; outlined: green title and border on white.
    static void setButtonBackgroundColor(QPushButton *button, bool hasBackgroundColor);

    // Puts the alert into a window's content, replacing an alert that is already there; centred
    // horizontally, its vertical centre 30 points above the content's centre.
    static void addAlertViewToWindow(ZDRAlertView *alert, QWidget *content);

    QWidget *bgView() const { return m_bgView; }
    QLabel *tipImageView() const { return m_tipImageView; }
    QLabel *titleTextField() const { return m_titleTextField; }
    QLabel *contentTextField() const { return m_contentTextField; }
    QPushButton *confirmButton() const { return m_confirmButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    // Enter presses the confirm button, Escape the cancel button (the confirm button when it is
    // the only one), as long as the alert has buttons and the keyboard.
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buttonAction(int tag);
    void layoutParts();
    void placeInParent();
    void setImage(const QString &imageName);
    bool hasImage() const;

    QWidget *m_bgView = nullptr;
    QLabel *m_tipImageView = nullptr;
    QLabel *m_titleTextField = nullptr;
    QLabel *m_contentTextField = nullptr;
    QPushButton *m_confirmButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    TapBlock m_tapBlock;
    int m_titleHeight = 0;
    int m_contentHeight = 0;
    int m_buttonCount = 0;
};
