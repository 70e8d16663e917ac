#include "platform/AppPaths.h"
#include "base/util/ZDRLogManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <sys/stat.h>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int kQuitLines = 2000;
constexpr int kOwnLines = 200;

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void touch(const QString &path, const QByteArray &content = "x\n")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// The file's rights as the file system holds them (0600 = read and write for the owner only).
int modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The time the clean-up ages a file by: its creation time, or its modification time where the file
// system records no creation time.
QDateTime agedFrom(const QString &path)
{
    const QFileInfo info(path);
    return info.birthTime().isValid() ? info.birthTime() : info.lastModified();
}

} // namespace

class TestZDRLogManager : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_docs;
    ZDRLogManager &log() { return ZDRLogManager::shareZDRLogManager(); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_docs.isValid());
        platform::AppPaths::setDocumentsDirForTesting(m_docs.path());
    }

    void cleanup()
    {
        log().waitForWrites();
        QDir(log().fetchLogDir()).removeRecursively();
    }

    void namesFolderAndFileByLaunchTime()
    {
        QCOMPARE(log().fetchLogDir(), m_docs.path() + u"/ZDRTutorMacLog"_s);
        const QDateTime launched = QDateTime::fromString(log().logName(), u"yyyy-MM-dd HH:mm:ss"_s);
        QVERIFY2(launched.isValid(), qPrintable(log().logName()));
        QVERIFY(qAbs(launched.secsTo(QDateTime::currentDateTime())) < 600);
        QCOMPARE(log().fetchLogFilePath(),
                 log().fetchLogDir() + u"/ZDRTutorLog_"_s + log().logName() + u".txt"_s);
    }

    void emptyTextWritesNothing()
    {
        writeLogToDisk(QString());
        writeLogToDisk(u""_s);
        log().waitForWrites();
        QVERIFY(!QFileInfo::exists(log().fetchLogDir()));
    }

    void linesArriveInCallOrderAsPlainText()
    {
        QByteArray expected;
        for (int i = 0; i < 300; ++i) {
            const QString line = u"line %1 %@ %s %n {\"message_id\":%2}"_s.replace(u"%2"_s, QString::number(i));
            writeLogToDisk(line);
            expected += line.toUtf8() + '\n';
        }
        writeLogToDisk(u"课堂结束 ✓"_s);
        expected += u"课堂结束 ✓\n"_s.toUtf8();
        log().waitForWrites();
        QCOMPARE(readAll(log().fetchLogFilePath()), expected);
    }

    // Lines of bytes are gathered into blocks on their way to the writer; text lines, long lines
    // and secrets between them keep their places and their masking.
    void byteLinesKeepTheirOrderAcrossBlocks()
    {
        QByteArray expected;
        for (int i = 0; i < 400; ++i) {
            QByteArray line = "{\"action\":\"message\",\"message_id\":" + QByteArray::number(i) + ",\"pad\":\""
                + QByteArray(i % 7 * 300, 'p') + "\"}";
            if (i % 97 == 5) {
                writeLogToDisk(QString::fromUtf8(line));
            } else if (i == 150) {
                line = "{\"token\":\"s3cr3t\",\"n\":150}";
                writeUtf8LogToDisk(line);
                line = "{\"token\":\"***\",\"n\":150}";
            } else if (i == 300) {
                line = QByteArray(40 * 1024, 'L');
                writeUtf8LogToDisk(line);
            } else {
                writeUtf8LogToDisk(line);
            }
            expected += line + '\n';
        }
        log().waitForWrites();
        QCOMPARE(readAll(log().fetchLogFilePath()), expected);
    }

    void folderDeletedWhileRunningIsMadeAgain()
    {
        writeLogToDisk(u"before"_s);
        log().waitForWrites();
        QVERIFY(QDir(log().fetchLogDir()).removeRecursively());
        writeLogToDisk(u"after"_s);
        log().waitForWrites();
        QCOMPARE(readAll(log().fetchLogFilePath()), QByteArray("after\n"));
    }

    // The log names the pupil: only its owner may read it, whether the folder was left open by an
    // earlier version or made again while running.
    void folderAndFilesAreTheOwnersAlone()
    {
        QVERIFY(QDir().mkpath(log().fetchLogDir()));
        QVERIFY(::chmod(QFile::encodeName(log().fetchLogDir()).constData(), 0755) == 0);
        writeLogToDisk(u"13800000000 登录"_s);
        log().waitForWrites();
        QCOMPARE(modeOf(log().fetchLogDir()), 0700);
        QCOMPARE(modeOf(log().fetchLogFilePath()), 0600);
        QVERIFY(QDir(log().fetchLogDir()).removeRecursively());
        writeLogToDisk(u"again"_s);
        log().waitForWrites();
        QCOMPARE(modeOf(log().fetchLogDir()), 0700);
        QCOMPARE(modeOf(log().fetchLogFilePath()), 0600);
    }

    void masksSecrets_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("logged");
        QTest::newRow("json token") << u"{\"cmd\":\"connect\",\"token\":\"eyJ.abc\",\"uid\":7}"_s
                                    << u"{\"cmd\":\"connect\",\"token\":\"***\",\"uid\":7}"_s;
        QTest::newRow("json udp_token number") << u"{\"udp_token\": 123456, \"port\":9000}"_s
                                               << u"{\"udp_token\": ***, \"port\":9000}"_s;
        QTest::newRow("escaped quote in token") << u"{\"token\":\"a\\\"b\",\"x\":1}"_s
                                                << u"{\"token\":\"***\",\"x\":1}"_s;
        QTest::newRow("json inside a json string") << u"{\"message\":\"{\\\"token\\\":\\\"s3cr3t\\\"}\"}"_s
                                                   << u"{\"message\":\"{\\\"token\\\":\\\"***\\\"}\"}"_s;
        QTest::newRow("key-value dump") << u"{\n    token = abc123;\n    type = connect;\n}"_s
                                        << u"{\n    token = ***;\n    type = connect;\n}"_s;
        QTest::newRow("header with scheme") << u"Authorization: Bearer eyJhbGciOi.x.y"_s
                                            << u"Authorization: ***"_s;
        QTest::newRow("query string") << u"GET /a?token=abc&x=1"_s << u"GET /a?token=***&x=1"_s;
        QTest::newRow("password member") << u"{\"password\":\"e10adc3949ba59abbe56e057f20f883e\"}"_s
                                         << u"{\"password\":\"***\"}"_s;
        QTest::newRow("upper-case key") << u"{\"PassWord\":\"x1\",\"UDP_TOKEN\":\"x2\"}"_s
                                        << u"{\"PassWord\":\"***\",\"UDP_TOKEN\":\"***\"}"_s;
        QTest::newRow("key spelt beyond ASCII") << u"{\"to\u212Aen\":\"x3\",\"名\":\"值\"}"_s
                                                << u"{\"to\u212Aen\":\"***\",\"名\":\"值\"}"_s;
        QTest::newRow("turn credential member") << u"{\"username\":\"zdr-dev\",\"credential\":\"s3cr3t\"}"_s
                                                << u"{\"username\":\"zdr-dev\",\"credential\":\"***\"}"_s;
        QTest::newRow("url user information") << u"add turn://zdr-dev:s3cr3t@127.0.0.2:3478?transport=tcp"_s
                                              << u"add turn://zdr-dev:***@127.0.0.2:3478?transport=tcp"_s;
        QTest::newRow("address alone stays") << u"mail me at pupil@example.com"_s << u"mail me at pupil@example.com"_s;
        QTest::newRow("word alone stays") << u"token expired, login again"_s
                                          << u"token expired, login again"_s;
        QTest::newRow("other keys stay") << u"{\"tokens_left\":3,\"course_id\":9}"_s
                                         << u"{\"tokens_left\":3,\"course_id\":9}"_s;
    }
    void masksSecrets()
    {
        QFETCH(QString, line);
        QFETCH(QString, logged);
        // Lines queued as text and lines queued as UTF-8 are masked alike.
        writeLogToDisk(line);
        writeUtf8LogToDisk(line.toUtf8());
        log().waitForWrites();
        QCOMPARE(QString::fromUtf8(readAll(log().fetchLogFilePath())), logged + u'\n' + logged + u'\n');
    }

    void clearOldLogAgesBySevenDays()
    {
        const QString dir = log().fetchLogDir();
        const QString old = dir + u"/ZDRTutorLog_old.txt"_s;
        const QString nested = dir + u"/sub/nested.txt"_s;
        touch(old);
        touch(nested);
        const QDateTime t = agedFrom(old);
        QVERIFY(t.isValid());

        log().clearOldLog(t.addDays(6));
        QVERIFY(QFileInfo::exists(old));

        log().clearOldLog(t.addSecs(ZDRLogManager::kMaxLogAgeSeconds)); // exactly seven days: kept
        QVERIFY(QFileInfo::exists(old));

        log().clearOldLog(agedFrom(nested).addSecs(ZDRLogManager::kMaxLogAgeSeconds + 1));
        QVERIFY(!QFileInfo::exists(old));
        QVERIFY(!QFileInfo::exists(nested));
    }

    void clearOldLogRemovesLinksNotTheirTargets()
    {
        QTemporaryDir outside;
        const QString target = outside.filePath(u"precious.txt"_s);
        const QString targetDir = outside.filePath(u"folder"_s);
        touch(target, "keep me\n");
        touch(targetDir + u"/inner.txt"_s, "keep me too\n");
        const QString dir = log().fetchLogDir();
        QDir().mkpath(dir);
        QVERIFY(QFile::link(target, dir + u"/link.txt"_s));
        QVERIFY(QFile::link(targetDir, dir + u"/linkdir"_s));
        QVERIFY(QFile::link(outside.filePath(u"missing"_s), dir + u"/dangling"_s));

        log().clearOldLog(QDateTime::currentDateTime().addYears(1));

        QVERIFY(!QFileInfo(dir + u"/link.txt"_s).isSymLink());
        QVERIFY(!QFileInfo(dir + u"/linkdir"_s).isSymLink());
        QCOMPARE(readAll(target), QByteArray("keep me\n"));
        QCOMPARE(readAll(targetDir + u"/inner.txt"_s), QByteArray("keep me too\n"));
        // A link whose target cannot be read tells no age: it is kept.
        QVERIFY(QFileInfo(dir + u"/dangling"_s).isSymLink());
    }

    void linesQueuedAtQuitAreWritten()
    {
        QTemporaryDir docs;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"ZDR_LOG_TEST_DOCS"_s, docs.path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {u"--write-and-quit"_s});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        const QStringList files = QDir(docs.path() + u"/ZDRTutorMacLog"_s).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        const QByteArray content = readAll(docs.path() + u"/ZDRTutorMacLog/"_s + files.first());
        QCOMPARE(content.count('\n'), kQuitLines + 1);
        QVERIFY(content.endsWith(QByteArray::number(kQuitLines - 1) + " token=***\n"));
        // Masked as well as the lines written while the program ran.
        QVERIFY2(!content.contains("secret"), content.right(200).constData());
        QCOMPARE(content.count("token=***"), kQuitLines + 1);
        QCOMPARE(child.readAllStandardError(), QByteArray());
    }

    // The launch time has seconds only. A process that starts in the same second as another (the
    // files of this minute stand for those) takes a name of its own instead of writing into the
    // other's file, also when several start at once.
    void processesOfOneSecondWriteFilesOfTheirOwn()
    {
        QTemporaryDir docs;
        const QString dir = docs.path() + u"/ZDRTutorMacLog"_s;
        const QDateTime now = QDateTime::currentDateTime();
        QStringList others;
        for (int s = -2; s <= 60; ++s) {
            others << u"ZDRTutorLog_%1.txt"_s.arg(now.addSecs(s).toString(u"yyyy-MM-dd HH:mm:ss"_s));
            touch(dir + u'/' + others.last(), "another process\n");
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"ZDR_LOG_TEST_DOCS"_s, docs.path());
        std::vector<std::unique_ptr<QProcess>> children;
        for (const char *tag : {"first", "second", "third"}) {
            auto child = std::make_unique<QProcess>();
            child->setProcessEnvironment(env);
            child->start(QCoreApplication::applicationFilePath(), {u"--write-own"_s, QString::fromLatin1(tag)});
            children.push_back(std::move(child));
        }
        for (auto &child : children) {
            QVERIFY(child->waitForFinished(60000));
            QCOMPARE(child->exitCode(), 0);
        }
        for (const QString &other : std::as_const(others))
            QCOMPARE(readAll(dir + u'/' + other), QByteArray("another process\n"));
        QStringList own = QDir(dir).entryList(QDir::Files);
        for (const QString &other : std::as_const(others))
            own.removeOne(other);
        QCOMPARE(own.size(), 3);
        QStringList tags;
        for (const QString &name : std::as_const(own)) {
            QVERIFY2(QRegularExpression(u"^ZDRTutorLog_\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d_\\d+\\.txt$"_s)
                         .match(name)
                         .hasMatch(),
                     qPrintable(name));
            const QList<QByteArray> lines = readAll(dir + u'/' + name).split('\n');
            QCOMPARE(lines.size(), kOwnLines + 1); // and the empty text after the last line
            const QByteArray tag = lines.first().split(' ').first();
            for (int i = 0; i < kOwnLines; ++i)
                QCOMPARE(lines.at(i), tag + ' ' + QByteArray::number(i));
            tags << QString::fromLatin1(tag);
        }
        tags.sort();
        QCOMPARE(tags, QStringList({u"first"_s, u"second"_s, u"third"_s}));
    }
};

int main(int argc, char *argv[])
{
    if (argc > 2 && std::strcmp(argv[1], "--write-own") == 0) {
        platform::AppPaths::setDocumentsDirForTesting(qEnvironmentVariable("ZDR_LOG_TEST_DOCS"));
        for (int i = 0; i < kOwnLines; ++i)
            writeLogToDisk(u"%1 %2"_s.arg(QString::fromLocal8Bit(argv[2])).arg(i));
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--write-and-quit") == 0) {
        // Queues many lines and ends at once: the process must not end before they are on disk,
        // masked, also after the program's own statics have gone.
        platform::AppPaths::setDocumentsDirForTesting(qEnvironmentVariable("ZDR_LOG_TEST_DOCS"));
        writeLogToDisk(u"token=early-secret"_s);
        ZDRLogManager::shareZDRLogManager().waitForWrites();
        ZDRLogManager::shareZDRLogManager().holdWritesForTesting(true);
        for (int i = 0; i < kQuitLines; ++i)
            writeLogToDisk(u"quit line %1 token=late-secret"_s.arg(i));
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestZDRLogManager t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_zdrlogmanager.moc"
