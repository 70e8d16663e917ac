#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// Appends one line of plain text to this launch's log file (the text is never used as a format).
// Empty text is dropped. Values of token, password and Authorization members are masked.
void writeLogToDisk(const QString &text);
// The same for a line that is already UTF-8 (a received body as it came); nothing is converted on
// the caller's thread.
void writeUtf8LogToDisk(const QByteArray &utf8);

// The system's own diagnostic log: one file per launch, "ZDRTutorLog_<launch time>.txt" in the
// folder "ZDRTutorMacLog" under the user's Documents folder. The launch time has seconds only: when
// a file of that name is there already at the first write (another process that started in the
// same second), this process writes "ZDRTutorLog_<launch time>_2.txt" (or _3, ...) instead, so
// that the lines of two processes never mix in one file. Appends are written one after another
// on a writer thread of their own, in call order; the caller never waits for the disk, and a line
// is on disk at most about kGatherTime after it was queued.
class ZDRLogManager
{
public:
    static ZDRLogManager &shareZDRLogManager();

    ~ZDRLogManager(); // writes every queued line before it returns
    ZDRLogManager(const ZDRLogManager &) = delete;
    ZDRLogManager &operator=(const ZDRLogManager &) = delete;

    void writeLog(const QString &text);
    void writeLogUtf8(const QByteArray &utf8);
    // Deletes items under the log folder created more than 7 days before `now` (a file system that
    // records no creation time ages a file by its modification time). Links are removed, never
    // what they point to.
    void clearOldLog(const QDateTime &now = QDateTime::currentDateTime());

    QString logName() const { return m_logName; }
    QString fetchLogDir() const;
    // The file this process writes: once the first line is written, the name it took.
    QString fetchLogFilePath() const;
    bool isExistsLogFile() const;
    void createLogFile();

    // Blocks until every line queued so far is on disk (tests, and the end of the process).
    void waitForWrites();

    // Tests hold the writer back to see what the end of the process does with queued lines.
    void holdWritesForTesting(bool hold);

    // The masking applied to every line, exposed for tests.
    static QString maskSecrets(const QString &text);
    // False when a UTF-8 line certainly holds nothing that maskSecrets would mask.
    static bool mayNameSecret(QByteArrayView utf8);

    static constexpr qint64 kMaxLogAgeSeconds = 604800;
    // The writer appends lines to the file in pieces of about this size.
    static constexpr qsizetype kWriteChunkBytes = 64 * 1024;
    // While lines keep coming, the writer takes them in batches this far apart.
    static constexpr std::chrono::milliseconds kGatherTime{20};
    // Names tried for this launch's file before the writer gives up on a file of its own.
    static constexpr int kMaxLogNameTries = 100;

private:
    ZDRLogManager();
    void run();
    void enqueue(QString text, QByteArray utf8);
    void writeBatch(std::unique_lock<std::mutex> &lock);
    // "ZDRTutorLog_<launch time>.txt" in the log folder of the Documents folder of the moment.
    QString launchFilePath() const;
    // The file that this process writes for `launchPath`, made its own by the first write (see
    // the class comment). Any thread.
    QString ownFilePath(const QString &launchPath);

    const QString m_logName;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    struct Pending
    {
        QString path; // fixed on the caller's thread, so the writer never reads shared settings
        QString text;
        QByteArray utf8; // used instead of text when it is not null
        bool gathered = false; // utf8 is a block of lines of this queue's own, one after another
    };
    // The size up to which lines of bytes are gathered into one block.
    static constexpr qsizetype kGatherBlockBytes = 64 * 1024;
    std::deque<Pending> m_queue;
    QString m_pathDocuments; // the Documents folder that m_path was made for
    QString m_path;
    bool m_writing = false;
    bool m_sleeping = false;    // the writer waits for the next line and must be woken for it
    bool m_flushWanted = false; // somebody waits for the disk: no pause before the next batch
    bool m_stop = false;
    bool m_held = false;
    // Held while a name is taken; m_mutex guards the two fields.
    std::mutex m_claimMutex;
    // The launch path the own file was taken for.
    QString m_ownForLaunchPath;
    QString m_ownPath;
    std::thread m_writer;
};
