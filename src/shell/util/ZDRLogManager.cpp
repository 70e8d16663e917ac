/*
 * Appends log lines to one file per run, under a folder in the documents directory, named after
 * the time the singleton was built. writeLog masks secret values, makes the folder and file if
 * needed, and queues each line with its path under the mutex; a writer thread started in the
 * constructor takes the whole queue and appends it with the lock released. The destructor sets the
 * stop flag and joins that thread, which still writes what is queued. clearOldLog deletes entries
 * older than the age limit.
 */
#include "shell/util/ZDRLogManager.h"

#include "platform/AppPaths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

void writeLogToDisk(const QString &text)
{
    if (text.isEmpty())
        return;
    ZDRLogManager::shareZDRLogManager().writeLog(text);
}

ZDRLogManager &ZDRLogManager::shareZDRLogManager()
{
    // A function-local static: built once on first use, with thread-safe initialisation, and
    // destroyed at exit, which joins the writer.
    static ZDRLogManager instance;
    return instance;
}

ZDRLogManager::ZDRLogManager()
    : m_logName(QDateTime::currentDateTime().toString(u"yyyy-MM-dd HH:mm:ss"_s))
    , m_writer([this] { run(); })
{
}

ZDRLogManager::~ZDRLogManager()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_writer.join();
}

QString ZDRLogManager::fetchLogDir() const
{
    return platform::AppPaths::documentsDir() + u"/ZDRTutorMacLog"_s;
}

QString ZDRLogManager::fetchLogFilePath() const
{
    return fetchLogDir() + u"/ZDRTutorLog_%1.txt"_s.arg(m_logName);
}

bool ZDRLogManager::isExistsLogFile() const
{
    return QFileInfo::exists(fetchLogFilePath());
}

void ZDRLogManager::createLogFile() const
{
    const QString dir = fetchLogDir();
    if (!QFileInfo::exists(dir))
        QDir().mkpath(dir);
    if (!isExistsLogFile()) {
        QFile f(fetchLogFilePath());
        if (f.open(QIODevice::WriteOnly | QIODevice::Append))
            f.close();
    }
}

QString ZDRLogManager::maskSecrets(const QString &text)
{
    // A secret member in any of the shapes lines take: a JSON text ("token":"..."), a JSON text
    // inside a JSON string (\"token\":\"...\"), a key-value dump (token = ...;), a query string
    // (token=...&) or a header (Authorization: Bearer ...). Any key ending in "token" counts.
    static const QRegularExpression member(
        uR"re((?<![A-Za-z0-9_])(\w*token|password|passwd|pwd|authorization)(\\?["'])?\s*[:=]\s*)re"
        uR"re((\\"(?:[^\\]|\\[^"])*?\\"|"(?:[^"\\]|\\.)*"|'[^']*'|(?:(?:Bearer|Basic)\s+)?[^\s,;}\]&"'\\]+))re"_s,
        QRegularExpression::CaseInsensitiveOption);
    // A cheap substring test skips the regex for most lines; every key the pattern can match
    // contains one of these words.
    if (!text.contains(u"token"_s, Qt::CaseInsensitive) && !text.contains(u"pass"_s, Qt::CaseInsensitive)
        && !text.contains(u"pwd"_s, Qt::CaseInsensitive)
        && !text.contains(u"authorization"_s, Qt::CaseInsensitive))
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype from = 0;
    auto it = member.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QStringView value = m.capturedView(3);
        // Copies everything up to the value, keeping the key and separator; "token=abc&x=1"
        // becomes "token=***&x=1", and "\"token\":\"abc\"" becomes "\"token\":\"***\"", keeping
        // the value's quoting.
        out += QStringView(text).mid(from, m.capturedStart(3) - from);
        if (value.startsWith(u"\\\""))
            out += u"\\\"***\\\""_s;
        else if (value.startsWith(u'"'))
            out += u"\"***\""_s;
        else if (value.startsWith(u'\''))
            out += u"'***'"_s;
        else
            out += u"***"_s;
        from = m.capturedEnd(3);
    }
    out += QStringView(text).mid(from);
    return out;
}

void ZDRLogManager::writeLog(const QString &text)
{
    if (text.isEmpty())
        return;
    // Run on the caller's thread for each line, so a folder deleted since the last line is made
    // again.
    createLogFile();
    QByteArray line = maskSecrets(text).toUtf8();
    line.append('\n');
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back({fetchLogFilePath(), std::move(line)});
    }
    m_wake.notify_one();
}

void ZDRLogManager::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Wakes for a stop even while held, so a held queue is still drained at shutdown.
        m_wake.wait(lock, [this] { return m_stop || (!m_held && !m_queue.empty()); });
        if (m_queue.empty()) {
            if (m_stop)
                return;
            continue;
        }
        std::deque<Pending> batch;
        batch.swap(m_queue);
        // Set before unlocking, so waitForWrites does not return while a batch is off the queue
        // but not yet on disk.
        m_writing = true;
        lock.unlock();
        // The folder may have been deleted since a line was queued: the next append makes it
        // again; this one is written only if the file can still be opened.
        QFile f;
        for (const Pending &p : batch) {
            // Opens only when the path changes; if the open fails, the name still changes, so the
            // following lines for that path are skipped rather than retried.
            if (f.fileName() != p.path) {
                f.close();
                f.setFileName(p.path);
                if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
                    continue;
            }
            if (f.isOpen())
                f.write(p.line);
        }
        f.close();
        lock.lock();
        m_writing = false;
        m_idle.notify_all();
    }
}

void ZDRLogManager::holdWritesForTesting(bool hold)
{
    {
        std::lock_guard lock(m_mutex);
        m_held = hold;
    }
    m_wake.notify_all();
}

void ZDRLogManager::waitForWrites()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_queue.empty() && !m_writing; });
}

void ZDRLogManager::clearOldLog(const QDateTime &now)
{
    const QDateTime cutOff = now.addSecs(-kMaxLogAgeSeconds);
    const QString dir = fetchLogDir();
    QStringList noted;
    // Paths are only collected here and deleted afterwards, so removing directories does not
    // disturb the iteration.
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path); // attributes of the link's target, as the age rule wants
        if (!info.exists())
            continue;
        // Falls back to the modification time where the file system keeps no birth time.
        QDateTime created = info.birthTime();
        if (!created.isValid())
            created = info.lastModified();
        if (created.isValid() && created < cutOff)
            noted.append(path);
    }
    for (const QString &path : std::as_const(noted)) {
        const QFileInfo info(path);
        // Tested before isDir, because QFileInfo follows links: a link to a folder would otherwise
        // have its target's contents removed.
        if (info.isSymLink()) {
            QFile::remove(path); // the link only
        } else if (info.isDir()) {
            QDir(path).removeRecursively();
        } else if (info.exists()) {
            QFile::remove(path);
        }
    }
}
