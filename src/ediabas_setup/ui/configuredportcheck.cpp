#include "ediabas_setup/ui/configuredportcheck.h"

#include <QtConcurrent/QtConcurrentRun>

ConfiguredPortCheck::ConfiguredPortCheck(QObject *parent)
    : QObject(parent)
{
}

ConfiguredPortCheck::~ConfiguredPortCheck()
{
    drop();
}

void ConfiguredPortCheck::drop()
{
    if (!m_watcher)
        return;
    disconnect(m_watcher, nullptr, this, nullptr);
    m_watcher->deleteLater();
    m_watcher = nullptr;
}

void ConfiguredPortCheck::start(const QString &configured)
{
    drop();
    m_configured = configured;
    auto *watcher = new QFutureWatcher<SerialPortRanking::PortCheck>(this);
    m_watcher = watcher;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        const SerialPortRanking::PortCheck check = watcher->result();
        m_watcher = nullptr;
        watcher->deleteLater();
        emit finished(check);
    });
    watcher->setFuture(QtConcurrent::run(&SerialPortRanking::checkConfiguredPort, configured));
}

QString ConfiguredPortCheck::verdictLine(
    const SerialPortRanking::PortCheck &check, const QString &configured, const QString &step)
{
    using Check = SerialPortRanking::PortCheck;
    switch (check.verdict) {
    case Check::Plausible:
        return QStringLiteral("%1: configured port '%2' exists with score=%3, keeping it")
            .arg(step, configured)
            .arg(check.score);
    case Check::BadScore:
        return QStringLiteral("%1: configured port '%2' has bad score=%3, will auto-detect")
            .arg(step, configured)
            .arg(check.score);
    case Check::Missing:
        return QStringLiteral("%1: configured port '%2' no longer exists, will auto-detect")
            .arg(step, configured);
    case Check::Empty:
        break;
    }
    return QStringLiteral("%1: port empty, will auto-detect").arg(step);
}
