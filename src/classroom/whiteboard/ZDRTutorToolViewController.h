#pragma once

// The content of the palette's popover: a title and one button per choice image (tag = the
// image's index in the list). A click reports the choice and closes the popover; closing it
// otherwise reports that it disappeared without a choice.

#include <QStringList>
#include <QWidget>

class QLabel;
class QPushButton;
class ZDRTutorToolViewController;

class ZDRTutorToolViewControllerDelegate
{
public:
    virtual ~ZDRTutorToolViewControllerDelegate() = default;
    virtual void toolViewControllerClickedMenuButton(ZDRTutorToolViewController *controller, QPushButton *button)
    {
        Q_UNUSED(controller);
        Q_UNUSED(button);
    }
    virtual void toolViewControllerDidDisappear(ZDRTutorToolViewController *controller) { Q_UNUSED(controller); }
};

class ZDRTutorToolViewController : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 76;
    static constexpr int kChoiceSize = 26;
    // 26 points per choice, 10 between them, 15 before the first and 10 after the last.
    static int widthForCount(qsizetype n) { return int(41 * n + 5); }

    ZDRTutorToolViewController(const QString &title, const QStringList &imageNames, qint64 type,
                               QWidget *parent = nullptr);

    void buttonAction(QPushButton *button);
    // Shown as a transient popover to the right of the anchor; it closes on a click elsewhere.
    void presentRelativeTo(QWidget *anchor);
    void dismiss();

    bool dismissForTapAction() const { return m_dismissForTapAction; }
    ZDRTutorToolViewControllerDelegate *delegate() const { return m_delegate; }
    void setDelegate(ZDRTutorToolViewControllerDelegate *d) { m_delegate = d; }
    qint64 type() const { return m_type; }
    const QStringList &imageNames() const { return m_imageNames; }
    QLabel *topTitleLabel();
    QList<QPushButton *> choiceButtons() const { return m_choiceButtons; }

protected:
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutChoices();

    bool m_dismissForTapAction = false;
    ZDRTutorToolViewControllerDelegate *m_delegate = nullptr;
    qint64 m_type = 0;
    QStringList m_imageNames;
    QLabel *m_topTitleLabel = nullptr;
    QList<QPushButton *> m_choiceButtons;
    bool m_reportedDisappear = false;
};
