#pragma once

// The delegate interfaces between the practice screens. Every method is optional (empty default);
// a screen keeps its delegate as a QObject pointer that clears itself and calls it only when the
// object implements the interface.

#include "practice/ZDRPracticeInfo.h"

#include <QObject>
#include <QString>

class ZDRPracticeDetailViewControllerDelegate
{
public:
    virtual ~ZDRPracticeDetailViewControllerDelegate() = default;
    // A practice was submitted; `info` describes it (questions, answers, title, id).
    virtual void practiceDetailSubmitSuccess(const ZDRPracticeInfo &info) { Q_UNUSED(info); }
};

class ZDRAnswerCardViewControllerDelegate
{
public:
    virtual ~ZDRAnswerCardViewControllerDelegate() = default;
    // The pupil tapped the number of a question (1-based).
    virtual void didClickedAnswerdCardItem(qint64 number) { Q_UNUSED(number); }
    virtual void didSubmitAnswerdSuccess() {}
};

class ZDRGradeSelectViewControllerDelegate
{
public:
    virtual ~ZDRGradeSelectViewControllerDelegate() = default;
    virtual void didSelectedGrade(const QString &grade, const QString &subject)
    {
        Q_UNUSED(grade);
        Q_UNUSED(subject);
    }
};

class ZDRMonthViewDelegate
{
public:
    virtual ~ZDRMonthViewDelegate() = default;
    virtual void didSelectedYear(const QString &year, const QString &month)
    {
        Q_UNUSED(year);
        Q_UNUSED(month);
    }
};

inline const QString kSubmitPracticeSuccessNotificationName = QStringLiteral("kSubmitPracticeSuccessNotificationName");
