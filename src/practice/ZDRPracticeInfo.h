#pragma once

// The practice info that the practice screens hand on: a map with four known keys, so that screens
// can merge their own entries over a view model's (later entries win).

#include "practice/ZDRReportPracticeItemModel.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>

using ZDRPracticeItems = QList<ZDRReportPracticeItemModel>;
// Question id as decimal text -> the answer text that the practice page reported.
using ZDRPracticeAnswers = QMap<QString, QString>;
using ZDRPracticeInfo = QVariantMap;

inline const QString kUserPracticeQuestionsKey = QStringLiteral("kUserPracticeQuestionsKey");
inline const QString kUserPracticeAnsweredKey = QStringLiteral("kUserPracticeAnsweredKey");
inline const QString kUserPracticeIdKey = QStringLiteral("kUserPracticeIdKey");
inline const QString kUserPracticeTitleKey = QStringLiteral("kUserPracticeTitleKey");

// Typed access to the entries; an absent or differently typed entry reads as absent.
namespace ZDRPracticeInfoEntry {
std::optional<ZDRPracticeItems> questions(const ZDRPracticeInfo &info);
std::optional<ZDRPracticeAnswers> answers(const ZDRPracticeInfo &info);
// 0 when absent.
quint64 practiceId(const ZDRPracticeInfo &info);
QString title(const ZDRPracticeInfo &info);

void setQuestions(ZDRPracticeInfo &info, const ZDRPracticeItems &items);
void setAnswers(ZDRPracticeInfo &info, const ZDRPracticeAnswers &answers);
void setPracticeId(ZDRPracticeInfo &info, quint64 id);
void setTitle(ZDRPracticeInfo &info, const QString &title);
} // namespace ZDRPracticeInfoEntry
