#pragma once

#include <QPixmap>
#include <QString>

#include <functional>

class QLabel;

// Loads a remote image into an image view: the placeholder (or nothing) at once, the image when it
// has arrived. A newer load for the same view cancels the older one's effect. Images are kept in a
// small cache by URL; a URL that failed is not asked again unless `retryFailed` is set.
//
// Only https URLs load, and plain http on a loopback host (the development service). Replies are
// capped at kMaxImageBytes and decoded on a worker thread, only as raster pictures of a checked
// size (ZDRImageDecoder). A load that has not ended kDeadlineMs after it began is dropped, however
// steadily its bytes trickle in. Main thread only.
namespace ZDRRemoteImage {

inline constexpr qint64 kMaxImageBytes = 4 * 1024 * 1024;
inline constexpr int kMaxCachedImages = 64;
inline constexpr int kDeadlineMs = 60000;

// `shape` turns the loaded image into what the view shows (for instance a rounded picture).
void setImageWithURL(QLabel *view, const QString &url, const QPixmap &placeholder = {},
                     std::function<QPixmap(const QPixmap &)> shape = {}, bool retryFailed = false);

// Tests: the overall deadline of the loads started from now on (0 puts kDeadlineMs back).
void setDeadlineMsForTesting(int ms);

} // namespace ZDRRemoteImage
