# zdr_precompile(target [UI]): the Qt and standard headers that nearly every file of a library
# includes, precompiled once per library. Most of a file's compile time here goes to Qt's headers,
# and every CI run compiles the libraries in three configurations from nothing.
set(ZDR_PCH_CORE_HEADERS
    <QObject> <QString> <QStringList> <QByteArray> <QList> <QHash> <QVariant> <QVariantMap>
    <QJsonObject> <QJsonArray> <QJsonDocument> <QJsonValue> <QPointer> <QTimer> <QUrl> <QDateTime>
    <QDebug> <QCoreApplication> <QNetworkAccessManager> <QNetworkReply> <QTcpSocket>
    <algorithm> <chrono> <functional> <memory> <mutex> <optional> <utility>)
set(ZDR_PCH_UI_HEADERS
    <QWidget> <QApplication> <QPushButton> <QLabel> <QBoxLayout> <QPainter> <QImage> <QColor>)
option(ZDR_PCH "Precompile the common headers of each library" ON)
function(zdr_precompile target)
    if(NOT ZDR_PCH)
        return()
    endif()
    set(_headers ${ZDR_PCH_CORE_HEADERS})
    if("UI" IN_LIST ARGN)
        list(APPEND _headers ${ZDR_PCH_UI_HEADERS})
    endif()
    target_precompile_headers(${target} PRIVATE ${_headers})
endfunction()
