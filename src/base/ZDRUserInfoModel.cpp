/*
 * Converts the login reply's user object into a ZDRUserInfoModel and carries that record through a
 * compact JSON archive. getUserInfoModelFromDic reads the reply leniently through file-local
 * helpers that coerce numbers and numeric texts, cap texts and map a numeric identity. archive
 * writes each stored field under an underscore-prefixed key, and unarchive reads the same keys
 * back strictly, leaving any entry of the wrong type at its default. resetUserInfo clears the
 * record in place after dropping the session cookies. The placeholder getters write their
 * placeholder into mutable fields, so a later archive carries it.
 */
#include "base/ZDRUserInfoModel.h"

#include "base/ZDRLoginManager.h"
#include "base/util/ZDRAppUtils.h"
#include "base/util/ZDRJson.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// A null text is left out while an empty one is written, so unarchive restores the difference
// between null and empty that the record keeps.
void putText(QJsonObject &o, QLatin1StringView key, const QString &v)
{
    if (!v.isNull())
        o.insert(key, v);
}

// Only a JSON string replaces the output; a missing key or a value of another type leaves the
// field as it was, which for a fresh record is null.
void readText(const QJsonObject &o, QLatin1StringView key, QString &out)
{
    const QJsonValue v = o.value(key);
    if (v.isString())
        out = v.toString();
}

// The field is set only when toInt64 yields a value; otherwise it keeps its 0 default.
void readInt(const QJsonObject &o, QLatin1StringView key, qint64 &out)
{
    if (const auto n = zdr::json::toInt64(o.value(key)))
        out = *n;
}

// The record's counters and ids take the integer part of a number ("user_id": 123.7 is 123), as
// of a numeric text; anything else, or a value outside 64 bits, is 0.
qint64 integerPart(const QJsonObject &o, QLatin1StringView key)
{
    const QJsonValue v = o.value(key);
    // A value that toInt64 already converts is returned as is; only the remaining cases fall
    // through to truncation.
    if (const auto exact = zdr::json::toInt64(v))
        return *exact;
    std::optional<double> d;
    if (v.isDouble()) {
        d = v.toDouble();
    } else if (v.isString()) {
        bool ok = false;
        // Surrounding whitespace is trimmed first, so " 42.9 " parses to 42.9 and ends as 42.
        const double parsed = v.toString().trimmed().toDouble(&ok);
        if (ok)
            d = parsed;
    }
    // 2^63 as a double; the truncated value must lie strictly inside the 64-bit range.
    constexpr double kTwo63 = 9223372036854775808.0;
    // NaN and infinities are rejected before truncation. Example: 1e19 truncates to at least 2^63
    // and gives 0, while -2^63 itself passes because the lower test is strict, and it converts
    // exactly.
    if (!d || !std::isfinite(*d) || std::trunc(*d) >= kTwo63 || std::trunc(*d) < -kTwo63)
        return 0;
    return qint64(std::trunc(*d));
}

// "telephone_num", "qq" and "birth_date" arrive as text or as a bare number.
QString textOrNumber(const QJsonValue &v)
{
    // Only strings and numbers are converted and then capped at kMaxNameChars; a bool, array,
    // object, null or missing key gives a null text, which archive leaves out.
    if (v.isString() || v.isDouble())
        return zdr::json::bounded(zdr::json::toText(v).value_or(QString()), zdr::json::kMaxNameChars);
    return QString();
}

QString identityFrom(const QJsonValue &v)
{
    if (v.isDouble()) {
        // A number that toInt64 cannot convert falls back to 0, and so to the null default.
        switch (zdr::json::toInt64(v).value_or(0)) {
        case 1: return u""_s;
        case 2: return u"学生"_s;
        case 3: return u"老师"_s;
        case 4: return u"家长"_s;
        case 5: return u"其他"_s;
        default: return QString();
        }
    }
    // A textual identity is kept as given, capped like the other names.
    if (v.isString())
        return zdr::json::bounded(v.toString(), zdr::json::kMaxNameChars);
    return QString();
}

} // namespace

ZDRUserInfoModel ZDRUserInfoModel::getUserInfoModelFromDic(const std::optional<QJsonObject> &dic)
{
    ZDRUserInfoModel m;
    if (!dic)
        return m;
    const QJsonObject &d = *dic;
    const auto int64 = [](const QJsonObject &o, QLatin1StringView key) { return integerPart(o, key); };
    // Texts are read leniently: a number where a text belongs becomes its decimal text instead of
    // a value of the wrong type. Each is cut at its cap, so that the stored record (which the
    // defaults file holds and every start reads) stays a record's worth whatever the reply held.
    const auto text = [&d](QLatin1StringView key, qsizetype maxChars = zdr::json::kMaxNameChars) {
        return zdr::json::bounded(zdr::json::toText(d.value(key)).value_or(QString()), maxChars);
    };

    m.m_userName = text("user_name"_L1);
    m.m_iconURL = text("user_photo_url"_L1, zdr::json::kMaxLineChars);
    // source stays optional: a missing or unconvertible value leaves it nullopt, which loginSource
    // turns into a null text and archive leaves out.
    m.m_source = zdr::json::toInt64(d.value("source"_L1));
    m.m_gender = text("gender"_L1);
    m.m_grade = text("grade"_L1);
    m.m_constellation = text("constellation"_L1);
    m.m_inviteCode = text("invite_code"_L1);
    m.m_usedInviteCode = text("used_invite_code"_L1);

    // Counters and ids go through integerPart, so 12.9 or "12" become 12 and anything
    // unconvertible becomes 0.
    m.m_userID = int64(d, "user_id"_L1);
    m.m_accountBalance = int64(d, "account_balance"_L1);
    m.m_attentionNum = int64(d, "attention_num"_L1);
    m.m_fanNum = int64(d, "fan_num"_L1);
    m.m_adoptedNum = int64(d, "adopted_num"_L1);
    m.m_adoptionNum = int64(d, "adoption_num"_L1);
    m.m_participatedPostNum = int64(d, "participated_post_num"_L1);
    m.m_postNum = int64(d, "post_num"_L1);
    m.m_imageSearchNum = int64(d, "image_search_num"_L1);
    m.m_relationType = int64(d, "relation_type"_L1);
    m.m_age = int64(d, "age"_L1);
    m.m_certify = int64(d, "user_certify"_L1);
    m.m_star = int64(d, "user_star"_L1);

    m.m_telephone = textOrNumber(d.value("telephone_num"_L1));
    m.m_QQ = textOrNumber(d.value("qq"_L1));
    m.m_birthDate = textOrNumber(d.value("birth_date"_L1));

    // The install id comes from the app utilities rather than the reply, so a record built from a
    // reply object carries this installation's id.
    m.m_installId = ZDRAppUtils::ZDRUtilsInstance()->installId();

    const QString fenwisp = text("fenwisp_url"_L1, zdr::json::kMaxLineChars);
    // An empty fenwisp_url is stored as null, so archive omits it instead of writing an empty
    // text.
    m.m_fenwispURLString = fenwisp.isEmpty() ? QString() : fenwisp;

    m.m_identity = identityFrom(d.value("identity"_L1));
    return m;
}

QString ZDRUserInfoModel::usedInviteCode() const
{
    // The getter is const but writes through the mutable field: the first read of an empty code
    // stores the placeholder, and every later read and archive sees it.
    if (m_usedInviteCode.isEmpty())
        m_usedInviteCode = u"未填写"_s;
    return m_usedInviteCode;
}

QString ZDRUserInfoModel::identity() const
{
    // This uses the same write-on-read as usedInviteCode: an empty identity becomes the
    // placeholder for good.
    if (m_identity.isEmpty())
        m_identity = u"未设置"_s;
    return m_identity;
}

QString ZDRUserInfoModel::loginSource() const
{
    // A missing source and any code other than 1 to 3 both give a null text.
    if (!m_source)
        return QString();
    switch (*m_source) {
    case 1: return u""_s;
    case 2: return u"weixin"_s;
    case 3: return u"qq"_s;
    default: return QString();
    }
}

void ZDRUserInfoModel::resetUserInfo()
{
    ZDRLoginManager::shareZDRLoginManager()->deleteCookies();
    // The identity, the user star and the third-party login fields outlive a reset.
    ZDRUserInfoModel cleared;
    // The kept fields are copied into a fresh record, which is then moved in whole, so every other
    // field, the install id and source included, returns to its default.
    cleared.m_star = m_star;
    cleared.m_identity = m_identity;
    cleared.m_WXCode = m_WXCode;
    cleared.m_accessToken = m_accessToken;
    cleared.m_openId = m_openId;
    *this = std::move(cleared);
}

QByteArray ZDRUserInfoModel::archive() const
{
    QJsonObject o;
    putText(o, "_userName"_L1, m_userName);
    // Integer fields are always written, 0 included; text fields go through putText.
    o.insert("_userID"_L1, m_userID);
    putText(o, "_iconURL"_L1, m_iconURL);
    putText(o, "_telephone"_L1, m_telephone);
    if (m_source)
        o.insert("_source"_L1, *m_source);
    o.insert("_accountBalance"_L1, m_accountBalance);
    putText(o, "_installId"_L1, m_installId);
    putText(o, "_birthDate"_L1, m_birthDate);
    putText(o, "_constellation"_L1, m_constellation);
    putText(o, "_gender"_L1, m_gender);
    putText(o, "_grade"_L1, m_grade);
    putText(o, "_QQ"_L1, m_QQ);
    o.insert("_adoptedNum"_L1, m_adoptedNum);
    o.insert("_adoptionNum"_L1, m_adoptionNum);
    o.insert("_imageSearchNum"_L1, m_imageSearchNum);
    o.insert("_postNum"_L1, m_postNum);
    o.insert("_participatedPostNum"_L1, m_participatedPostNum);
    o.insert("_fanNum"_L1, m_fanNum);
    o.insert("_attentionNum"_L1, m_attentionNum);
    o.insert("_relationType"_L1, m_relationType);
    o.insert("_age"_L1, m_age);
    putText(o, "_inviteCode"_L1, m_inviteCode);
    putText(o, "_usedInviteCode"_L1, m_usedInviteCode);
    o.insert("_certify"_L1, m_certify);
    o.insert("_star"_L1, m_star);
    putText(o, "_fenwispURLString"_L1, m_fenwispURLString);
    // _loginSource is only written: unarchive does not read it, and loginSource is derived again
    // from _source.
    putText(o, "_loginSource"_L1, loginSource());
    putText(o, "_identity"_L1, m_identity);
    putText(o, "_WXCode"_L1, m_WXCode);
    putText(o, "_accessToken"_L1, m_accessToken);
    putText(o, "_openId"_L1, m_openId);
    return zdr::json::compact(o);
}

std::optional<ZDRUserInfoModel> ZDRUserInfoModel::unarchive(const QByteArray &bytes)
{
    // Empty input and anything over kMaxArchiveBytes are refused before parsing, so an oversized
    // stored value never reaches the JSON parser.
    if (bytes.isEmpty() || bytes.size() > kMaxArchiveBytes)
        return std::nullopt;
    const auto parsed = zdr::json::parseObject(bytes);
    // Bytes that do not parse as a JSON object give nullopt, not a blank record.
    if (!parsed)
        return std::nullopt;
    const QJsonObject &o = *parsed;
    ZDRUserInfoModel m;
    readText(o, "_userName"_L1, m.m_userName);
    readInt(o, "_userID"_L1, m.m_userID);
    readText(o, "_iconURL"_L1, m.m_iconURL);
    readText(o, "_telephone"_L1, m.m_telephone);
    // _source is set only when toInt64 converts it, so an absent or malformed entry keeps source
    // nullopt.
    if (const auto s = zdr::json::toInt64(o.value("_source"_L1)))
        m.m_source = s;
    readInt(o, "_accountBalance"_L1, m.m_accountBalance);
    readText(o, "_installId"_L1, m.m_installId);
    readText(o, "_birthDate"_L1, m.m_birthDate);
    readText(o, "_constellation"_L1, m.m_constellation);
    readText(o, "_gender"_L1, m.m_gender);
    readText(o, "_grade"_L1, m.m_grade);
    readText(o, "_QQ"_L1, m.m_QQ);
    readInt(o, "_adoptedNum"_L1, m.m_adoptedNum);
    readInt(o, "_adoptionNum"_L1, m.m_adoptionNum);
    readInt(o, "_imageSearchNum"_L1, m.m_imageSearchNum);
    readInt(o, "_postNum"_L1, m.m_postNum);
    readInt(o, "_participatedPostNum"_L1, m.m_participatedPostNum);
    readInt(o, "_fanNum"_L1, m.m_fanNum);
    readInt(o, "_attentionNum"_L1, m.m_attentionNum);
    readInt(o, "_relationType"_L1, m.m_relationType);
    readInt(o, "_age"_L1, m.m_age);
    readText(o, "_inviteCode"_L1, m.m_inviteCode);
    readText(o, "_usedInviteCode"_L1, m.m_usedInviteCode);
    readInt(o, "_certify"_L1, m.m_certify);
    readInt(o, "_star"_L1, m.m_star);
    readText(o, "_fenwispURLString"_L1, m.m_fenwispURLString);
    // A stored placeholder comes back as ordinary text, and the getter then returns it unchanged.
    readText(o, "_identity"_L1, m.m_identity);
    readText(o, "_WXCode"_L1, m.m_WXCode);
    readText(o, "_accessToken"_L1, m.m_accessToken);
    readText(o, "_openId"_L1, m.m_openId);
    return m;
}
