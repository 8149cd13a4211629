#pragma once
// Sends crash-dump files, one after another, as multipart form posts to the collection endpoint and
// moves each accepted dump into the "uploaded" sub-folder of the crash folder. Sends nothing until
// the user has consented (crashupload/consent) and only to an https endpoint. Lives on the thread
// that created it; the posts are asynchronous.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QFile;
class QHttpMultiPart;
class QNetworkAccessManager;
class QNetworkReply;

class MinidumpUploader : public QObject
{
    Q_OBJECT

public:
    // Reads the endpoint, upload key and host-name option from group crashupload and takes the
    // application version; the crash folder is the one the crash handler writes into.
    explicit MinidumpUploader(QObject *parent = nullptr);
    ~MinidumpUploader() override;

    void setEndpoint(const QString &url) { m_endpoint = url; }
    QString endpoint() const { return m_endpoint; }
    void setUploadKey(const QString &key) { m_uploadKey = key; }
    void setAppVersion(const QString &version) { m_appVersion = version; }
    void setSendHostname(bool send) { m_sendHostname = send; }
    QString crashFolder() const { return m_crashFolder; }

    // Appends dump files to the queue.
    void enqueue(const QStringList &paths) { m_queue << paths; }
    // Queues every "*.dmp" file lying directly in the crash folder, oldest name first; returns how
    // many were added.
    int enqueueCrashFolder();
    QStringList queue() const { return m_queue; }

    // Lets an http endpoint on this machine's loopback address through, for tests against a local
    // server. Anything else stays https-only.
    void allowInsecureLoopbackForTesting(bool allow) { m_allowInsecureLoopback = allow; }

    // Why the upload may not run now (no consent, no or non-https endpoint); empty when it may.
    QString refusalReason() const;

    // Takes the next dump from the queue and posts it, or reports the end with allDone. When the
    // upload may not run, emits uploadRefused and leaves the queue as it is. Does nothing while a
    // post is in flight: its answer goes on with the queue.
    void uploadNext();

signals:
    void uploadStarted(const QString &filePath);
    void uploadCompleted(const QString &filePath, bool success, const QString &message);
    void allDone(int succeeded, int failed);
    void uploadRefused(const QString &reason);

public slots:
    void onReplyFinished();

private:
    void addFormField(QHttpMultiPart *multiPart, const QString &name, const QString &value);
    void finishFile(const QString &filePath, bool success, const QString &message);

    QNetworkAccessManager *m_network;
    QString m_endpoint;
    QString m_uploadKey;
    QString m_appVersion;
    QString m_crashFolder;
    bool m_sendHostname = false;
    bool m_allowInsecureLoopback = false;
    QStringList m_queue;
    int m_succeeded = 0;
    int m_failed = 0;
    QString m_currentFile;
    QPointer<QFile> m_currentDevice;
    QPointer<QNetworkReply> m_reply;
};
