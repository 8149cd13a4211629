#include "gpu/gaugedefmanager.h"

#include "core/morvalog.h"

GaugeDefManager::GaugeDefManager(QObject *parent)
    : QObject(parent)
{
    MLOG_TRACE("gauges", ">GaugeDefManager");
}

GaugeDefManager::~GaugeDefManager()
{
    MLOG_TRACE("gauges", "<GaugeDefManager");
}
