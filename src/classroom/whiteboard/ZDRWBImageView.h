#pragma once

#include <QImage>
#include <QRectF>
#include <QWidget>

// The board's one image: drawn to fill its frame on both axes, turned about the frame's centre by
// a rotation in degrees. The widget covers the turned frame; clicks pass through it.
class ZDRWBImageView : public QWidget
{
    Q_OBJECT
public:
    explicit ZDRWBImageView(QWidget *parent = nullptr);

    void setImage(const QImage &image);
    const QImage &image() const { return m_image; }
    // The frame in the parent's coordinates before rotation.
    void setImageFrame(const QRectF &frame);
    QRectF imageFrame() const { return m_frame; }
    void setRotation(double degrees);
    double rotation() const { return m_rotation; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void updateGeometryFromFrame();

    QImage m_image;
    QRectF m_frame{0, 0, 100, 100};
    double m_rotation = 0;
};
