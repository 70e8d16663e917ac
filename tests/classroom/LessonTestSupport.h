#pragma once

// Shared pieces of the lesson window's tests: a presenter that records every message and answers
// modal alerts with a chosen button, and the fixed screen the board is laid out on.

#include "classroom/ZDRTutorViewController.h"
#include "devservice/DevService.h"
#include "devservice/Endpoints.h"
#include "platform/Reachability.h"
#include "platform/Screen.h"
#include "base/net/ZDRNetworkingManager.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// The development service with every endpoint on a system-chosen port, the HTTP client pointed at
// it behind a reachability fake that reports Wi-Fi, and the fixed screen the board is laid out on.
inline bool startLessonService(std::unique_ptr<devservice::DevService> &service,
                               platform::FakeReachability *&reachability)
{
    service = std::make_unique<devservice::DevService>();
    if (!service->listen())
        return false;
    devservice::registerAllEndpoints(*service);
    qputenv("ZDR_SERVICE_URL", service->baseUrl().toString().toUtf8());
    auto fake = std::make_unique<platform::FakeReachability>();
    reachability = fake.get();
    ZDRNetworkingManager::setInstanceForTesting(std::make_unique<ZDRNetworkingManager>(std::move(fake)));
    reachability->setStatus(2);
    platform::Screen::setAvailableSizeForTesting({1440, 877});
    return true;
}

struct Shown
{
    QString kind; // "notice", "modal", "toast"
    QString title;
    QString content;
    QString image;
    QStringList buttons;
    double seconds = 0;
};

struct RecordingPresenter
{
    QList<Shown> shown;
    int toastsDismissed = 0;
    int alertsDismissed = 0;
    // The button a modal alert answers with; -1 leaves it unanswered (as if still open).
    int modalAnswer = 0;

    ZDRTutorViewController::Presenter presenter()
    {
        ZDRTutorViewController::Presenter p;
        p.notice = [this](const QString &t, const QString &i, double s) { shown.append({QStringLiteral("notice"), t, {}, i, {}, s}); };
        p.modal = [this](const QString &t, const QString &c, const QString &i, const QStringList &b,
                         std::function<void(int)> answer) {
            shown.append({QStringLiteral("modal"), t, c, i, b, 0});
            if (modalAnswer >= 0 && answer)
                answer(modalAnswer);
        };
        p.toast = [this](const QString &t) { shown.append({QStringLiteral("toast"), t, {}, {}, {}, 0}); };
        p.dismissToast = [this] { ++toastsDismissed; };
        p.dismissAlerts = [this] { ++alertsDismissed; };
        return p;
    }
    QStringList titles(const QString &kind) const
    {
        QStringList out;
        for (const Shown &s : shown) {
            if (s.kind == kind)
                out << s.title;
        }
        return out;
    }
    QStringList contents() const
    {
        QStringList out;
        for (const Shown &s : shown) {
            if (s.kind == QStringLiteral("modal"))
                out << s.content;
        }
        return out;
    }
};
