#pragma once

// Sign-in and the update check of the development service.
//
// The demo pupils can sign in (loginStartupNotes() names them; zdr-devservice prints them), each
// with their own phone number, password and user id. A wrong password is answered with status 2,
// an unknown phone number with status 4. A successful login
// answers in the array envelope with the token in the "Www-Authenticate" header and a "sessionid"
// cookie. The update check offers nothing unless scripted: in-process with setUpdateOffer(), or for
// the executable with ZDR_DEV_UPDATE=offer (one button) or ZDR_DEV_UPDATE=confirm (with "取消").

#include "devservice/DevService.h"

#include <QByteArray>
#include <QHash>
#include <QList>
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
// Every demo pupil; the first is demoPupil().
QList<DemoPupil> demoPupils();
DemoPupil demoPupil();
// The pupil a request's "Authorization" token was given to at login; the first pupil when the
// token is unknown (a client that signed in to an earlier run of the service).
DemoPupil pupilOfRequest(DevService &service, const QByteArray &authorization);

// Whether the service asks for the token where the real service does (the zdr-devservice
// executable does; in-process tests that speak to it as no pupil in particular leave it off). A
// request to a guarded route without the token of a signed-in pupil is answered with status 1
// "需要登录", in the route's envelope; the tokens given out are kept in the state folder, so that
// a pupil stays signed in across a restart of the service.
void setSignInRequired(DevService &service, bool required);
enum class Envelope { Array, Object };
// `handler`, answering only requests that carry a signed-in pupil's token when sign-in is required.
DevService::Handler guarded(DevService &service, Envelope envelope, DevService::Handler handler);

// The paths the service answers (the application's built-in settings name the same).
QString loginPath();
QString logoutPath();
// The forgot-password page under the passwordResetHostURL (the service itself here).
QString passwordResetPath();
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

// Lines zdr-devservice prints at start: the demo pupils' phone numbers and passwords.
QStringList loginStartupNotes();

} // namespace devservice
