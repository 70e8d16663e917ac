/*
 * Gives an access manager a cookie storage that can be listed.
 */
#include "platform/CookieStorage.h"

#include <QNetworkAccessManager>

namespace platform {

CookieStorage *CookieStorage::of(QNetworkAccessManager *manager)
{
    if (!manager)
        return nullptr;
    // An existing storage is reused, so repeated calls return the same jar.
    if (auto *storage = qobject_cast<CookieStorage *>(manager->cookieJar()))
        return storage;
    auto *storage = new CookieStorage;
    manager->setCookieJar(storage);
    return storage;
}

} // namespace platform
