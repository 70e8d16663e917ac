#pragma once

// Sign-in and the update check of the development service.
//
// One demo pupil can sign in (loginStartupNotes() names them; zdr-devservice prints it). A wrong
// password is answered with status 2, an unknown phone number with status 4. A successful login
// answers in the array envelope with the token in the "Www-Authenticate" header and a "sessionid"
// cookie. The update check offers nothing unless scripted: in-process with setUpdateOffer(), or for
// the executable with ZDR_DEV_UPDATE=offer (one button) or ZDR_DEV_UPDATE=confirm (with "取消").

#include <QString>
#include <QStringList>

namespace devservice {

class DevService;

struct DemoPupil
{
    QString phone;
    QString password;
    QString name;
    qint64 userId = 0;
};
DemoPupil demoPupil();

// The paths the service answers (the application's built-in settings name the same).
QString loginPath();
QString logoutPath();
QString updateCheckPrefix(); // "<prefix>mac/<version>/<ua version>/update/"

struct UpdateOffer
{
    enum class Kind { None, Update, UpdateWithConfirm };
    Kind kind = Kind::None;
    qint64 status = 0; // of the "meta" envelope
    QString version = QStringLiteral("2.0.0");
    QString title = QStringLiteral("发现新版本");
    QString content = QStringLiteral("新版本修复了已知问题，课堂更稳定。");
    QString url = QStringLiteral("https://www.zandoro.com/download/");
    QString buttonContent; // empty: the client's own title
};
void setUpdateOffer(DevService &service, const UpdateOffer &offer);

// Lines zdr-devservice prints at start: the demo pupil's phone number and password.
QStringList loginStartupNotes();

} // namespace devservice
