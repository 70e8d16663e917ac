#pragma once

// The grade and subject picker that the practice home shows in a popover under its grade button:
// grades on the left, the subjects of the marked grade on the right. Choosing a grade only marks
// it; choosing a subject reports both names to the delegate and closes the popover.

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <QPushButton>
#include <QTableWidget>

class ZDRGradeSelectCell : public QWidget
{
    Q_OBJECT
public:
    explicit ZDRGradeSelectCell(QWidget *parent = nullptr);
    QPushButton *contentButton() const { return m_contentButton; }
    bool isGrade() const { return m_isGrade; }
    void setIsGrade(bool v) { m_isGrade = v; }
    // White on green when marked, else 0x333333 on 0xFAFAFA.
    void setMarked(bool marked);
    bool isMarked() const { return m_marked; }

private:
    QPointer<QPushButton> m_contentButton;
    bool m_isGrade = false;
    bool m_marked = false;
};

class ZDRGradeSelectViewController : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 233;
    static constexpr int kHeight = 432;
    static constexpr int kRowHeight = 44;
    // The column titles' height: the nine subjects of 初中 and 高中 and their title fit inside
    // the 1-point border (432 - 2 = 34 + 9 × 44), so that no scroller takes a column's width.
    static constexpr int kHeaderHeight = 34;

    explicit ZDRGradeSelectViewController(QWidget *parent = nullptr);

    QTableWidget *tableView();
    QTableWidget *subjectTableView();
    QStringList grades() const;
    // The subjects offered for the marked grade.
    QStringList subjects() const;
    QStringList years() const;
    QStringList month() const;

    QString selectedGrade() const { return m_selectedGrade; }
    void setSelectedGrade(const QString &grade);
    QString selectedSubject() const { return m_selectedSubject; }
    QObject *delegate() const { return m_delegate; }
    void setDelegate(QObject *delegate) { m_delegate = delegate; }
    bool isMonth() const { return m_isMonth; }
    void setIsMonth(bool v) { m_isMonth = v; }

    void clickedGrade(const QString &title);
    void clickedSubject(const QString &title);
    void reloadData();

    // The cell of a row (null when there is none).
    ZDRGradeSelectCell *gradeCell(int row);
    ZDRGradeSelectCell *subjectCell(int row);

private:
    QTableWidget *makeTable(const QString &header);
    void fillTable(QTableWidget *table, const QStringList &rows, const QString &marked, bool grade);

    QPointer<QTableWidget> m_tableView;
    QPointer<QTableWidget> m_subjectTableView;
    QString m_selectedGrade;
    QString m_selectedSubject;
    QPointer<QObject> m_delegate;
    bool m_isMonth = false;
};
