#pragma once
// The one owner of the running serial sources: starts a reader for a device handler, registers the
// source's job with the registry, the global receiver and the job queue, stops the reader when the
// source's window closes and stops every reader when the application shuts down. Lives on the GUI
// thread and is used only there; the handlers are its QObject children and die after the readers.

#include "sources/qextrunnerthread.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>

class QCloseEvent;

class ExtSourceManager : public QObject
{
    Q_OBJECT

public:
    // Created on first use.
    static ExtSourceManager *instance();
    // Stops and deletes every reader, then the handlers; the next instance() starts afresh.
    static void destroy();

    // Starts a reader for handler under the job's name, in line mode when readLine is set, and
    // registers the job (the caller has filled its ECU, job and display names). Refused (null, and
    // logged) while a reader of the same job name runs: a second reader could never be stopped and
    // would only hold the port.
    QExtRunnerThread *create(CJob &job, ExtSourceDataHandler *handler, bool readLine = false);
    QExtRunnerThread *findSource(const QString &jobName) const;

    // Stops the window's source when it closes. The window implements JobWindow and has the signal
    // closed(QCloseEvent *); false when it has not.
    bool watchWindow(QObject *window);

public slots:
    void onCloseEvent(QCloseEvent *event);
    void onDestroyed(QObject *object);

private:
    ExtSourceManager();
    ~ExtSourceManager() override;

    QHash<QString, QExtRunnerThread *> m_sources; // owned
    QMutex m_mutex;
};
