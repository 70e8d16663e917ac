/*
 * Fetches a lesson's connect information for a preorder with one GET and turns the reply into
 * either a ZDRWBConnectionInfoModel or a refusal map, both handed to the delegate that asked.
 * checkAndResolveConnInfoAvalable() records that delegate and checks the network first.
 * prepareSubscribeCourseConnInfo() repeats the request for the last recorded delegate. The
 * process-wide instance keeps that delegate and the last usable model.
 */
#include "classroom/ZDRTutorCheck.h"

#include "base/net/ZDRNetworkingManager.h"
#include "base/net/ZDRServiceConfig.h"
#include "base/util/ZDRAppUtils.h"
#include "base/util/ZDRJson.h"

#include <QPointer>
#include <QUrl>

using namespace Qt::StringLiterals;
namespace zj = zdr::json;

ZDRTutorCheck *ZDRTutorCheck::ZDRTutorCheckInstance()
{
    // Created on first use and never deleted, so it lives for the whole process.
    static ZDRTutorCheck *instance = new ZDRTutorCheck;
    return instance;
}

void ZDRTutorCheck::checkAndResolveConnInfoAvalable(QObject *, const QString &aPreorderId,
                                                    ZDRTutorCheckDelegate *delegate)
{
    m_delegate = delegate;
    // dynamic_cast yields null when the delegate is not also a QObject; then nothing at all is
    // sent to it.
    m_delegateObject = dynamic_cast<QObject *>(delegate);
    if (!ZDRNetworkingManager::ZDRNetManagerInstance()->canConnect()) {
        if (m_delegateObject)
            delegate->onWBNetStatus({{u"NetStatus"_s, u"nonet"_s}});
        return;
    }
    request(aPreorderId, m_delegateObject, delegate);
}

void ZDRTutorCheck::prepareSubscribeCourseConnInfo(const QString &preorderId)
{
    // If the recorded delegate's QObject is gone, the QPointer is null, a null delegate is passed
    // and request() does nothing.
    request(preorderId, m_delegateObject, m_delegateObject ? m_delegate : nullptr);
}

QString ZDRTutorCheck::connectInfoRequestPath(const QString &preorderId)
{
    // For example the id "12 3" becomes the segment "12%203", followed by "/connect_info/"; a
    // slash in the id is encoded too, so it cannot add a path level.
    return zdr::service::connectInfoPath() + QString::fromLatin1(QUrl::toPercentEncoding(preorderId))
        + u"/connect_info/"_s;
}

void ZDRTutorCheck::request(const QString &preorderId, QObject *delegateObject, ZDRTutorCheckDelegate *delegate)
{
    // Only a default-constructed, null id is refused here; an empty but non-null id still sends a
    // request.
    if (preorderId.isNull() || !delegateObject || !delegate)
        return;
    ZDRAppUtils *utils = ZDRAppUtils::ZDRUtilsInstance();
    const QVariantMap params{{u"install_id"_s, utils->installId()},
                             {u"version"_s, utils->appVersion()},
                             {u"platform"_s, u"mac"_s},
                             {u"imei"_s, utils->serialNumber()},
                             {u"preorder_id"_s, preorderId}};
    // The reply belongs to the delegate that asked; the context ends the request with it.
    QPointer<QObject> asker = delegateObject;
    ZDRNetworkingManager::ZDRNetManagerInstance()->get(
        connectInfoRequestPath(preorderId), params, delegateObject,
        [this, asker, delegate](ZDRNetTask *, const QJsonValue &reply) {
            // The delegate object was destroyed after the request went out, so the raw delegate
            // pointer must not be used.
            if (!asker)
                return;
            const QJsonObject o = reply.toObject();
            const QJsonObject meta = zj::object(o, "meta"_L1);
            const qint64 status = zj::int64(meta, "status"_L1);
            if (status != 0) {
                delegate->onWBPrepareInfoError(refusalFor(status, zj::text(meta, "msg"_L1)));
                return;
            }
            auto model = teacherModelFromResponse(zj::object(o, "data"_L1));
            if (!model->hasUsableEndpoint()) {
                delegate->onWBPrepareInfoError({{u"code"_s, kUnusableReplyCode},
                                                {u"msg"_s, QString::fromUtf16(kZDRServiceFailureText)},
                                                {u"submsg"_s, u""_s}});
                return;
            }
            // The model is kept only after it passed the endpoint check, so connInfoModel() keeps
            // the last usable one through later failures.
            m_connInfoModel = model;
            delegate->onWBPrepareInfoSuccess(model);
        },
        [asker, delegate](ZDRNetTask *, const ZDRError &error) {
            if (!asker)
                return;
            // A reply the service could not answer usefully is told apart from no reply at all: -3
            // against -1.
            if (error.isServiceFailure()) {
                delegate->onWBPrepareInfoError({{u"code"_s, kServiceFailureCode},
                                                {u"msg"_s, QString::fromUtf16(kZDRServiceFailureText)},
                                                {u"submsg"_s, u""_s}});
                return;
            }
            delegate->onWBPrepareInfoError(
                {{u"code"_s, kTransportFailureCode}, {u"msg"_s, u"网络异常, 请检查网络"_s}, {u"submsg"_s, u""_s}});
        });
}

std::shared_ptr<ZDRWBConnectionInfoModel> ZDRTutorCheck::teacherModelFromResponse(const QJsonObject &data)
{
    return std::make_shared<ZDRWBConnectionInfoModel>(ZDRWBConnectionInfoModel::fromConnectInfo(data));
}

QVariantMap ZDRTutorCheck::refusalFor(qint64 status, const QString &serverMessage)
{
    // The code is always present; a status without texts, such as 500, gives just {code: 500}. For
    // 300 to 306 the title is empty and the server's msg becomes the detail, so 302 with "x" gives
    // {code: 302, msg: "", submsg: "x"}.
    QVariantMap r{{u"code"_s, status}};
    auto texts = [&](const QString &msg, const QString &sub) {
        r.insert(u"msg"_s, msg);
        r.insert(u"submsg"_s, sub);
    };
    if (status == 201 || status == 211)
        texts(u"您的账号正在另一处辅导"_s, u"如非本人操作，您的密码可能已经泄漏，建议修改密码"_s);
    else if (status == 203)
        texts(u"Oh, My God!老师刚刚下线了"_s, u""_s);
    else if (status == 204)
        texts(u"老师刚被其他同学抢走了"_s, u"选老师要眼疾手快"_s);
    else if (status == 205)
        texts(u"有一次辅导待支付"_s, u"支付后才可进行辅导哦"_s);
    else if (status >= 300 && status <= 306)
        texts(u""_s, serverMessage);
    return r;
}
