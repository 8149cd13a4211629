#pragma once
// Asks the update endpoint for the latest published version and answers each check with exactly
// one of updateAvailable, noUpdate or checkFailed. Lives on the thread that created it (the GUI
// thread for the About dialog); the request is asynchronous.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

class VersionChecker : public QObject
{
    Q_OBJECT

public:
    // The endpoint is read once, here, from the setting updates/versionUrl.
    explicit VersionChecker(QObject *parent = nullptr);
    ~VersionChecker() override;

    // Sends the request; a request still in flight is aborted first and answers checkFailed.
    // Without an endpoint nothing is sent: the check answers checkFailed(NoServerText), from the
    // event loop like any other answer.
    void check();

    static constexpr const char *NoServerText = "no update server configured";

    QUrl endpoint() const { return m_endpoint; }

    // True when latest is newer than current, comparing the dotted parts as decimal integers; a
    // missing, empty or non-numeric part counts as 0.
    static bool isNewer(const QString &current, const QString &latest);

    // What an answer of the endpoint says: why it is refused (error set), or the latest version,
    // its download address and its changelog lines.
    struct Answer
    {
        QString error;
        QString version;
        QString downloadUrl;
        QStringList changelog;
    };
    static Answer parseAnswer(const QByteArray &body);

signals:
    void updateAvailable(
        const QString &newVersion, const QString &downloadUrl, const QStringList &changelog);
    void noUpdate(const QString &currentVersion);
    void checkFailed(const QString &reason);

public slots:
    void onReplyFinished();

private:
    QNetworkAccessManager *m_network;
    QPointer<QNetworkReply> m_reply;
    QUrl m_endpoint;
};
