/*
 * Works through a queue of dump files with one HTTP post at a time, driven by the event loop.
 * uploadNext checks the permission, opens the next file and posts it; onReplyFinished judges the
 * answer, moves a delivered file away and calls uploadNext again, until the queue is empty and
 * allDone reports the counts. m_reply marks a post in flight, and m_currentFile and
 * m_currentDevice belong to that post. A refusal ends the run before a file is taken, so a later
 * uploadNext can go on with the same queue.
 */
#include "shell/minidumpuploader.h"

#include "core/appsettings.h"
#include "platform/knownfolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSysInfo>
#include <QUrl>
#include <QtDebug>

namespace {

// A file name goes into a quoted header parameter; keep it from closing the quotes or the line.
QString headerSafe(QString text)
{
    // Characters are swapped one for one, so a file named a"b.dmp is sent as a_b.dmp; the file on
    // disk keeps its name.
    for (QChar &c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            c = QLatin1Char('_');
    }
    return text;
}

} // namespace

MinidumpUploader::MinidumpUploader(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
    , m_crashFolder(QDir::fromNativeSeparators(platform::KnownFolders::crashDumpFolder()))
{
    // These values are read once and can then be replaced through the setters. The consent is
    // deliberately absent here: refusalReason reads it anew each time.
    const AppSettings &settings = AppSettings::instance();
    m_endpoint = settings.get(SettingsKeys::CrashUploadEndpoint);
    m_uploadKey = settings.get(SettingsKeys::CrashUploadKey);
    m_sendHostname = settings.get(SettingsKeys::CrashUploadSendHostname);
    m_appVersion = QCoreApplication::applicationVersion();
}

MinidumpUploader::~MinidumpUploader()
{
    // abort makes the reply emit finished at once. Without the disconnect before it,
    // onReplyFinished would run on an object that is being destroyed and could start the next
    // post.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

int MinidumpUploader::enqueueCrashFolder()
{
    // QDir takes an empty path as the current directory, so without this test dumps from an
    // unrelated folder would be queued.
    if (m_crashFolder.isEmpty())
        return 0;
    // Only files directly in the folder are listed, which leaves out those already moved to its
    // "uploaded" sub-folder.
    const QFileInfoList dumps
        = QDir(m_crashFolder).entryInfoList({QStringLiteral("*.dmp")}, QDir::Files, QDir::Name);
    for (const QFileInfo &dump : dumps)
        m_queue << dump.absoluteFilePath();
    return dumps.size();
}

QString MinidumpUploader::refusalReason() const
{
    // Read from the settings at each call, so a consent withdrawn during a run stops it before the
    // next file.
    if (!AppSettings::instance().get(SettingsKeys::CrashUploadConsent))
        return tr("Crash dumps are only sent with the user's consent, which has not been given.");
    if (m_endpoint.trimmed().isEmpty())
        return tr("No crash upload endpoint is set.");
    // fromUserInput gives an address typed without a scheme the scheme http, so such an entry is
    // refused below: https has to be written out.
    const QUrl url = QUrl::fromUserInput(m_endpoint);
    if (!url.isValid() || url.host().isEmpty())
        return tr("The crash upload endpoint is not a valid address: %1").arg(m_endpoint);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return QString();
    // The exception needs the test switch as well as a host that is "localhost" or a literal
    // loopback IP. Names are not resolved, so another name that points to this machine is still
    // refused.
    if (scheme == QLatin1String("http") && m_allowInsecureLoopback) {
        const QHostAddress host(url.host());
        if (url.host() == QLatin1String("localhost") || (!host.isNull() && host.isLoopback()))
            return QString();
    }
    return tr("The crash upload endpoint must use https: %1").arg(url.toDisplayString());
}

void MinidumpUploader::addFormField(
    QHttpMultiPart *multiPart, const QString &name, const QString &value)
{
    // An empty value leaves the whole field out of the form instead of sending it blank.
    if (value.isEmpty())
        return;
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
        QStringLiteral("form-data; name=\"%1\"").arg(name));
    part.setBody(value.toUtf8());
    multiPart->append(part);
}

void MinidumpUploader::finishFile(const QString &filePath, bool success, const QString &message)
{
    // Both ways a file can end, not readable or answered, pass through here, so the two counts add
    // up to the files handled in the run.
    if (success)
        ++m_succeeded;
    else
        ++m_failed;
    emit uploadCompleted(filePath, success, message);
}

void MinidumpUploader::uploadNext()
{
    if (m_reply)
        return;
    // Goes round again only after a file that could not be opened; a successful post leaves the
    // function, and its answer continues the queue.
    while (!m_queue.isEmpty()) {
        // Asked before the file is taken, and for each file, so that a refusal loses no queue
        // entry.
        const QString reason = refusalReason();
        if (!reason.isEmpty()) {
            qWarning() << "[MinidumpUploader] upload refused:" << reason;
            emit uploadRefused(reason);
            return;
        }

        const QString path = m_queue.takeFirst();
        m_currentFile = path;

        auto *file = new QFile(path);
        if (!file->open(QIODevice::ReadOnly)) {
            // The error text has to be fetched before the file object is deleted. The file counts
            // as failed and is not queued again.
            const QString message = QStringLiteral("cannot open: %1").arg(file->errorString());
            delete file;
            qWarning() << "[MinidumpUploader]" << path << message;
            m_currentFile.clear();
            finishFile(path, false, message);
            continue;
        }

        auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart dumpPart;
        dumpPart.setHeader(QNetworkRequest::ContentDispositionHeader,
            QStringLiteral("form-data; name=\"dump\"; filename=\"%1\"")
                .arg(headerSafe(QFileInfo(path).fileName())));
        dumpPart.setHeader(
            QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
        // The body is read from the file while the post runs, so the file must stay open and alive
        // until the reply is done. The multi-part object owns it from the next line on and is
        // itself given to the reply after the post.
        dumpPart.setBodyDevice(file);
        file->setParent(multiPart);
        m_currentDevice = file;
        multiPart->append(dumpPart);

        addFormField(multiPart, QStringLiteral("app_version"), m_appVersion);
        addFormField(multiPart, QStringLiteral("os_version"),
            QStringLiteral("%1 / %2").arg(
                QSysInfo::prettyProductName(), QSysInfo::kernelVersion()));
        if (m_sendHostname)
            addFormField(multiPart, QStringLiteral("hostname"), QHostInfo::localHostName());

        QNetworkRequest request(QUrl::fromUserInput(m_endpoint));
        request.setRawHeader("X-Upload-Key", m_uploadKey.toUtf8());
        request.setHeader(QNetworkRequest::UserAgentHeader,
            QStringLiteral("Morva-CrashUploader/%1").arg(m_appVersion).toUtf8());

        emit uploadStarted(path);

        m_reply = m_network->post(request, multiPart);
        multiPart->setParent(m_reply);
        connect(m_reply, &QNetworkReply::finished, this, &MinidumpUploader::onReplyFinished);
        return;
    }

    // Copied and reset before the signal, so that a slot which starts a new run from allDone
    // begins at zero. An empty queue reports 0 and 0 at once.
    const int succeeded = m_succeeded;
    const int failed = m_failed;
    m_succeeded = 0;
    m_failed = 0;
    emit allDone(succeeded, failed);
}

void MinidumpUploader::onReplyFinished()
{
    QNetworkReply *reply = m_reply;
    if (!reply)
        return;
    // Cleared before anything else, as uploadNext at the end would otherwise take the finished
    // post for one in flight and return.
    m_reply = nullptr;

    // Without an HTTP answer, such as a refused connection, the attribute is empty and status
    // becomes 0; the message then carries only the network error.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray response = reply->readAll();
    const QString path = m_currentFile;
    m_currentFile.clear();

    const bool success = reply->error() == QNetworkReply::NoError && status >= 200 && status <= 299;
    QString message;
    if (success) {
        message = QStringLiteral("HTTP %1, %2 bytes response").arg(status).arg(response.size());
        const QString uploadedFolder = m_crashFolder + QStringLiteral("/uploaded");
        QDir().mkpath(uploadedFolder);
        const QString target = uploadedFolder + QLatin1Char('/') + QFileInfo(path).fileName();
        // Windows does not rename a file that is still open, so the upload's handle is closed
        // first. The remove below is needed because rename does not overwrite an existing target.
        if (m_currentDevice)
            m_currentDevice->close();
        QFile::remove(target);
        QFile dump(path);
        // A failed move is only logged: the upload still counts as successful, and the dump stays
        // where enqueueCrashFolder finds it again.
        if (!dump.rename(target)) {
            qWarning() << "[MinidumpUploader] upload OK but couldn't move to" << target << ":"
                       << dump.errorString();
        }
    } else {
        message = reply->errorString();
        if (status > 0)
            message = QStringLiteral("HTTP %1: %2").arg(status).arg(message);
    }

    finishFile(path, success, message);
    // The reply is still emitting its signal here, so it is deleted later, from the event loop,
    // together with the multi-part object and the file.
    reply->deleteLater();
    uploadNext();
}
