/*
 * Implements the system reachability monitor: SystemReachability asks QNetworkInformation, loaded
 * once and kept, and falls back to scanning the network interfaces when no backend loads or the
 * backend reports Unknown. Backend change signals, a poll timer and one zero-delay first check all
 * go through update, which does nothing while stopped, and reportStatus in the base class emits
 * only on a change.
 */
#include "platform/Reachability.h"

#include <QNetworkInformation>
#include <QNetworkInterface>
#include <QPointer>
#include <QTimer>

namespace platform {

namespace {

// How often the fallback looks at the interfaces; a change shows up within this time.
constexpr int kInterfacePollMs = 3000;

// Point-to-point, Phonet and 802.16 links count as wide-area; every other type counts as WiFi.
bool isWideAreaType(QNetworkInterface::InterfaceType type)
{
    switch (type) {
    case QNetworkInterface::Ppp:
    case QNetworkInterface::Phonet:
    case QNetworkInterface::Ieee80216:
        return true;
    default:
        return false;
    }
}

// An interface that is up, not loopback, and holds an address beyond link-local scope.
int statusFromInterfaces()
{
    int best = Reachability::NotReachable;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        const auto flags = iface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning)
            || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        bool routable = false;
        for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (!ip.isNull() && !ip.isLoopback() && !ip.isLinkLocal())
                routable = true;
        }
        if (!routable)
            continue;
        // WiFi wins: routable ppp0 and eth0 give ReachableViaWiFi in either order, since max never
        // lowers 2 to 1.
        if (isWideAreaType(iface.type()))
            best = std::max<int>(best, Reachability::ReachableViaWWAN);
        else
            best = Reachability::ReachableViaWiFi;
    }
    return best;
}

class SystemReachability : public Reachability
{
public:
    SystemReachability() : m_poll(new QTimer(this))
    {
        m_poll->setInterval(kInterfacePollMs);
        connect(m_poll, &QTimer::timeout, this, &SystemReachability::update);
    }

    void startMonitoring() override
    {
        if (m_running)
            return;
        m_running = true;
        // The backend is loaded only on the first start; later starts reuse m_info unless the
        // instance has gone.
        if (!m_info && QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
            m_info = QNetworkInformation::instance();
        if (m_info) {
            // Connections are made again on each start because stopMonitoring removes them all, so
            // a restart does not double them.
            connect(m_info, &QNetworkInformation::reachabilityChanged, this, &SystemReachability::update);
            connect(m_info, &QNetworkInformation::transportMediumChanged, this, &SystemReachability::update);
        }
        // The backend may not know yet (or there is none): the interfaces answer until it does.
        m_poll->start();
        // A zero-delay check keeps the first report out of startMonitoring itself.
        QTimer::singleShot(0, this, &SystemReachability::update);
    }

    void stopMonitoring() override
    {
        m_running = false;
        m_poll->stop();
        if (m_info)
            disconnect(m_info, nullptr, this, nullptr);
    }

private:
    void update()
    {
        // A queued check or timer tick that lands after stopMonitoring reports nothing.
        if (!m_running)
            return;
        reportStatus(currentStatus());
    }

    int currentStatus() const
    {
        if (m_info) {
            switch (m_info->reachability()) {
            case QNetworkInformation::Reachability::Disconnected:
                return NotReachable;
            case QNetworkInformation::Reachability::Local:
            case QNetworkInformation::Reachability::Site:
            case QNetworkInformation::Reachability::Online:
                // Local, Site and Online all count as reachable; only a cellular medium gives
                // WWAN.
                return m_info->transportMedium() == QNetworkInformation::TransportMedium::Cellular
                           ? ReachableViaWWAN
                           : ReachableViaWiFi;
            case QNetworkInformation::Reachability::Unknown:
                break;
            }
        }
        return statusFromInterfaces();
    }

    QTimer *m_poll;
    QPointer<QNetworkInformation> m_info;
    bool m_running = false;
};

} // namespace

Reachability::~Reachability() = default;

std::unique_ptr<Reachability> Reachability::createSystem()
{
    return std::make_unique<SystemReachability>();
}

void Reachability::reportStatus(int status)
{
    // m_status starts at NotDetermined, so the first real status always emits.
    if (status == m_status)
        return;
    m_status = status;
    emit statusChanged(status);
}

} // namespace platform
