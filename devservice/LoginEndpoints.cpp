#include "devservice/LoginEndpoints.h"

#include "devservice/DevService.h"
#include "devservice/Endpoints.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

using namespace Qt::StringLiterals;

namespace devservice {

namespace {

constexpr int kSessionMaxAgeSeconds = 7 * 24 * 3600;

// Per-service state lives with the service, so that tests with several services stay apart.
class LoginState : public QObject
{
public:
    using QObject::QObject;
    UpdateOffer offer;
};

LoginState *stateOf(DevService &service)
{
    auto *state = service.findChild<LoginState *>(QString(), Qt::FindDirectChildrenOnly);
    if (!state)
        state = new LoginState(&service);
    return state;
}

QString md5Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QByteArray randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    for (char &c : raw)
        c = char(QRandomGenerator::global()->bounded(256));
    return raw.toHex();
}

QJsonObject pupilObject(const DemoPupil &p)
{
    return QJsonObject{
        {u"user_id"_s, p.userId},
        {u"user_name"_s, p.name},
        {u"user_photo_url"_s, u""_s},
        {u"telephone_num"_s, p.phone},
        {u"source"_s, 1},
        {u"account_balance"_s, 0},
        {u"gender"_s, u"男"_s},
        {u"grade"_s, u"五年级"_s},
        {u"identity"_s, 2},
        {u"birth_date"_s, u"2015-09-01"_s},
        {u"invite_code"_s, u"ZDR2026"_s},
        {u"user_certify"_s, 0},
        {u"user_star"_s, 3},
    };
}

Reply login(const RecordedRequest &request)
{
    const DemoPupil pupil = demoPupil();
    const QString phone = request.param(u"telephone_num"_s).value_or(QString());
    const QString digest = request.param(u"password"_s).value_or(QString());
    if (phone != pupil.phone)
        return arrayEnvelope(4, u"用户不存在"_s);
    if (digest != md5Hex(pupil.password))
        return arrayEnvelope(2, u"用户名或密码错误"_s);
    const QByteArray token = "dev-" + randomHex(16);
    const QByteArray authenticate = QJsonDocument(QJsonObject{{u"token"_s, QString::fromLatin1(token)}})
                                        .toJson(QJsonDocument::Compact);
    const QByteArray cookie = "sessionid=" + randomHex(16) + "; Path=/; HttpOnly; Max-Age="
        + QByteArray::number(kSessionMaxAgeSeconds);
    return arrayEnvelope(0, u"ok"_s, pupilObject(pupil))
        .withHeader("Www-Authenticate", authenticate)
        .withHeader("Set-Cookie", cookie);
}

Reply updateCheck(LoginState *state)
{
    const UpdateOffer &o = state->offer;
    if (o.status != 0)
        return objectEnvelope(o.status, QJsonValue(QJsonValue::Undefined), u"error"_s);
    if (o.kind == UpdateOffer::Kind::None)
        return objectEnvelope(0, QJsonObject{{u"update"_s, 0}});
    QJsonObject data{
        {u"update"_s, 1},
        {u"need_confirm"_s, o.kind == UpdateOffer::Kind::UpdateWithConfirm ? 1 : 0},
        {u"version"_s, o.version},
        {u"message_title"_s, o.title},
        {u"message_content"_s, o.content},
        {u"update_url"_s, o.url},
    };
    if (!o.buttonContent.isEmpty())
        data.insert(u"button_content"_s, o.buttonContent);
    return objectEnvelope(0, data);
}

} // namespace

DemoPupil demoPupil()
{
    return {u"13800138000"_s, u"zdr2026"_s, u"李小明"_s, 10001};
}

QString loginPath() { return u"/api/passport/login"_s; }
QString logoutPath() { return u"/api/passport/logout"_s; }
QString updateCheckPrefix() { return u"/client/version/"_s; }

void setUpdateOffer(DevService &service, const UpdateOffer &offer)
{
    stateOf(service)->offer = offer;
}

QStringList loginStartupNotes()
{
    const DemoPupil p = demoPupil();
    return {u"demo pupil: phone %1, password %2 (%3)"_s.arg(p.phone, p.password, p.name),
            u"update prompt: start with ZDR_DEV_UPDATE=offer or ZDR_DEV_UPDATE=confirm"_s};
}

void registerLoginEndpoints(DevService &service)
{
    LoginState *state = stateOf(service);
    const QString mode = qEnvironmentVariable("ZDR_DEV_UPDATE");
    if (mode == u"offer"_s)
        state->offer.kind = UpdateOffer::Kind::Update;
    else if (mode == u"confirm"_s)
        state->offer.kind = UpdateOffer::Kind::UpdateWithConfirm;

    service.route("POST", loginPath(), login);
    service.route("GET", logoutPath(), [](const RecordedRequest &) { return arrayEnvelope(0, u"ok"_s); });
    service.route("GET", updateCheckPrefix() + u"*"_s, [state](const RecordedRequest &) { return updateCheck(state); });
}

} // namespace devservice
