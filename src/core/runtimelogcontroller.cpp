#include "core/runtimelogcontroller.h"

#include "core/maskinglayout.h"
#include "core/morvalog.h"
#include "core/privatefile.h"

#include "core/programdatafolder.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

#include <log4cplus/configurator.h>
#include <log4cplus/consoleappender.h>
#include <log4cplus/fileappender.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>

#include <memory>

#include <fcntl.h>

namespace {

// log4cplus opens its file through a std::ofstream, which cannot ask for O_CLOEXEC: the
// descriptor that holds path is marked right after, so no program this one starts (a script
// host, a helper) inherits the log open for writing. It is found by the links of /proc/self/fd,
// read as paths: the other threads' descriptors are never touched.
void markCloseOnExec(const QString &path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    if (target.isEmpty())
        return;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString &name : descriptors.entryList(QDir::Files | QDir::System)) {
        bool number = false;
        const int fd = name.toInt(&number);
        if (number && QFile::symLinkTarget(descriptors.filePath(name)) == target)
            ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
}

// The loggers of EDIABAS set-up, ECU detection, the port picker, the secret store and the running
// services say what they found or started at INFO; their DEBUG detail is there when asked for
// (MORVA_DEV_LOGGING or a properties file), never by default: a user's log holds INFO and above.
const char *const kInfoLoggers[]
    = {"ediabas", "ecudetectworker", "ecudetectwindow", "portpicker", "secretstore", "services"};

const char *const kWarnLoggers[] = {"plotwindow", "runner", "DB", "jobhistory", "websocket", "can",
    "scripting", "datalogger", "globaljobreceiver", "innovate", "ai.chatpanel", "main",
    "qrunnerthread", "qextrunnerthread", "logging", "loggingservice", "jobqueue", "joblistloader",
    "plotwidget", "plotwidgetdata", "multicurve", "linestrip", "csvgraph", "chart", "CSVReader",
    "playback", "datatable", "customjobseditor", "customexpressions", "customjobform",
    "customcurve", "gauges", "plx", "wbo2", "14point7", "aem", "serial", "canadapter", "isotp",
    "bmwfastmsg", "ediabasutils", "ediabasloader", "datareceiver", "datareceiver2", "logrestable",
    "resultTableView", "resPros", "perf", "ecujoblist", "filereader", "extsourcemanager", "chart3d",
    "proxy", "innovatestream", "log_rule", "logging2"};

// base ("morva-<start time>.log") in folder, or with "-2", "-3" ... where starts of one second
// met.
QString unusedKeptPath(const QDir &folder, const QString &base)
{
    QString path = folder.filePath(base);
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = folder.filePath(base.chopped(4) + QStringLiteral("-%1.log").arg(n));
    return path;
}

log4cplus::Logger loggerFor(const QString &name)
{
    // Logger names are ASCII; our log4cplus takes them as 8-bit strings.
    return morva::logger(name);
}

} // namespace

RuntimeLogController *RuntimeLogController::instance()
{
    // Deliberately leaked: log4cplus keeps its appenders until the process ends anyway.
    static RuntimeLogController *const controller = new RuntimeLogController();
    return controller;
}

RuntimeLogController::RuntimeLogController(QObject *parent)
    : QObject(parent)
{
    for (const char *name : kInfoLoggers)
        m_levels.insert(QString::fromLatin1(name), Info);
    for (const char *name : kWarnLoggers)
        m_levels.insert(QString::fromLatin1(name), Warn);
}

RuntimeLogController::~RuntimeLogController() = default;

QString RuntimeLogController::defaultLogFilePath()
{
    return ProgramDataFolder::filePath(ProgramDataFolder::Kind::State, QStringLiteral("morva.log"));
}

QString RuntimeLogController::linePattern()
{
    return QStringLiteral("%D{%Y-%m-%d %H:%M:%S,%q} [%t] %-5p %c: %m%n");
}

QString RuntimeLogController::keptLogName(const QDateTime &start)
{
    return QStringLiteral("morva-%1.log")
        .arg(start.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")));
}

QDateTime RuntimeLogController::logStartTime(const QString &path)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        // Every line of the default pattern begins with its local time to the second.
        const QByteArray head = file.read(19);
        const QDateTime time = QDateTime::fromString(
            QString::fromLatin1(head), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (time.isValid())
            return time;
    }
    return QFileInfo(path).lastModified();
}

bool RuntimeLogController::keepPreviousLog(
    const QString &path, int kept, qint64 keptBytes, QString *reason)
{
    const QFileInfo current(path);
    QDir folder = current.absoluteDir();
    bool keptCurrent = true;
    if (current.exists()) {
        QFile log(path);
        if (kept < 1) {
            keptCurrent = log.remove();
        } else {
            keptCurrent = log.rename(unusedKeptPath(folder, keptLogName(logStartTime(path))));
        }
        if (!keptCurrent && reason)
            *reason = log.errorString();
    }

    static const QRegularExpression keptName(
        QStringLiteral("^morva-\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d(-(\\d+))?\\.log$"));
    struct Kept
    {
        QString name;
        int same; // the number a start of the same second got, 1 for the first
        qint64 size;
    };
    QList<Kept> logs;
    const QFileInfoList entries = folder.entryInfoList(
        {QStringLiteral("morva-*.log")}, QDir::Files | QDir::Hidden, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        const QRegularExpressionMatch match = keptName.match(entry.fileName());
        if (match.hasMatch()) {
            const int same = match.captured(2).isEmpty() ? 1 : match.captured(2).toInt();
            logs.append({entry.fileName(), same, entry.size()});
        }
    }
    // Newest first: by the time in the name, then by the number of the same second.
    std::sort(logs.begin(), logs.end(), [](const Kept &a, const Kept &b) {
        const QString timeA = a.name.mid(6, 19);
        const QString timeB = b.name.mid(6, 19);
        return timeA != timeB ? timeA > timeB : a.same > b.same;
    });
    qint64 total = 0;
    for (qsizetype i = 0; i < logs.size(); ++i) {
        total += logs.at(i).size;
        if (i >= kept || (i > 0 && total > keptBytes))
            QFile::remove(folder.filePath(logs.at(i).name));
    }
    return keptCurrent;
}

void RuntimeLogController::init(Output output)
{
    const QString propertiesPath = QDir::current().filePath(QStringLiteral("log4cplus.properties"));
    if (!QFileInfo::exists(propertiesPath)) {
        configureDefaultAppenders(output);
        applyLevels();
        for (const QString &note : std::as_const(m_setupNotes))
            MLOG_WARN("services", note);
        return;
    }

    // The user's file decides appenders and per-logger levels, but the root and every logger we
    // do not know stay at WARN so a stray DEBUG line cannot flood the log.
    log4cplus::PropertyConfigurator::doConfigure(QFile::encodeName(propertiesPath).toStdString());
    // Whatever the user's appenders write, secrets are masked in it.
    MaskingLayout::wrapAll();
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::WARN_LOG_LEVEL);
    const log4cplus::LoggerList existing = log4cplus::Logger::getCurrentLoggers();
    for (log4cplus::Logger logger : existing) {
        const QString name = QString::fromStdString(logger.getName());
        if (!m_levels.contains(name))
            logger.setLogLevel(log4cplus::WARN_LOG_LEVEL);
    }
}

void RuntimeLogController::configureDefaultAppenders(Output output)
{
    const std::string pattern = linePattern().toStdString();
    log4cplus::Logger root = log4cplus::Logger::getRoot();

    if (output == Output::FileAndConsole) {
        // Flushed after every line: a pipe (a terminal multiplexer, a service manager, a test)
        // sees each line as it is written, not a block at a time or only at the end.
        log4cplus::SharedAppenderPtr console(new log4cplus::ConsoleAppender(false, true));
        console->setName(LOG4CPLUS_TEXT("console"));
        console->setLayout(
            std::make_unique<MaskingLayout>(std::make_unique<log4cplus::PatternLayout>(pattern)));
        root.addAppender(console);
    }

    m_logFilePath = defaultLogFilePath();
    if (m_logLock.tryLock(m_logFilePath + QStringLiteral(".lock"))
        || !m_logLock.heldElsewhere()) {
        // A log that cannot be kept is written over, as before; the new session still gets its
        // log. (A lock file that cannot be made leaves the log as unguarded as it was.)
        QString reason;
        if (!keepPreviousLog(m_logFilePath, KeptLogs, KeptBytes, &reason)) {
            m_setupNotes << QStringLiteral("could not keep the log of the previous start %1, "
                                           "so it is written over: %2")
                                .arg(m_logFilePath, reason);
        }
    } else {
        // Another running instance writes morva.log: renaming or emptying it would cut that
        // instance's log short, so this one gets a log of its own start beside it.
        const QString own = unusedKeptPath(
            QFileInfo(m_logFilePath).absoluteDir(), keptLogName(QDateTime::currentDateTime()));
        m_setupNotes << QStringLiteral("another running instance writes %1, so this one writes %2")
                            .arg(m_logFilePath, own);
        m_logFilePath = own;
    }
    // Made by us, for the user alone: the log appender only opens what is there.
    PrivateFile::create(m_logFilePath);
    log4cplus::SharedAppenderPtr file(new log4cplus::FileAppender(
        QFile::encodeName(m_logFilePath).toStdString(), std::ios_base::trunc, true, false));
    markCloseOnExec(m_logFilePath);
    file->setName(LOG4CPLUS_TEXT("morvalog"));
    file->setLayout(
        std::make_unique<MaskingLayout>(std::make_unique<log4cplus::PatternLayout>(pattern)));
    root.addAppender(file);
}

void RuntimeLogController::applyLevels()
{
    if (m_enabled) {
        log4cplus::Logger::getRoot().setLogLevel(m_rootLevel);
        for (auto it = m_levels.cbegin(); it != m_levels.cend(); ++it)
            loggerFor(it.key()).setLogLevel(it.value());
    } else {
        log4cplus::Logger::getRoot().setLogLevel(log4cplus::OFF_LOG_LEVEL);
        for (auto it = m_levels.cbegin(); it != m_levels.cend(); ++it)
            loggerFor(it.key()).setLogLevel(log4cplus::OFF_LOG_LEVEL);
    }
}

void RuntimeLogController::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    applyLevels();
}

void RuntimeLogController::setLoggerLevel(const QString &loggerName, int level)
{
    m_levels.insert(loggerName, level);
    if (m_enabled)
        loggerFor(loggerName).setLogLevel(level);
}

void RuntimeLogController::setOverallLevel(int level)
{
    m_rootLevel = level;
    for (auto it = m_levels.begin(); it != m_levels.end(); ++it)
        it.value() = level;
    // Loggers outside the table that a properties file gave a level of their own follow too.
    if (m_enabled) {
        for (log4cplus::Logger logger : log4cplus::Logger::getCurrentLoggers())
            logger.setLogLevel(log4cplus::NOT_SET_LOG_LEVEL);
    }
    applyLevels();
}

bool RuntimeLogController::parseEnableLogging(const QByteArray &value)
{
    bool ok = false;
    const qlonglong number = value.trimmed().toLongLong(&ok);
    return ok && number != 0;
}

QStringList RuntimeLogController::parseDevLoggers(const QByteArray &value)
{
    QStringList names;
    const QStringList entries
        = QString::fromUtf8(value).split(QLatin1Char(','), Qt::KeepEmptyParts);
    for (const QString &entry : entries) {
        const QString name = entry.trimmed();
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

void RuntimeLogController::applyEnvironment(
    const QByteArray &enableLogging, const QByteArray &devLogging)
{
    if (parseEnableLogging(enableLogging))
        setEnabled(true);
    for (const QString &name : parseDevLoggers(devLogging))
        setLoggerLevel(name, Debug);
}
