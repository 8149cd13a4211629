#include "sources/extsourcemanager.h"

#include "core/externalsourceregistry.h"
#include "core/globaljobreceiver.h"
#include "core/jobqueue.h"
#include "core/jobwindow.h"
#include "core/morvalog.h"
#include "core/utf8.h"
#include "sources/canadapter.h"
#include "sources/canadapterfe.h"
#include "sources/innovatedatahandler.h"
#include "sources/q14point7thread.h"
#include "sources/techedgewbo2datahandler.h"

namespace {
const char *const ExtSourceManagerLog = "extsourcemanager";
ExtSourceManager *s_instance = nullptr;
} // namespace

ExtSourceManager::ExtSourceManager() = default;

ExtSourceManager *ExtSourceManager::instance()
{
    if (!s_instance)
        s_instance = new ExtSourceManager;
    return s_instance;
}

void ExtSourceManager::destroy()
{
    MLOG_DEBUG(ExtSourceManagerLog, ">destroy()");
    delete s_instance;
    s_instance = nullptr;
}

ExtSourceManager::~ExtSourceManager()
{
    MLOG_DEBUG(ExtSourceManagerLog, "> ~ExtSourceManager()");
    const QStringList names = m_sources.keys();
    for (const QString &name : names) {
        MLOG_DEBUG(ExtSourceManagerLog, QStringLiteral("> manager deleting thread:%1").arg(name));
        delete m_sources.take(name);
        MLOG_DEBUG(ExtSourceManagerLog, QStringLiteral("< manager deleting thread:%1").arg(name));
    }
    // The handlers, QObject children, go after this with the base class.
}

QExtRunnerThread *ExtSourceManager::create(CJob &job, ExtSourceDataHandler *handler, bool readLine)
{
    QMutexLocker lock(&m_mutex);
    const QString jobName = morva::fromUtf8(job.jobName);
    const QString ecuName = morva::fromUtf8(job.ecuName);
    if (m_sources.contains(jobName)) {
        MLOG_ERROR(ExtSourceManagerLog,
            QStringLiteral("source %1 (prg=%2) is already running; a second one is not started")
                .arg(jobName, ecuName));
        return nullptr;
    }
    auto *reader = new QExtRunnerThread(jobName, handler, readLine);
    m_sources.insert(jobName, reader);
    registerJob(job);
    return reader;
}

void ExtSourceManager::registerJob(CJob &job)
{
    m_registered.insert(morva::fromUtf8(job.jobName), CJob(job.ecuName, job.jobName));
    // The registry first: the runner must never see the queued job without its ECU being known
    // as external, or it would send the job to EDIABAS.
    ExternalSourceRegistry::instance()->add(morva::fromUtf8(job.ecuName));
    GlobalJobReceiver::instance()->removeJob(job);
    GlobalJobReceiver::instance()->addJob(job);
    JobQueue::instance()->addJob(job);
    MLOG_INFO(ExtSourceManagerLog,
        QStringLiteral("registered ext job prg=%1 name=%2")
            .arg(morva::fromUtf8(job.ecuName), morva::fromUtf8(job.jobName)));
}

InnovateDataHandler &ExtSourceManager::createInnovate(const QString &jobName, QObject &window)
{
    auto *handler = new InnovateDataHandler(jobName);
    CJob job("INNOVATE", morva::toUtf8(jobName));
    registerJob(job);
    followWindow(window, handler);
    return *handler;
}

QExtRunnerThread *ExtSourceManager::findSource(const QString &jobName) const
{
    return m_sources.value(jobName, nullptr);
}

Q14Point7Thread *ExtSourceManager::create14Point7(const QString &jobName, QObject &window)
{
    auto *source = new Q14Point7Thread(jobName);
    CJob job(Q14Point7Thread::EcuName, morva::toUtf8(jobName));
    registerJob(job);
    followWindow(window, source);
    return source;
}

CANAdapterFE *ExtSourceManager::createCAN(const QString &jobName, QObject &window)
{
    auto *source = new CANAdapterFE(jobName, &window);
    CJob job(CANAdapter::EcuName, morva::toUtf8(jobName));
    registerJob(job);
    followWindow(window, source);
    return source;
}

void ExtSourceManager::unregisterJob(const QString &jobName)
{
    const auto found = m_registered.constFind(jobName);
    if (found == m_registered.constEnd())
        return;
    // Out of the queue: the runner forgets it and the database closes its row. A window closing
    // does the same on its own; a second removal changes nothing.
    JobQueue::instance()->removeJob(found.value());
    MLOG_INFO(ExtSourceManagerLog,
        QStringLiteral("unregistered ext job prg=%1 name=%2")
            .arg(morva::fromUtf8(found->ecuName), jobName));
    m_registered.erase(found);
}

TechEdgeWBo2DataHandler *ExtSourceManager::createTechEdge(const QString &jobName, QObject &window)
{
    auto *source = new TechEdgeWBo2DataHandler(jobName);
    followWindow(window, source);
    return source;
}

void ExtSourceManager::followWindow(QObject &window, QObject *source)
{
    // Queued, so the window's own close handling is over before the source stops; the deletion
    // is queued behind the stop. A stopped source that stayed until shutdown would keep its
    // objects (and, for CAN, its set-up adapter) for the rest of the session for nothing.
    // By signature: the plot window lives in a library above this one.
    const bool stops = connect(
        &window, SIGNAL(closed(QCloseEvent *)), source, SLOT(stop()), Qt::QueuedConnection);
    const bool deletes = connect(
        &window, SIGNAL(closed(QCloseEvent *)), source, SLOT(deleteLater()), Qt::QueuedConnection);
    if (!stops || !deletes)
        MLOG_ERROR(ExtSourceManagerLog,
            QStringLiteral(
                "the window of %1 has no closed signal; the source stops only at shutdown")
                .arg(source->metaObject()->className()));
    // The job leaves the queue with the window, whatever job the window itself was made for.
    connect(&window, SIGNAL(closed(QCloseEvent *)), this, SLOT(onSourceWindowClosed()),
        Qt::QueuedConnection);
}

void ExtSourceManager::onSourceWindowClosed()
{
    if (const auto *window = dynamic_cast<const JobWindow *>(sender()))
        unregisterJob(morva::fromUtf8(window->job().jobName));
}

bool ExtSourceManager::stopSource(const QString &jobName)
{
    QExtRunnerThread *reader = m_sources.take(jobName);
    if (!reader)
        return false;
    MLOG_INFO(ExtSourceManagerLog, ">stop and delete thread");
    reader->stop();
    delete reader;
    unregisterJob(jobName);
    MLOG_INFO(ExtSourceManagerLog, "<stop and delete thread");
    return true;
}

bool ExtSourceManager::watchWindow(QObject *window)
{
    // By signature: the plot window lives in a library above this one.
    if (!window || !dynamic_cast<JobWindow *>(window)
        || !connect(
            window, SIGNAL(closed(QCloseEvent *)), this, SLOT(onCloseEvent(QCloseEvent *)))) {
        MLOG_ERROR(ExtSourceManagerLog, "can not follow a window that is not a job window");
        return false;
    }
    return true;
}

void ExtSourceManager::onCloseEvent(QCloseEvent *)
{
    const auto *window = dynamic_cast<const JobWindow *>(sender());
    if (!window) {
        MLOG_ERROR(ExtSourceManagerLog, "can not cast to PlotWindow");
        MLOG_DEBUG(ExtSourceManagerLog, "< onCloseEvent");
        return;
    }
    const QString jobName = morva::fromUtf8(window->job().jobName);
    MLOG_DEBUG(ExtSourceManagerLog, QStringLiteral("> onCloseEvent :%1").arg(jobName));
    MLOG_DEBUG(ExtSourceManagerLog, QStringLiteral("closing window with jobname:%1").arg(jobName));
    if (!stopSource(jobName))
        MLOG_ERROR(ExtSourceManagerLog, QStringLiteral("Can not find window:%1").arg(jobName));
    MLOG_DEBUG(ExtSourceManagerLog, "< onCloseEvent");
}

void ExtSourceManager::onDestroyed(QObject *)
{
    MLOG_DEBUG(ExtSourceManagerLog, ">onDestroyed()");
}
