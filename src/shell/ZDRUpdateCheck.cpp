/*
 * Reads the update service's reply and vets the download address, with no widgets involved.
 * offerIn returns the reply's "data" object only when the status is 0 and an update is flagged.
 * downloadTarget lets only http or https URLs that have a host through, and falls back to the
 * service's address otherwise.
 */
#include "shell/ZDRUpdateCheck.h"

#include "base/net/ZDRServiceConfig.h"
#include "base/util/ZDRJson.h"

using namespace Qt::StringLiterals;

std::optional<QJsonObject> ZDRUpdateCheck::offerIn(const QJsonValue &reply)
{
    const QJsonObject object = reply.toObject();
    if (zdr::json::int64(zdr::json::object(object, "meta"_L1), "status"_L1) != 0)
        return std::nullopt;
    const QJsonObject data = zdr::json::object(object, "data"_L1);
    if (zdr::json::int64(data, "update"_L1) != 1)
        return std::nullopt;
    return data;
}

QUrl ZDRUpdateCheck::downloadTarget(const QString &downloadUrl)
{
    const QUrl url(downloadUrl, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && !url.host().isEmpty() && (scheme == u"http"_s || scheme == u"https"_s))
        return url;
    return QUrl(zdr::service::updateFallbackURL());
}
