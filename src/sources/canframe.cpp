#include "sources/canframe.h"

CANFrame::CANFrame(QObject *parent)
    : QObject(parent)
{
}

CANFrame::~CANFrame() = default;
