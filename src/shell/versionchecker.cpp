/*
 * Runs one update request at a time and turns its end into a signal. check() drops a request still
 * open, sends a new one and keeps it in m_reply; onReplyFinished() takes it out again, hands the
 * body to parseAnswer() and compares the version found with the application's own through
 * isNewer(). A set m_reply thus marks a check in progress.
 */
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
    // toInt() takes the whole part or nothing: "3-beta" gives 0, not 3.
    bool ok = false;
    const int value = parts.at(index).toInt(&ok, 10);
    return ok ? value : 0;
}

} // namespace

VersionChecker::VersionChecker(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
    , m_endpoint(AppSettings::instance().get(SettingsKeys::UpdatesVersionUrl))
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
    // The first differing part decides. 1.10 is newer than 1.9 because 10 > 9, which a text
    // comparison would get wrong; 2.0 against 2.0.1 compares as 2.0.0 and is older.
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
        // Normally onReplyFinished() has already cleared the member and released the reply; this
        // covers an abort() that did not reach it.
        if (m_reply == old) {
            m_reply = nullptr;
            old->deleteLater();
        }
    }

    if (m_endpoint.isEmpty()) {
        // With this as context, the queued call is dropped if the checker is destroyed before the
        // event loop gets to it.
        QMetaObject::invokeMethod(
            this, [this]() { emit checkFailed(tr(NoServerText)); }, Qt::QueuedConnection);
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
    // Cleared before the signals below, so that a slot calling check() again finds no request in
    // flight.
    m_reply = nullptr;

    if (reply->error() != QNetworkReply::NoError) {
        const QString text = reply->errorString();
        qWarning() << "[VersionChecker] network error:" << text;
        // The reply is the sender of the signal being handled, so its deletion has to wait for the
        // event loop.
        reply->deleteLater();
        emit checkFailed(tr("Network error: %1").arg(text));
        return;
    }

    const QByteArray body = reply->readAll();
    reply->deleteLater();

    const Answer answer = parseAnswer(body);
    if (!answer.error.isEmpty()) {
        emit checkFailed(answer.error);
        return;
    }
    const QString current = QCoreApplication::applicationVersion();
    if (!isNewer(current, answer.version)) {
        emit noUpdate(current);
        return;
    }
    emit updateAvailable(answer.version, answer.downloadUrl, answer.changelog);
}

VersionChecker::Answer VersionChecker::parseAnswer(const QByteArray &body)
{
    Answer answer;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        const QString why = parseError.error != QJsonParseError::NoError
            ? parseError.errorString()
            : tr("document is not an object");
        answer.error = tr("Invalid JSON: %1").arg(why);
        return answer;
    }

    const QJsonObject root = document.object();
    // A version sent as a JSON number reads as an empty string and is refused below. A missing
    // download_url is let through as an empty string.
    answer.version = root.value(QLatin1String("version")).toString().trimmed();
    answer.downloadUrl = root.value(QLatin1String("download_url")).toString();
    if (answer.version.isEmpty()) {
        answer.error = tr("Server response missing 'version' field.");
        return answer;
    }
    const QJsonArray entries = root.value(QLatin1String("changelog")).toArray();
    // Blank entries and entries that are not strings are skipped; a changelog that is not an array
    // gives no lines and no error.
    for (const QJsonValue &entry : entries) {
        const QString text = entry.toString().trimmed();
        if (!text.isEmpty())
            answer.changelog << text;
    }
    return answer;
}
