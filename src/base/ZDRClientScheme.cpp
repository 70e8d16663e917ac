/*
 * Registers the custom URL scheme named by kScheme and gives web profiles a handler that fails
 * every request on it with RequestDenied. registerClientScheme must run before the web engine
 * starts, as Qt requires for scheme registration; installHandler then attaches one handler per
 * profile.
 */
#include "base/ZDRClientScheme.h"

#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

namespace ZDRClientScheme {

namespace {

class RefusingHandler : public QWebEngineUrlSchemeHandler
{
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
    }
};

} // namespace

void registerClientScheme()
{
    // schemeByName returns an unnamed scheme for an unknown name, so this skips a second
    // registration.
    if (QWebEngineUrlScheme::schemeByName(kScheme).name() == kScheme)
        return;
    QWebEngineUrlScheme scheme(kScheme);
    // Path syntax keeps the link as the page wrote it (no host canonicalisation by Chromium).
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    QWebEngineUrlScheme::registerScheme(scheme);
}

void installHandler(QWebEngineProfile *profile)
{
    // A null profile, or one that already has a handler for the scheme, is left alone; the profile
    // parents the handler and frees it.
    if (!profile || profile->urlSchemeHandler(kScheme))
        return;
    profile->installUrlSchemeHandler(kScheme, new RefusingHandler(profile));
}

} // namespace ZDRClientScheme
