/*
 * Lazily creates the application's single web profile and returns that same profile on later
 * calls. It sets the storage and cache folders, installs the client scheme handler and points the
 * cache clearer at the profile.
 */
#include "shell/ZDRWebProfile.h"

#include "platform/AppPaths.h"
#include "shell/ZDRClientScheme.h"
#include "shell/util/ZDRAppUtils.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

namespace ZDRWebProfile {

QWebEngineProfile *shared()
{
    // A QPointer, so a profile destroyed along with the application object is rebuilt on the next
    // call rather than returned dangling.
    static QPointer<QWebEngineProfile> profile;
    if (profile)
        return profile;
    profile = new QWebEngineProfile(QString::fromLatin1(kStorageName), QCoreApplication::instance());
    profile->setPersistentStoragePath(platform::AppPaths::webProfileDir());
    profile->setCachePath(platform::AppPaths::webCacheDir());
    profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
    // Page icons are never shown, and fetching them makes pages reach for hosts they did not name.
    profile->settings()->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    ZDRClientScheme::installHandler(profile);
    // The lambda reads the static pointer when it is called, so it does nothing once the profile
    // is gone.
    ZDRAppUtils::setWebCacheClearer([] {
        if (profile)
            profile->clearHttpCache();
    });
    return profile;
}

} // namespace ZDRWebProfile
