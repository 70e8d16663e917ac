#pragma once

// For tests that answer the application's own alert windows, which run a modal loop of their own.

#include "base/ZDRToastWindowController.h"

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <utility>

// Runs `action` on the modal alert window as soon as it is open, from the modal loop's own turns,
// while `owner` lives.
inline void whenModalOpens(QObject *owner, std::function<void(ZDRToastWindowController *)> action)
{
    auto *timer = new QTimer(owner);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action = std::move(action)] {
        if (auto *w = qobject_cast<ZDRToastWindowController *>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            action(w);
        }
    });
    timer->start();
}

inline void whenModalOpens(std::function<void(ZDRToastWindowController *)> action)
{
    whenModalOpens(QCoreApplication::instance(), std::move(action));
}

// Whether the button is drawn filled (the main green inside its border) rather than outlined
// (white inside): read from what it paints, not from how it was styled.
inline bool drawnFilled(QPushButton *button)
{
    const QImage picture = button->grab().toImage();
    return picture.pixelColor(4, picture.height() / 2) == QColor(0x39B844);
}

// The one shown button of an open alert window that is drawn filled, or null.
inline QPushButton *filledButton(ZDRToastWindowController *w)
{
    QPushButton *filled = nullptr;
    for (QPushButton *b : {w->sureButton(), w->cancelButton(), w->sureButton2()}) {
        if (b->isVisible() && drawnFilled(b)) {
            if (filled)
                return nullptr;
            filled = b;
        }
    }
    return filled;
}
