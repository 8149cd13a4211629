/*
 * Collects the messages of one log4cplus logger by attaching an appender to it for the life of the
 * object. Logging threads push each message through append(), which stores the finished text in a
 * list, and the test's thread reads or empties that list through the outer class. The appender's
 * mutex guards the list, the only state the threads share here. The constructor saves the logger's
 * level and additivity before changing either, so that the destructor can put them back.
 */
#include "logcapture.h"

#include <log4cplus/spi/loggingevent.h>

#include <mutex>

class LogCapture::Appender : public log4cplus::Appender
{
public:
    explicit Appender(bool withLevel)
        : m_withLevel(withLevel)
    {
    }
    // log4cplus needs this call in the most derived destructor: it runs the virtual close(), which
    // can't be dispatched to this class once the base destructor has begun.
    ~Appender() override { destructorImpl(); }
    void close() override { }

    QStringList lines() const
    {
        // A deep copy: a list sharing its data with the one the logging threads append to would
        // be detached on the reader's thread while a writer grows it.
        std::lock_guard<std::mutex> lock(m_lock);
        QStringList copy;
        copy.reserve(m_lines.size());
        for (const QString &line : m_lines)
            copy.append(line);
        return copy;
    }
    QStringList take()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        QStringList lines;
        // Reading and emptying happen under one lock, so a line logged meanwhile lands either in
        // this result or in the next one, never in both or neither.
        lines.swap(m_lines);
        return lines;
    }

protected:
    void append(const log4cplus::spi::InternalLoggingEvent &event) override
    {
        QString line = QString::fromStdString(event.getMessage());
        if (m_withLevel)
            line.prepend(QLatin1String(levelName(event.getLogLevel())) + QLatin1Char(' '));
        // The text is built before locking, so logging threads hold the mutex just for the append.
        std::lock_guard<std::mutex> lock(m_lock);
        m_lines.append(line);
    }

private:
    static const char *levelName(log4cplus::LogLevel level)
    {
        // Tested from the highest level down, so a level between two named ones takes the lower
        // name: 35000 lies between WARN (30000) and ERROR (40000) and gives "WARN".
        if (level >= log4cplus::FATAL_LOG_LEVEL)
            return "FATAL";
        if (level >= log4cplus::ERROR_LOG_LEVEL)
            return "ERROR";
        if (level >= log4cplus::WARN_LOG_LEVEL)
            return "WARN";
        if (level >= log4cplus::INFO_LOG_LEVEL)
            return "INFO";
        if (level >= log4cplus::DEBUG_LOG_LEVEL)
            return "DEBUG";
        return "TRACE";
    }

    const bool m_withLevel;
    mutable std::mutex m_lock;
    QStringList m_lines;
};

LogCapture::LogCapture(const QString &loggerName, const Options &options)
    : m_logger(loggerName.isEmpty()
            ? log4cplus::Logger::getRoot()
            : log4cplus::Logger::getInstance(LOG4CPLUS_STRING_TO_TSTRING(loggerName.toStdString())))
    , m_appender(new Appender(options.withLevel))
    , m_shared(m_appender)
    , m_previousLevel(m_logger.getLogLevel())
    , m_previousAdditivity(m_logger.getAdditivity())
{
    m_logger.addAppender(m_shared);
    if (options.stopAdditivity)
        m_logger.setAdditivity(false);
    if (options.level != log4cplus::NOT_SET_LOG_LEVEL)
        m_logger.setLogLevel(options.level);
}

LogCapture::LogCapture(const QString &loggerName, log4cplus::LogLevel level)
    : LogCapture(loggerName, Options{level, false, false})
{
}

LogCapture::~LogCapture()
{
    // Detached first, so that messages let through by the restored settings are not captured.
    m_logger.removeAppender(m_shared);
    m_logger.setAdditivity(m_previousAdditivity);
    m_logger.setLogLevel(m_previousLevel);
}

QStringList LogCapture::lines() const
{
    return m_appender->lines();
}

QStringList LogCapture::linesStartingWith(const QString &prefix) const
{
    QStringList found;
    // Works on the copy from lines(), so no lock is held while filtering.
    for (const QString &line : lines())
        if (line.startsWith(prefix))
            found.append(line);
    return found;
}

QStringList LogCapture::take()
{
    return m_appender->take();
}

void LogCapture::clear()
{
    m_appender->take();
}
