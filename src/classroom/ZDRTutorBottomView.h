#pragma once

// The bottom bar of the lesson window: the other people online, read from right to left, with the
// caption "其他在线人员" to their left. Whether the names show follows setSubViewsHidden().

#include <QList>
#include <QStringList>
#include <QWidget>

class QPushButton;

class ZDRTutorBottomView : public QWidget
{
    Q_OBJECT
public:
    explicit ZDRTutorBottomView(const QStringList &buttonTitles = {}, QWidget *parent = nullptr);

    void updateButtons(const QStringList &names);
    void setSubViewsHidden(bool hidden);

    bool myHidden() const { return m_myHidden; }
    // The name buttons in order, then the caption (none with an empty list).
    const QList<QPushButton *> &buttons() const { return m_buttons; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void layoutButtons();

    bool m_myHidden = true;
    QList<QPushButton *> m_buttons;
};
