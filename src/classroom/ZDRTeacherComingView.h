#pragma once

#include <QWidget>

class QLabel;

// Laid over the whiteboard while the teacher has not arrived: a picture and a waiting text.
class ZDRTeacherComingView : public QWidget
{
    Q_OBJECT
public:
    explicit ZDRTeacherComingView(QWidget *parent = nullptr);

    QLabel *imageView() const { return m_imageView; }
    QLabel *textField() const { return m_textField; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void setupSubviews();
    void setupConstraints();

    QLabel *m_imageView = nullptr;
    QLabel *m_textField = nullptr;
};
