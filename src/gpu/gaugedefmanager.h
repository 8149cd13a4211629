#pragma once
// Named gauge definitions and named gauge screens, several per name. Nothing in the program fills
// it yet: it holds the maps and offers no lookup of its own. GUI thread.

#include "gpu/gaugedef.h"
#include "gpu/gaugescreen.h"

#include <QMultiMap>
#include <QObject>

class GaugeDefManager : public QObject
{
    Q_OBJECT

public:
    explicit GaugeDefManager(QObject *parent = nullptr);
    ~GaugeDefManager() override;

private:
    QMultiMap<QString, GaugeDef> m_definitions;
    QMultiMap<QString, GaugeScreen> m_screens;
};
