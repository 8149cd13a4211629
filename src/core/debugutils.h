#pragma once
// Declared home of diagnostic uploads and of the value log's appenders: holds an upload's
// network manager and state and turns a finished upload reply into upReady. Nothing creates it
// at present and it starts no upload by itself. Lives on the thread that creates it.

#include <QMutex>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QWaitCondition>

class QNetworkAccessManager;

class DebugUtils : public QObject
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit DebugUtils(QObject *parent = nullptr);
    // Removes every appender of the program-log logger "values".
    ~DebugUtils() override;

    QNetworkAccessManager *networkManager() const { return m_networkManager; }
    // The file an upload sends; upReady names it without its folder.
    void setUploadPath(const QString &path) { m_uploadPath = path; }
    QString uploadPath() const { return m_uploadPath; }
    bool isBusy() const { return m_busy; }
    void setBusy(bool busy) { m_busy = busy; }

signals:
    void networkError(QNetworkReply::NetworkError error);
    void runTraceStatusChanged(int status);
    void upReady(QString file, QString serverResponse);
    void jobStarted(QString text);
    void textMessage(QString text);

public slots:
    void progress(qint64 bytesSent, qint64 bytesTotal);
    // The sender is the upload's reply: clears busy, emits upReady with its data, closes it.
    void replyFinished();
    // The sender is the upload's reply: emits networkError, clears busy, releases the reply.
    void onError(QNetworkReply::NetworkError error);
    void slotReadyRead();
    void namFinished(QNetworkReply *reply);

private:
    QNetworkAccessManager *m_networkManager;
    QString m_uploadPath;
    QMutex m_mutex;
    QWaitCondition m_waitCondition;
    bool m_busy = false;
    QString m_text;
    int m_status = 0;
};
