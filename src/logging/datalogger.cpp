#include "logging/datalogger.h"

#include "logging/csvlogformat.h"
#include "core/morvalog.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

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
    onOwnThread([this, enabled] { m_rows.setMarkersEnabled(enabled); });
}

void DataLogger::setSeparator(QChar separator)
{
    onOwnThread([this, separator] { m_separator = separator; });
}

void DataLogger::setFillAllColumns(bool fill)
{
    onOwnThread([this, fill] { m_rows.setFillAllColumns(fill); });
}

void DataLogger::setTimeFormat(int timeformat)
{
    onOwnThread([this, timeformat] { m_rows.setTimeFormat(timeformat); });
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
    onOwnThread([this, choice] { m_rows.setUnitChoice(choice); });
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

void DataLogger::addToFilter(const CJobResultPair &column)
{
    onOwnThread([this, column] { m_rows.addColumn(column); });
}

void DataLogger::clearFilter()
{
    onOwnThread([this] { m_rows.clearColumns(); });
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
    m_linesWritten.store(0, std::memory_order_release);
    m_linesLost.store(0, std::memory_order_release);
    m_fileBytes = 0;
    m_headerWritten = false;
    m_skippedGap = PendingGap();
    m_unwrittenGap = PendingGap();
    m_unitMarks.clear();
    m_writeFailures.reset();
    m_writeFailing = false;
    m_startTime.store(startMs, std::memory_order_release);
    m_startPinned = false;

    m_rows.setRowInterval(m_rowInterval);
    m_rows.setCellFormat(m_decimalChar, m_separator, !m_compatible);
    m_rows.prepareUnits();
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
    m_replacedSaid.clear();
    // The header's titles are written in the log's encoding too.
    for (const CJobResultPair &column : m_rows.loggedPairs()) {
        const QString title = CsvLogFormat::columnHeader(
            column, m_colUnits || m_rows.converts(), !m_rows.utf8());
        const QString lost = CsvCodec::unencodable(title, m_rows.encoding());
        if (!lost.isEmpty())
            noteReplaced(QStringLiteral("the column title \"%1\"").arg(title), lost);
    }

    QFile side(path + QStringLiteral(".info"));
    // Every layout names its columns' units there, so a reader takes each number with its unit
    // whatever the header shows.
    const QByteArray document = CsvLogFormat::sideFile(startMs, m_rows.timeFormat(),
        QChar::fromLatin1(m_rows.separator()), m_rows.loggedPairs(), true, m_rows.encoding());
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
    CsvRowFormatter::JobSlots *shown = m_rows.slotsOf(name);
    if (!shown) {
        MLOG_DEBUG(
            "logging", QStringLiteral("NOT in filter: %1").arg(QString::fromStdString(name)));
        return;
    }
    // Values stored while no file is open (a value rule waiting to open one) are in the units of
    // the log they may open.
    if (m_rows.unitsChanged() && !m_file.isOpen())
        m_rows.prepareUnits();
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
    if (m_rows.gridStarted())
        writeHeldRows(job.lastExecTime);

    m_rows.store(job, name, *shown);
    m_currentJobTime = job.lastExecTime;
    if (m_rows.hasUnitNotes())
        noteUnits(job.lastExecTime);
    if (m_rows.onGrid()) {
        // The run's values wait for the next row of the grid; the first run sets it going.
        m_rows.placeRun(job.lastExecTime, m_startTime.load(std::memory_order_acquire));
        return;
    }
    const bool ruleDebug = MLOG_ENABLED("log_rule", log4cplus::DEBUG_LOG_LEVEL);
    const QByteArray *line = nullptr;
    if (m_rule.enabled || ruleDebug) {
        // The rule may stop or start the log between two columns, and a start may change the
        // separator and the decimal character of the cells after it. The time column is built
        // after the rule pass: a file that the rule opened for this very run starts at this run,
        // and its first line must count from there.
        const QByteArray &cells = m_rows.cells(false, markerNumber(),
            [this](const CsvRowFormatter::Column &column) { checkRules(column); });
        line = &m_rows.row(job.lastExecTime, m_startTime.load(std::memory_order_acquire), cells);
    } else {
        // Without a rule the start stays as it is: the line is built in one pass.
        line = &m_rows.runRow(
            job.lastExecTime, m_startTime.load(std::memory_order_acquire), markerNumber());
    }

    if (m_rows.replacedCells() > 0 && m_file.isOpen())
        noteReplacedText(false);
    const bool isSyncJob = m_rows.fillAllColumns() && !m_syncJobs.isEmpty()
        && m_syncJobs.contains(QString::fromStdString(name));
    if (isSyncJob) {
        MLOG_DEBUG(
            "logging2", QStringLiteral("job EXCLUDED::%1").arg(QString::fromStdString(name)));
        if (m_linesWritten.load(std::memory_order_acquire) == 0)
            writeLine(*line);
    } else {
        MLOG_DEBUG(
            "logging2", QStringLiteral("job NOT EXCLUDED::%1").arg(QString::fromStdString(name)));
        writeLine(*line);
    }
}

void DataLogger::writeHeldRows(qint64 untilMs)
{
    for (qint64 taken = 0;; ++taken) {
        const qint64 rowMs = m_rows.takeHeldRow(untilMs, taken);
        if (rowMs < 0)
            break;
        const auto checkRule = [this](const CsvRowFormatter::Column &column) {
            if (m_rule.enabled)
                checkRules(column);
        };
        const QByteArray &cells = m_rows.cells(true, markerNumber(), checkRule);
        const QByteArray &line
            = m_rows.row(rowMs, m_startTime.load(std::memory_order_acquire), cells);
        m_currentJobTime = rowMs;
        writeLine(line);
        if (m_rows.replacedCells() > 0 && m_file.isOpen())
            noteReplacedText(true);
        // The rule may have closed the log (or opened a new one, whose grid starts anew).
        if (!m_file.isOpen() || !m_rows.gridStarted())
            break;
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
    const bool alone = m_headerWritten && m_skippedGap.count == 0 && m_unwrittenGap.count == 0
        && m_unitMarks.isEmpty();
    QByteArray &out = m_writeBuffer;
    if (!alone) {
        out.resize(0);
        if (!m_headerWritten)
            out += CsvLogFormat::headerLine(m_rows.loggedPairs(),
                QChar::fromLatin1(m_rows.separator()), m_colUnits || m_rows.converts(),
                m_rows.markersEnabled(), !m_rows.utf8());
        const qint64 startMs = m_startTime.load(std::memory_order_acquire);
        const auto mark = [&](const PendingGap &gap, const char *what) {
            if (gap.count > 0)
                out += CsvLogFormat::gapLine(gap.count, what,
                    std::max<qint64>(0, gap.fromMs - startMs),
                    std::max<qint64>(0, gap.toMs - startMs));
        };
        mark(m_skippedGap, SkippedWhat);
        mark(m_unwrittenGap, UnwrittenWhat);
        out += m_unitMarks;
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
        m_unitMarks.clear();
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

void DataLogger::noteUnits(qint64 runMs)
{
    using What = CsvRowFormatter::UnitNote::What;
    const qint64 atMs = std::max<qint64>(0, runMs - m_startTime.load(std::memory_order_acquire));
    const QString file = fileName();
    for (const CsvRowFormatter::UnitNote &note : m_rows.takeUnitNotes()) {
        QString text;
        switch (note.what) {
        case What::Restated:
            // Restated where it stands: the numbers stay true to their header.
            MLOG_INFO("logging",
                QStringLiteral("%1 comes in %2 from %3 ms; restated in %4 in %5")
                    .arg(note.column, note.unit)
                    .arg(atMs)
                    .arg(note.loggedUnit, file));
            continue;
        case What::LeftOut:
            text = QStringLiteral("%1 comes in %2, which cannot be restated in %3: its values are "
                                  "left out from %4 ms")
                       .arg(note.column, note.unit, note.loggedUnit)
                       .arg(atMs);
            MLOG_WARN("logging", text + QStringLiteral(" in ") + file);
            if (m_file.isOpen())
                emit logUnitChanged(file, text);
            break;
        case What::Back:
            text = QStringLiteral("%1 comes in %2 again: its values are written from %3 ms")
                       .arg(note.column, note.unit)
                       .arg(atMs);
            MLOG_INFO("logging", text + QStringLiteral(" in ") + file);
            break;
        }
        if (!m_file.isOpen())
            continue;
        // A note line holds no separator, so readers of rows pass over it.
        text.replace(QChar::fromLatin1(m_rows.separator()), QLatin1Char(' '));
        m_unitMarks += "# ";
        if (m_rows.utf8())
            m_unitMarks += text.toUtf8();
        else
            CsvLogFormat::appendLatin1(m_unitMarks, text);
        m_unitMarks += "\r\n";
    }
}

void DataLogger::noteReplacedText(bool held)
{
    for (const auto &[column, lost] : m_rows.replacedInRow(held)) {
        noteReplaced(QStringLiteral("the value of %1.%2")
                         .arg(column->pair.jobKey, QString::fromStdString(column->pair.resultName)),
            lost);
    }
}

void DataLogger::noteReplaced(const QString &where, const QString &character)
{
    if (m_replacedSaid.contains(where))
        return;
    m_replacedSaid.insert(where);
    const bool utf8 = m_rows.utf8();
    // Half a surrogate pair is no character to show: its code is said instead.
    const QString shown = character.size() == 1 && character.front().isSurrogate()
        ? QStringLiteral("U+%1").arg(character.front().unicode(), 4, 16, QLatin1Char('0')).toUpper()
        : QStringLiteral("\"%1\"").arg(character);
    const QString message
        = QStringLiteral("%1 holds %2, which the log's encoding (%3) cannot hold: it is written "
                         "as %4")
              .arg(where, shown,
                  utf8 ? QStringLiteral("UTF-8") : QStringLiteral("Latin-1, the compatible layout"),
                  utf8 ? QStringLiteral("U+FFFD") : QStringLiteral("\"?\""));
    const QString name = fileName();
    MLOG_WARN("logging", QStringLiteral("%1: %2").arg(name, message));
    emit logTextReplaced(name, message);
}

void DataLogger::checkRules(const CsvRowFormatter::Column &column)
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
    CsvLogFormat::readNumber(m_rows.textOf(column), &value);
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
