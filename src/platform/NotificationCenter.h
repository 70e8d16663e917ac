#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>

#include <functional>

namespace platform {

// Posts named notifications, with an optional object, to observers on the main thread.
// Every observer has a context object: it is removed when the context is destroyed, so a
// notification never calls into a deleted object. Delivery is synchronous, in the order the
// observers were added.
class NotificationCenter : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(const QVariant &object)>;

    static NotificationCenter &defaultCenter();

    void addObserver(const QString &name, QObject *context, Handler handler);
    // Removes the context's observers of one name, or of every name when name is empty.
    void removeObserver(QObject *context, const QString &name = QString());
    void post(const QString &name, const QVariant &object = QVariant());

    int observerCount(const QString &name) const;

private:
    struct Observer
    {
        quint64 id;
        QString name;
        QPointer<QObject> context;
        Handler handler;
    };
    QList<Observer> m_observers;
    QSet<QObject *> m_watched; // contexts whose destruction removes their observers
    quint64 m_nextId = 1;
};

} // namespace platform
