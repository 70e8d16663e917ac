#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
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
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
        delete reply;

        process.terminate();
        QVERIFY(process.waitForFinished(10000));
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
