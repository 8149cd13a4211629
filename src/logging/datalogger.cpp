#include "logging/datalogger.h"

#include "logging/csvcodec.h"
#include "logging/csvlogformat.h"
#include "core/morvalog.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace {

char latin1Of(QChar c, char fallback)
{
    const char l = c.toLatin1();
    return l ? l : fallback;
}

constexpr int MaxNameAttempts = 1000;
const char *const SkippedWhat = "jobs skipped by the feed";
const char *const UnwrittenWhat = "lines not written";

// The cause of a write that failed: the file's error text, or the system's error for a write that
// stopped short without one.
QString writeFailureReason(const QFile &file, int writeErrno)
{
    if (file.error() != QFileDevice::NoError && !file.errorString().isEmpty())
        return file.errorString();
    if (writeErrno != 0)
        return QString::fromLocal8Bit(std::strerror(writeErrno));
    return QStringLiteral("the write stopped short");
}

// Compares size bytes eight at a time, the last eight overlapping the ones before, and when
// copyTo is given (it may be stored itself) copies the incoming bytes there as it goes; true when
// they were equal. A name or a value of a few bytes takes one or two rounds, with no call.
Q_ALWAYS_INLINE bool sameBytes(
    const char *incoming, const char *stored, size_t size, char *copyTo = nullptr)
{
    quint64 differs = 0;
    if (size >= sizeof(quint64)) {
        const size_t last = size - sizeof(quint64);
        for (size_t at = 0;; at += sizeof(quint64)) {
            if (at > last)
                at = last;
            quint64 in;
            quint64 was;
            std::memcpy(&in, incoming + at, sizeof in);
            std::memcpy(&was, stored + at, sizeof was);
            differs |= in ^ was;
            if (copyTo)
                std::memcpy(copyTo + at, &in, sizeof in);
            if (at == last)
                break;
        }
    } else {
        for (size_t i = 0; i < size; ++i) {
            differs |= quint64(quint8(incoming[i]) ^ quint8(stored[i]));
            if (copyTo)
                copyTo[i] = incoming[i];
        }
    }
    return differs == 0;
}

} // namespace

DataLogger::DataLogger(QObject *parent)
    : QObject(parent)
{
}

DataLogger::~DataLogger()
{
    closeFile();
}

template <typename Fn> void DataLogger::onOwnThread(Fn &&fn)
{
    if (QThread::currentThread() == thread())
        fn();
    else
        QMetaObject::invokeMethod(this, std::forward<Fn>(fn), Qt::QueuedConnection);
}

void DataLogger::setDecimalChar(QChar decimalChar)
{
    onOwnThread([this, decimalChar] { m_decimalChar = decimalChar; });
}

void DataLogger::setMarkersEnabled(bool enabled)
{
    onOwnThread([this, enabled] { m_enableMarkers = enabled; });
}

void DataLogger::setSeparator(QChar separator)
{
    onOwnThread([this, separator] { m_separator = separator; });
}

void DataLogger::setFillAllColumns(bool fill)
{
    onOwnThread([this, fill] { m_fillAllColumns = fill; });
}

void DataLogger::setTimeFormat(int timeformat)
{
    onOwnThread([this, timeformat] { m_timeformat = timeformat; });
}

void DataLogger::setLogFolder(const QString &folder)
{
    onOwnThread([this, folder] { m_folder = folder; });
}

void DataLogger::setFilePrefix(const QString &prefix)
{
    onOwnThread([this, prefix] { m_prefix = prefix; });
}

void DataLogger::setColUnits(bool colUnits)
{
    onOwnThread([this, colUnits] { m_colUnits = colUnits; });
}

void DataLogger::setLayout(int layout)
{
    onOwnThread([this, layout] { m_layout = layout; });
}

void DataLogger::setImmediateStart(bool immediate)
{
    onOwnThread([this, immediate] { m_immediateStart = immediate; });
}

void DataLogger::setCompatibleLayout(bool compatible)
{
    onOwnThread([this, compatible] { m_compatible = compatible; });
}

void DataLogger::setRowInterval(int intervalMs)
{
    onOwnThread([this, intervalMs] { m_rowInterval = std::max(0, intervalMs); });
}

void DataLogger::setUnitChoice(const UnitSystem::Choice &choice)
{
    onOwnThread([this, choice] {
        m_unitChoice = choice;
        m_unitsChanged = true;
    });
}

void DataLogger::setRule(const LogRule &rule)
{
    // Visible at once to the feeders that pick the delivery path by it.
    m_ruleEnabled.store(rule.enabled, std::memory_order_release);
    onOwnThread([this, rule] {
        m_rule = rule;
        m_ruleResultName = rule.resultName.toStdString();
    });
}

int DataLogger::slotFor(const std::string &jobName, const std::string &resultName)
{
    JobSlots &job = m_slotIndex[jobName];
    const auto found = job.byResult.find(resultName);
    if (found != job.byResult.end())
        return found->second;
    const int index = int(m_slots.size());
    m_slots.emplace_back();
    job.byResult.emplace(resultName, index);
    // A remembered "no column" for this name is wrong from now on.
    job.seenNames.clear();
    job.seenSlots.clear();
    return index;
}

void DataLogger::addToFilter(const CJobResultPair &column)
{
    onOwnThread([this, column] {
        Column c;
        c.pair = column;
        c.slot = slotFor(column.jobKey.toStdString(), column.resultName);
        c.binary = column.result.format == CJobResult::FormatBinary;
        Slot &slot = m_slots[size_t(c.slot)];
        if (slot.cellSize > Slot::ShortCell)
            --m_longCells;
        slot = Slot();
        setCell(slot);
        m_columns.push_back(c);
        m_binaryColumns += c.binary ? 1 : 0;
        for (const Column &other : m_columns)
            slot.needsRaw = slot.needsRaw || (other.slot == c.slot && other.binary);
        m_pairs.append(column);
        m_columnJobs.insert(column.jobKey.toStdString());
        m_unitsChanged = true;
    });
}

void DataLogger::clearFilter()
{
    onOwnThread([this] {
        m_columns.clear();
        m_binaryColumns = 0;
        m_pairs.clear();
        m_columnJobs.clear();
        m_unitsChanged = true;
    });
}

void DataLogger::addSyncJob(const QString &jobName)
{
    onOwnThread([this, jobName] { m_syncJobs.append(jobName); });
}

void DataLogger::clearSyncJobs()
{
    onOwnThread([this] { m_syncJobs.clear(); });
}

void DataLogger::start(const QString &reason)
{
    onOwnThread([this, reason] {
        MLOG_DEBUG("logging", QStringLiteral("start: %1").arg(reason));
        doStart(QDateTime::currentMSecsSinceEpoch());
    });
}

void DataLogger::stop()
{
    onOwnThread([this] { doStop(); });
}

QString DataLogger::fileName() const
{
    QMutexLocker locker(&m_nameLock);
    return m_fileName;
}

DataLogger::State DataLogger::state() const
{
    QMutexLocker locker(&m_stateLock);
    return m_state;
}

void DataLogger::setState(State state)
{
    QMutexLocker locker(&m_stateLock);
    m_state = state;
}

void DataLogger::resetStartTime()
{
    m_startTime.store(QDateTime::currentMSecsSinceEpoch(), std::memory_order_release);
}

void DataLogger::closeFile()
{
    if (m_file.isOpen())
        m_file.close();
}

void DataLogger::endFile()
{
    // A loss at the very end is marked too, when the file takes the mark now.
    if (m_file.isOpen() && (m_skippedGap.count > 0 || m_unwrittenGap.count > 0))
        appendToFile(QByteArray());
    closeFile();
    const int lines = m_linesWritten.exchange(0, std::memory_order_acq_rel);
    const QString name = fileName();
    const qint64 lost = m_linesLost.load(std::memory_order_acquire);
    if (lost > 0) {
        const QString cause = m_writeFailures.lastCause();
        MLOG_WARN("logging",
            QStringLiteral("log file closed: %1 (%2 lines, %3 rows lost%4)")
                .arg(name)
                .arg(lines)
                .arg(lost)
                .arg(cause.isEmpty() ? QString()
                                     : QStringLiteral(", the last write failure: ") + cause));
    } else {
        MLOG_INFO("logging", QStringLiteral("log file closed: %1 (%2 lines)").arg(name).arg(lines));
    }
    emit logFileClosed(name, lines);
    emit logFileStopped(name);
}

void DataLogger::doStart(qint64 startMs)
{
    m_timePattern = CsvLogFormat::timePattern(m_decimalChar);
    m_linesWritten.store(0, std::memory_order_release);
    m_linesLost.store(0, std::memory_order_release);
    m_fileBytes = 0;
    m_headerWritten = false;
    m_skippedGap = PendingGap();
    m_unwrittenGap = PendingGap();
    m_writeFailures.reset();
    m_writeFailing = false;
    m_startTime.store(startMs, std::memory_order_release);
    m_startPinned = false;

    const char decimal = latin1Of(m_decimalChar, '.');
    char separator = latin1Of(m_separator, ';');
    if (decimal == ',' && separator == ',') {
        MLOG_WARN("logging",
            "decimal comma with the separator \",\" would split every number; using \";\"");
        separator = ';';
    }
    m_openRowInterval = m_rowInterval;
    m_nextRowMs = -1;
    const bool utf8 = !m_compatible;
    if (decimal != m_decimal || utf8 != m_utf8 || separator != m_sep) {
        m_decimal = decimal;
        m_utf8 = utf8;
        m_sep = separator; // a quoted text cell depends on it
        for (Slot &slot : m_slots)
            setCell(slot);
    }
    m_sep = separator;
    prepareUnits();
    closeFile();

    // An existing log is never overwritten: a second log in the same second gets "-1", "-2", ...
    const QDateTime startTime = QDateTime::fromMSecsSinceEpoch(startMs);
    QString path;
    QString error;
    bool opened = false;
    for (int attempt = 0; attempt < MaxNameAttempts && !opened; ++attempt) {
        const QString suffix = attempt == 0 ? QString() : QStringLiteral("-%1").arg(attempt);
        path = CsvLogFormat::joinPath(
            m_folder, CsvLogFormat::logFileName(m_prefix, startTime, suffix));
        if (QFileInfo::exists(path) || QFileInfo::exists(path + QStringLiteral(".info")))
            continue;
        m_file.setFileName(path);
        opened = m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered);
        if (!opened) {
            error = m_file.errorString();
            if (!QFileInfo::exists(path))
                break; // not a name clash: the folder refuses the file
        }
    }
    {
        QMutexLocker locker(&m_nameLock);
        m_fileName = path;
    }
    if (!opened) {
        if (error.isEmpty())
            error = QStringLiteral("no free file name");
        MLOG_ERROR("logging", QStringLiteral("cannot open log file %1: %2").arg(path, error));
        setState(Idle);
        emit logFileError(path, error);
        return;
    }
    MLOG_INFO("logging", QStringLiteral("log file opened: %1").arg(path));

    QFile side(path + QStringLiteral(".info"));
    const QByteArray document = CsvLogFormat::sideFile(
        startMs, m_timeformat, QChar::fromLatin1(m_sep), m_loggedPairs, m_utf8 || m_openConverts);
    errno = 0;
    bool sideWritten = side.open(QIODevice::WriteOnly | QIODevice::Truncate);
    sideWritten = sideWritten && side.write(document) == document.size() && side.flush();
    if (!sideWritten) {
        const QString reason = writeFailureReason(side, errno);
        side.close();
        // A cut document reads as a broken one; without it a reader sees a log without its side file.
        side.remove();
        MLOG_ERROR(
            "logging", QStringLiteral("cannot write side file %1.info: %2").arg(path, reason));
        emit logWriteError(path + QStringLiteral(".info"), reason);
    }
    side.close();

    setState(Running);
    emit logFileStarted(path);

    QMutexLocker locker(&m_queueLock);
    if (!m_queue.isEmpty())
        scheduleProcessingLocked();
}

void DataLogger::doStop()
{
    bool queueEmpty;
    {
        QMutexLocker locker(&m_queueLock);
        queueEmpty = m_queue.isEmpty();
    }
    if (queueEmpty)
        endFile();
    setState(Stopping);
    if (!queueEmpty) {
        QMutexLocker locker(&m_queueLock);
        scheduleProcessingLocked();
    }
}

void DataLogger::scheduleProcessingLocked()
{
    if (m_processingScheduled)
        return;
    m_processingScheduled = true;
    QMetaObject::invokeMethod(this, &DataLogger::processQueue, Qt::QueuedConnection);
}

void DataLogger::queueJob(const CJob &job)
{
    QMutexLocker locker(&m_queueLock);
    m_queue.append(Queued{job});
    scheduleProcessingLocked();
}

void DataLogger::queueGap(quint64 count, qint64 fromMs, qint64 toMs)
{
    if (count == 0)
        return;
    QMutexLocker locker(&m_queueLock);
    Queued gap;
    gap.skipped = count;
    gap.fromMs = fromMs;
    gap.toMs = toMs;
    m_queue.append(gap);
    scheduleProcessingLocked();
}

void DataLogger::markGap(quint64 count, qint64 fromMs, qint64 toMs)
{
    // Jobs skipped while no file is open were not going into one.
    if (count == 0 || !m_file.isOpen())
        return;
    m_linesLost.fetch_add(qint64(count), std::memory_order_acq_rel);
    m_skippedGap.add(count, fromMs, toMs);
    // The ring warns of an overrun once a second; the count goes to the file and the window.
    MLOG_DEBUG("logging",
        QStringLiteral("%1 jobs skipped by the feed are missing from %2")
            .arg(count)
            .arg(fileName()));
    // Marked at once, so that the mark stands where the rows are missing.
    appendToFile(QByteArray());
}

void DataLogger::PendingGap::add(quint64 more, qint64 from, qint64 to)
{
    if (count == 0) {
        fromMs = from;
        toMs = to;
    } else {
        fromMs = std::min(fromMs, from);
        toMs = std::max(toMs, to);
    }
    count += more;
}

void DataLogger::handleQueued(const Queued &entry)
{
    if (entry.skipped > 0)
        markGap(entry.skipped, entry.fromMs, entry.toMs);
    else
        handleData(entry.job);
}

void DataLogger::onMarkerEvent()
{
    m_markerNumber.fetch_add(1, std::memory_order_acq_rel);
}

void DataLogger::processQueue()
{
    for (;;) {
        const State current = state();
        if (current == Idle)
            break;
        if (current == Stopping) {
            for (;;) {
                Queued entry;
                {
                    QMutexLocker locker(&m_queueLock);
                    if (m_queue.isEmpty())
                        break;
                    entry = m_queue.takeFirst();
                }
                handleQueued(entry);
            }
            endFile();
            {
                QMutexLocker locker(&m_queueLock);
                m_queue.clear();
            }
            setState(Idle);
            break;
        }
        Queued entry;
        bool taken = false;
        {
            QMutexLocker locker(&m_queueLock);
            if (!m_queue.isEmpty()) {
                entry = m_queue.takeFirst();
                taken = true;
            }
        }
        if (!taken)
            break;
        handleQueued(entry);
    }
    const State current = state();
    QMutexLocker locker(&m_queueLock);
    m_processingScheduled = false;
    if (current == Running && !m_queue.isEmpty())
        scheduleProcessingLocked();
}

void DataLogger::handleData(const CJob &job)
{
    const std::string &name = job.virtualName.empty() ? job.jobName : job.virtualName;
    const auto jobSlots = m_slotIndex.find(name);
    if (jobSlots == m_slotIndex.end() || !m_columnJobs.count(name)) {
        MLOG_DEBUG(
            "logging", QStringLiteral("NOT in filter: %1").arg(QString::fromStdString(name)));
        return;
    }
    // Values stored while no file is open (a value rule waiting to open one) are in the units of
    // the log they may open.
    if (m_unitsChanged && !m_file.isOpen())
        prepareUnits();
    if (m_immediateStart && !m_startPinned && m_file.isOpen()
        && m_linesWritten.load(std::memory_order_acquire) == 0) {
        m_startTime.store(job.lastExecTime, std::memory_order_release);
        m_startPinned = true;
    }
    // Jobs that ran before the log started reach every new log (the feed runs behind): routine.
    if (job.lastExecTime < m_startTime.load(std::memory_order_acquire)) {
        MLOG_DEBUG("logging", "job executed before start time");
        return;
    }

    // Rows of the fixed rate that fall before this run hold the values from before it.
    if (m_openRowInterval > 0 && m_nextRowMs >= 0)
        writeHeldRows(job.lastExecTime);

    ++m_run;
    JobSlots &known = jobSlots->second;
    const size_t resultCount = job.results.size();
    if (known.seenNames.size() < resultCount) {
        known.seenNames.resize(resultCount);
        known.seenSlots.resize(resultCount, -1);
    }
    const bool traceValues = MLOG_ENABLED("logging2", log4cplus::TRACE_LOG_LEVEL);
    for (size_t i = 0; i < resultCount; ++i) {
        const CJobResult &result = job.results[i];
        int slotIndex;
        const std::string &seen = known.seenNames[i];
        if (seen.size() == result.name.size()
            && sameBytes(seen.data(), result.name.data(), seen.size())) {
            slotIndex = known.seenSlots[i];
        } else {
            const auto found = known.byResult.find(result.name);
            slotIndex = found == known.byResult.end() ? -1 : found->second;
            known.seenNames[i] = result.name;
            known.seenSlots[i] = slotIndex;
        }
        if (slotIndex < 0)
            continue; // no column shows it, and adding a column starts its value afresh
        Slot &slot = m_slots[size_t(slotIndex)];
        if (slot.converts)
            storeConverted(slot, result);
        else
            storeValue(slot, result.text);
        slot.run = m_run;
        if (traceValues) {
            MLOG_TRACE("logging2",
                QStringLiteral("save to resultValues: %1,%2")
                    .arg(QString::fromStdString(name) + QLatin1Char('.')
                            + QString::fromStdString(result.name),
                        result.text));
        }
    }

    m_currentJobTime = job.lastExecTime;
    if (m_openRowInterval > 0) {
        // The run's values wait for the next row of the grid; the first run sets it going, at
        // the first point of the grid (counted from the log's start) at or after the run.
        if (m_nextRowMs < 0) {
            const qint64 startMs = m_startTime.load(std::memory_order_acquire);
            const qint64 elapsed = std::max<qint64>(0, job.lastExecTime - startMs);
            m_nextRowMs = startMs
                + (elapsed + m_openRowInterval - 1) / m_openRowInterval * m_openRowInterval;
        }
        return;
    }
    const bool ruleDebug = MLOG_ENABLED("log_rule", log4cplus::DEBUG_LOG_LEVEL);
    const auto appendTime = [&](QByteArray &out) { appendTimeColumn(out, job.lastExecTime); };
    const auto appendMarker = [&](QByteArray &out) {
        if (!m_enableMarkers)
            return;
        out += m_sep;
        out += m_markerPrefix;
        char digits[16];
        const auto w = std::to_chars(
            digits, digits + sizeof digits, m_markerNumber.load(std::memory_order_acquire));
        out.append(digits, w.ptr - digits);
    };
    QByteArray &line = m_lineBuffer;
    line.resize(0);
    if (m_rule.enabled || ruleDebug) {
        // The rule may stop or start the log between two columns, and a start may change the
        // separator and the decimal character of the cells after it. The time column is built
        // after the rule pass: a file that the rule opened for this very run starts at this run,
        // and its first line must count from there.
        QByteArray &cells = m_cellBuffer;
        cells.resize(0);
        for (const Column &column : m_columns) {
            checkRules(column);
            cells += m_sep;
            qsizetype size = 0;
            if (const char *cell = cellOf(column, &size))
                cells.append(cell, size);
        }
        appendMarker(cells);
        appendTime(line);
        line += cells;
        line += "\r\n";
    } else {
        // Without a rule the start stays as it is: the line is built in place, sized first,
        // then copied into in one pass. A short cell is copied whole with a fixed-size copy
        // (which needs no call), so the line has room for one such copy past its end; while
        // every cell is a short one, that room is known without adding the cells up.
        appendTime(line);
        const qsizetype timeBytes = line.size();
        qsizetype cellBytes = qsizetype(m_columns.size()) * (1 + Slot::ShortCell);
        if (m_longCells > 0 || m_binaryColumns > 0) {
            // Some cells are longer than a short cell: add them up.
            cellBytes = qsizetype(m_columns.size());
            for (const Column &column : m_columns) {
                qsizetype size = 0;
                cellOf(column, &size);
                cellBytes += size;
            }
        }
        line.resize(timeBytes + cellBytes + Slot::ShortCell);
        char *out = line.data() + timeBytes;
        for (const Column &column : m_columns) {
            *out++ = m_sep;
            const Slot &slot = m_slots[size_t(column.slot)];
            if (!m_fillAllColumns && slot.run != m_run)
                continue;
            if (!column.binary && slot.cellSize <= Slot::ShortCell) {
                std::memcpy(out, slot.shortCell, Slot::ShortCell);
                out += slot.cellSize;
            } else {
                qsizetype size = 0;
                const char *cell = cellOf(column, &size);
                std::memcpy(out, cell, size_t(size));
                out += size;
            }
        }
        line.resize(out - line.constData());
        appendMarker(line);
        line += "\r\n";
    }

    const bool isSyncJob = m_fillAllColumns && !m_syncJobs.isEmpty()
        && m_syncJobs.contains(QString::fromStdString(name));
    if (isSyncJob) {
        MLOG_DEBUG(
            "logging2", QStringLiteral("job EXCLUDED::%1").arg(QString::fromStdString(name)));
        if (m_linesWritten.load(std::memory_order_acquire) == 0)
            writeLine(line);
    } else {
        MLOG_DEBUG(
            "logging2", QStringLiteral("job NOT EXCLUDED::%1").arg(QString::fromStdString(name)));
        writeLine(line);
    }
}

void DataLogger::appendTimeColumn(QByteArray &out, qint64 timeMs) const
{
    const qint64 startMs = m_startTime.load(std::memory_order_acquire);
    if (m_timeformat == 0) {
        char digits[24];
        const auto w = std::to_chars(digits, digits + sizeof digits, timeMs - startMs);
        out.append(digits, w.ptr - digits);
    } else {
        CsvLogFormat::appendLatin1(out,
            CsvLogFormat::timeColumn(
                m_timeformat, timeMs, startMs, m_timePattern, QDateTime::currentMSecsSinceEpoch()));
    }
}

void DataLogger::writeHeldRows(qint64 untilMs)
{
    // A long silence is not filled row by row beyond this: the grid moves on past it.
    constexpr qint64 MaxHeldRows = 100000;
    qint64 rows = 0;
    QByteArray &line = m_lineBuffer;
    while (m_nextRowMs < untilMs && m_nextRowMs >= 0) {
        if (rows == MaxHeldRows) {
            const qint64 behind = untilMs - m_nextRowMs;
            m_nextRowMs += (behind + m_openRowInterval - 1) / m_openRowInterval * m_openRowInterval;
            break;
        }
        const qint64 rowMs = m_nextRowMs;
        m_nextRowMs += m_openRowInterval;
        ++rows;
        line.resize(0);
        QByteArray &cells = m_cellBuffer;
        cells.resize(0);
        for (const Column &column : m_columns) {
            if (m_rule.enabled)
                checkRules(column);
            cells += m_sep;
            const Slot &slot = m_slots[size_t(column.slot)];
            if (column.binary)
                cells += slot.raw;
            else
                cells.append(slot.cellData(), slot.cellSize);
        }
        if (m_enableMarkers) {
            cells += m_sep;
            cells += m_markerPrefix;
            cells += QByteArray::number(m_markerNumber.load(std::memory_order_acquire));
        }
        appendTimeColumn(line, rowMs);
        line += cells;
        line += "\r\n";
        m_currentJobTime = rowMs;
        writeLine(line);
        // The rule may have closed the log (or opened a new one, whose grid starts anew).
        if (!m_file.isOpen() || m_nextRowMs < 0)
            break;
    }
}

const char *DataLogger::cellOf(const Column &column, qsizetype *size) const
{
    const Slot &slot = m_slots[size_t(column.slot)];
    if (!m_fillAllColumns && slot.run != m_run) {
        *size = 0;
        return nullptr;
    }
    if (column.binary) {
        *size = slot.raw.size();
        return slot.raw.constData();
    }
    *size = slot.cellSize;
    return slot.cellData();
}

void DataLogger::prepareUnits()
{
    const UnitSystem::Choice before = m_openUnits;
    m_openUnits = m_unitChoice;
    m_unitsChanged = false;
    m_openConverts = false;
    m_loggedPairs = m_pairs;
    std::vector<char> converts(m_slots.size(), 0);
    std::vector<QString> measuredUnits(m_slots.size());
    for (size_t i = 0; i < m_columns.size(); ++i) {
        const Column &column = m_columns[i];
        if (column.binary || column.pair.result.format == CJobResult::FormatText)
            continue;
        const QString measured = QString::fromStdString(column.pair.result.unit);
        // The unit convert returns is the unit of every number it returns for this column: the
        // header takes it from there, never from the column's description.
        const UnitSystem::Value logged = UnitSystem::convert(0.0, measured, m_openUnits);
        if (!logged.converted)
            continue;
        converts[size_t(column.slot)] = 1;
        measuredUnits[size_t(column.slot)] = measured;
        m_openConverts = true;
        m_loggedPairs[qsizetype(i)].result.unit = logged.unit.toStdString();
    }
    for (size_t i = 0; i < m_slots.size(); ++i) {
        Slot &slot = m_slots[i];
        const bool convertsNow = converts[i] != 0;
        const bool sameUnits = convertsNow == slot.converts
            && (!convertsNow || (before == m_openUnits && measuredUnits[i] == slot.measuredUnit));
        slot.converts = convertsNow;
        slot.measuredUnit = measuredUnits[i];
        if (sameUnits)
            continue;
        // A value held from an earlier log is in that log's unit: this one starts without it.
        slot.textSize = 0;
        slot.longText.clear();
        slot.raw.clear();
        setCell(slot);
    }
}

void DataLogger::storeConverted(Slot &slot, const CJobResult &result)
{
    double measured = 0.0;
    if (result.format == CJobResult::FormatText || result.format == CJobResult::FormatBinary
        || !CsvLogFormat::readNumber(result.text, &measured)) {
        // No number to convert (a status word in a numeric column): written as it came.
        storeValue(slot, result.text);
        return;
    }
    const UnitSystem::Value logged = UnitSystem::convert(measured, slot.measuredUnit, m_openUnits);
    // Not converted only for a number that is none (inf, nan): it reads the same in either unit.
    storeValue(slot, logged.converted ? UnitSystem::text(logged.value) : result.text);
}

Q_ALWAYS_INLINE void DataLogger::storeValue(Slot &slot, const QString &text)
{
    // Values often repeat run after run; an equal text keeps its cells. A short text is compared
    // while it is copied.
    const char16_t *units = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype length = text.size();
    if (length <= Slot::ShortText) {
        char *stored = reinterpret_cast<char *>(slot.shortText);
        const bool same = sameBytes(reinterpret_cast<const char *>(units), stored,
            size_t(length) * sizeof(char16_t), stored);
        if (same && length == slot.textSize)
            return;
    } else {
        if (length == slot.textSize
            && sameBytes(reinterpret_cast<const char *>(slot.longText.data()),
                reinterpret_cast<const char *>(units), size_t(length) * sizeof(char16_t)))
            return;
        slot.longText.assign(units, size_t(length));
    }
    slot.textSize = length;
    // resize(0) keeps the buffers: a steady log stores without allocating.
    if (slot.needsRaw) {
        slot.raw.resize(0);
        CsvLogFormat::appendLatin1(slot.raw, text);
    }
    setCell(slot);
}

Q_ALWAYS_INLINE void DataLogger::setCell(Slot &slot)
{
    const char16_t *units = slot.textData();
    const qsizetype length = slot.textSize;
    static_assert(
        Slot::ShortCell >= CsvLogFormat::NumberCellCapacity, "a number cell is a short cell");
    if (slot.cellSize > Slot::ShortCell)
        --m_longCells;
    slot.cellSize = CsvLogFormat::numberCellInto(units, length, m_decimal, slot.shortCell);
    if (slot.cellSize > 0)
        return;
    // Text in the log's encoding, quoted where it must be (in either layout: a cell cut at its
    // separator would cost the reader its row).
    const bool quoted = CsvCodec::needsQuotes(units, length, m_sep);
    if (m_utf8 || quoted) {
        // UTF-8: up to three bytes a code unit.
        if (m_utf8 && length * 3 <= Slot::ShortCell && !quoted) {
            slot.cellSize = CsvLogFormat::utf8Into(units, length, slot.shortCell);
            return;
        }
        slot.longCell.resize(0);
        CsvLogFormat::appendTextCell(slot.longCell, slot.textView(), m_utf8, m_sep);
        slot.cellSize = slot.longCell.size();
        if (slot.cellSize <= Slot::ShortCell)
            std::memcpy(slot.shortCell, slot.longCell.constData(), size_t(slot.cellSize));
        else
            ++m_longCells;
        return;
    }
    // No number: the text as Latin-1, at most one byte a code unit.
    if (length <= Slot::ShortCell) {
        slot.cellSize = CsvLogFormat::latin1Into(units, length, slot.shortCell);
    } else {
        slot.longCell.resize(length);
        slot.longCell.resize(CsvLogFormat::latin1Into(units, length, slot.longCell.data()));
        slot.cellSize = slot.longCell.size();
        if (slot.cellSize <= Slot::ShortCell)
            std::memcpy(slot.shortCell, slot.longCell.constData(), size_t(slot.cellSize));
        else
            ++m_longCells;
    }
}

void DataLogger::writeBuffer()
{
    if (m_file.isOpen())
        m_file.flush();
}

void DataLogger::writeLine(const QByteArray &line)
{
    if (!m_file.isOpen())
        return;
    if (!appendToFile(line)) {
        // Counted among the lost, not the saved, and marked once the file takes lines again.
        m_linesLost.fetch_add(1, std::memory_order_acq_rel);
        m_unwrittenGap.add(1, m_currentJobTime, m_currentJobTime);
        return;
    }
    MLOG_TRACE("logging", QStringLiteral("line:%1").arg(QString::fromLatin1(line.chopped(2))));
    m_linesWritten.fetch_add(1, std::memory_order_acq_rel);
}

bool DataLogger::appendToFile(const QByteArray &lines)
{
    // The steady case, a line and nothing before it, is written as it is, without a copy.
    const bool alone = m_headerWritten && m_skippedGap.count == 0 && m_unwrittenGap.count == 0;
    QByteArray &out = m_writeBuffer;
    if (!alone) {
        out.resize(0);
        if (!m_headerWritten)
            out += CsvLogFormat::headerLine(m_loggedPairs, QChar::fromLatin1(m_sep),
                m_colUnits || m_openConverts, m_enableMarkers, !m_utf8);
        const qint64 startMs = m_startTime.load(std::memory_order_acquire);
        const auto mark = [&](const PendingGap &gap, const char *what) {
            if (gap.count > 0)
                out += CsvLogFormat::gapLine(gap.count, what,
                    std::max<qint64>(0, gap.fromMs - startMs),
                    std::max<qint64>(0, gap.toMs - startMs));
        };
        mark(m_skippedGap, SkippedWhat);
        mark(m_unwrittenGap, UnwrittenWhat);
        out += lines;
    }
    const QByteArray &bytes = alone ? lines : out;

    // One write, straight to the file (it is unbuffered): a crash loses at most the lines in hand.
    errno = 0;
    const qint64 written = m_file.write(bytes);
    const int writeErrno = errno;
    if (written == bytes.size() && m_file.flush()) {
        m_fileBytes += written;
        m_headerWritten = true;
        m_skippedGap = PendingGap();
        m_unwrittenGap = PendingGap();
        if (m_writeFailing) {
            m_writeFailing = false;
            m_writeFailures.succeeded(QStringLiteral("log file %1").arg(fileName()));
        }
        return true;
    }
    const QString reason = writeFailureReason(m_file, writeErrno);
    if (written != 0 && !(m_file.resize(m_fileBytes) && m_file.seek(m_fileBytes))) {
        MLOG_ERROR("logging",
            QStringLiteral("cannot take a cut line back out of %1: %2")
                .arg(fileName(), m_file.errorString()));
    }
    noteWriteFailure(reason, lines.isEmpty() ? 0 : 1);
    return false;
}

void DataLogger::noteWriteFailure(const QString &reason, quint64 lines)
{
    m_writeFailing = true;
    const QString name = fileName();
    if (m_writeFailures.note(QStringLiteral("cannot write log file %1").arg(name), reason, lines))
        emit logWriteError(name, reason);
}

void DataLogger::checkRules(const Column &column)
{
    MLOG_DEBUG("log_rule",
        QStringLiteral("> checkRules %1.%2")
            .arg(column.pair.jobKey, QString::fromStdString(column.pair.resultName)));
    if (!m_rule.enabled) {
        MLOG_DEBUG("log_rule", "rule NOT active");
        MLOG_DEBUG("log_rule", "< checkRules");
        return;
    }
    MLOG_DEBUG("log_rule", "rule active");
    if (column.pair.jobKey != m_rule.jobName || column.pair.resultName != m_ruleResultName) {
        MLOG_DEBUG("log_rule", "loggingrule did NOT match");
        MLOG_DEBUG("log_rule", "< checkRules");
        return;
    }
    MLOG_DEBUG("log_rule", "loggingrule matches to job");
    double value = 0;
    CsvLogFormat::readNumber(m_slots[size_t(column.slot)].textView(), &value);
    const bool holds = m_rule.holds(value);
    if (state() == Running) {
        MLOG_DEBUG("log_rule", "filestatus: SAVING");
        if (holds) {
            MLOG_DEBUG("log_rule", "loggingrule matches, NOP");
        } else {
            MLOG_DEBUG("log_rule", "loggingrule does NOT match, STOPPING log");
            doStop();
        }
    } else {
        MLOG_DEBUG("log_rule", "filestatus: STOPPED");
        if (holds) {
            MLOG_DEBUG("log_rule", "loggingrule matches, START a new file");
            // The new file starts with the run that opened it, so its first line reads 0.
            doStart(m_currentJobTime > 0 ? m_currentJobTime : QDateTime::currentMSecsSinceEpoch());
        } else {
            MLOG_DEBUG("log_rule", "loggingrule did not match, do not start a new file");
        }
    }
    MLOG_DEBUG("log_rule", "< checkRules");
}
