#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QTimer;

namespace platform {

// The machine's network reachability. The system monitor uses QNetworkInformation where a backend
// loads; where none does (containers, CI) it reads the machine's interfaces every few seconds, so
// that the status never stays "not determined" for want of a backend. Tests use FakeReachability.
//
// Lives on the main thread; statusChanged is emitted there, only when the status changes, and never
// from inside startMonitoring() (the first report comes from the event loop).
class Reachability : public QObject
{
    Q_OBJECT
public:
    enum Status : int {
        NotDetermined = -1,
        NotReachable = 0,
        ReachableViaWWAN = 1,
        ReachableViaWiFi = 2, // also any wired or local network
    };

    static std::unique_ptr<Reachability> createSystem();

    ~Reachability() override;

    int status() const { return m_status; }
    virtual void startMonitoring() = 0;
    virtual void stopMonitoring() = 0;

signals:
    void statusChanged(int status);

protected:
    Reachability() = default;
    void reportStatus(int status);

private:
    int m_status = NotDetermined;
};

class FakeReachability : public Reachability
{
    Q_OBJECT
public:
    void startMonitoring() override { m_monitoring = true; }
    void stopMonitoring() override { m_monitoring = false; }
    bool isMonitoring() const { return m_monitoring; }
    // Reports a status as the system monitor would (a change only).
    void setStatus(int status) { reportStatus(status); }

private:
    bool m_monitoring = false;
};

} // namespace platform
