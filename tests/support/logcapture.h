#pragma once
// Captures the messages sent to one log4cplus logger (or the root) while the object lives, so a
// test can assert on the log texts; appends may come from any thread.

#include <QString>
#include <QStringList>

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>

class LogCapture
{
public:
    struct Options
    {
        // Level the logger is raised to while captured; NOT_SET_LOG_LEVEL leaves it as it is.
        log4cplus::LogLevel level = log4cplus::NOT_SET_LOG_LEVEL;
        // Keep lines as "LEVEL message" (TRACE, DEBUG, INFO, WARN, ERROR, FATAL).
        bool withLevel = false;
        // Keep the messages away from the parents' appenders (the root's console, say).
        bool stopAdditivity = false;
    };

    // An empty name captures the root logger. The logger's level and additivity are restored and
    // the appender removed when the capture goes.
    explicit LogCapture(const QString &loggerName, const Options &options);
    explicit LogCapture(
        const QString &loggerName, log4cplus::LogLevel level = log4cplus::NOT_SET_LOG_LEVEL);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Everything captured so far.
    QStringList lines() const;
    // The captured lines that start with prefix.
    QStringList linesStartingWith(const QString &prefix) const;
    // Everything captured so far; the capture starts empty again.
    QStringList take();
    void clear();

    log4cplus::Logger logger() const { return m_logger; }

private:
    class Appender;

    log4cplus::Logger m_logger;
    Appender *m_appender = nullptr; // owned through m_shared
    log4cplus::SharedAppenderPtr m_shared;
    log4cplus::LogLevel m_previousLevel = log4cplus::NOT_SET_LOG_LEVEL;
    bool m_previousAdditivity = true;
};
