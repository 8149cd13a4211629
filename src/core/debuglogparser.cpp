#include "core/debuglogparser.h"

DebugLogParser::DebugLogParser(QObject *parent)
    : QObject(parent)
{
}

DebugLogParser::~DebugLogParser() = default;
