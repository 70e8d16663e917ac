// A transfer of the HTTP client as the service's answer drives it: ZDRConnectionManager's reply
// budget (a declared length and the bytes as they arrive, against the size bound of the request's
// URL as ZDRNetworkingManager::replyBudgetFor gives it), its redirect check, the mapping of the
// HTTP status and of the network error onto the client's errors, and the JSON reading of what is
// left. The answer comes from a network access manager of the harness's own whose replies play
// the input the way Qt's HTTP replies signal (redirects, headers, chunks with their progress, the
// end); nothing leaves the process.
//
// Property: every request ends in exactly one callback; a success had a 2xx status, no network
// error and a body within the bound; a body or declared length beyond the bound, and a redirect
// from https to http, fail with the client's own error.
//
// Input: a URL path and the answer's parts, read with FuzzedDataProvider.

#include "base/net/ZDRConnectionManager.h"
#include "base/net/ZDRError.h"
#include "base/net/ZDRNetworkingManager.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

struct Answer
{
    QUrl redirect; // empty: none
    int status = 200;
    QByteArray contentType;
    qint64 declaredLength = -1; // -1: none
    QList<QByteArray> chunks;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

// Plays an answer in Qt's order, a step per turn of the loop: redirected (and the wait for the
// client's decision), the headers (metaDataChanged), each chunk (readyRead, downloadProgress), the
// end (finished). An abort ends it at once with OperationCanceledError, as Qt's replies do.
class PlayedReply : public QNetworkReply
{
public:
    PlayedReply(const QNetworkRequest &request, QNetworkAccessManager::Operation op, Answer answer, QObject *parent)
        : QNetworkReply(parent), m_answer(std::move(answer))
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(op);
        open(QIODevice::ReadOnly);
        connect(this, &QNetworkReply::redirectAllowed, this, [this] { m_redirectAllowed = true; });
        QTimer::singleShot(0, this, [this] { step(); });
    }

    qint64 bytesAvailable() const override { return m_buffer.size() - m_read + QIODevice::bytesAvailable(); }
    bool isSequential() const override { return true; }
    void abort() override
    {
        if (isFinished())
            return;
        m_aborted = true;
        finish(QNetworkReply::OperationCanceledError);
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = std::min<qint64>(maxSize, m_buffer.size() - m_read);
        std::memcpy(data, m_buffer.constData() + m_read, size_t(n));
        m_read += n;
        return n;
    }

private:
    void step()
    {
        if (isFinished())
            return;
        switch (m_phase++) {
        case 0:
            if (!m_answer.redirect.isEmpty()) {
                emit redirected(m_answer.redirect);
                if (isFinished())
                    return;
                if (!m_redirectAllowed)
                    return finish(QNetworkReply::InsecureRedirectError);
                setUrl(url().resolved(m_answer.redirect));
            }
            break;
        case 1:
            setAttribute(QNetworkRequest::HttpStatusCodeAttribute, m_answer.status);
            if (!m_answer.contentType.isNull())
                setRawHeader("Content-Type", m_answer.contentType);
            if (m_answer.declaredLength >= 0)
                setRawHeader("Content-Length", QByteArray::number(m_answer.declaredLength));
            emit metaDataChanged();
            break;
        default: {
            const qsizetype chunk = m_phase - 3;
            if (chunk >= m_answer.chunks.size())
                return finish(m_answer.error);
            m_buffer += m_answer.chunks.at(chunk);
            emit readyRead();
            if (isFinished())
                return;
            emit downloadProgress(m_buffer.size(), m_answer.declaredLength);
            break;
        }
        }
        if (!isFinished())
            QTimer::singleShot(0, this, [this] { step(); });
    }

    void finish(QNetworkReply::NetworkError error)
    {
        if (error != QNetworkReply::NoError)
            setError(error, u"played"_s);
        setFinished(true);
        emit finished();
    }

    Answer m_answer;
    QByteArray m_buffer;
    qint64 m_read = 0;
    int m_phase = 0;
    bool m_redirectAllowed = false;
    bool m_aborted = false;
};

class PlayingNetwork : public QNetworkAccessManager
{
public:
    Answer next;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *) override
    {
        return new PlayedReply(request, op, next, this);
    }
};

PlayingNetwork *g_network = nullptr;
ZDRConnectionManager *g_manager = nullptr;

const QNetworkReply::NetworkError kErrors[] = {
    QNetworkReply::NoError, QNetworkReply::ConnectionRefusedError, QNetworkReply::RemoteHostClosedError,
    QNetworkReply::TimeoutError, QNetworkReply::OperationCanceledError, QNetworkReply::SslHandshakeFailedError,
    QNetworkReply::ContentNotFoundError, QNetworkReply::ProtocolFailure, QNetworkReply::InternalServerError,
    QNetworkReply::UnknownContentError,
};
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    g_network = new PlayingNetwork;
    g_manager = new ZDRConnectionManager(g_network, QUrl(u"https://api.example/"_s));
    g_manager->setAcceptableContentTypes({u"application/json"_s, u"text/html"_s, u"text/json"_s,
                                          u"text/javascript"_s, u"text/plain"_s});
    // The service's own bounds, with the deadline left out: the time an answer takes here is the
    // machine's, not the input's.
    g_manager->setReplyBudgetPolicy([](const QUrl &url) {
        ZDRReplyBudget budget = ZDRNetworkingManager::replyBudgetFor(url);
        budget.deadlineMs = 0;
        return budget;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const QString path = QString::fromStdString(in.ConsumeRandomLengthString(200));
    Answer answer;
    if (in.ConsumeBool())
        answer.redirect = QUrl(QString::fromStdString(in.ConsumeRandomLengthString(100)));
    answer.status = in.ConsumeIntegralInRange<int>(0, 999);
    if (in.ConsumeBool())
        answer.contentType = QByteArray::fromStdString(in.ConsumeRandomLengthString(60));
    const int lengthKind = in.ConsumeIntegralInRange<int>(0, 3);
    answer.error = kErrors[in.ConsumeIntegralInRange<size_t>(0, std::size(kErrors) - 1)];
    const bool large = in.ConsumeBool(); // a body past the smallest bounds, in a few big chunks
    const int chunks = in.ConsumeIntegralInRange<int>(0, 8);
    qint64 total = 0;
    for (int i = 0; i < chunks && in.remaining_bytes() > 0; ++i) {
        QByteArray chunk = QByteArray::fromStdString(in.ConsumeRandomLengthString(4096));
        if (large)
            chunk = chunk.leftJustified(256 * 1024, ' ');
        total += chunk.size();
        answer.chunks.append(chunk);
    }
    if (lengthKind == 1)
        answer.declaredLength = total;
    else if (lengthKind == 2)
        answer.declaredLength = in.ConsumeIntegralInRange<qint64>(0, qint64(1) << 40);

    const QUrl url = g_manager->resolveURL(path);
    const ZDRReplyBudget budget = g_manager->replyBudget(url);
    if (budget.maxBytes <= 0)
        std::abort(); // every reply of the service has a bound
    g_network->next = answer;
    int calls = 0;
    bool succeeded = false;
    ZDRError error;
    QEventLoop loop;
    g_manager->dataTask(
        in.ConsumeBool() ? "GET" : "POST", path, {}, nullptr,
        [&](ZDRNetTask *, const QJsonValue &) {
            ++calls;
            succeeded = true;
            loop.quit();
        },
        [&](ZDRNetTask *, const ZDRError &e) {
            ++calls;
            error = e;
            loop.quit();
        });
    // Never hangs a run: the answer is played in at most a dozen turns, parsed elsewhere when large.
    QTimer never;
    never.setSingleShot(true);
    QObject::connect(&never, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
    never.start(10000);
    if (calls == 0 && loop.exec() != 0)
        std::abort();
    // The task goes a turn after its reply, and with it the reply: an input that leaves nothing
    // behind is not followed by a leak check of the whole heap, which would take most of the time.
    QEventLoop settle;
    QTimer::singleShot(0, &settle, &QEventLoop::quit);
    settle.exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (calls != 1)
        std::abort();

    const bool transport = error.domain == QString::fromLatin1(kZDRTransportErrorDomain);
    const bool lessSafe = !answer.redirect.isEmpty() && url.scheme() == u"https"_s
                          && url.resolved(answer.redirect).scheme() != u"https"_s;
    const bool tooLarge = total > budget.maxBytes || answer.declaredLength > budget.maxBytes;
    if (succeeded) {
        const bool statusOk = answer.status == 0 || (answer.status >= 200 && answer.status <= 299);
        if (!statusOk || answer.error != QNetworkReply::NoError || tooLarge || lessSafe)
            std::abort();
    } else if (lessSafe && !(transport && error.code == kZDRTransportRefused)) {
        std::abort();
    } else if (!lessSafe && tooLarge && !(transport && error.code == kZDRTransportTooLarge)) {
        std::abort();
    }
    (void)error.message();
    (void)error.isServiceFailure();
    return 0;
}
