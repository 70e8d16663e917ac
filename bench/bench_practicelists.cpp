// What reading the practice home's knowledge lists and a practice's result costs on the GUI thread at
// the worst its caps allow: the reply at the most bytes its endpoint takes, shaped for the most models
// (knowledge points: tiny nodes under the child cap; result: the most questions, each with its HTML).
// The JSON is parsed beforehand, as the networking manager does away from the GUI thread.

#include "practice/ZDRPracticeHomeViewModel.h"
#include "practice/ZDRReportPracticeResultViewModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;

namespace {
// The size each knowledge-list reply is padded up to (2 MiB); the practice result reply below gets
// 4 MiB.
constexpr qsizetype kListBytes = 2 * 1024 * 1024;
constexpr qsizetype kQuestionsBytes = 4 * 1024 * 1024;

// Puts the payload under the reply envelope, so the parsed object passed to the view models
// carries "meta" and "data" as a real reply does.
QByteArray wrap(const QByteArray &data) { return R"({"meta":{"status":0},"data":)" + data + "}"; }

// items[0].children: `top` nodes, each with tiny children until the body reaches `bytes`.
QByteArray flatKnowledge(int top, qsizetype bytes)
{
    QByteArray nodes;
    // 100 bytes are kept back for the envelope and the outer arrays, and the rest is shared out
    // evenly: with 10 points, (2097152 - 100) / 10 = 209705 bytes a node.
    const qsizetype perTop = (bytes - 100) / top;
    for (int t = 0; t < top; ++t) {
        QByteArray node = R"({"id":1,"name":"n","children":[)";
        // Each "{}," adds three bytes, so the loop stops as soon as one more child could take the
        // node past its share.
        while (node.size() + 4 < perTop)
            node += "{},";
        // Drops the comma after the last child, so the array is valid JSON.
        node.chop(1);
        node += "]},";
        nodes += node;
    }
    // Drops the comma after the last node.
    nodes.chop(1);
    return wrap(R"({"items":[{"children":[)" + nodes + "]}]}");
}

// Builds one group of `chapters` chapter nodes under items, each padded with empty children to its
// share, unlike the flat shape that puts the nodes under items[0].children.
QByteArray v2Knowledge(int chapters, qsizetype bytes)
{
    QByteArray group = R"({"name":"g","children":[)";
    const qsizetype perChapter = (bytes - 100) / chapters;
    for (int c = 0; c < chapters; ++c) {
        QByteArray node = R"({"id":1,"name":"c","children":[)";
        while (node.size() + 4 < perChapter)
            node += "{},";
        node.chop(1);
        node += "]},";
        group += node;
    }
    group.chop(1);
    group += "]}";
    return wrap(R"({"items":[)" + group + "]}");
}

// Each question gets its share minus 200 bytes for its other fields, in characters of three UTF-8
// bytes each: with 1000 questions, ((4194304 - 100) / 1000 - 200) / 3 = 1331 characters.
QByteArray resultData(int questions, qsizetype bytes)
{
    // Three bytes of UTF-8 a character.
    const qsizetype html = ((bytes - 100) / questions - 200) / 3;
    QJsonArray items;
    for (int i = 0; i < questions; ++i) {
        items.append(QJsonObject{{"id"_L1, i + 1}, {"practice_id"_L1, 5}, {"question_type"_L1, 1},
                                 {"question_html"_L1, QString(html, u'题')}, {"answer_option"_L1, "A"_L1},
                                 {"submit_answer"_L1, "B"_L1}, {"jieda"_L1, "j"_L1}, {"point"_L1, "p"_L1}});
    }
    // Left unwrapped, because practiceInfoFromData is given the data object itself.
    return QJsonDocument(QJsonObject{{"items"_L1, items}}).toJson(QJsonDocument::Compact);
}

// With the default 9 rounds, the sorted index 4 is returned, which is the fifth of nine times.
template <typename F>
double medianMs(F f, int rounds = 9)
{
    std::vector<double> ms;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        f();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::printf("%-44s %10s %10s %12s\n", "reply", "bytes", "models", "read (ms)");
    for (int top : {10, 2000}) {
        const QByteArray body = flatKnowledge(top, kListBytes);
        // Parsed before timing, so that only the reading into models is measured.
        const QJsonValue reply = QJsonDocument::fromJson(body).object();
        qsizetype models = 0;
        // models is reset in each round, so it holds one round's count: every top row plus its
        // children.
        const double ms = medianMs([&] {
            QString error;
            const auto s = ZDRPracticeHomeViewModel::sectionsFromFlatReply(reply, &error);
            models = 0;
            for (const auto &row : s->first().rows)
                models += 1 + row.children().size();
        });
        std::printf("%-44s %10lld %10lld %12.1f\n", qPrintable(u"knowledge list, %1 points with children"_s.arg(top)),
                    qint64(body.size()), qint64(models), ms);
        // Nine lists are built in advance because medianMs times nine pop_backs, one list freed
        // per round; the count has to match its default rounds.
        std::vector<std::optional<ZDRPracticeKnowledgeSections>> lists;
        for (int r = 0; r < 9; ++r)
            lists.push_back(ZDRPracticeHomeViewModel::sectionsFromFlatReply(reply, nullptr));
        const double freeMs = medianMs([&] { lists.pop_back(); });
        // models still holds the count from the last parsing round above.
        std::printf("%-44s %10s %10lld %12.1f\n", qPrintable(u"  let go of, %1 points"_s.arg(top)), "",
                    qint64(models), freeMs);
    }
    for (int chapters : {10, 2000}) {
        const QByteArray body = v2Knowledge(chapters, kListBytes);
        const QJsonValue reply = QJsonDocument::fromJson(body).object();
        qsizetype models = 0;
        const double ms = medianMs([&] {
            QString error;
            const auto s = ZDRPracticeHomeViewModel::sectionsFromV2Reply(reply, &error);
            models = 0;
            // Counts every section plus its rows.
            for (const auto &section : *s)
                models += 1 + section.rows.size();
        });
        std::printf("%-44s %10lld %10lld %12.1f\n", qPrintable(u"knowledge list v2, %1 chapters"_s.arg(chapters)),
                    qint64(body.size()), qint64(models), ms);
    }
    for (int questions : {10, 1000}) {
        const QByteArray body = resultData(questions, kQuestionsBytes);
        const QJsonValue data = QJsonDocument::fromJson(body).object();
        // The result is thrown away; only the time taken to build it counts.
        const double ms = medianMs([&] { (void)ZDRReportPracticeResultViewModel::practiceInfoFromData(data); });
        std::printf("%-44s %10lld %10d %12.1f\n", qPrintable(u"practice result, %1 questions"_s.arg(questions)),
                    qint64(body.size()), questions, ms);
    }
    return 0;
}
