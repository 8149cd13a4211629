#include "sources/techedgewbo2datahandler.h"

#include "sources/techedgewbo2streamhandler.h"

TechEdgeWBo2DataHandler::TechEdgeWBo2DataHandler(const QString &name, QObject *parent)
    : QObject(parent)
    , m_stream(new TechEdgeWBo2StreamHandler(this))
    , m_name(name)
{
}

TechEdgeWBo2DataHandler::~TechEdgeWBo2DataHandler() = default;

ComSettings TechEdgeWBo2DataHandler::comSettings() const
{
    return m_stream->comSettings();
}

void TechEdgeWBo2DataHandler::setComSettings(const ComSettings &settings)
{
    m_stream->setComSettings(settings);
}

void TechEdgeWBo2DataHandler::start()
{
    m_stream->start();
}

void TechEdgeWBo2DataHandler::stop()
{
    m_stream->stop();
}

void TechEdgeWBo2DataHandler::onPacketRead(QByteArray) { }
