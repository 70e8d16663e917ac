#pragma once

// A borderless button that draws an image over its whole face (stretched) and its title over the
// image, as the practice screens' cells, month buttons and tags do.

#include <QColor>
#include <QPushButton>

class ZDRPracticeImageButton : public QPushButton
{
    Q_OBJECT
public:
    explicit ZDRPracticeImageButton(QWidget *parent = nullptr);

    QString imageName() const { return m_imageName; }
    // Empty: no image.
    void setImageName(const QString &name);
    QColor titleColor() const { return m_titleColor; }
    void setTitleColor(const QColor &color);
    void setTitleAlignment(Qt::Alignment alignment);
    // Image to the left of the title (like an icon) instead of behind it.
    void setImageLeading(bool leading);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_imageName;
    QColor m_titleColor;
    Qt::Alignment m_alignment = Qt::AlignCenter;
    bool m_imageLeading = false;
};
