#pragma once

#include "platform/RtcEngine.h"

#include <QImage>
#include <QWidget>

// The surface the audio/video engine renders into: white until a picture arrives, then the last
// picture scaled to fill it.
class ZDRTutorVideoView : public QWidget, public platform::RtcRenderSurface
{
    Q_OBJECT
public:
    explicit ZDRTutorVideoView(QWidget *parent = nullptr);
    void renderFrame(const QImage &frame) override;
    const QImage &frame() const { return m_frame; }
    bool hasPicture() const { return !m_frame.isNull(); }

signals:
    // A picture came after none, or the picture was taken away (a null frame).
    void pictureChanged(bool hasPicture);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_frame;
};
