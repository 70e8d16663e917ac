#pragma once

#include <QPixmap>
#include <QWidget>

class QLabel;
class QPushButton;

// One tab of the home's tab column: the selection bar, the icon and the title button.
class ZDRHomeCell : public QWidget
{
    Q_OBJECT
public:
    static constexpr quint32 kSelectionColor = 0x39B844;
    static constexpr quint32 kSelectedBackground = 0xFBFBFB;
    static constexpr quint32 kTitleColor = 0x909090;
    // The icon's place, in points.
    static constexpr int kIconSize = 20;

    // A tab's picture as the icon's place shows it: within kIconSize points, its aspect kept, at
    // `devicePixelRatio` (a 40-pixel picture is sharp at ratio 2).
    static QPixmap fitIcon(const QPixmap &picture, qreal devicePixelRatio);

    explicit ZDRHomeCell(QWidget *parent = nullptr);

    QWidget *selectLineView() const { return m_selectLineView; }
    QPushButton *contentButton() const { return m_contentButton; }
    QLabel *iconImageView() const { return m_iconImageView; }

    // The look of the selected row (bar shown, background 0xFBFBFB) or of any other (white).
    void setSelectedLook(bool selected);
    bool hasSelectedLook() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_selectLineView = nullptr;
    QPushButton *m_contentButton = nullptr;
    QLabel *m_iconImageView = nullptr;
    bool m_selected = false;
};
