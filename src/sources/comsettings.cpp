/*
 * Hands the stored line parameters to a port its caller has already opened.
 */
#include "sources/comsettings.h"

void ComSettings::applyTo(QSerialPort &port) const
{
    port.setBaudRate(baudRate, QSerialPort::AllDirections);
    port.setDataBits(dataBits);
    port.setParity(parity);
    port.setStopBits(stopBits);
    port.setFlowControl(flowControl);
    port.flush();
}
