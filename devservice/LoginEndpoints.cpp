/*
 * Serves the development service's sign-in, logout, forgot-password page and update check, and
 * works out which demo pupil a request belongs to. Each service gets its own LoginState child,
 * made by stateOf on first use. That child holds the scripted update offer, the map from issued
 * token to user id, the sign-in switch and the tokens file. login adds a token to the map, and
 * guarded and pupilOfRequest read it back from the "Authorization" header through tokenOf. Tokens
 * reach disk only once setSignInRequired(true) has set the file, so tokens issued earlier stay in
 * memory until the next login saves the whole map.
 */
#include "devservice/LoginEndpoints.h"

#include "devservice/DevService.h"
#include "devservice/Endpoints.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSaveFile>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace devservice {

namespace {

// One week: 7 × 24 × 3600 = 604800 seconds, sent as the session cookie's Max-Age.
constexpr int kSessionMaxAgeSeconds = 7 * 24 * 3600;

// Per-service state lives with the service, so that tests with several services stay apart. It
// has no meta-object of its own, so it is found by name (findChild<> would take any child).
class LoginState : public QObject
{
public:
    explicit LoginState(QObject *parent) : QObject(parent) { setObjectName(u"zdrLoginState"_s); }
    UpdateOffer offer;
    // Keyed by the Latin-1 token bytes, "dev-" and 32 hex digits; login inserts here and nothing
    // in this file removes an entry.
    QHash<QByteArray, qint64> userOfToken;
    bool signInRequired = false;
    QString tokensFile; // where the tokens are kept; empty: nowhere

    // Rewrites the whole map as one compact JSON object, token to user id; QSaveFile replaces the
    // file only on commit, and a failure just warns.
    void saveTokens() const
    {
        if (tokensFile.isEmpty())
            return;
        QJsonObject tokens;
        for (auto it = userOfToken.cbegin(); it != userOfToken.cend(); ++it)
            tokens.insert(QString::fromLatin1(it.key()), it.value());
        QSaveFile file(tokensFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(tokens).toJson(QJsonDocument::Compact)) < 0
            || !file.commit())
            qWarning().noquote() << "zdr-devservice: cannot keep the sign-ins in" << tokensFile;
    }
    // Merges into the map already held; a missing file or JSON that is not an object adds nothing,
    // and a token already present takes the file's user id.
    void loadTokens()
    {
        QFile file(tokensFile);
        if (tokensFile.isEmpty() || !file.open(QIODevice::ReadOnly))
            return;
        const QJsonObject tokens = QJsonDocument::fromJson(file.readAll()).object();
        for (auto it = tokens.constBegin(); it != tokens.constEnd(); ++it)
            userOfToken.insert(it.key().toLatin1(), it.value().toInteger());
    }
};

// The token of an "Authorization" value: as it was given, or inside the JSON of the login header.
QByteArray tokenOf(const QByteArray &authorization)
{
    QByteArray token = authorization.trimmed();
    // A login-header value such as {"token":"dev-…"} yields dev-…; JSON without a string "token"
    // yields an empty token, which matches no login.
    if (token.startsWith('{'))
        token = QJsonDocument::fromJson(token).object().value("token"_L1).toString().toLatin1();
    return token;
}

LoginState *stateOf(DevService &service)
{
    // The cast rejects a child of the same name that is not a LoginState, in which case a new
    // state is made beside it.
    auto *state = dynamic_cast<LoginState *>(
        service.findChild<QObject *>(u"zdrLoginState"_s, Qt::FindDirectChildrenOnly));
    if (!state)
        state = new LoginState(&service);
    return state;
}

QString md5Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// Each byte is drawn separately from the global generator; 16 bytes give 32 hex characters.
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

Reply login(LoginState *state, const RecordedRequest &request)
{
    // Missing parameters become empty strings, so a request without a phone number is answered
    // with status 4.
    const QString phone = request.param(u"telephone_num"_s).value_or(QString());
    const QString digest = request.param(u"password"_s).value_or(QString());
    const QList<DemoPupil> pupils = demoPupils();
    const auto found = std::find_if(pupils.cbegin(), pupils.cend(), [&](const DemoPupil &p) { return p.phone == phone; });
    if (found == pupils.cend())
        return arrayEnvelope(4, u"用户不存在"_s);
    const DemoPupil pupil = *found;
    // The client sends the MD5 of the password as lowercase hex, which is what toHex produces
    // here.
    if (digest != md5Hex(pupil.password))
        return arrayEnvelope(2, u"用户名或密码错误"_s);
    const QByteArray token = "dev-" + randomHex(16);
    state->userOfToken.insert(token, pupil.userId);
    // Saved before answering, so the pupil stays signed in if the service restarts before the next
    // request.
    state->saveTokens();
    const QByteArray authenticate = QJsonDocument(QJsonObject{{u"token"_s, QString::fromLatin1(token)}})
                                        .toJson(QJsonDocument::Compact);
    // The session id is separate random data that no code here keeps; only the token identifies
    // the pupil.
    const QByteArray cookie = "sessionid=" + randomHex(16) + "; Path=/; HttpOnly; Max-Age="
        + QByteArray::number(kSessionMaxAgeSeconds);
    return arrayEnvelope(0, u"ok"_s, pupilObject(pupil))
        .withHeader("Www-Authenticate", authenticate)
        .withHeader("Set-Cookie", cookie);
}

Reply updateCheck(LoginState *state)
{
    const UpdateOffer &o = state->offer;
    // A non-zero status wins over the kind: the client gets an error envelope even when an update
    // is scripted.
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
    // Omitted when empty so the client falls back to its own button title.
    if (!o.buttonContent.isEmpty())
        data.insert(u"button_content"_s, o.buttonContent);
    return objectEnvelope(0, data);
}

// The page "忘记密码？" opens in the browser. The development service resets nothing: it names the
// demo pupils' passwords.
Reply passwordResetPage()
{
    QString rows;
    for (const DemoPupil &p : demoPupils())
        rows += u"<tr><td>%1</td><td>%2</td><td>%3</td></tr>"_s.arg(p.name, p.phone, p.password);
    const QString html = uR"(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>找回密码</title>
<style>body { font-family: sans-serif; color: #333333; margin: 32px; } td, th { padding: 4px 16px 4px 0; text-align: left; }</style>
</head><body><h1>找回密码</h1>
<p>这是本地开发服务，不会发送验证码。演示账号如下：</p>
<table><tr><th>学生</th><th>手机号</th><th>密码</th></tr>%1</table>
</body></html>
)"_s.arg(rows);
    return Reply::text(html.toUtf8(), "text/html; charset=utf-8");
}

} // namespace

QString passwordResetPath() { return u"/answer/reset_pwd/"_s; }

QList<DemoPupil> demoPupils()
{
    return {{u"13800138000"_s, u"zdr2026"_s, u"李小明"_s, 10001},
            {u"13800138001"_s, u"zdr2027"_s, u"王小红"_s, 10002},
            {u"13800138002"_s, u"zdr2028"_s, u"张小刚"_s, 10003}};
}

DemoPupil demoPupil()
{
    return demoPupils().first();
}

DemoPupil pupilOfRequest(DevService &service, const QByteArray &authorization)
{
    // An unknown or empty token gives value()'s default 0, which matches none of the ids
    // 10001–10003, so the loop falls through to the first pupil.
    const qint64 user = stateOf(service)->userOfToken.value(tokenOf(authorization));
    for (const DemoPupil &p : demoPupils()) {
        if (p.userId == user)
            return p;
    }
    return demoPupil();
}

void setSignInRequired(DevService &service, bool required)
{
    LoginState *state = stateOf(service);
    state->signInRequired = required;
    // Only the first switch-on sets the file and loads it; switching off later keeps both the path
    // and the tokens.
    if (required && state->tokensFile.isEmpty()) {
        state->tokensFile = service.statePath(u"sign-ins.json"_s);
        state->loadTokens();
    }
}

DevService::Handler guarded(DevService &service, Envelope envelope, DevService::Handler handler)
{
    // The service is captured by reference and must outlive the handler; the state is looked up on
    // each request, so a later setSignInRequired takes effect.
    return [&service, envelope, handler = std::move(handler)](const RecordedRequest &request) {
        const LoginState *state = stateOf(service);
        // With sign-in not required every request reaches the handler, token or not.
        if (state->signInRequired && !state->userOfToken.contains(tokenOf(request.header("Authorization")))) {
            return envelope == Envelope::Array ? arrayEnvelope(1, u"需要登录"_s)
                                               : objectEnvelope(1, QJsonValue(QJsonValue::Undefined), u"需要登录"_s);
        }
        return handler(request);
    };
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
    QStringList notes;
    for (const DemoPupil &p : demoPupils())
        notes << u"demo pupil: phone %1, password %2 (%3)"_s.arg(p.phone, p.password, p.name);
    notes << u"update prompt: start with ZDR_DEV_UPDATE=offer or ZDR_DEV_UPDATE=confirm"_s;
    return notes;
}

void registerLoginEndpoints(DevService &service)
{
    LoginState *state = stateOf(service);
    // Any other value, including unset, leaves the kind as it was, by default None.
    const QString mode = qEnvironmentVariable("ZDR_DEV_UPDATE");
    if (mode == u"offer"_s)
        state->offer.kind = UpdateOffer::Kind::Update;
    else if (mode == u"confirm"_s)
        state->offer.kind = UpdateOffer::Kind::UpdateWithConfirm;

    // The raw state pointer stays valid as long as the service, which owns it as a child.
    service.route("POST", loginPath(), [state](const RecordedRequest &r) { return login(state, r); });
    service.route("GET", passwordResetPath(), [](const RecordedRequest &) { return passwordResetPage(); });
    service.route("GET", logoutPath(), [](const RecordedRequest &) { return arrayEnvelope(0, u"ok"_s); });
    service.route("GET", updateCheckPrefix() + u"*"_s, [state](const RecordedRequest &) { return updateCheck(state); });
}

} // namespace devservice
