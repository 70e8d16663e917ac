#pragma once

#include <QObject>
#include <QPointer>

class QFrame;
class QPushButton;
class QWidget;

// The chrome of the prompts and alert windows: no title bar of the window manager (so no title,
// no minimise and no maximise button), the content reaching the top edge, a close button of its
// own in the top right corner and a thin border. The window moves when dragged by its
// background. Owned by the window it dresses.
class ZDRWindowChrome : public QObject
{
    Q_OBJECT
public:
    static constexpr int kCloseButtonSize = 20;
    static constexpr int kCloseButtonInset = 8;

    // Sets the window's flags, so call it before the window is first shown (changing the flags
    // of a shown window hides it). `window` keeps its window type (a dialog stays a dialog).
    static ZDRWindowChrome *install(QWidget *window);
    static ZDRWindowChrome *of(const QWidget *window);

    QPushButton *closeButton() const { return m_closeButton; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit ZDRWindowChrome(QWidget *window);
    void place();

    QPointer<QWidget> m_window;
    QPushButton *m_closeButton = nullptr;
    QFrame *m_border = nullptr;
};
