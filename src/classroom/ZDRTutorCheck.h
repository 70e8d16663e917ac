#pragma once

// Asks the service where and as whom a lesson connects. Each check is one GET of the lesson's
// connect information; its outcome goes to the delegate that asked for it, never to a later one.

#include "classroom/ZDRWBConnectionInfoModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <memory>

// The receiver of a check's outcome. It must also be a QObject: the checker holds it weakly.
class ZDRTutorCheckDelegate
{
public:
    virtual ~ZDRTutorCheckDelegate() = default;
    // {"NetStatus": "nonet"}: no network, no request was made.
    virtual void onWBNetStatus(const QVariantMap &status) { Q_UNUSED(status); }
    // {"code": status, "msg": title, "submsg": detail}; "msg"/"submsg" only for the codes that
    // carry texts. Transport failures and unusable replies use the codes of ZDRTutorCheck.
    virtual void onWBPrepareInfoError(const QVariantMap &refusal) { Q_UNUSED(refusal); }
    // {"connModel": the new record}.
    virtual void onWBPrepareInfoSuccess(const std::shared_ptr<ZDRWBConnectionInfoModel> &connModel)
    {
        Q_UNUSED(connModel);
    }
};

class ZDRTutorCheck : public QObject
{
    Q_OBJECT
public:
    // Refusal codes of the checker's own, below any status the service sends: no answer (the
    // network's fault), an answer that leads to no lesson, an answer of no use (a 5xx, an HTML
    // page, broken or oversized JSON: the service's fault).
    static constexpr qint64 kTransportFailureCode = -1;
    static constexpr qint64 kUnusableReplyCode = -2;
    static constexpr qint64 kServiceFailureCode = -3;

    static ZDRTutorCheck *ZDRTutorCheckInstance();

    // `unused` is kept for callers that pass nothing. Without a network only onWBNetStatus() is
    // sent; otherwise the request goes out.
    void checkAndResolveConnInfoAvalable(QObject *unused, const QString &aPreorderId,
                                         ZDRTutorCheckDelegate *delegate);
    void prepareSubscribeCourseConnInfo(const QString &preorderId);

    static std::shared_ptr<ZDRWBConnectionInfoModel> teacherModelFromResponse(const QJsonObject &data);
    // The refusal for a status other than 0, with the texts of the codes that have them.
    static QVariantMap refusalFor(qint64 status, const QString &serverMessage);
    // The request path for a preorder id, which is percent-encoded as one path segment.
    static QString connectInfoRequestPath(const QString &preorderId);

    std::shared_ptr<ZDRWBConnectionInfoModel> connInfoModel() const { return m_connInfoModel; }

private:
    explicit ZDRTutorCheck(QObject *parent = nullptr) : QObject(parent) {}
    void request(const QString &preorderId, QObject *delegateObject, ZDRTutorCheckDelegate *delegate);

    QPointer<QObject> m_delegateObject;
    ZDRTutorCheckDelegate *m_delegate = nullptr;
    std::shared_ptr<ZDRWBConnectionInfoModel> m_connInfoModel;
};
