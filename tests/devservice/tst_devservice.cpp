/*
 * Runs the development service's executable as a child process and talks to it over HTTP. Each
 * test starts it with --port and reads its first stdout line, which names the address it listens
 * on. The restart test also passes --state, so two runs share one folder, and it terminates each
 * run before starting the next. A port above 65535 makes the process exit with code 2 without
 * listening.
 */
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestDevServiceExecutable : public QObject
{
    Q_OBJECT
private slots:
    void printsWhereItListensAndAnswers()
    {
        QProcess process;
        process.setProgram(QStringLiteral(ZDR_DEVSERVICE_EXE));
        // Port 0 lets the service pick a port, so the printed line must carry the real, positive
        // one.
        process.setArguments({u"--port"_s, u"0"_s});
        process.start();
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), 10000);
        const QString line = QString::fromUtf8(process.readLine()).trimmed();
        const auto match = QRegularExpression(u"^zdr-devservice listening on (http://127\\.0\\.0\\.1:(\\d+))$"_s).match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        QVERIFY(match.captured(2).toInt() > 0);

        QNetworkAccessManager nam;
        QNetworkReply *reply = nam.get(QNetworkRequest(QUrl(match.captured(1) + u"/no/such/route"_s)));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        // Any unknown path is answered with 404.
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
        delete reply;

        process.terminate();
        QVERIFY(process.waitForFinished(10000));
    }

    // Started again on the same port and state folder, the service's lessons are where they were,
    // its whiteboard server is on its port and the pupil signed in to the first run is still signed
    // in; a lesson asked for without a token is refused as the real service refuses it.
    void restartKeepsTheWhiteboardPort()
    {
        QTemporaryDir dir;
        // A free port is found by binding a probe and closing it, so both runs can be given the
        // same fixed port.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const QString port = QString::number(probe.serverPort());
        probe.close();
        QList<int> whiteboardPorts;
        QByteArray token;
        for (int run = 0; run < 2; ++run) {
            QProcess process;
            process.start(QStringLiteral(ZDR_DEVSERVICE_EXE), {u"--port"_s, port, u"--state"_s, dir.path()});
            QVERIFY(process.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), 10000);
            QVERIFY(QString::fromUtf8(process.readLine()).contains(u"127.0.0.1:"_s + port));

            QNetworkAccessManager nam;
            // Blocks until the reply finishes or 10 s pass, then schedules its deletion; the reply
            // stays readable until the event loop next runs.
            const auto answer = [&](QNetworkReply *reply) {
                QSignalSpy finished(reply, &QNetworkReply::finished);
                finished.wait(10000);
                reply->deleteLater();
                return reply;
            };
            if (run == 0) {
                // Signing in happens only on the first run, and the token is reused on the second
                // to show the sign-in survived the restart.
                QNetworkRequest login(QUrl(u"http://127.0.0.1:%1/api/passport/login"_s.arg(port)));
                login.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
                QNetworkReply *signedIn = answer(nam.post(
                    login, QByteArray("telephone_num=13800138000&password=")
                               + QCryptographicHash::hash("zdr2026", QCryptographicHash::Md5).toHex()));
                // The token comes back as a JSON object in the Www-Authenticate header, not in the
                // body.
                token = QJsonDocument::fromJson(signedIn->rawHeader("Www-Authenticate")).object().value("token"_L1).toString().toLatin1();
                QVERIFY(!token.isEmpty());
            }
            QNetworkRequest lesson(QUrl(u"http://127.0.0.1:%1/wb/tutor/9001/connect_info/"_s.arg(port)));
            // Without an Authorization header, the lesson request is answered with meta.status 1.
            const QJsonObject refused = QJsonDocument::fromJson(answer(nam.get(lesson))->readAll()).object();
            QCOMPARE(refused.value("meta"_L1).toObject().value("status"_L1).toInt(), 1);
            lesson.setRawHeader("Authorization", token);
            const QJsonObject data = QJsonDocument::fromJson(answer(nam.get(lesson))->readAll()).object().value("data"_L1).toObject();
            // The whiteboard port in socket_info is collected from each run and compared below.
            whiteboardPorts << data.value("socket_info"_L1).toObject().value("port"_L1).toInt();
            process.terminate();
            QVERIFY(process.waitForFinished(10000));
        }
        QVERIFY(whiteboardPorts.first() > 0);
        QCOMPARE(whiteboardPorts.last(), whiteboardPorts.first());
        // The service keeps its whiteboard state in whiteboard.json in the state folder.
        QVERIFY(QFile::exists(QDir(dir.path()).filePath(u"whiteboard.json"_s)));
    }

    void refusesABadPort()
    {
        QProcess process;
        process.start(QStringLiteral(ZDR_DEVSERVICE_EXE), {u"--port"_s, u"70000"_s});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 2);
    }
};

QTEST_GUILESS_MAIN(TestDevServiceExecutable)
#include "tst_devservice.moc"
