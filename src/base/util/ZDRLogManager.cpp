#include "base/util/ZDRLogManager.h"

#include "platform/AppPaths.h"
#include "base/util/ZDRStringHelper.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringMatcher>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

using namespace Qt::StringLiterals;

void writeLogToDisk(const QString &text)
{
    if (text.isEmpty())
        return;
    ZDRLogManager::shareZDRLogManager().writeLog(text);
}

void writeUtf8LogToDisk(const QByteArray &utf8)
{
    if (utf8.isEmpty())
        return;
    ZDRLogManager::shareZDRLogManager().writeLogUtf8(utf8);
}

ZDRLogManager &ZDRLogManager::shareZDRLogManager()
{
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

QString ZDRLogManager::launchFilePath() const
{
    return fetchLogDir() + u"/ZDRTutorLog_%1.txt"_s.arg(m_logName);
}

QString ZDRLogManager::fetchLogFilePath() const
{
    const QString launchPath = launchFilePath();
    std::lock_guard lock(m_mutex);
    return m_ownForLaunchPath == launchPath ? m_ownPath : launchPath;
}

QString ZDRLogManager::ownFilePath(const QString &launchPath)
{
    std::lock_guard claim(m_claimMutex);
    {
        std::lock_guard lock(m_mutex);
        if (m_ownForLaunchPath == launchPath)
            return m_ownPath;
    }
    // The first write of this launch to this folder: the name is taken by creating the file,
    // which fails when it exists, so that two processes started in the same second never both
    // take one name (a check and a later create would let them).
    // The log names the pupil and what they did: the folder and the files are the user's alone.
    platform::AppPaths::makePrivateDir(QFileInfo(launchPath).absolutePath());
    const QString stem = launchPath.chopped(4); // ".txt"
    QString own;
    for (int n = 1; n <= kMaxLogNameTries && own.isEmpty(); ++n) {
        const QString candidate = n == 1 ? launchPath : u"%1_%2.txt"_s.arg(stem).arg(n);
        QFile f(candidate);
        if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly, platform::AppPaths::kPrivateFilePermissions))
            own = candidate;
        else if (!QFileInfo::exists(candidate))
            break; // not taken by anyone: the folder refuses files; the next batch tries again
    }
    if (own.isEmpty())
        return launchPath;
    std::lock_guard lock(m_mutex);
    m_ownForLaunchPath = launchPath;
    m_ownPath = own;
    return own;
}

bool ZDRLogManager::isExistsLogFile() const
{
    return QFileInfo::exists(fetchLogFilePath());
}

void ZDRLogManager::createLogFile()
{
    const QString path = ownFilePath(launchFilePath());
    const QString dir = fetchLogDir();
    if (!QFileInfo::exists(dir))
        platform::AppPaths::makePrivateDir(dir);
    if (!QFileInfo::exists(path)) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Append, platform::AppPaths::kPrivateFilePermissions))
            f.close();
    }
}

bool ZDRLogManager::mayNameSecret(QByteArrayView utf8)
{
    // Case-insensitive matching folds some letters beyond ASCII onto ASCII ones (KELVIN SIGN onto
    // "k"): such text goes the careful way.
    quint64 high = 0;
    qsizetype i = 0;
    for (; i + 8 <= utf8.size(); i += 8) {
        quint64 word;
        std::memcpy(&word, utf8.data() + i, 8);
        high |= word;
    }
    for (; i < utf8.size(); ++i)
        high |= quint8(utf8[i]);
    if (high & 0x8080808080808080ULL)
        return true;
    // Every member that maskSecrets masks names one of these; each is found by a letter that is
    // rare in the service's texts.
    return ZDRStringHelper::containsAnchored(utf8, "token", 2, Qt::CaseInsensitive)
        || ZDRStringHelper::containsAnchored(utf8, "passw", 4, Qt::CaseInsensitive)
        || ZDRStringHelper::containsAnchored(utf8, "pwd", 1, Qt::CaseInsensitive)
        || ZDRStringHelper::containsAnchored(utf8, "authorization", 7, Qt::CaseInsensitive)
        || ZDRStringHelper::containsAnchored(utf8, "credential", 3, Qt::CaseInsensitive)
        || ZDRStringHelper::containsAnchored(utf8, "@", 0);
}

QString ZDRLogManager::maskSecrets(const QString &line)
{
    // A secret member in any of the shapes lines take: a JSON text ("token":"..."), a JSON text
    // inside a JSON string (\"token\":\"...\"), a key-value dump (token = ...;), a query string
    // (token=...&) or a header (Authorization: Bearer ...). Any key ending in "token" counts, and
    // "credential" (a TURN server's). The password of a URL's user information
    // ("turn://user:secret@host") is masked too.
    // Never destroyed: the log's writer masks what is still queued when the program ends, after
    // function statics made later than the log itself have gone.
    static const QRegularExpression &member = *new QRegularExpression(
        uR"re((?<![A-Za-z0-9_])(\w*token|password|passwd|pwd|authorization|credential)(\\?["'])?\s*[:=]\s*)re"
        uR"re((\\"(?:[^\\]|\\[^"])*?\\"|"(?:[^"\\]|\\.)*"|'[^']*'|(?:(?:Bearer|Basic)\s+)?[^\s,;}\]&"'\\]+))re"_s,
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression &userInfo = *new QRegularExpression(
        uR"re(([A-Za-z][A-Za-z0-9+.-]*://[^\s/@:]*:)[^\s/@]+@)re"_s);
    // Most lines name no secret at all: matchers skip through them much faster than a plain search.
    static const std::array<QStringMatcher, 5> &hints = *new std::array<QStringMatcher, 5>{
        QStringMatcher(u"token"_s, Qt::CaseInsensitive), QStringMatcher(u"pass"_s, Qt::CaseInsensitive),
        QStringMatcher(u"pwd"_s, Qt::CaseInsensitive), QStringMatcher(u"authorization"_s, Qt::CaseInsensitive),
        QStringMatcher(u"credential"_s, Qt::CaseInsensitive)};
    QString text = line;
    if (text.contains(u'@'))
        text.replace(userInfo, u"\\1***@"_s);
    if (std::none_of(hints.begin(), hints.end(), [&text](const QStringMatcher &m) { return m.indexIn(text) >= 0; }))
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype from = 0;
    auto it = member.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QStringView value = m.capturedView(3);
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
    if (!text.isEmpty())
        enqueue(text, {});
}

void ZDRLogManager::writeLogUtf8(const QByteArray &utf8)
{
    if (!utf8.isEmpty())
        enqueue({}, utf8);
}

void ZDRLogManager::enqueue(QString text, QByteArray utf8)
{
    // The caller only queues the text (shared, not copied); masking, encoding and the file system
    // work happen on the writer thread, before anything reaches the disk.
    const QString documents = platform::AppPaths::documentsDir();
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        if (documents != m_pathDocuments || m_path.isEmpty()) {
            m_pathDocuments = documents;
            m_path = launchFilePath();
        }
        // A writer that is not asleep picks the line up with the next batch.
        wake = std::exchange(m_sleeping, false);
        Pending *last = m_queue.empty() ? nullptr : &m_queue.back();
        if (utf8.isNull()) {
            m_queue.push_back({m_path, std::move(text), {}});
        } else if (last && last->gathered && last->path == m_path
                   && last->utf8.size() + 1 + utf8.size() <= kGatherBlockBytes) {
            // Lines of bytes (every frame a lesson receives is one) are copied into a block that
            // gathers the lines that follow, masked and written as one text: the caller's line is
            // dropped on its own thread, and the writer takes one block instead of each line.
            last->utf8 += '\n';
            last->utf8 += utf8;
        } else if (utf8.size() < kGatherBlockBytes / 2) {
            QByteArray block;
            block.reserve(kGatherBlockBytes);
            block += utf8;
            m_queue.push_back({m_path, {}, std::move(block), true});
        } else {
            m_queue.push_back({m_path, {}, std::move(utf8)});
        }
    }
    if (wake)
        m_wake.notify_one();
}

void ZDRLogManager::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_sleeping = true;
        m_wake.wait(lock, [this] { return m_stop || (!m_held && !m_queue.empty()); });
        m_sleeping = false;
        while (!m_queue.empty() && (!m_held || m_stop)) {
            writeBatch(lock);
            // Lines that follow within a moment join the next batch, so that a busy caller does
            // not wake this thread once per line; a caller waiting for the disk and the end of the
            // process cut the pause short.
            m_wake.wait_for(lock, kGatherTime, [this] { return m_stop || m_flushWanted; });
        }
        if (m_stop && m_queue.empty())
            return;
    }
}

void ZDRLogManager::writeBatch(std::unique_lock<std::mutex> &lock)
{
    std::deque<Pending> batch;
    batch.swap(m_queue);
    m_flushWanted = false;
    m_writing = true;
    lock.unlock();
    // The folder or the file may have been deleted since the last batch: they are made again
    // before the file is opened; a line is written only if the file can be opened.
    QFile f;
    QByteArray out;
    auto flush = [&] {
        if (f.isOpen() && !out.isEmpty())
            f.write(out);
        out.clear();
    };
    QString launchPath;
    QString path;
    for (const Pending &p : batch) {
        if (p.path != launchPath) {
            launchPath = p.path;
            path = ownFilePath(p.path);
        }
        if (f.fileName() != path) {
            flush();
            f.close();
            f.setFileName(path);
            platform::AppPaths::makePrivateDir(QFileInfo(path).absolutePath());
            if (!f.open(QIODevice::WriteOnly | QIODevice::Append, platform::AppPaths::kPrivateFilePermissions))
                continue;
        }
        if (!f.isOpen())
            continue;
        if (p.utf8.isNull())
            out += maskSecrets(p.text).toUtf8();
        else if (mayNameSecret(p.utf8))
            out += maskSecrets(QString::fromUtf8(p.utf8)).toUtf8();
        else
            out += p.utf8; // nothing to mask: written as it came
        out += '\n';
        if (out.size() >= kWriteChunkBytes)
            flush();
    }
    flush();
    f.close();
    lock.lock();
    m_writing = false;
    m_idle.notify_all();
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
    m_flushWanted = true;
    m_wake.notify_all();
    m_idle.wait(lock, [this] { return m_queue.empty() && !m_writing; });
}

void ZDRLogManager::clearOldLog(const QDateTime &now)
{
    const QDateTime cutOff = now.addSecs(-kMaxLogAgeSeconds);
    const QString dir = fetchLogDir();
    QStringList noted;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path); // attributes of the link's target, as the age rule wants
        if (!info.exists())
            continue;
        QDateTime created = info.birthTime();
        if (!created.isValid())
            created = info.lastModified();
        if (created.isValid() && created < cutOff)
            noted.append(path);
    }
    for (const QString &path : std::as_const(noted)) {
        const QFileInfo info(path);
        if (info.isSymLink()) {
            QFile::remove(path); // the link only
        } else if (info.isDir()) {
            QDir(path).removeRecursively();
        } else if (info.exists()) {
            QFile::remove(path);
        }
    }
}
