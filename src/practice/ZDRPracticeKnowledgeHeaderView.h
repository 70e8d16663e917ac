#pragma once

// The header of a chapter (with its title button, which opens and closes it, and a practice button)
// or of a grey group title in the primary-school list of the practice home.

#include "practice/ZDRReoprtKnowledgeModel.h"

#include <QPointer>
#include <QWidget>

#include <optional>

#include <QPushButton>
#include "practice/ZDRPracticeImageButton.h"

class ZDRPracticeKnowledgeHeaderView : public QWidget
{
    Q_OBJECT
public:
    explicit ZDRPracticeKnowledgeHeaderView(QWidget *parent = nullptr);

    ZDRPracticeImageButton *titleButton() const { return m_titleButton; }
    QPushButton *practiceButton() const { return m_practiceButton; }
    bool headerTag() const { return m_headerTag; }
    qint64 section() const { return m_section; }
    qint64 currentSection() const { return m_currentSection; }
    bool showTopLine() const { return m_showTopLine; }
    // The chapter that the practice button opens (absent for a group title).
    const std::optional<ZDRReoprtKnowledgeModel> &model() const { return m_model; }

    // Fills the header for one section; the home wires the two buttons.
    void updateStatus(const QString &title, qint64 section, qint64 currentSection, bool hiddenIcon, bool isTag,
                      bool showTopLine, const QString &imageName, const std::optional<ZDRReoprtKnowledgeModel> &model);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeButtons();

    QPointer<ZDRPracticeImageButton> m_titleButton;
    QPointer<QPushButton> m_practiceButton;
    bool m_headerTag = false;
    qint64 m_section = 0;
    qint64 m_currentSection = -1;
    bool m_showTopLine = false;
    std::optional<ZDRReoprtKnowledgeModel> m_model;
};
