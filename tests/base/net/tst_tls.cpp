// The HTTP API client over TLS against a local service (127.0.0.1) whose certificates are made for
// the test with the openssl tool: a service whose chain the test trusts answers, every other one is
// refused (the client's checks are Qt's own, never weakened), and a process that has talked TLS
// ends without Qt's "No TLS backend is available".
#include "devservice/DevService.h"
#include "platform/Reachability.h"
#include "base/net/ZDRNetworkingManager.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonObject>
#include <QNetworkReply>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <memory>

using namespace Qt::StringLiterals;
using devservice::DevService;

namespace {

constexpr int kWaitMs = 30000;
const QString kPath = u"/t/hello"_s;

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs the openssl tool in `dir`; false (with its words in `error`) when it fails.
bool openssl(const QString &dir, const QStringList &arguments, QByteArray *error)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(u"openssl"_s, arguments);
    if (!p.waitForFinished(kWaitMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = "openssl " + arguments.join(u' ').toUtf8() + ": " + p.readAll() + p.errorString().toUtf8();
        return false;
    }
    return true;
}

// In `dir`: a certificate authority "<ca>.crt" (made once per name) and a server certificate
// "<name>.crt" with its key "<name>.key", signed by that authority (or by itself when `ca` is
// empty), for the names in `altNames` and the common name `host` (Qt matches either).
bool makeServerCertificate(const QString &dir, const QString &ca, const QString &name, const QString &host,
                           const QString &altNames, QByteArray *error)
{
    const QStringList ecKey{u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s};
    if (!ca.isEmpty() && !QFile::exists(dir + u'/' + ca + u".crt"_s)
        && !openssl(dir, QStringList{u"req"_s, u"-x509"_s} + ecKey
                             + QStringList{u"-keyout"_s, ca + u".key"_s, u"-out"_s, ca + u".crt"_s, u"-days"_s,
                                           u"2"_s, u"-subj"_s, u"/CN=ZDR test authority "_s + ca},
                    error))
        return false;
    QFile ext(dir + u'/' + name + u".ext"_s);
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    ext.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName="
              + altNames.toUtf8() + "\n");
    ext.close();
    if (ca.isEmpty())
        return openssl(dir, QStringList{u"req"_s, u"-x509"_s} + ecKey
                                + QStringList{u"-keyout"_s, name + u".key"_s, u"-out"_s, name + u".crt"_s, u"-days"_s,
                                              u"2"_s, u"-subj"_s, u"/CN="_s + host, u"-addext"_s,
                                              u"subjectAltName="_s + altNames},
                       error);
    return openssl(dir, QStringList{u"req"_s} + ecKey
                            + QStringList{u"-keyout"_s, name + u".key"_s, u"-out"_s, name + u".csr"_s, u"-subj"_s,
                                          u"/CN="_s + host},
                   error)
           && openssl(dir, {u"x509"_s, u"-req"_s, u"-in"_s, name + u".csr"_s, u"-CA"_s, ca + u".crt"_s, u"-CAkey"_s,
                            ca + u".key"_s, u"-CAcreateserial"_s, u"-out"_s, name + u".crt"_s, u"-days"_s, u"2"_s,
                            u"-extfile"_s, name + u".ext"_s},
                      error);
}

// The service of the test over TLS with the named certificate, answering kPath.
std::unique_ptr<DevService> tlsService(const QString &dir, const QString &name)
{
    auto service = std::make_unique<DevService>();
    const QSslCertificate certificate(readFile(dir + u'/' + name + u".crt"_s), QSsl::Pem);
    const QSslKey key(readFile(dir + u'/' + name + u".key"_s), QSsl::Ec, QSsl::Pem);
    if (certificate.isNull() || key.isNull())
        return nullptr;
    service->setTls(certificate, key);
    service->route("GET", kPath, [](const devservice::RecordedRequest &) {
        return devservice::objectEnvelope(0, QJsonObject{{u"hello"_s, u"over tls"_s}});
    });
    if (!service->listen())
        return nullptr;
    return service;
}

// The test trusts its own authority the way a machine trusts its installed ones: in Qt's default
// configuration, which the client's requests start from.
void trustAuthority(const QString &dir, const QString &ca)
{
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.addCaCertificates(QSslCertificate::fromData(readFile(dir + u'/' + ca + u".crt"_s), QSsl::Pem));
    QSslConfiguration::setDefaultConfiguration(c);
}

struct Outcome
{
    bool done = false;
    bool succeeded = false;
    QJsonValue reply;
    ZDRError error;
};

// One GET of kPath through a client of its own, pointed at `service`.
Outcome getThroughTheClient(const DevService &service)
{
    qputenv("ZDR_SERVICE_URL", service.baseUrl().toString().toUtf8());
    ZDRNetworkingManager::setInstanceForTesting(
        std::make_unique<ZDRNetworkingManager>(std::make_unique<platform::FakeReachability>()));
    Outcome out;
    QObject context;
    const ZDRSubscription subscription = ZDRNetworkingManager::ZDRNetManagerInstance()->signalGET(kPath).subscribe(
        &context,
        [&out](const QJsonValue &v) {
            out.done = out.succeeded = true;
            out.reply = v;
        },
        [&out](const ZDRError &e) {
            out.done = true;
            out.error = e;
        });
    (void)QTest::qWaitFor([&] { return out.done; }, kWaitMs);
    return out;
}

} // namespace

class TestTls : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QByteArray error;
        const QString loopback = u"IP:127.0.0.1,DNS:localhost"_s;
        const QString here = u"127.0.0.1"_s;
        QVERIFY2(makeServerCertificate(m_dir.path(), u"trusted"_s, u"good"_s, here, loopback, &error),
                 error.constData());
        QVERIFY2(makeServerCertificate(m_dir.path(), u"trusted"_s, u"othername"_s, u"service.invalid"_s,
                                       u"DNS:service.invalid"_s, &error),
                 error.constData());
        QVERIFY2(makeServerCertificate(m_dir.path(), u"stranger"_s, u"strangers"_s, here, loopback, &error),
                 error.constData());
        QVERIFY2(makeServerCertificate(m_dir.path(), QString(), u"selfsigned"_s, here, loopback, &error),
                 error.constData());
        trustAuthority(m_dir.path(), u"trusted"_s);
    }
    void cleanup()
    {
        ZDRNetworkingManager::setInstanceForTesting(nullptr);
        qunsetenv("ZDR_SERVICE_URL");
    }

    void onlyATrustedServiceIsAnswered_data()
    {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<bool>("answered");
        QTest::newRow("signed by a trusted authority") << u"good"_s << true;
        QTest::newRow("trusted authority, another name") << u"othername"_s << false;
        QTest::newRow("signed by an authority the machine does not trust") << u"strangers"_s << false;
        QTest::newRow("self-signed") << u"selfsigned"_s << false;
    }
    void onlyATrustedServiceIsAnswered()
    {
        QFETCH(QString, certificate);
        QFETCH(bool, answered);
        auto service = tlsService(m_dir.path(), certificate);
        QVERIFY(service);
        QCOMPARE(service->baseUrl().scheme(), u"https"_s);
        const Outcome out = getThroughTheClient(*service);
        QVERIFY(out.done);
        QCOMPARE(out.succeeded, answered);
        if (answered) {
            QCOMPARE(out.reply.toObject().value("hello"_L1).toString(), u"over tls"_s);
            QCOMPARE(service->requestsTo(kPath).size(), 1);
        } else {
            // Refused in the handshake: the request itself never reached the service.
            QVERIFY(service->requestsTo(kPath).isEmpty());
            QCOMPARE(out.error.domain, QString::fromLatin1(kZDRTransportErrorDomain));
            QCOMPARE(out.error.code, qint64(QNetworkReply::SslHandshakeFailedError));
        }
    }

    // Qt keeps its TLS back ends with the application object; a client that outlived it asked for
    // one at the very end of the process ("qt.network.ssl: No TLS backend is available" after a
    // refused handshake, a complaint about a null connection after a good one). A process that has
    // talked TLS through the client ends without a word from Qt.
    void aProcessThatTalkedTlsEndsQuietly_data()
    {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QByteArray>("outcome");
        QTest::newRow("answered") << u"good"_s << QByteArray("answered\n");
        QTest::newRow("refused") << u"strangers"_s << QByteArray("refused\n");
        // The process ends while the handshake waits for the service (a service that says nothing).
        QTest::newRow("cut off in the handshake") << u"silent"_s << QByteArray("cut off\n");
    }
    void aProcessThatTalkedTlsEndsQuietly()
    {
        QFETCH(QString, certificate);
        QFETCH(QByteArray, outcome);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"ZDR_TLS_TEST_DIR"_s, m_dir.path());
        env.insert(u"QT_MESSAGE_PATTERN"_s, u"%{category}: %{message}"_s);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {u"--get-and-end"_s, certificate});
        QVERIFY(child.waitForFinished(kWaitMs * 2));
        const QByteArray said = child.readAllStandardOutput();
        // Under the thread sanitizer its symbolizer may say on stderr that it could not read a
        // library's debug data while it matched a suppressed report: not a word from Qt or from
        // the client (a report that is not suppressed ends the child with an exit code).
        QByteArray warned;
        for (const QByteArray &line : child.readAllStandardError().split('\n')) {
            if (!line.isEmpty() && !line.startsWith("LLVMSymbolizer: error reading file"))
                warned += line + '\n';
        }
        // What the child said goes with every failure: a crash at its end or a sanitizer's report
        // is only understood from its own words.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit, QByteArray("crashed\n" + warned).constData());
        QVERIFY2(child.exitCode() == 0, warned.constData());
        QCOMPARE(said, outcome);
        QVERIFY2(warned.isEmpty(), warned.constData());
    }
};

int main(int argc, char *argv[])
{
    if (argc > 2 && std::strcmp(argv[1], "--get-and-end") == 0) {
        // One request over TLS through the shared client, then the end of the process the normal way.
        QCoreApplication app(argc, argv);
        const QString dir = qEnvironmentVariable("ZDR_TLS_TEST_DIR");
        trustAuthority(dir, u"trusted"_s);
        const char *outcome = nullptr;
        std::unique_ptr<DevService> service;
        QTcpServer silent;
        if (std::strcmp(argv[2], "silent") == 0) {
            // Takes the connection and the client's first handshake bytes, answers nothing, and the
            // process ends there.
            if (!silent.listen(QHostAddress::LocalHost))
                return 2;
            QObject::connect(&silent, &QTcpServer::newConnection, &silent, [&silent, &outcome] {
                QTcpSocket *socket = silent.nextPendingConnection();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [&outcome] {
                    outcome = "cut off";
                    QCoreApplication::quit();
                });
            });
            qputenv("ZDR_SERVICE_URL", "https://127.0.0.1:" + QByteArray::number(silent.serverPort()));
        } else {
            service = tlsService(dir, QString::fromLocal8Bit(argv[2]));
            if (!service)
                return 2;
            qputenv("ZDR_SERVICE_URL", service->baseUrl().toString().toUtf8());
        }
        QObject context;
        const ZDRSubscription subscription = ZDRNetworkingManager::ZDRNetManagerInstance()->signalGET(kPath).subscribe(
            &context,
            [&outcome](const QJsonValue &) {
                outcome = "answered";
                QCoreApplication::quit();
            },
            [&outcome](const ZDRError &) {
                outcome = "refused";
                QCoreApplication::quit();
            });
        const int rc = app.exec();
        if (outcome)
            std::puts(outcome);
        return rc;
    }
    QCoreApplication app(argc, argv);
    TestTls t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_tls.moc"
