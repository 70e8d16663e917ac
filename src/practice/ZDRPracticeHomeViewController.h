#pragma once

// The practice tab of the home window: the chosen grade and subject on a button that opens the
// picker, the knowledge points of that choice (an accordion of chapters for primary-school grades,
// a flat list otherwise) each with a practice button, and the history button. Every screen it opens
// lies over its whole view as a child; while any child is there, its own controls do nothing.
// A plain widget, so that the home window can embed it.

#include "practice/ZDRPracticeScreen.h"
#include "practice/ZDRPracticeDelegates.h"
#include "practice/ZDRPracticeHomeViewModel.h"

#include <QPointer>
#include <QTimer>
#include <functional>
#include <QWidget>

#include <QPushButton>
#include "practice/ZDRGradeSelectViewController.h"
#include "practice/ZDRPracticeCollectionView.h"

inline const QString kLocalSelectedGradeKey = QStringLiteral("kLocalSelectedGradeKey");
inline const QString kLocalSelectedSubjectKey = QStringLiteral("kLocalSelectedSubjectKey");

class ZDRSpinnerView;

class ZDRPracticeHomeViewController : public ZDRPracticeViewController,
                                      public ZDRGradeSelectViewControllerDelegate,
                                      public ZDRPracticeDetailViewControllerDelegate
{
    Q_OBJECT
public:
    explicit ZDRPracticeHomeViewController(QWidget *parent = nullptr);

    QPushButton *gradeButton() const { return m_gradeButton; }
    QPushButton *historyButton() const { return m_historyButton; }
    QWidget *containerView() const { return m_containerView; }
    QWidget *menuContainerView() const { return m_menuContainerView; }
    ZDRPracticeCollectionView *collectionView() const { return m_collectionView; }
    const ZDRPracticeKnowledgeSections &datas() const { return m_datas; }

    // The choice; unset, it is read from the user defaults ("初中" and "数学" when none is stored).
    QString selectedGrade() const;
    void setSelectedGrade(const QString &grade) { m_selectedGrade = grade; }
    QString selectedSubject() const;
    void setSelectedSubject(const QString &subject) { m_selectedSubject = subject; }
    qint64 currentSection() const { return m_currentSection; }
    // The practice index of grade and subject, sent as "subject".
    qint64 subjectIndex() const;
    bool isPrimary() const;
    static bool isPrimaryGrade(const QString &grade);
    ZDRPracticeHomeViewModel *viewModel();

    // Builds the look and loads the list; runs once, when the home is first shown.
    void loadListDatas();
    // Requests the list of `grade` and `subject`; `arrived` runs just before a list (also an
    // empty one) replaces the shown one. A failure, or a later request, leaves everything shown.
    void loadListDatas(const QString &grade, const QString &subject, std::function<void()> arrived);
    void checkTableViewData(const std::optional<ZDRPracticeKnowledgeSections> &sections);

    // ---- Actions
    void gradeButtonAction();
    void historyButtonAction();
    // A header's title button: opens or closes its chapter.
    void tapHeaderIconButton(int section);
    // A header's or a row's practice button.
    void practiceButtonAction(const ZDRReoprtKnowledgeModel &knowledge);
    void showPracticeDetial(ZDRReoprtKnowledgeModel knowledge);

    // The picker shown now (null when none).
    ZDRGradeSelectViewController *gradePicker() const { return m_picker; }

    // ---- Delegates
    void didSelectedGrade(const QString &grade, const QString &subject) override;
    void practiceDetailSubmitSuccess(const ZDRPracticeInfo &info) override;

    // The title of the grade button.
    static QString gradeTitle(const QString &grade, const QString &subject);

    // A list request still unanswered after this long shows the spinner over the list.
    static constexpr int kLoadingIndicatorDelayMs = 300;
    ZDRSpinnerView *loadingIndicator() const { return m_loadingIndicator; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void viewDidLoad() override;
    void configureCollectionView();
    void childrenChanged(int count);
    void listRequestEnded();
    void placeLoadingIndicator();
    QString headerImageName(int section) const;
    bool showTopLineForSection(int section) const;

    QPointer<QPushButton> m_gradeButton;
    QPointer<QPushButton> m_historyButton;
    QPointer<QWidget> m_containerView;
    QPointer<QWidget> m_menuContainerView;
    QPointer<ZDRPracticeCollectionView> m_collectionView;
    ZDRPracticeKnowledgeSections m_datas;
    mutable QString m_selectedGrade;
    mutable QString m_selectedSubject;
    // Only the answer to the latest list request counts.
    quint64 m_listGeneration = 0;
    qint64 m_currentSection = -1;
    QPointer<ZDRPracticeHomeViewModel> m_viewModel;
    QPointer<ZDRGradeSelectViewController> m_picker;
    ZDRSpinnerView *m_loadingIndicator = nullptr;
    QTimer m_loadingIndicatorDelay;
};
