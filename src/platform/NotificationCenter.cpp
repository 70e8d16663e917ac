#include "platform/NotificationCenter.h"

namespace platform {

NotificationCenter &NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

void NotificationCenter::addObserver(const QString &name, QObject *context, Handler handler)
{
    if (!context || !handler)
        return;
    m_observers.append({m_nextId++, name, context, std::move(handler)});
    // One clean-up connection per context; Qt cannot make a lambda connection unique itself.
    if (!m_watched.contains(context)) {
        m_watched.insert(context);
        connect(context, &QObject::destroyed, this, [this, context] {
            m_watched.remove(context);
            removeObserver(context);
        });
    }
}

void NotificationCenter::removeObserver(QObject *context, const QString &name)
{
    m_observers.removeIf([&](const Observer &o) {
        return (o.context == context || o.context.isNull()) && (name.isEmpty() || o.name == name);
    });
}

void NotificationCenter::post(const QString &name, const QVariant &object)
{
    // Observers may add or remove observers while being called: walk a snapshot of ids and
    // look each one up again before calling it.
    QList<quint64> ids;
    for (const Observer &o : std::as_const(m_observers))
        if (o.name == name)
            ids.append(o.id);
    for (quint64 id : ids) {
        auto it = std::find_if(m_observers.cbegin(), m_observers.cend(),
                               [id](const Observer &o) { return o.id == id; });
        if (it == m_observers.cend() || it->context.isNull())
            continue;
        Handler handler = it->handler; // the observer may remove itself while running
        handler(object);
    }
}

int NotificationCenter::observerCount(const QString &name) const
{
    return int(std::count_if(m_observers.cbegin(), m_observers.cend(), [&](const Observer &o) {
        return o.name == name && !o.context.isNull();
    }));
}

} // namespace platform
