#pragma once

// One knowledge point in the practice home's list, with its practice button.

#include "practice/ZDRReoprtKnowledgeModel.h"

#include <QPointer>
#include <QWidget>

#include <QLabel>
#include <QPushButton>

class ZDRPracticeKnowledgeCell : public QWidget
{
    Q_OBJECT
public:
    explicit ZDRPracticeKnowledgeCell(QWidget *parent = nullptr);

    QLabel *titleLabel() const { return m_titleLabel; }
    QPushButton *practiceButton() const { return m_practiceButton; }
    const ZDRReoprtKnowledgeModel &entity() const { return m_entity; }
    // Shows the point's name.
    void setEntity(const ZDRReoprtKnowledgeModel &entity);

private:
    QPointer<QLabel> m_titleLabel;
    QPointer<QPushButton> m_practiceButton;
    ZDRReoprtKnowledgeModel m_entity;
};

// A navigation bar with a back button and a title; it draws and does nothing of its own.
class ZDRPracticeNavationBar : public QWidget
{
    Q_OBJECT
public:
    explicit ZDRPracticeNavationBar(QWidget *parent = nullptr);
    QPushButton *backButton() const { return m_backButton; }
    QLabel *titleLabel() const { return m_titleLabel; }

private:
    QPointer<QPushButton> m_backButton;
    QPointer<QLabel> m_titleLabel;
};
