#include "logging/loaderbase.h"

#include "core/cjob.h"
#include "core/jobmetatypes.h"
#include "core/recordedrows.h"

#include <QDebug>

LoaderBase::LoaderBase(const QString &name, QObject *parent)
    : QObject(parent)
    , m_worker(this, name)
{
}

LoaderBase::~LoaderBase() = default;

void LoaderBase::cancel()
{
    m_worker.cancel();
}

void LoaderBase::resume()
{
    m_worker.resume();
}

bool LoaderBase::isRunning() const
{
    return m_worker.isRunning();
}

bool LoaderBase::isWaitingForResume() const
{
    return m_worker.isWaitingForResume();
}

void LoaderBase::startLoad(LoaderThread::Body body)
{
    m_worker.start(std::move(body));
}

void LoaderBase::registerJobChunkTypes()
{
    registerJobMetaTypes();
    qRegisterMetaType<QList<CJob> *>("QList<CJob>*");
    qRegisterMetaType<RecordedRows *>("RecordedRows*");
}

void LoaderBase::SkippedLines::warn(const char *loader, const QString &path) const
{
    if (count == 0)
        return;
    qWarning().noquote() << QStringLiteral(
        "%1: skipped %2 malformed lines in %3 (first at line %4: %5)")
                                .arg(QLatin1String(loader))
                                .arg(count)
                                .arg(path)
                                .arg(firstLine)
                                .arg(firstReason);
}
