#pragma once

// The home window's part of the development service: the tab list and the pages of the tabs.
//
// The tab list answers three tabs: "我的课程" (lessons, with links that open a lesson), "课程回放"
// (with links that open a replay window) and "学习报告", whose icon is an image at "icon_url" (its
// one-character "local_icon" is too short to count). The pages are plain HTML on this service,
// under homePagePrefix().

#include <QDateTime>
#include <QJsonArray>
#include <QStringList>
#include <QString>

namespace devservice {

class DevService;

QString homeTabsPath(); // the application's built-in homeTabsPath names the same
QString homePagePrefix(); // "/home/pages/"
QString homeIconPrefix(); // "/home/icons/"

// The tab list's "items"; `origin` ("http://127.0.0.1:PORT") makes the icon URLs absolute.
QJsonArray defaultHomeTabs(const QString &origin);

// The times the lessons page shows, from the service's clock at `now`: the first lesson today from
// the last full half hour on (so that it is the one on now), the second tomorrow at 18:30; each an
// hour long, as "今天 19:00-20:00".
QStringList lessonTimeTexts(const QDateTime &now);

} // namespace devservice
