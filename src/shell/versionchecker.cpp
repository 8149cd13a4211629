#include "shell/versionchecker.h"

#include "core/appsettings.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtDebug>

namespace {

constexpr int TransferTimeoutMs = 15000;

int versionPart(const QStringList &parts, int index)
{
    if (index >= parts.size())
        return 0;
    bool ok = false;
    const int value = parts.at(index).toInt(&ok, 10);
    return ok ? value : 0;
}

} // namespace

VersionChecker::VersionChecker(QObject *parent)
    : QObject(parent),
      m_network(new QNetworkAccessManager(this)),
      m_endpoint(AppSettings::instance().value(SettingsKeys::UpdatesVersionUrl).toString())
{
}

VersionChecker::~VersionChecker()
{
    // The reply is a child of the network manager; make sure its finished signal no longer reaches
    // a half-destroyed checker.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

bool VersionChecker::isNewer(const QString &current, const QString &latest)
{
    const QStringList a = current.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    const QStringList b = latest.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    const int n = std::max(a.size(), b.size());
    for (int i = 0; i < n; ++i) {
        const int mine = versionPart(a, i);
        const int theirs = versionPart(b, i);
        if (theirs > mine)
            return true;
        if (theirs < mine)
            return false;
    }
    return false;
}

void VersionChecker::check()
{
    if (m_reply) {
        // abort() delivers finished synchronously, which answers checkFailed for the old request.
        QNetworkReply *old = m_reply;
        old->abort();
        if (m_reply == old) {
            m_reply = nullptr;
            old->deleteLater();
        }
    }

    if (m_endpoint.isEmpty()) {
        QMetaObject::invokeMethod(this, [this]() { emit checkFailed(tr(NoServerText)); }, Qt::QueuedConnection);
        return;
    }

    QNetworkRequest request(m_endpoint);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("Morva/%1").arg(QCoreApplication::applicationVersion()).toUtf8());
    request.setTransferTimeout(TransferTimeoutMs);

    m_reply = m_network->get(request);
    connect(m_reply, &QNetworkReply::finished, this, &VersionChecker::onReplyFinished);
}

void VersionChecker::onReplyFinished()
{
    QNetworkReply *reply = m_reply;
    if (!reply)
        return;
    m_reply = nullptr;

    if (reply->error() != QNetworkReply::NoError) {
        const QString text = reply->errorString();
        qWarning() << "[VersionChecker] network error:" << text;
        reply->deleteLater();
        emit checkFailed(tr("Network error: %1").arg(text));
        return;
    }

    const QByteArray body = reply->readAll();
    reply->deleteLater();

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        const QString why = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                         : tr("document is not an object");
        emit checkFailed(tr("Invalid JSON: %1").arg(why));
        return;
    }

    const QJsonObject root = document.object();
    const QString latest = root.value(QLatin1String("version")).toString().trimmed();
    const QString downloadUrl = root.value(QLatin1String("download_url")).toString();
    if (latest.isEmpty()) {
        emit checkFailed(tr("Server response missing 'version' field."));
        return;
    }

    const QString current = QCoreApplication::applicationVersion();
    if (!isNewer(current, latest)) {
        emit noUpdate(current);
        return;
    }

    QStringList changelog;
    const QJsonArray entries = root.value(QLatin1String("changelog")).toArray();
    for (const QJsonValue &entry : entries) {
        const QString text = entry.toString().trimmed();
        if (!text.isEmpty())
            changelog << text;
    }
    emit updateAvailable(latest, downloadUrl, changelog);
}
