#pragma once
// An AEM air/fuel ratio handler reading the given port, named as the setup window names it.

#include "sources/aemdatahandler.h"

inline void setUpAirFuelRatio(AEMDataHandler &handler, const QString &portName)
{
    handler.setAirFuelRatio();
    ComSettings settings = handler.comSettings();
    settings.portName = portName;
    handler.setComSettings(settings);
}
