#pragma once

// One tool of the palette: an icon over a caption. A click refreshes the icon and the on state,
// then tells the delegate.

#include <QWidget>

class QLabel;
class ZDRLeftButtonDelegate;

class ZDRLeftButton : public QWidget
{
    Q_OBJECT
public:
    enum Type : qint64 { Color = 0, LineWidth = 1, Pen = 2, ImageUpload = 3, Eraser = 4 };
    // The colour index that stands for "the current colour".
    static constexpr qint64 kCurrentColor = 6;
    static constexpr int kCaptionGap = 5;

    explicit ZDRLeftButton(qint64 type, QWidget *parent = nullptr);

    void refreshBtnStatus();
    void refreshColorBtnStatus();
    void refreshLineBtnStatus();
    void refreshPenBtnStatus();
    void refreshImageBtnStatus();
    void refreshEraseBtnStatus();
    void setPenBtnUnselect();
    void setEraseBtnUnselect();
    void setColorBtnStatusWithType(qint64 type);
    void setColorType(qint64 type);

    bool selected() const { return m_selected; }
    void setSelected(bool s) { m_selected = s; }
    qint64 buttonType() const { return m_buttonType; }
    qint64 colorType() const { return m_colorType; }
    ZDRLeftButtonDelegate *delegate() const { return m_delegate; }
    void setDelegate(ZDRLeftButtonDelegate *d) { m_delegate = d; }
    QLabel *imageView() const { return m_imageView; }
    QLabel *textField() const { return m_textField; }
    // The name of the icon shown.
    QString imageName() const { return m_imageName; }
    void setImageName(const QString &name);

    QSize sizeHint() const override;
    // The colour button's plain and pressed icon for a colour index; empty outside 0..5.
    static QString colorIconName(qint64 colorType, bool pressed);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QSize iconSize() const;

    bool m_selected = false;
    ZDRLeftButtonDelegate *m_delegate = nullptr;
    QLabel *m_imageView = nullptr;
    qint64 m_buttonType = 0;
    QLabel *m_textField = nullptr;
    qint64 m_colorType = 0;
    QString m_imageName;
};
