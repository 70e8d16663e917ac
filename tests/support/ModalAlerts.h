#pragma once

// For tests that answer the application's own alert windows, which run a modal loop of their own.

#include "shell/ZDRToastWindowController.h"

#include <QApplication>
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
