#pragma once
// The one owner of the running serial sources: starts a reader for a device handler, registers the
// source's job with the registry, the global receiver and the job queue, stops the reader when the
// source's window closes and stops every reader when the application shuts down. It also makes the
// sources that read their devices themselves (Innovate, 14Point7, TechEdge, CAN) and ties them to
// their plot windows. Lives on the GUI thread and is used only there; the handlers are its QObject children
// and die after the readers.

#include "sources/qextrunnerthread.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>

class CANAdapterFE;
class InnovateDataHandler;
class Q14Point7Thread;
class QCloseEvent;
class TechEdgeWBo2DataHandler;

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
    // Stops and deletes the reader registered under jobName (its handler stays until shutdown, as
    // when its window closes) and takes its job out of the job queue; false when none runs under
    // that name.
    bool stopSource(const QString &jobName);
    // Takes the job registered under jobName out of the job queue, so that its database row closes;
    // for a source stopped while its window stays open. Nothing when none is registered.
    void unregisterJob(const QString &jobName);

    // The sources that read their devices themselves. Each is made without a parent for the job
    // name (the caller gives it a parent, sets its port and starts it) and follows window, the
    // job's plot window (a QObject with the signal closed(QCloseEvent *)): once the window's close
    // handling has finished, the source is stopped and then deleted, so its port and thread go
    // with the window. Callers that keep the pointer hold it in a QPointer. Their plot windows pick
    // their jobs out of the result ring by name. createInnovate, create14Point7 and createCAN register their jobs as create() does (ECU
    // "INNOVATE", "14P7", "CAN"), so that their readings are stored; the serial Innovate chain runs
    // under "INNOVATE", the LM-2 USB device under "INNOVATE_USB". TechEdge publishes nothing.
    InnovateDataHandler &createInnovate(const QString &jobName, QObject &window);
    Q14Point7Thread *create14Point7(const QString &jobName, QObject &window);
    CANAdapterFE *createCAN(const QString &jobName, QObject &window);
    TechEdgeWBo2DataHandler *createTechEdge(const QString &jobName, QObject &window);

    // Stops the window's source when it closes. The window implements JobWindow and has the signal
    // closed(QCloseEvent *); false when it has not.
    bool watchWindow(QObject *window);

public slots:
    void onCloseEvent(QCloseEvent *event);
    void onDestroyed(QObject *object);

private slots:
    // A self-reading source's window closed: its job leaves the queue.
    void onSourceWindowClosed();

private:
    ExtSourceManager();
    // Stops source (its slot stop()) and then deletes it, both queued after window's closed signal.
    void followWindow(QObject &window, QObject *source);
    // Makes the job's ECU external, hands the job to the global receiver and queues it.
    void registerJob(CJob &job);
    ~ExtSourceManager() override;

    QHash<QString, QExtRunnerThread *> m_sources; // owned
    QHash<QString, CJob> m_registered; // the queued job of each source, by job name
    QMutex m_mutex;
};
