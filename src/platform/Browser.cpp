/*
 * Opens only absolute web links, either through an opener that tests can swap in or through the
 * desktop service.
 */
#include "platform/Browser.h"

#include <QDesktopServices>

namespace platform::Browser {

namespace {
std::function<bool(const QUrl &)> &opener()
{
    static std::function<bool(const QUrl &)> fn;
    return fn;
}
} // namespace

bool openUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        return false;
    // A test opener, when set, takes the place of the desktop service entirely.
    if (opener())
        return opener()(url);
    return QDesktopServices::openUrl(url);
}

void setOpenerForTesting(std::function<bool(const QUrl &)> fn)
{
    opener() = std::move(fn);
}

} // namespace platform::Browser
