// Rows read back from the local SQLite store: a database file is outside input (another version of
// the program, a damaged disk or a pupil's own hand may have written it). The input is written as
// rows of the pupil's table, each column of any SQLite type (null, integer, real, text with any
// bytes, blob), through a connection of the harness's own; then the practice screen reads the
// unfinished practices through the store (ZDRPracticeHistoryViewModel::fetchLocalUndonePractice)
// and continues the first one as the answering screen does: an answer stored, the practice removed.
// Property: at most the kept practices, each with at most the bounded rows, every row of its practice.

#include "platform/AppPaths.h"
#include "platform/Defaults.h"
#include "practice/ZDRPracticeHistoryViewModel.h"
#include "practice/store/ZDRDBManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

using namespace Qt::StringLiterals;

namespace {
QTemporaryDir *g_dir = nullptr;
ZDRDBManager *g_store = nullptr;
sqlite3 *g_db = nullptr;

constexpr char kTable[] = "\"Practice_0\""; // the pupil id is 0 while nobody has signed in
constexpr int kColumns = 7;

void bindColumn(sqlite3_stmt *insert, int index, FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 0:
        sqlite3_bind_null(insert, index);
        break;
    case 1:
        sqlite3_bind_int64(insert, index, in.ConsumeIntegral<sqlite3_int64>());
        break;
    case 2:
        sqlite3_bind_double(insert, index, in.ConsumeFloatingPoint<double>());
        break;
    case 3: {
        const std::string text = in.ConsumeRandomLengthString(4096);
        sqlite3_bind_text64(insert, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    }
    default: {
        const std::string blob = in.ConsumeRandomLengthString(4096);
        sqlite3_bind_blob64(insert, index, blob.data(), blob.size(), SQLITE_TRANSIENT);
        break;
    }
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    // In memory where the machine has a folder for it: the store commits every operation.
    const QDir shm(u"/dev/shm"_s);
    g_dir = new QTemporaryDir((shm.exists() ? shm : QDir::temp()).filePath(u"zdr-fuzz-practicestore-XXXXXX"_s));
    platform::Defaults::setStandardForTesting(std::make_unique<platform::Defaults>(g_dir->filePath(u"defaults.ini"_s)));
    platform::AppPaths::setDocumentsDirForTesting(g_dir->filePath(u"Documents"_s));
    g_store = new ZDRDBManager;
    ZDRDBManager::setDefaultManagerForTesting(g_store);
    // The store makes its file and the pupil's table on first use.
    g_store->fetchLocalPracticeRecord({});
    const QByteArray file = QDir(ZDRDBManager::createDatabasePath()).filePath(u"ZDR.DB"_s).toUtf8();
    if (sqlite3_open(file.constData(), &g_db) != SQLITE_OK)
        std::abort();
    sqlite3_busy_timeout(g_db, 10000);
    std::atexit([] {
        ZDRDBManager::setDefaultManagerForTesting(nullptr);
        delete g_store;
        sqlite3_close(g_db);
        delete g_dir;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    sqlite3_exec(g_db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_exec(g_db, "DELETE FROM \"Practice_0\"", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    const std::string sql = std::string("INSERT INTO ") + kTable
                            + " (question_id,practice_id,grade,subject,knowledge,question,user_answer)"
                              " VALUES (?,?,?,?,?,?,?)";
    if (sqlite3_prepare_v2(g_db, sql.c_str(), -1, &insert, nullptr) != SQLITE_OK)
        std::abort();
    while (in.remaining_bytes() > 0) {
        sqlite3_reset(insert);
        for (int c = 1; c <= kColumns; ++c)
            bindColumn(insert, c, in);
        (void)sqlite3_step(insert); // a null id is refused by the table, as it would be
    }
    sqlite3_finalize(insert);
    sqlite3_exec(g_db, "COMMIT", nullptr, nullptr, nullptr);

    qsizetype fetched = -1;
    g_store->fetchLocalPracticeRecord([&](const ZDRDBManager::Practices &practices) {
        fetched = practices.size();
        if (practices.size() > ZDRDBManager::kKeptPractices)
            std::abort();
        for (const auto &rows : practices) {
            if (rows.isEmpty() || rows.size() > ZDRDBManager::kMaxRowsPerPractice)
                std::abort();
            for (const ZDRPracticeHistoryModel &row : rows) {
                if (row.practice_id() != rows.first().practice_id())
                    std::abort();
            }
        }
    });
    if (fetched < 0)
        std::abort(); // the store itself failed on rows it had written
    ZDRPracticeHistoryViewModel screen;
    QList<ZDRReportPracticeModel> undone;
    screen.fetchLocalUndonePractice(false, [&](const QList<ZDRReportPracticeModel> &p) { undone = p; });
    if (undone.size() != fetched)
        std::abort();
    if (!undone.isEmpty() && !undone.first().items().isEmpty()) {
        const ZDRReportPracticeModel &first = undone.first();
        const quint64 practiceId = first.practice_id();
        (void)g_store->updatePracticeItemSelectedAnswerWithQuestionID(practiceId, first.items().first().questionId(), u"A"_s);
        if (practiceId != 0 && !g_store->isExitPracticeWithPracticeID(practiceId))
            std::abort();
        (void)g_store->deletePracticeWithPracticeID(practiceId);
    }
    return 0;
}
