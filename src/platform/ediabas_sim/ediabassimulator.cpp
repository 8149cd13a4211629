/*
 * Answers EDIABAS API calls from description files, hint files and scripts. A job's outcome is
 * worked out in full when the job starts and kept in m_job with the time it is due; the later
 * calls read it from there and report busy until that time. init() must succeed first, since it
 * loads the configuration and script and hands out the handle the other calls check. There is one
 * session and one current job, so a new job replaces the last. The API calls take m_mutex around
 * this shared state, and the pointers to results they pass among themselves hold only under that
 * lock.
 */
#include "platform/ediabas_sim/ediabassimulator.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <new>
#include <thread>

namespace ediabassim {

namespace {

// Gives the fixed part of an error text; callers add the detail after a colon. A missing file for
// ECU abc thus reads "SYS-0002: ECU OBJECT FILE NOT FOUND: abc".
QByteArray errorTextFor(int code)
{
    switch (code) {
    case EdiabasSimulator::NoResponse:
        return "IFH-0009: NO RESPONSE FROM CONTROLUNIT";
    case EdiabasSimulator::Break:
        return "API-0008: BREAK";
    case EdiabasSimulator::ConfigurationError:
        return "API-0010: CONFIGURATION ERROR";
    case EdiabasSimulator::NotInitialised:
        return "API-0013: INTERFACE NOT INITIALISED";
    case EdiabasSimulator::EcuFileNotFound:
        return "SYS-0002: ECU OBJECT FILE NOT FOUND";
    case EdiabasSimulator::JobNotFound:
        return "SYS-0008: JOB NOT FOUND";
    case EdiabasSimulator::WrongArgument:
        return "SYS-0010: WRONG ARGUMENT";
    case EdiabasSimulator::OutOfMemory:
        return "SYS-0005: OUT OF MEMORY";
    default:
        return "API-0000: UNKNOWN ERROR";
    }
}

// Turns a null pointer from the caller into an empty array and otherwise copies the bytes, so
// nothing kept in a job depends on the caller's memory.
QByteArray text(const char *s)
{
    return s ? QByteArray(s) : QByteArray();
}

// Copies at most size - 1 bytes and always terminates.
void copyOut(const QByteArray &from, char *to, int size)
{
    // Without room for even the terminator nothing is written.
    if (!to || size <= 0)
        return;
    // With 10 bytes to copy and a size of 4, n is 3 and the terminator lands in to[3].
    const int n = int(std::min<qsizetype>(from.size(), size - 1));
    std::memcpy(to, from.constData(), size_t(n));
    to[n] = '\0';
}

// Decided by exclusion: a further format added to SimResultValue counts as numeric until it is
// excluded here.
bool isNumericType(const QByteArray &type)
{
    const int format = SimResultValue::formatForType(type);
    return format != SimResultValue::Text && format != SimResultValue::Binary;
}

bool isNumber(const QByteArray &piece)
{
    const QByteArray t = piece.trimmed();
    bool ok = false;
    if (t.startsWith("0x") || t.startsWith("0X"))
        t.mid(2).toULongLong(&ok, 16);
    else
        t.toDouble(&ok);
    return ok;
}

} // namespace

EdiabasSimulator &EdiabasSimulator::instance()
{
    // Never destroyed: a thread may still call in while the process exits.
    static EdiabasSimulator *simulator = new EdiabasSimulator;
    return *simulator;
}

EdiabasSimulator::EdiabasSimulator()
{
    // Trace from the very first call when the environment asks for it.
    const QString trace = QString::fromLocal8Bit(qgetenv("EDIABAS_SIM_TRACE"));
    // A relative path is taken from the working folder at the time of the first call, while init()
    // later opens the trace path of the configuration.
    if (!trace.isEmpty())
        m_trace.open(QDir::current().absoluteFilePath(trace));
}

// Asks the loader which module contains instance(). That gives the folder of this library and not
// of the program that loaded it, which is where init() looks for the configuration.
QString EdiabasSimulator::libraryDir() const
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void *>(&EdiabasSimulator::instance), &info)
        && info.dli_fname)
        return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
    return QDir::currentPath();
}

void EdiabasSimulator::trace(
    const char *call, const QByteArray &arguments, const QByteArray &outcome)
{
    m_trace.write(call, arguments, outcome);
}

int EdiabasSimulator::init(unsigned int *handle)
{
    Lock lock(m_mutex);
    // The old session is dropped before anything is loaded, so a failed init leaves no open
    // session and no old job behind.
    m_job = Job();
    m_open = false;
    m_callError = NoError;
    m_callErrorText.clear();

    QString problem;
    m_config = SimConfig::load(libraryDir(), &problem);
    // Problems are collected and not returned one by one, so a bad trace path and a bad script
    // both show up in the same error text.
    if (!m_trace.open(m_config.tracePath))
        problem += QStringLiteral("cannot open trace file %1; ").arg(m_config.tracePath);
    m_script.clear();
    if (!m_config.scriptPath.isEmpty()) {
        QString scriptError;
        if (!m_script.load(m_config.scriptPath, &scriptError))
            problem += scriptError + QStringLiteral("; ");
    }
    if (!problem.isEmpty()) {
        // m_open is still false here. The error stays in m_callError, where errorCode() and
        // errorText() find it even though no handle is open.
        setCallError(
            ConfigurationError, errorTextFor(ConfigurationError) + ": " + problem.toUtf8());
        if (m_trace.isOpen())
            trace("apiInit", {}, "0 " + m_callErrorText);
        return 0;
    }
    m_open = true;
    // Counts on across sessions, so a new session gets another number than the one before it.
    m_handle = ++m_lastHandle;
    if (handle)
        *handle = m_handle;
    if (m_trace.isOpen())
        trace("apiInit", {}, "1 handle=" + QByteArray::number(m_handle));
    return 1;
}

void EdiabasSimulator::end(unsigned int handle)
{
    Lock lock(m_mutex);
    const bool open = isOpen(handle);
    // Must be read before the job is reset below, as currentState() judges by m_job.
    const bool busy = open && currentState() == 0;
    m_open = false;
    m_job = Job();
    m_callError = NoError;
    m_callErrorText.clear();
    if (m_trace.isOpen())
        trace("apiEnd", QByteArray::number(handle), busy ? "job broken off" : "");
}

// Records an error of the call itself, as opposed to one of the job. It outranks the job in
// currentState() and in both error getters until the next init, end or accepted job clears it.
void EdiabasSimulator::setCallError(int code, const QByteArray &text)
{
    m_callError = code;
    m_callErrorText = text;
}

// Marks the job as failed and drops the sets built so far, so no partial results can be read. The
// due time stays: the caller sees the job busy for its latency and only then the error.
void EdiabasSimulator::fail(Job &job, int code, const QByteArray &detail)
{
    job.finalState = 3;
    job.errorCode = code;
    job.errorText = detail.isEmpty() ? errorTextFor(code) : errorTextFor(code) + ": " + detail;
    job.sets.clear();
}

void EdiabasSimulator::job(unsigned int handle, const char *ecu, const char *jobName,
    const char *argument, const char *filter)
{
    Lock lock(m_mutex);
    // The joined text serves the trace alone, so it is not built when no trace is open.
    const QByteArray args = m_trace.isOpen()
        ? text(ecu) + ',' + text(jobName) + ',' + text(argument) + ',' + text(filter)
        : QByteArray();
    // A wrong handle leaves the current job and its error as they are; the refusal shows only in
    // the trace.
    if (!isOpen(handle)) {
        if (m_trace.isOpen())
            trace("apiJob", args, errorTextFor(NotInitialised));
        return;
    }
    m_callError = NoError;
    m_callErrorText.clear();

    Job job;
    job.exists = true;
    job.ecu = text(ecu).trimmed();
    // Both extensions are four characters long, so one chop serves: "abc.PRG" and "abc.grp" both
    // become "abc".
    if (job.ecu.toLower().endsWith(".prg") || job.ecu.toLower().endsWith(".grp"))
        job.ecu.chop(4);
    job.name = text(jobName).trimmed();
    const Clock::time_point now = Clock::now();
    // Counted from the start of the call, so the time spent in simulate() is part of the latency
    // and not added to it.
    job.due = now + std::chrono::milliseconds(m_config.latencyMs);

    // The script is asked first. A job it answers needs no description file, and one it has no run
    // for goes on to simulate().
    if (const SimScript::Run *run
        = m_script.isLoaded() ? m_script.nextRun(job.ecu, job.name) : nullptr) {
        job.scripted = true;
        // A scripted job ignores the latency: it is busy only as long as its run says.
        job.due = now + std::chrono::milliseconds(run->busyMs);
        job.states = run->states;
        job.ignoreBreak = run->ignoreBreak;
        job.errorCode = run->errorCode;
        job.errorText = run->errorText;
        // Set 0 is the system set and the run's own sets follow from 1. A run of two sets is
        // stored as three, with SAETZE 2.
        job.sets.push_back(systemSet(
            run->hasVariant ? run->variant : job.ecu.toUpper(), job.name, int(run->sets.size())));
        job.sets.insert(job.sets.end(), run->sets.begin(), run->sets.end());
        m_job = job;
        if (m_trace.isOpen())
            trace("apiJob", args, "scripted");
        return;
    }

    try {
        // Works on the local job. m_job is replaced only once the outcome is complete.
        simulate(job, text(argument), job.due);
    } catch (const std::bad_alloc &) {
        // A description file that asks for more memory than there is fails this job; the
        // program that loaded the library goes on.
        fail(job, OutOfMemory, job.ecu);
    }
    m_job = job;
    // The trace names a failure at once, although state() goes on reporting busy until the job is
    // due.
    if (m_trace.isOpen())
        trace("apiJob", args, job.finalState == 3 ? job.errorText : QByteArray("started"));
}

// Fills the job's sets or fails it. The checks run in a fixed order: description file, job name,
// arguments, silent ECU. Then the kind of job decides how results are made: from a table block,
// from the fault memory, or from the declared results. at is the time the job is due, so values
// are asked for the moment of its end and not of its start.
void EdiabasSimulator::simulate(Job &job, const QByteArray &argument, Clock::time_point at)
{
    const QString path = findEcuFile(job.ecu);
    const CachedFile *cached = path.isEmpty() ? nullptr : &prgFile(path);
    // These copies share ownership, so file and hints stay alive for this job whatever happens to
    // the cache entry.
    const std::shared_ptr<const SimPrgFile> file = cached ? cached->file : nullptr;
    const std::shared_ptr<const SimHints> hints = cached ? cached->hints : nullptr;
    if (!file) {
        fail(job, EcuFileNotFound, job.ecu);
        return;
    }
    // A variant named in the hints wins. Otherwise the file name serves: abc.prg gives "ABC".
    const QByteArray variant = hints && !hints->variant().isEmpty()
        ? hints->variant()
        : QFileInfo(path).completeBaseName().toUtf8().toUpper();
    const QByteArray found = file->findJob(job.name);
    // Taken only when the file has no _JOBS entry of its own; a file that has one is answered by
    // the ordinary path below.
    if (found.isEmpty() && job.name.toUpper() == "_JOBS") {
        // Every description file answers _JOBS, whether or not it lists it: one set a job, named in
        // JOBNAME, in the file's order.
        job.sets.push_back(systemSet(variant, "_JOBS", int(file->jobNames().size())));
        for (const QByteArray &name : file->jobNames())
            job.sets.push_back({SimResultValue::text("JOBNAME", name)});
        return;
    }
    if (found.isEmpty()) {
        fail(job, JobNotFound, job.ecu + ", " + job.name);
        return;
    }
    const SimJobDescription *description = file->description(found);
    // Stands in where a job has no description. It is a named local because the references to
    // arguments and results below may bind to it until the end of the function.
    const std::vector<SimField> noFields;
    const std::vector<SimField> &declaredArgs = description ? description->args : noFields;
    // An empty argument passes even for a job that declares some.
    if (!argument.isEmpty()) {
        const QList<QByteArray> pieces = argument.split(';');
        if (declaredArgs.empty()) {
            fail(job, WrongArgument, job.name + " takes no argument");
            return;
        }
        // Checks only the positions present on both sides. With two declared arguments a third
        // piece is ignored, and an empty piece counts as left out. For two numeric arguments "5;"
        // passes and "5;x" fails.
        for (size_t i = 0; i < std::min(size_t(pieces.size()), declaredArgs.size()); ++i) {
            const QByteArray piece = pieces.at(qsizetype(i));
            if (!piece.trimmed().isEmpty() && isNumericType(declaredArgs[i].type)
                && !isNumber(piece)) {
                fail(job, WrongArgument, declaredArgs[i].name + " needs a number, not " + piece);
                return;
            }
        }
    }
    // Comes after the other checks, so an unknown job on a silent ECU still reports JobNotFound.
    // The names in silentEcus match only in upper case.
    if (m_config.silentEcus.contains(job.ecu.toUpper())) {
        fail(job, NoResponse, job.ecu);
        return;
    }

    const QByteArray upperJob = found.toUpper();
    // A kind given in the hints switches off recognition by job name: the name tests for fault
    // jobs below apply only while kind is empty.
    const QByteArray kind = hints ? hints->jobKind(found) : QByteArray();
    const std::vector<SimField> &declared = description ? description->results : noFields;
    auto hintFor
        = [&](const SimField &f) { return hints ? hints->result(found, f.name) : nullptr; };
    // A unit result without a hint of its own reports the unit its value result is declared with.
    auto unitFor = [&](const SimField &f) {
        const QByteArray n = f.name.toUpper();
        if (!hints || !(n.endsWith("_EINH") || n.endsWith("_UNIT")))
            return QByteArray();
        // Both suffixes have five characters, so the same cut fits: STAT_X_EINH and STAT_X_UNIT
        // both look up STAT_X_WERT.
        return hints->unit(found, n.left(n.size() - 5) + "_WERT");
    };
    // The results of a block job depend on its argument and not on the declared results, so they
    // come from a table.
    if (kind == "block" && hints) {
        ResultSet set;
        QByteArray problem;
        if (!blockResults(job.ecu, found, argument, *file, *hints, at, &set, &problem)) {
            fail(job, WrongArgument, problem);
            return;
        }
        set.push_back(SimResultValue::text("JOB_STATUS", "OKAY"));
        job.sets.push_back(systemSet(variant, found, 1));
        job.sets.push_back(set);
        return;
    }
    // Gives one result set for each stored fault. An empty fault memory leaves just the system
    // set, with SAETZE 0.
    if (kind == "faults_read" || (kind.isEmpty() && SimFaultMemory::isReadJob(upperJob))) {
        std::vector<SimField> fields;
        for (const SimField &f : declared) {
            if (f.name.toUpper() != "JOB_STATUS")
                fields.push_back(f);
        }
        const QByteArray textTable = hints && !hints->jobTable(found).isEmpty()
            ? hints->jobTable(found)
            : QByteArray("FORTTEXTE");
        // Reached also when JOB_STATUS was the only declared result. These five fields then
        // describe each fault.
        if (fields.empty()) {
            fields = {{"F_ORT_NR", "long", {}}, {"F_ORT_TEXT", "string", {}}, {"F_HFK", "int", {}},
                {"F_READY", "int", {}}, {"F_VORHANDEN", "int", {}}};
        }
        for (const SimFaultMemory::Fault &fault :
            m_faults.faults(job.ecu, hints.get(), file.get(), textTable)) {
            ResultSet set;
            for (const SimField &f : fields) {
                const QByteArray n = f.name.toUpper();
                const int format = SimResultValue::formatForType(f.type);
                // The declared type decides the form of each field: the same flag is "1" as text
                // and 1 as a number.
                const bool asText = format == SimResultValue::Text;
                auto flag = [&](bool on, const char *yes, const char *no) {
                    return asText ? SimResultValue::text(f.name, on ? yes : no)
                                  : SimResultValue::number(f.name, format, on ? 1 : 0);
                };
                // As text the code is upper-case hexadecimal without a prefix: 10200 becomes
                // "27D8". As a number it stays 10200.
                if (n == "F_ORT_NR")
                    set.push_back(asText ? SimResultValue::text(
                                      f.name, QByteArray::number(fault.code, 16).toUpper())
                                         : SimResultValue::number(f.name, format, fault.code));
                else if (n == "F_ORT_TEXT")
                    set.push_back(SimResultValue::text(f.name, fault.text));
                else if (n == "F_HFK")
                    set.push_back(asText
                            ? SimResultValue::text(f.name, QByteArray::number(fault.frequency))
                            : SimResultValue::number(f.name, format, fault.frequency));
                else if (n == "F_VORHANDEN" || n == "F_VORHANDEN_NR")
                    set.push_back(flag(fault.present, "1", "0"));
                else if (n == "F_UW_KM")
                    set.push_back(asText
                            ? SimResultValue::text(f.name, QByteArray::number(fault.mileageKm))
                            : SimResultValue::number(f.name, format, double(fault.mileageKm)));
                else if (n == "F_LZ")
                    set.push_back(asText
                            ? SimResultValue::text(f.name, QByteArray::number(fault.frequency * 8))
                            : SimResultValue::number(f.name, format, fault.frequency * 8));
                else if (n == "F_VORHANDEN_TEXT")
                    set.push_back(SimResultValue::text(f.name,
                        fault.present ? "fault currently present" : "fault currently not present"));
                else if (n == "F_READY")
                    set.push_back(flag(fault.ready, "1", "0"));
                else if (n == "F_READY_TEXT")
                    set.push_back(SimResultValue::text(f.name,
                        fault.ready ? "test conditions met" : "test conditions not yet met"));
                else
                    set.push_back(m_values.value(job.ecu, f, at, hintFor(f)));
            }
            job.sets.push_back(set);
        }
        // The status goes with the system set: a set of its own would read as one more fault.
        ResultSet system = systemSet(variant, found, int(job.sets.size()));
        system.push_back(SimResultValue::text("JOB_STATUS", "OKAY"));
        // Built last because it needs the count, put in front because readers expect it at index
        // 0. Three faults give SAETZE 3 and four sets in all.
        job.sets.insert(job.sets.begin(), system);
        return;
    }

    // Does not return: after clearing, the job is answered with its declared results like an
    // ordinary one.
    if (kind == "faults_clear" || (kind.isEmpty() && SimFaultMemory::isClearJob(upperJob)))
        m_faults.clear(job.ecu);

    ResultSet set;
    bool hasStatus = false;
    for (const SimField &f : declared) {
        // A name declared twice gives one result, the first. Lookup by name ignores case and stops
        // at the first match, so a second could not be reached by name.
        const bool duplicate = std::any_of(set.begin(), set.end(), [&](const SimResultValue &v) {
            return v.name().compare(f.name, Qt::CaseInsensitive) == 0;
        });
        if (duplicate)
            continue;
        hasStatus = hasStatus || f.name.toUpper() == "JOB_STATUS";
        set.push_back(m_values.value(job.ecu, f, at, hintFor(f), unitFor(f)));
    }
    // A declared JOB_STATUS has got its value in the loop above; only a job without one gets OKAY
    // added here.
    if (!hasStatus)
        set.push_back(SimResultValue::text("JOB_STATUS", "OKAY"));
    job.sets.push_back(systemSet(variant, found, 1));
    job.sets.push_back(set);
}

// Answers a job that names table rows in its argument. The job name decides how the argument is
// split into values and which columns are searched; then each value is looked up and gives one
// result. The first value without a row fails the whole job, and the caller discards what is in
// *set by then.
bool EdiabasSimulator::blockResults(const QByteArray &ecu, const QByteArray &job,
    const QByteArray &argument, const SimPrgFile &file, const SimHints &hints, Clock::time_point at,
    ResultSet *set, QByteArray *problem)
{
    const QByteArray tableName = hints.jobTable(job);
    const SimPrgFile::Table *table = file.table(tableName);
    if (!table) {
        *problem = job + " has no table " + tableName;
        return false;
    }
    const QByteArray upper = job.toUpper();
    QList<QByteArray> values;
    QList<int> columns;
    bool addresses = false;
    if (upper == "MW_SELECT_LESEN_NORM") {
        // Four-character addresses one after the other.
        if (argument.size() % 4 != 0) {
            *problem = "addresses of 4 characters expected, not " + argument;
            return false;
        }
        // "44024506" gives "4402" and "4506". An empty argument passes the length test and gives
        // no values.
        for (qsizetype i = 0; i < argument.size(); i += 4)
            values << argument.mid(i, 4);
        columns << table->column("ADR") << table->column("ADR_ALT");
        addresses = true;
    } else if (upper == "STATUS_BLOCK_LESEN") {
        // "<count>;JA|NEIN;<column>;<value>;<value>..."
        const QList<QByteArray> pieces = argument.split(';');
        // "2;JA;ID;A;B" looks up A and B in column ID. The count in front is not compared with the
        // number of values.
        values = pieces.mid(3);
        const int named = table->column(pieces.value(2).trimmed().toUpper());
        // A column the table does not have falls back to ID. value(2) above gives an empty name
        // when the argument is too short, where at(2) would be out of range.
        columns << (named >= 0 ? named : table->column("ID"));
    } else if (upper == "STATUS_MESSWERTBLOCK_LESEN") {
        // "<mode>;<value>;<value>...": modes 0/1 name column ARG, 2/3 ID, 4/5 LABEL.
        const QList<QByteArray> pieces = argument.split(';');
        // Text that is no number gives 0 and so column ARG; a mode above 5 ends up with LABEL.
        const int mode = pieces.value(0).trimmed().toInt();
        values = pieces.mid(1);
        columns << table->column(mode <= 1 ? "ARG" : mode <= 3 ? "ID" : "LABEL");
    } else {
        QByteArray normalised = argument;
        // Commas, spaces and semicolons all separate. "1, 2" becomes "1;;2", and the empty piece
        // is skipped in the lookup.
        normalised.replace(',', ';').replace(' ', ';');
        values = normalised.split(';');
        columns << table->column("ID") << table->column("ARG") << table->column("LABEL");
    }
    // column() gives -1 for a column the table lacks. Such entries must go, as they would index
    // before the start of a row. With none left, each value is reported as not found.
    columns.removeAll(-1);

    auto cellMatches = [addresses](QByteArray cell, const QByteArray &value) {
        // In an address search the cell loses its prefix, so "0x4402" in the table matches "4402"
        // in the argument. The value itself is not stripped.
        cell = cell.trimmed();
        if (addresses && (cell.startsWith("0x") || cell.startsWith("0X")))
            cell = cell.mid(2);
        return cell.compare(value, Qt::CaseInsensitive) == 0;
    };
    const int resultColumn = table->column("RESULTNAME");
    const int nameColumn = table->column("NAME");
    const int keyColumn = table->column(hints.tableKeyColumn(tableName));
    for (const QByteArray &raw : values) {
        const QByteArray value = raw.trimmed();
        if (value.isEmpty())
            continue;
        const QList<QByteArray> *found = nullptr;
        // The first row with a match in one of the columns wins; the order of the columns gives no
        // priority. Rows shorter than the header are skipped for the columns they lack.
        for (const QList<QByteArray> &row : table->rows) {
            for (int c : columns) {
                if (!found && c < row.size() && cellMatches(row.at(c), value))
                    found = &row;
            }
        }
        if (!found) {
            *problem = value + " is not in " + tableName;
            return false;
        }
        // The name comes from RESULTNAME, else from NAME, else from the value asked for. A row
        // with NAME "abc" and no RESULTNAME gives "STAT_abc_WERT".
        QByteArray name;
        if (resultColumn >= 0)
            name = found->at(resultColumn).trimmed();
        if (name.isEmpty() && nameColumn >= 0)
            name = "STAT_" + found->at(nameColumn).trimmed() + "_WERT";
        if (name.isEmpty())
            name = "STAT_" + value.toUpper() + "_WERT";
        const SimHints::Result *hint
            = keyColumn >= 0 ? hints.tableRow(tableName, found->at(keyColumn)) : nullptr;
        // No declaration gives these results a type, so the hint does: a string value makes text,
        // while other values or a missing hint make a real.
        const bool isText = hint && hint->value.isString();
        set->push_back(m_values.value(ecu, {name, isText ? "string" : "real", {}}, at, hint));
    }
    return true;
}

// Builds set 0, which describes the answer. sets counts the data sets that follow and leaves this
// one out.
EdiabasSimulator::ResultSet EdiabasSimulator::systemSet(
    const QByteArray &variant, const QByteArray &job, int sets) const
{
    return {SimResultValue::text("VARIANTE", variant),
        SimResultValue::text("OBJECT", variant.toLower()), SimResultValue::text("JOBNAME", job),
        SimResultValue::number("SAETZE", SimResultValue::Word, sets)};
}

// Builds the index from upper-case base name to path. It makes ECU names independent of case even
// where the file system is not. m_listedDir records which folder the index describes, so a changed
// ecuPath can be noticed.
void EdiabasSimulator::listEcuFiles()
{
    m_ecuFiles.clear();
    m_listedDir = m_config.ecuPath;
    const QDir dir(m_listedDir);
    const QFileInfoList entries = dir.entryInfoList({QStringLiteral("*")}, QDir::Files);
    for (const QFileInfo &entry : entries) {
        const QString suffix = entry.suffix().toLower();
        if (suffix != QLatin1String("prg") && suffix != QLatin1String("grp"))
            continue;
        const QByteArray key = entry.completeBaseName().toUtf8().toUpper();
        // A .prg wins over a .grp of the same name.
        if (!m_ecuFiles.contains(key) || suffix == QLatin1String("prg"))
            m_ecuFiles.insert(key, entry.absoluteFilePath());
    }
}

QString EdiabasSimulator::findEcuFile(const QByteArray &ecu)
{
    // ECU names are plain names within the configured folder; one with a path separator counts as
    // not found.
    if (ecu.isEmpty() || ecu.contains('/') || ecu.contains('\\'))
        return {};
    const QByteArray key = ecu.toUpper();
    const auto it = m_ecuFiles.constFind(key);
    // While the file was checked less than a second ago and the folder is the same, the answer
    // comes without touching the disk. value() gives an empty entry for a path not yet cached,
    // which is not fresh.
    const bool fresh = it != m_ecuFiles.constEnd() && m_listedDir == m_config.ecuPath
        && m_files.value(it.value()).file
        && Clock::now() - m_files.value(it.value()).checked < std::chrono::seconds(1);
    if (fresh)
        return it.value();
    // Lists again when the folder changed, the name is unknown or the file is gone, so a file
    // added during the run is found by the next job that asks for it.
    if (m_listedDir != m_config.ecuPath || it == m_ecuFiles.constEnd()
        || !QFileInfo::exists(it.value()))
        listEcuFiles();
    // Looks up afresh because listing invalidates the iterator. A name still unknown gives an
    // empty path, which simulate() turns into EcuFileNotFound.
    return m_ecuFiles.value(key);
}

// Returns the cache entry for a description file and its hints, reading again only what changed.
// The reference points into m_files, so it is to be used before another entry is added.
const EdiabasSimulator::CachedFile &EdiabasSimulator::prgFile(const QString &path)
{
    CachedFile &cached = m_files[path];
    // Files are looked at again at most once a second: a bench runs thousands of jobs a second.
    const Clock::time_point now = Clock::now();
    // Applies only once a file has been read: one that gave nothing is tried again by the next job
    // without the pause.
    if (cached.file && now - cached.checked < std::chrono::seconds(1))
        return cached;
    cached.checked = now;
    const QFileInfo info(path);
    const qint64 modified = info.lastModified().toMSecsSinceEpoch();
    // Size and time of change are compared together, so a rewrite within the resolution of the
    // time stamp is still noticed when the length differs.
    if (!cached.file || cached.size != info.size() || cached.modified != modified) {
        cached.file = SimPrgFile::read(path);
        cached.size = info.size();
        cached.modified = modified;
    }
    // The hints lie beside the description file: abc.prg is paired with abc.sim.json.
    const QFileInfo hintInfo(info.absolutePath() + QLatin1Char('/') + info.completeBaseName()
        + QStringLiteral(".sim.json"));
    // -1 stands for no hint file, so deleting the file counts as a change too and drops the old
    // hints.
    const qint64 hintsModified
        = hintInfo.exists() ? hintInfo.lastModified().toMSecsSinceEpoch() : -1;
    if (hintsModified != cached.hintsModified) {
        cached.hints = hintsModified < 0 ? nullptr : SimHints::read(hintInfo.filePath());
        cached.hintsModified = hintsModified;
    }
    return cached;
}

// Gives 0 for busy, 1 for ready, 2 for broken off and 3 for error. The order of the tests is the
// precedence: a call error hides the job, and a break ends the busy time at once. Without a job
// the answer is 1.
int EdiabasSimulator::currentState()
{
    if (m_callError != NoError)
        return 3;
    if (!m_job.exists)
        return 1;
    if (m_job.broken)
        return 2;
    if (m_job.scripted && Clock::now() < m_job.due)
        return 0;
    // After its busy time a scripted job reports its listed states, and the last one repeats. The
    // list must have at least one entry for size() - 1 to be an index.
    if (m_job.scripted)
        return m_job.states[std::min(m_job.nextState, m_job.states.size() - 1)];
    if (Clock::now() < m_job.due)
        return 0;
    return m_job.finalState;
}

int EdiabasSimulator::state(unsigned int handle)
{
    Lock lock(m_mutex);
    int s = 3;
    if (isOpen(handle)) {
        // Asked first: a hold that ends in between costs one more poll, never a state.
        const bool holding = Clock::now() < m_job.due;
        s = currentState();
        // Moves on only when the answer came from the script's list. States 0, 0, 1 are thus
        // reported as 0, 0, 1, 1 and so on, one step a poll, while polls during the busy time use
        // up none of them.
        if (m_job.exists && m_job.scripted && !m_job.broken && m_callError == NoError && !holding)
            m_job.nextState = std::min(m_job.nextState + 1, m_job.states.size() - 1);
    }
    if (m_trace.isOpen())
        trace("apiState", {}, QByteArray::number(s));
    return s;
}

void EdiabasSimulator::breakJob(unsigned int handle)
{
    Lock lock(m_mutex);
    // Only a busy job can be broken off; one that is finished keeps its results. A scripted job
    // whose listed state is 0 counts as busy too.
    const bool busy = isOpen(handle) && currentState() == 0;
    if (busy && !m_job.ignoreBreak) {
        m_job.broken = true;
        m_job.sets.clear();
    }
    if (m_trace.isOpen())
        trace("apiBreak", {},
            !busy                   ? "no job running"
                : m_job.ignoreBreak ? "break ignored"
                                    : "job broken off");
}

// Blocks until a simulated job is due. Scripted jobs are not waited for: their outcome can be read
// at any time.
void EdiabasSimulator::waitForJob(Lock &lock)
{
    // A caller that reads the outcome without polling first gets the finished job, as it would
    // after polling apiState.
    while (m_job.exists && !m_job.scripted && !m_job.broken && Clock::now() < m_job.due) {
        // Copied while the lock is held. During the sleep other threads may break the job off, end
        // the session or start another job, which is why the loop tests m_job again after locking.
        const Clock::time_point due = m_job.due;
        lock.unlock();
        std::this_thread::sleep_until(due);
        lock.lock();
    }
}

// The first that applies decides: call error, no job, break, job error. A scripted job that was
// broken off reports its own error code if it has one, else Break. Must choose the same case as
// errorText(), or code and text would disagree.
int EdiabasSimulator::errorCode(unsigned int handle)
{
    Lock lock(m_mutex);
    int code = NotInitialised;
    if (isOpen(handle)) {
        waitForJob(lock);
        if (m_callError != NoError)
            code = m_callError;
        else if (!m_job.exists)
            code = NoError;
        else if (m_job.broken)
            code = m_job.scripted && m_job.errorCode != NoError ? m_job.errorCode : int(Break);
        else
            code = m_job.scripted || m_job.finalState == 3 ? m_job.errorCode : int(NoError);
    } else if (m_callError != NoError) {
        code = m_callError; // a failed apiInit says why
    }
    if (m_trace.isOpen())
        trace("apiErrorCode", {}, QByteArray::number(code));
    return code;
}

void EdiabasSimulator::errorText(unsigned int handle, char *buffer, int size)
{
    Lock lock(m_mutex);
    QByteArray out = errorTextFor(NotInitialised);
    if (isOpen(handle)) {
        waitForJob(lock);
        if (m_callError != NoError)
            out = m_callErrorText;
        else if (!m_job.exists)
            out.clear();
        else if (m_job.broken)
            out = m_job.scripted && m_job.errorCode != NoError ? m_job.errorText
                                                               : errorTextFor(Break);
        else
            out = m_job.scripted || m_job.finalState == 3 ? m_job.errorText : QByteArray();
    } else if (m_callError != NoError) {
        out = m_callErrorText;
    }
    // The caller may get a shortened text; the trace line below has the full one.
    copyOut(out, buffer, size);
    if (m_trace.isOpen())
        trace("apiErrorText", QByteArray::number(size), out);
}

int EdiabasSimulator::setConfig(unsigned int handle, const char *name, const char *value)
{
    Lock lock(m_mutex);
    const QByteArray args = m_trace.isOpen() ? text(name) + ',' + text(value) : QByteArray();
    if (!isOpen(handle)) {
        if (m_trace.isOpen())
            trace("apiSetConfig", args, "0 " + errorTextFor(NotInitialised));
        return 0;
    }
    // The change is tried on a copy, and m_config takes it over only after each check has passed.
    SimConfig changed = m_config;
    QString problem;
    bool ok = changed.set(text(name), text(value), QDir::currentPath(), &problem);
    // The trace file is reopened only when its path really changes.
    if (ok && changed.tracePath != m_config.tracePath && !m_trace.open(changed.tracePath)) {
        ok = false;
        problem = QStringLiteral("cannot open trace file %1").arg(changed.tracePath);
    }
    if (ok && changed.scriptPath != m_config.scriptPath) {
        // Loaded into a local first, so a script that fails to load leaves the running one in
        // place. An empty path installs the empty script, which ends scripting.
        SimScript script;
        if (!changed.scriptPath.isEmpty() && !script.load(changed.scriptPath, &problem))
            ok = false;
        else
            m_script = script;
    }
    if (!ok) {
        // From here state() reports 3 even if the last job went well, until a new job, init or end
        // clears the call error.
        setCallError(
            ConfigurationError, errorTextFor(ConfigurationError) + ": " + problem.toUtf8());
        if (m_trace.isOpen())
            trace("apiSetConfig", args, "0 " + m_callErrorText);
        return 0;
    }
    m_config = changed;
    if (m_trace.isOpen())
        trace("apiSetConfig", args, "1");
    return 1;
}

// Common entry of the result getters: checks the handle, waits for the job and returns a pointer
// into m_job. It holds only while the caller keeps the lock, hence the lock as a parameter.
const EdiabasSimulator::ResultSet *EdiabasSimulator::resultSet(
    unsigned int handle, unsigned short set, Lock &lock)
{
    if (!isOpen(handle) || !m_job.exists)
        return nullptr;
    waitForJob(lock);
    // Results of a simulated job can be read only if it ended in state 1. A scripted job gives out
    // its sets whatever its state or error code, unless it was broken off.
    if (m_job.broken || (!m_job.scripted && m_job.finalState != 1) || set >= m_job.sets.size())
        return nullptr;
    return &m_job.sets[set];
}

// Compares names without regard to case and returns the first match. A null name finds nothing.
const SimResultValue *EdiabasSimulator::findResult(
    unsigned int handle, const char *name, unsigned short set, Lock &lock)
{
    const ResultSet *results = resultSet(handle, set, lock);
    if (!results || !name)
        return nullptr;
    for (const SimResultValue &value : *results) {
        if (qstricmp(value.name().constData(), name) == 0)
            return &value;
    }
    return nullptr;
}

int EdiabasSimulator::resultSets(unsigned int handle, unsigned short *count)
{
    Lock lock(m_mutex);
    // Having set 0 means the list is not empty, so the subtraction below cannot wrap. The system
    // set is left out of the count: four stored sets are reported as 3.
    const ResultSet *system = resultSet(handle, 0, lock);
    const int ok = system ? 1 : 0;
    if (ok && count)
        *count = static_cast<unsigned short>(m_job.sets.size() - 1);
    if (m_trace.isOpen())
        trace("apiResultSets", {},
            ok ? "1 " + QByteArray::number(qulonglong(m_job.sets.size() - 1)) : "0");
    return ok;
}

int EdiabasSimulator::resultNumber(unsigned int handle, unsigned short *count, unsigned short set)
{
    Lock lock(m_mutex);
    const ResultSet *results = resultSet(handle, set, lock);
    if (results && count)
        *count = static_cast<unsigned short>(results->size());
    if (m_trace.isOpen())
        trace("apiResultNumber", QByteArray::number(set),
            results ? "1 " + QByteArray::number(qulonglong(results->size())) : "0");
    return results ? 1 : 0;
}

int EdiabasSimulator::resultName(
    unsigned int handle, char *buffer, unsigned short index, unsigned short set)
{
    Lock lock(m_mutex);
    const ResultSet *results = resultSet(handle, set, lock);
    // Results are numbered from 1: in a set of four, 1 to 4 are valid and 0 is refused.
    const bool ok = results && index >= 1 && index <= results->size();
    if (ok)
        copyOut(results->at(index - 1u).name(), buffer, MaxText);
    if (m_trace.isOpen())
        trace("apiResultName", QByteArray::number(index) + ',' + QByteArray::number(set),
            ok ? "1 " + results->at(index - 1u).name() : "0");
    return ok ? 1 : 0;
}

int EdiabasSimulator::resultFormat(
    unsigned int handle, int *format, const char *name, unsigned short set)
{
    Lock lock(m_mutex);
    const SimResultValue *value = findResult(handle, name, set, lock);
    // On failure the caller's variable keeps its old value, as in the other getters.
    if (value && format)
        *format = value->format();
    if (m_trace.isOpen())
        trace("apiResultFormat", text(name) + ',' + QByteArray::number(set),
            value ? "1 " + QByteArray::number(value->format()) : "0");
    return value ? 1 : 0;
}

int EdiabasSimulator::resultText(
    unsigned int handle, char *buffer, const char *name, unsigned short set, const char *format)
{
    Lock lock(m_mutex);
    const SimResultValue *value = findResult(handle, name, set, lock);
    QByteArray out;
    // Fails for a missing result and also when the value cannot be given in the format asked for.
    // A text longer than the buffer is shortened by copyOut() and still counts as success.
    const bool ok = value && value->toText(text(format), &out);
    if (ok)
        copyOut(out, buffer, MaxText);
    if (m_trace.isOpen())
        trace("apiResultText", text(name) + ',' + QByteArray::number(set) + ',' + text(format),
            ok ? "1 " + out : "0");
    return ok ? 1 : 0;
}

// Serves all the numeric getters: format says which number type the value must convert to, and
// call merely names the getter in the trace.
int EdiabasSimulator::resultValue(unsigned int handle, const char *call, int format, double *out,
    const char *name, unsigned short set)
{
    Lock lock(m_mutex);
    const SimResultValue *value = findResult(handle, name, set, lock);
    double number = 0;
    const bool ok = value && value->toNumber(format, &number);
    if (ok && out)
        *out = number;
    if (m_trace.isOpen())
        trace(call, text(name) + ',' + QByteArray::number(set),
            ok ? "1 " + QByteArray::number(number, 'g', 15) : "0");
    return ok ? 1 : 0;
}

int EdiabasSimulator::resultBinary(unsigned int handle, unsigned char *buffer,
    unsigned short *length, const char *name, unsigned short set)
{
    Lock lock(m_mutex);
    const SimResultValue *value = findResult(handle, name, set, lock);
    // Data over MaxBinary fails and is not cut, unlike text. Results of other formats are refused
    // and not converted.
    const bool ok
        = value && value->format() == SimResultValue::Binary && value->bytes().size() <= MaxBinary;
    if (ok) {
        if (buffer)
            std::memcpy(buffer, value->bytes().constData(), size_t(value->bytes().size()));
        // Set even when buffer is null, so a caller can ask for the length alone.
        if (length)
            *length = static_cast<unsigned short>(value->bytes().size());
    }
    if (m_trace.isOpen())
        trace("apiResultBinary", text(name) + ',' + QByteArray::number(set),
            ok ? "1 " + value->bytes().toHex().toUpper() : "0");
    return ok ? 1 : 0;
}

} // namespace ediabassim
