#include "core/debugutils.h"

#include "core/morvalog.h"

#include <QFileInfo>
#include <QNetworkAccessManager>

DebugUtils::DebugUtils(QObject *parent)
    : QObject(parent)
    , m_networkManager(new QNetworkAccessManager(this))
{
}

DebugUtils::~DebugUtils()
{
    morva::logger("values").removeAllAppenders();
}

void DebugUtils::progress(qint64, qint64) { }

void DebugUtils::replyFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    m_busy = false;
    if (!reply)
        return;
    const QByteArray data = reply->readAll();
    emit upReady(QFileInfo(m_uploadPath).fileName(), QString::fromUtf8(data));
    reply->close();
}

void DebugUtils::onError(QNetworkReply::NetworkError error)
{
    emit networkError(error);
    m_busy = false;
    // No close() here: closing a reply inside its own error signal makes Qt report the error a
    // second time. Deleting it closes it.
    if (auto *reply = qobject_cast<QNetworkReply *>(sender()))
        reply->deleteLater();
}

void DebugUtils::slotReadyRead() { }

void DebugUtils::namFinished(QNetworkReply *) { }
