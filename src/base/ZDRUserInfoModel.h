#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

#include <optional>

// The signed-in pupil as the login reply describes them. A value type: the login manager owns the
// current record; copies travel with "NC_LOGIN_SUCCESS".
//
// Text fields use a null QString for "no value" (kept apart from an empty text where the service
// sends one); integer fields are signed 64-bit and 0 when absent.
class ZDRUserInfoModel
{
public:
    // Builds a record from the user object of the login reply. Without an object the record is
    // blank (not even the install id is set).
    static ZDRUserInfoModel getUserInfoModelFromDic(const std::optional<QJsonObject> &dic);

    // Two records are the same pupil when their user ids are equal.
    bool operator==(const ZDRUserInfoModel &other) const { return m_userID == other.m_userID; }
    bool isEqual(const ZDRUserInfoModel &other) const { return *this == other; }

    // The most an archive takes. Every text of a record built from a reply is capped
    // (zdr::json::kMaxNameChars, URLs kMaxLineChars), which keeps its archive well below this
    // even with every character escaped; a larger archive is neither written nor read.
    static constexpr qsizetype kMaxArchiveBytes = 128 * 1024;

    // The archive kept under "kLocalUserInfoKey2": a JSON object with one member per stored field,
    // named like the field with a leading underscore; fields without value are left out.
    QByteArray archive() const;
    // nullopt when the bytes are not an archive object; otherwise a blank record with only the
    // present entries set.
    static std::optional<ZDRUserInfoModel> unarchive(const QByteArray &bytes);

    // Logs the pupil out of this record: drops the session cookies and clears the personal fields
    // and counters; the identity, the star and the third-party login fields stay.
    void resetUserInfo();

    QString userName() const { return m_userName; }
    void setUserName(const QString &v) { m_userName = v; }
    qint64 userID() const { return m_userID; }
    void setUserID(qint64 v) { m_userID = v; }
    QString iconURL() const { return m_iconURL; }
    void setIconURL(const QString &v) { m_iconURL = v; }
    QString telephone() const { return m_telephone; }
    void setTelephone(const QString &v) { m_telephone = v; }
    std::optional<qint64> source() const { return m_source; }
    void setSource(std::optional<qint64> v) { m_source = v; }
    qint64 accountBalance() const { return m_accountBalance; }
    void setAccountBalance(qint64 v) { m_accountBalance = v; }
    QString installId() const { return m_installId; }
    void setInstallId(const QString &v) { m_installId = v; }
    QString birthDate() const { return m_birthDate; }
    void setBirthDate(const QString &v) { m_birthDate = v; }
    QString constellation() const { return m_constellation; }
    void setConstellation(const QString &v) { m_constellation = v; }
    QString gender() const { return m_gender; }
    void setGender(const QString &v) { m_gender = v; }
    QString grade() const { return m_grade; }
    void setGrade(const QString &v) { m_grade = v; }
    QString QQ() const { return m_QQ; }
    void setQQ(const QString &v) { m_QQ = v; }
    qint64 adoptedNum() const { return m_adoptedNum; }
    void setAdoptedNum(qint64 v) { m_adoptedNum = v; }
    qint64 adoptionNum() const { return m_adoptionNum; }
    void setAdoptionNum(qint64 v) { m_adoptionNum = v; }
    qint64 imageSearchNum() const { return m_imageSearchNum; }
    void setImageSearchNum(qint64 v) { m_imageSearchNum = v; }
    qint64 postNum() const { return m_postNum; }
    void setPostNum(qint64 v) { m_postNum = v; }
    qint64 participatedPostNum() const { return m_participatedPostNum; }
    void setParticipatedPostNum(qint64 v) { m_participatedPostNum = v; }
    qint64 fanNum() const { return m_fanNum; }
    void setFanNum(qint64 v) { m_fanNum = v; }
    qint64 attentionNum() const { return m_attentionNum; }
    void setAttentionNum(qint64 v) { m_attentionNum = v; }
    qint64 relationType() const { return m_relationType; }
    void setRelationType(qint64 v) { m_relationType = v; }
    qint64 age() const { return m_age; }
    void setAge(qint64 v) { m_age = v; }
    QString inviteCode() const { return m_inviteCode; }
    void setInviteCode(const QString &v) { m_inviteCode = v; }
    // "未填写" when nothing was filled in; reading stores the placeholder, as the service's other
    // clients do, so an archive written afterwards holds it.
    QString usedInviteCode() const;
    void setUsedInviteCode(const QString &v) { m_usedInviteCode = v; }
    qint64 certify() const { return m_certify; }
    void setCertify(qint64 v) { m_certify = v; }
    qint64 star() const { return m_star; }
    void setStar(qint64 v) { m_star = v; }
    QString fenwispURLString() const { return m_fenwispURLString; }
    void setFenwispURLString(const QString &v) { m_fenwispURLString = v; }
    // Derived from source on every read: 1 → "", 2 → "weixin", 3 → "qq", otherwise null.
    QString loginSource() const;
    // "未设置" when unknown; reading stores the placeholder like usedInviteCode().
    QString identity() const;
    void setIdentity(const QString &v) { m_identity = v; }
    QString WXCode() const { return m_WXCode; }
    void setWXCode(const QString &v) { m_WXCode = v; }
    QString accessToken() const { return m_accessToken; }
    void setAccessToken(const QString &v) { m_accessToken = v; }
    QString openId() const { return m_openId; }
    void setOpenId(const QString &v) { m_openId = v; }

private:
    QString m_userName;
    qint64 m_userID = 0;
    QString m_iconURL;
    QString m_telephone;
    std::optional<qint64> m_source;
    qint64 m_accountBalance = 0;
    QString m_installId;
    QString m_birthDate;
    QString m_constellation;
    QString m_gender;
    QString m_grade;
    QString m_QQ;
    qint64 m_adoptedNum = 0;
    qint64 m_adoptionNum = 0;
    qint64 m_imageSearchNum = 0;
    qint64 m_postNum = 0;
    qint64 m_participatedPostNum = 0;
    qint64 m_fanNum = 0;
    qint64 m_attentionNum = 0;
    qint64 m_relationType = 0;
    qint64 m_age = 0;
    QString m_inviteCode;
    mutable QString m_usedInviteCode;
    qint64 m_certify = 0;
    qint64 m_star = 0;
    QString m_fenwispURLString;
    mutable QString m_identity;
    QString m_WXCode;
    QString m_accessToken;
    QString m_openId;
};

Q_DECLARE_METATYPE(ZDRUserInfoModel)
