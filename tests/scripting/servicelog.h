#pragma once
// The scripting service's log lines as "LEVEL text", from DEBUG on, kept away from the console
// while the capture lives.

#include "logcapture.h"

#include <memory>

inline std::unique_ptr<LogCapture> captureServiceLog()
{
    LogCapture::Options options;
    options.level = log4cplus::DEBUG_LOG_LEVEL;
    options.withLevel = true;
    options.stopAdditivity = true;
    return std::make_unique<LogCapture>(QStringLiteral("scripting.service"), options);
}
