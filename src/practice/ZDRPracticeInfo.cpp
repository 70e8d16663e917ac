/*
 * Reads and writes the four entries of a practice info map with their types checked. The questions
 * getter returns absent unless the stored variant has exactly the expected type. Each setter
 * stores the value in a form its getter reads back.
 */
#include "practice/ZDRPracticeInfo.h"

namespace ZDRPracticeInfoEntry {

std::optional<ZDRPracticeItems> questions(const ZDRPracticeInfo &info)
{
    const QVariant v = info.value(kUserPracticeQuestionsKey);
    // Only an exact ZDRPracticeItems variant counts. A list stored as any other type reads as
    // absent and is not converted.
    if (v.metaType() != QMetaType::fromType<ZDRPracticeItems>())
        return std::nullopt;
    return v.value<ZDRPracticeItems>();
}

std::optional<ZDRPracticeAnswers> answers(const ZDRPracticeInfo &info)
{
    const QVariant v = info.value(kUserPracticeAnsweredKey);
    if (v.metaType() == QMetaType::fromType<ZDRPracticeAnswers>())
        return v.value<ZDRPracticeAnswers>();
    // Answers also accept a plain QVariantMap, with each value converted to text.
    if (v.metaType() == QMetaType::fromType<QVariantMap>()) {
        ZDRPracticeAnswers out;
        const QVariantMap m = v.toMap();
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            out.insert(it.key(), it.value().toString());
        return out;
    }
    return std::nullopt;
}

quint64 practiceId(const ZDRPracticeInfo &info)
{
    bool ok = false;
    // An entry that does not convert to an unsigned number reads as 0, the same as an absent one.
    const quint64 id = info.value(kUserPracticeIdKey).toULongLong(&ok);
    return ok ? id : 0;
}

QString title(const ZDRPracticeInfo &info)
{
    return info.value(kUserPracticeTitleKey).toString();
}

void setQuestions(ZDRPracticeInfo &info, const ZDRPracticeItems &items)
{
    info.insert(kUserPracticeQuestionsKey, QVariant::fromValue(items));
}

void setAnswers(ZDRPracticeInfo &info, const ZDRPracticeAnswers &answers)
{
    info.insert(kUserPracticeAnsweredKey, QVariant::fromValue(answers));
}

void setPracticeId(ZDRPracticeInfo &info, quint64 id)
{
    // Stored as quint64 so that practiceId reads it back unchanged.
    info.insert(kUserPracticeIdKey, QVariant::fromValue(id));
}

void setTitle(ZDRPracticeInfo &info, const QString &title)
{
    info.insert(kUserPracticeTitleKey, title);
}

} // namespace ZDRPracticeInfoEntry
