#pragma once

// The update check's reply, read without any window: whether it offers a new version, and where
// the prompt's button may send the pupil. Pure, for the login screen and for fuzzing.

#include <QJsonObject>
#include <QJsonValue>
#include <QUrl>

#include <optional>

class ZDRUpdateCheck
{
public:
    // The reply's "data" object when its "meta"."status" is 0 and its "data"."update" is 1; nullopt
    // when the reply lets the pupil through (any other status, no update, or no object at all).
    static std::optional<QJsonObject> offerIn(const QJsonValue &reply);
    // The download address of an offer: its own text when that is an http or https URL with a
    // host, else the service's home page. Nothing else is ever handed to the browser.
    static QUrl downloadTarget(const QString &downloadUrl);
};
