#pragma once

#include <QUrl>

#include <functional>

namespace platform {

namespace Browser {
// Opens an http or https URL in the user's default browser; any other scheme is refused (false).
bool openUrl(const QUrl &url);
// Tests see the URLs instead of a browser starting; an empty function restores the real opener.
void setOpenerForTesting(std::function<bool(const QUrl &)> opener);
} // namespace Browser

} // namespace platform
