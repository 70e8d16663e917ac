#pragma once

#include <QList>
#include <QNetworkCookie>
#include <QNetworkCookieJar>

class QNetworkAccessManager;

namespace platform {

// The shared HTTP cookie storage: a cookie jar whose whole contents can be listed, so that a
// cookie can be found by name whatever its domain and path.
class CookieStorage : public QNetworkCookieJar
{
    Q_OBJECT
public:
    using QNetworkCookieJar::QNetworkCookieJar;

    QList<QNetworkCookie> cookies() const { return allCookies(); }

    // The storage of an access manager. A plain jar is replaced by a storage (the manager owns it);
    // replace it before the first request, since a plain jar's cookies cannot be carried over.
    static CookieStorage *of(QNetworkAccessManager *manager);
};

} // namespace platform
