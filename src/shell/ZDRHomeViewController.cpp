#include "shell/ZDRHomeViewController.h"

#include "shell/ZDRLoginManager.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

ZDRHomeViewController::ZDRHomeViewController(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"ZDRHomeViewController"_s);
    setWindowTitle(u"Zandoro1对1"_s);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    m_nameTextField = new QLabel(this);
    QFont f;
    f.setPixelSize(18);
    m_nameTextField->setFont(f);
    m_nameTextField->setStyleSheet(u"color: #333333;"_s);
    if (const ZDRUserInfoModel *user = ZDRLoginManager::shareZDRLoginManager()->userInfomation())
        m_nameTextField->setText(user->userName());

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 30, 30, 30);
    layout->addWidget(m_nameTextField, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addStretch(1);
}
