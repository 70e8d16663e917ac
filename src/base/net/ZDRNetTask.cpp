/*
 * Cancels a transfer and reads the reply's status and headers, giving neutral values once the
 * reply is gone.
 */
#include "base/net/ZDRNetTask.h"

#include <QNetworkReply>

ZDRNetTask::ZDRNetTask(QObject *parent) : QObject(parent) {}

ZDRNetTask::~ZDRNetTask() = default;

void ZDRNetTask::cancel()
{
    // A task that is finished but still waiting for parsing can still be cancelled, which drops
    // its delivery.
    if (m_cancelled || (m_finished && !m_deliveryPending))
        return;
    m_cancelled = true;
    if (m_reply && !m_finished)
        m_reply->abort(); // finishes synchronously; the manager then drops every callback
}

int ZDRNetTask::httpStatus() const
{
    return m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

QByteArray ZDRNetTask::responseHeader(const QByteArray &name) const
{
    return m_reply ? m_reply->rawHeader(name) : QByteArray();
}

QNetworkReply *ZDRNetTask::networkReply() const
{
    return m_reply.data();
}
