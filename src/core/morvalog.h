#pragma once
// The program log as every component writes to it: one named log4cplus logger per component.
// Our log4cplus is a narrow-character build, so text goes in as UTF-8 bytes and comes out
// unchanged in both appenders. Usable from any thread.
//
//   MLOG_INFO("runner", QStringLiteral("job %1 done").arg(name));
//   MLOG_TRACE("runner", "> runJob");
//   if (MLOG_ENABLED("runner", log4cplus::DEBUG_LOG_LEVEL)) { ...several lines... }

#include <QString>
#include <QByteArray>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>
#include <string>

namespace morva {

// The logger of name, every logger above it made first ("scripting" before "scripting.service").
// log4cplus links a logger to the nearest one above it when it is made; one above that comes only
// later is put between them, and the lower logger's link is rewritten while another thread may be
// logging through it and reading that link unlocked. Made top down, each logger gets its link once,
// before any other thread can reach it.
log4cplus::Logger logger(const std::string &name);

inline log4cplus::Logger logger(const char *name)
{
    return logger(std::string(name ? name : ""));
}

inline log4cplus::Logger logger(const QString &name)
{
    return logger(name.toStdString());
}

// Text that came from outside (a name a client sent, a script's output) as it may go into a log
// line: control characters escaped as \n, \r, \t and \xHH, the line and paragraph separators as
// \u2028 and \u2029, so that it can never end the line and forge one of its own. A backslash
// stays as it is (Windows paths stay readable).
QString escapeForLog(const QString &text);

inline std::string toLogText(const QString &text)
{
    return text.toStdString();
}
inline std::string toLogText(const QByteArray &text)
{
    return text.toStdString();
}
inline std::string toLogText(const char *text)
{
    return std::string(text ? text : "");
}
inline const std::string &toLogText(const std::string &text)
{
    return text;
}

} // namespace morva

// The logger of a call site, looked up once (log4cplus's registry lookup takes a lock and costs
// more than most lines). The name must therefore be the same every time that line runs: a string
// literal or a named constant.
#define MLOG_LOGGER(loggerName)                                                                    \
    ([]() -> const log4cplus::Logger & {                                                           \
        static const log4cplus::Logger morvaCachedLogger_ = ::morva::logger(loggerName);           \
        return morvaCachedLogger_;                                                                 \
    }())

// True when a line at level would be written; for blocks that build several lines.
#define MLOG_ENABLED(loggerName, level) MLOG_LOGGER(loggerName).isEnabledFor(level)

// Writes text at level; text is only evaluated when the level is on.
#define MLOG_AT(level, loggerName, text)                                                           \
    do {                                                                                           \
        const log4cplus::Logger &morvaLogger_ = MLOG_LOGGER(loggerName);                           \
        if (morvaLogger_.isEnabledFor(level))                                                      \
            morvaLogger_.forcedLog(level, ::morva::toLogText(text), __FILE__, __LINE__);           \
    } while (false)

#define MLOG_TRACE(loggerName, text) MLOG_AT(log4cplus::TRACE_LOG_LEVEL, loggerName, text)
#define MLOG_DEBUG(loggerName, text) MLOG_AT(log4cplus::DEBUG_LOG_LEVEL, loggerName, text)
#define MLOG_INFO(loggerName, text) MLOG_AT(log4cplus::INFO_LOG_LEVEL, loggerName, text)
#define MLOG_WARN(loggerName, text) MLOG_AT(log4cplus::WARN_LOG_LEVEL, loggerName, text)
#define MLOG_ERROR(loggerName, text) MLOG_AT(log4cplus::ERROR_LOG_LEVEL, loggerName, text)
#define MLOG_FATAL(loggerName, text) MLOG_AT(log4cplus::FATAL_LOG_LEVEL, loggerName, text)
