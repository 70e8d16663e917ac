#pragma once

// One video tile of the lesson window: a 4:3 render surface with a row of small switch buttons
// (camera, microphone, speaker) at its bottom. Every button starts "on"; a click flips it, tells
// the delegate and then shows the new state.

#include "platform/RtcEngine.h"

#include <QList>
#include <QStringList>
#include <QWidget>

class QLabel;
class QPushButton;
class ZDRTutorVideoView;
class ZDRVideoView;

class ZDRVideoViewDelegate
{
public:
    virtual ~ZDRVideoViewDelegate() = default;
    virtual void videoViewTapMenu(ZDRVideoView *view, QPushButton *button) { Q_UNUSED(view); Q_UNUSED(button); }
};

class ZDRVideoView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMenuTagBase = 1000;
    static constexpr int kButtonSize = 30;
    static constexpr int kButtonBottom = 8;
    static constexpr int kButtonSpace = 20;
    static constexpr int kRenderModeFit = 2;

    // The image name is accepted and not used: the lesson controller lays its own placeholders over
    // the tiles.
    ZDRVideoView(const QRect &frame, const QString &bImageName, const QStringList &menuImages,
                 QWidget *parent = nullptr);
    explicit ZDRVideoView(QWidget *parent = nullptr);

    void menuButtonAction(QPushButton *button);

    ZDRVideoViewDelegate *delegate() const { return m_delegate; }
    void setDelegate(ZDRVideoViewDelegate *d) { m_delegate = d; }
    platform::RtcVideoCanvas &videoCanvas() { return m_videoCanvas; }
    ZDRTutorVideoView *hostView() const { return m_hostView; }
    QList<QPushButton *> menuButtons() const { return m_menuButtons; }
    QPushButton *menuButtonWithTag(int tag) const;
    // A line over the top of the picture (a missing device); an empty text hides it.
    void setNotice(const QString &text);
    QString notice() const;
    static int tagOf(const QPushButton *button);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void configVideoViewWithBgImageName(const QString &bImageName, const QStringList &menuImages);
    void layoutMenu();

    ZDRVideoViewDelegate *m_delegate = nullptr;
    platform::RtcVideoCanvas m_videoCanvas;
    ZDRTutorVideoView *m_hostView = nullptr;
    QList<QPushButton *> m_menuButtons;
    QLabel *m_notice = nullptr;
};
