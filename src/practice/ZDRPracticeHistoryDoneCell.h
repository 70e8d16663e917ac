#pragma once

// A row of the practice history: a submitted practice (report and analysis buttons) or an
// unfinished one (a continue button). The rows of a list draw one framed table: side lines on every
// row, a dashed separator under each and a solid line under the last row of a month.

#include "practice/ZDRPracticeHistoryItemModel.h"
#include "practice/ZDRReportPracticeModel.h"

#include <QPointer>
#include <QWidget>

#include <optional>

#include <QLabel>
#include <QPushButton>

class ZDRPracticeHistoryDoneCell : public QWidget
{
    Q_OBJECT
public:
    explicit ZDRPracticeHistoryDoneCell(QWidget *parent = nullptr);

    QLabel *knowledgeLabel() const { return m_knowledgeLabel; }
    QLabel *gradeLabel() const { return m_gradeLabel; }
    QLabel *subjectLabel() const { return m_subjectLabel; }
    QLabel *countlabel() const { return m_countlabel; }
    QLabel *rightLabel() const { return m_rightLabel; }
    QPushButton *reportButton() const { return m_reportButton; }
    QPushButton *jiexiButton() const { return m_jiexiButton; }

    bool showBottomLayer() const { return m_showBottomLayer; }
    void setShowBottomLayer(bool show);
    // Whether the solid line under the row is drawn now.
    bool isBottomLineVisible() const { return m_showBottomLayer; }

    const std::optional<ZDRPracticeHistoryItemModel> &entity() const { return m_entity; }
    void setEntity(const ZDRPracticeHistoryItemModel &entity);
    const std::optional<ZDRReportPracticeModel> &localEntity() const { return m_localEntity; }
    void setLocalEntity(const ZDRReportPracticeModel &entity);

    // A row taken up for another place in the list starts without its bottom line.
    void prepareForReuse();

    // The lines in row coordinates: the dashed separator and the solid bottom line (both along
    // the bottom edge), and the two side lines.
    QLineF dashLine() const;
    QLineF bottomLine() const;
    QRect leftLineRect() const;
    QRect rightLineRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<QLabel> m_knowledgeLabel;
    QPointer<QLabel> m_gradeLabel;
    QPointer<QLabel> m_subjectLabel;
    QPointer<QLabel> m_countlabel;
    QPointer<QLabel> m_rightLabel;
    QPointer<QPushButton> m_reportButton;
    QPointer<QPushButton> m_jiexiButton;
    bool m_showBottomLayer = false;
    std::optional<ZDRPracticeHistoryItemModel> m_entity;
    std::optional<ZDRReportPracticeModel> m_localEntity;
};

// The header of a month in the done list: the month's name on a tag and its summary beside it.
class ZDRPracticeHistoryDoneHeaderView : public QWidget
{
    Q_OBJECT
public:
    explicit ZDRPracticeHistoryDoneHeaderView(QWidget *parent = nullptr);

    QPushButton *monthButton() const { return m_monthButton; }
    QLabel *titleLabel() const { return m_titleLabel; }
    void updateTitle(const QString &title, const QString &subtitle);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeViews();
    QPointer<QPushButton> m_monthButton;
    QPointer<QLabel> m_titleLabel;
};
