#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The pupil's tutoring periods. The login manager keeps a slot for one; archived like the user record
// (JSON object, "_"-prefixed member per stored field, absent fields left out).
class ZDRUserPeriodInfoModel
{
public:
    QByteArray archive() const;
    static std::optional<ZDRUserPeriodInfoModel> unarchive(const QByteArray &bytes);

    QString tutoredPeriodUrl() const { return m_tutoredPeriodUrl; }
    void setTutoredPeriodUrl(const QString &v) { m_tutoredPeriodUrl = v; }
    QString periodUrl() const { return m_periodUrl; }
    void setPeriodUrl(const QString &v) { m_periodUrl = v; }
    QString tutoredDescription() const { return m_tutoredDescription; }
    void setTutoredDescription(const QString &v) { m_tutoredDescription = v; }
    QString remainDescription() const { return m_remainDescription; }
    void setRemainDescription(const QString &v) { m_remainDescription = v; }
    qint64 tutoredNum() const { return m_tutoredNum; }
    void setTutoredNum(qint64 v) { m_tutoredNum = v; }
    qint64 remainNum() const { return m_remainNum; }
    void setRemainNum(qint64 v) { m_remainNum = v; }

private:
    QString m_tutoredPeriodUrl;
    QString m_periodUrl;
    QString m_tutoredDescription;
    QString m_remainDescription;
    qint64 m_tutoredNum = 0;
    qint64 m_remainNum = 0;
};
