#pragma once

class QWebEngineProfile;

// The "client" scheme through which the service's pages call the application. Chromium drops
// navigations to a scheme it does not know without telling anyone, so the scheme is registered
// (before the application object exists) and every profile that shows service pages gets a handler;
// the navigation itself is always refused by the page host, the handler only answers what slips
// past it (sub-resources such as <img src="client://...">) with a refusal.
namespace ZDRClientScheme {

inline constexpr char kScheme[] = "client";

// Registers the scheme; call it before QApplication is constructed. Calling it again does nothing.
void registerClientScheme();
// Installs the refusing handler on the profile (once per profile).
void installHandler(QWebEngineProfile *profile);

} // namespace ZDRClientScheme

// The name the rest of the code base calls.
inline void registerClientScheme()
{
    ZDRClientScheme::registerClientScheme();
}
