#include "core/maskinglayout.h"

#include "platform/secretvalues.h"

#include <log4cplus/logger.h>

#include <sstream>

namespace {

// An appender's layout is handed over only as a raw pointer; this takes the appender's own
// ownership of it, so that the masking layout can hold the one the properties file made.
struct LayoutOwner : log4cplus::Appender
{
    static std::unique_ptr<log4cplus::Layout> take(log4cplus::Appender &appender)
    {
        return std::move(appender.*(&LayoutOwner::layout));
    }
};

} // namespace

MaskingLayout::MaskingLayout(std::unique_ptr<log4cplus::Layout> inner)
    : m_inner(std::move(inner))
{
}

MaskingLayout::~MaskingLayout() = default;

void MaskingLayout::formatAndAppend(
    log4cplus::tostream &output, const log4cplus::spi::InternalLoggingEvent &event)
{
    if (platform::SecretValues::isEmpty()) {
        m_inner->formatAndAppend(output, event);
        return;
    }
    log4cplus::tostringstream line;
    m_inner->formatAndAppend(line, event);
    output << platform::SecretValues::mask(line.str());
}

void MaskingLayout::wrap(log4cplus::Appender &appender)
{
    if (dynamic_cast<MaskingLayout *>(appender.getLayout()))
        return;
    std::unique_ptr<log4cplus::Layout> inner = LayoutOwner::take(appender);
    if (!inner)
        inner = std::make_unique<log4cplus::SimpleLayout>();
    appender.setLayout(std::make_unique<MaskingLayout>(std::move(inner)));
}

void MaskingLayout::wrapAll()
{
    log4cplus::LoggerList loggers = log4cplus::Logger::getCurrentLoggers();
    loggers.push_back(log4cplus::Logger::getRoot());
    for (log4cplus::Logger &logger : loggers) {
        for (log4cplus::SharedAppenderPtr &appender : logger.getAllAppenders()) {
            if (appender)
                wrap(*appender);
        }
    }
}
