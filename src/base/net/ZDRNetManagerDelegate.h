#pragma once

#include <QVariant>

// The receiver of the HTTP API client's reachability callbacks. Every method is optional (empty by
// default). Only resolveNetStatus() is ever sent: the status is -1 (not determined), 0 (not
// reachable), 1 (wide-area link) or 2 (Wi-Fi or a local network).
//
// The object that adopts it must be a QObject, so that the client holds it weakly.
class ZDRNetManagerDelegate
{
public:
    virtual ~ZDRNetManagerDelegate() = default;
    virtual void onHandleNetComplete(const QVariant &object) { Q_UNUSED(object); }
    virtual void onHandleNetProgress(const QVariant &object) { Q_UNUSED(object); }
    virtual void resolveNetStatus(qint64 status) { Q_UNUSED(status); }
};
