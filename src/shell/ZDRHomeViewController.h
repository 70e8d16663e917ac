#pragma once

#include <QWidget>

class QLabel;

// The main window's content after a login. For now it shows the signed-in pupil's name.
class ZDRHomeViewController : public QWidget
{
    Q_OBJECT
public:
    explicit ZDRHomeViewController(QWidget *parent = nullptr);

    QLabel *nameTextField() const { return m_nameTextField; }

private:
    QLabel *m_nameTextField = nullptr;
};
