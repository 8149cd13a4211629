/*
 * Answers questions about an ECU's jobs and tables from its parsed description file, without
 * running a job. Each call gets the file through ecuFile, or through findTable on top of it, and
 * returns the failure object they filled in when there is nothing to read. The shared pointer
 * keeps the parsed file alive for the length of the call. Tables come as tab-separated text and
 * are cut into header and row objects here; getJobDef also joins a job's results with the
 * measurement table. Every outcome, good or bad, is returned as an envelope.
 */
#include "scripting/scriptingdescriptions.h"

#include "scripting/prgjson.h"
#include "scripting/scriptinganswers.h"

#include "catalog/parsedprgfile.h"
#include "catalog/prgresultunits.h"
#include "catalog/prgutils.h"
#include "core/morvalog.h"

#include <QJsonArray>

#include <algorithm>
#include <limits>

namespace {

const QString kMeasurementTable = QStringLiteral("MESSWERTETAB");

// QHash has no fixed order, so callers that need a repeatable one go through this list. The
// comparison is by character code, which puts "B" before "a".
QStringList sortedNames(const QHash<QString, PRGJobDescription> &descriptions)
{
    QStringList names = descriptions.keys();
    std::sort(names.begin(), names.end());
    return names;
}

// A table's text split into lines, empty lines dropped; the header line first.
QStringList tableLines(const QString &text)
{
    // A line that holds only tabs is not empty and stays in as a row of empty fields.
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Empty fields are kept, because a field belongs to the column at the same position in the header:
// "a", two tabs and "b" give three fields, the middle one empty.
QStringList lineFields(const QString &line)
{
    return line.split(QLatin1Char('\t'));
}

// Both members stay empty when the table's text has no lines. A table with only a header line
// gives a header and no rows.
struct TableAnswer
{
    QStringList header;
    QJsonArray rows;
};

// The header and the row objects of the data lines that accepts lets through, in table order, at
// most maxRows of them. Only the lines let through are split into fields.
template <typename Accept>
TableAnswer tableAnswer(const QString &text, qsizetype maxRows, Accept accepts)
{
    TableAnswer answer;
    const QStringList lines = tableLines(text);
    if (lines.isEmpty())
        return answer;
    answer.header = lineFields(lines.first());
    // Worked out once from the header and reused for each row, as all rows share the same columns.
    const QList<qsizetype> order = PrgJson::keyOrder(answer.header);
    // Starts at 1 to pass over the header. The limit is tested before a line is looked at, so
    // maxRows 0 gives the header alone, and the scan ends as soon as enough rows are found.
    for (qsizetype i = 1; i < lines.size() && answer.rows.size() < maxRows; ++i) {
        if (accepts(lines.at(i)))
            answer.rows.append(PrgJson::rowObject(answer.header, order, lineFields(lines.at(i))));
    }
    return answer;
}

// The job of that name; EDIABAS names jobs in any letter case, so another case is found when the
// exact one is not there.
std::optional<PRGJobDescription> describedJob(
    const QHash<QString, PRGJobDescription> &descriptions, const QString &jobName)
{
    // The exact name is tried first, so two jobs whose names differ only in case can each still be
    // reached. The result is a copy and does not depend on the hash staying alive.
    const auto exact = descriptions.constFind(jobName);
    if (exact != descriptions.cend())
        return *exact;
    for (auto it = descriptions.cbegin(); it != descriptions.cend(); ++it) {
        if (!jobName.isEmpty() && it.key().compare(jobName, Qt::CaseInsensitive) == 0)
            return *it;
    }
    return std::nullopt;
}

// What the measurement table says of one result.
struct MeasuredResult
{
    QString type;
    QString unit;
    QString description;
};
using MeasurementRows = QHash<QString, MeasuredResult>;

// The measurement table's rows by result name ("RESULTNAME"); the first row of a name counts.
MeasurementRows measurementRows(const std::optional<PRGTable> &table)
{
    // Stays empty when there is no table, no text or no RESULTNAME column. That is no error: the
    // results then show only what the job's own description says.
    MeasurementRows rows;
    if (!table)
        return rows;
    const QStringList lines = tableLines(table->text);
    if (lines.isEmpty())
        return rows;
    const QStringList header = lineFields(lines.first());
    const qsizetype nameColumn = header.indexOf(QStringLiteral("RESULTNAME"));
    if (nameColumn < 0)
        return rows;
    // A column the header lacks gets index -1, which the lambda at() below turns into an empty
    // text, so only RESULTNAME is required.
    const qsizetype infoColumn = header.indexOf(QStringLiteral("INFO"));
    const qsizetype typeColumn = header.indexOf(QStringLiteral("DATENTYP"));
    const qsizetype unitColumn = header.indexOf(QStringLiteral("EINHEIT"));
    // The choice between INFO and LNAME is made once for the whole table: where INFO exists, a row
    // with an empty INFO field does not fall back to LNAME.
    const qsizetype descriptionColumn
        = infoColumn >= 0 ? infoColumn : header.indexOf(QStringLiteral("LNAME"));
    // Rows may be shorter than the header: with four columns and a row of two fields, column 3
    // reads as empty instead of going past the end.
    const auto at = [](const QStringList &row, qsizetype column) {
        return column >= 0 && column < row.size() ? row.at(column) : QString();
    };
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList row = lineFields(lines.at(i));
        const QString name = at(row, nameColumn);
        // A row without a name could never be looked up, and skipping known names keeps a later
        // row from replacing the first.
        if (name.isEmpty() || rows.contains(name))
            continue;
        rows.insert(name,
            MeasuredResult{at(row, typeColumn), at(row, unitColumn), at(row, descriptionColumn)});
    }
    return rows;
}

// One result of the job: its name, type, description (its comment without the unit line) and
// unit, each from the job's description, else from the measurement table; "unit" only when one
// of them names it.
QJsonObject resultField(const PRGJobField &result, const MeasuredResult &measured)
{
    // The comment is asked as a whole first, and a unit found there wins over the table's.
    QString unit = PrgResultUnits::unitOfComment(result.comment);
    if (unit.isEmpty())
        unit = measured.unit;
    QStringList lines;
    // Each line is tested on its own, so just the lines that yield a unit are left out. The unit
    // then stands in its own entry and is not repeated in the description.
    for (const QString &line : result.comment.split(QLatin1Char('\n'))) {
        if (PrgResultUnits::unitOfComment(line).isEmpty())
            lines.append(line);
    }
    QString description = lines.join(QLatin1Char('\n')).trimmed();
    // Each part falls back separately: a comment that holds nothing but its unit line keeps that
    // unit and takes its description from the table.
    if (description.isEmpty())
        description = measured.description;
    QJsonObject field{{QStringLiteral("description"), description},
        {QStringLiteral("name"), result.name},
        {QStringLiteral("type"), result.type.isEmpty() ? measured.type : result.type}};
    if (!unit.isEmpty())
        field.insert(QStringLiteral("unit"), unit);
    return field;
}

} // namespace

// Returns a file that is there and not null, or nullptr with *failure set to the finished error
// answer. failure must point to an object; it is left alone on success. operation is the calling
// method's name and only marks the log lines.
std::shared_ptr<const ParsedPrgFile> ScriptingDescriptions::ecuFile(
    const char *operation, const QString &ecu, QJsonObject *failure)
{
    // Tested before the lookup, so a name that is not a plain file name never reaches
    // parsedEcuFile.
    if (!PRGUtils::isPlainFileName(ecu)) {
        MLOG_WARN(ScriptingAnswers::Log,
            QLatin1String(operation) + QStringLiteral(": invalid ECU name: ")
                + morva::escapeForLog(ecu));
        *failure = ScriptingAnswers::error(
            ScriptingAnswers::InvalidArgs, QStringLiteral("invalid ECU name: ") + ecu);
        return nullptr;
    }
    // An ECU without a description file is no ECU without jobs or tables.
    std::shared_ptr<const ParsedPrgFile> file = PRGUtils::instance()->parsedEcuFile(ecu);
    // Covers both a missing pointer and a file object that is null, so callers need no isNull test
    // of their own.
    if (!file || file->isNull()) {
        MLOG_WARN(ScriptingAnswers::Log,
            QLatin1String(operation) + QStringLiteral(": no description file for ECU ")
                + morva::escapeForLog(ecu));
        *failure = ScriptingAnswers::error(
            ScriptingAnswers::EcuNotFound, QStringLiteral("No description file for ECU ") + ecu);
        return nullptr;
    }
    return file;
}

// An empty result means *failure is set, either by ecuFile for a bad or unknown ECU or here for an
// unknown table. Callers can therefore return failure without knowing which step ended the search.
std::optional<PRGTable> ScriptingDescriptions::findTable(
    const char *operation, const QString &ecu, const QString &tableName, QJsonObject *failure)
{
    const std::shared_ptr<const ParsedPrgFile> file = ecuFile(operation, ecu, failure);
    if (!file)
        return std::nullopt;
    std::optional<PRGTable> table = file->table(tableName, PRGUtils::ecuFileName(ecu));
    if (!table) {
        MLOG_WARN(
            ScriptingAnswers::Log, QLatin1String(operation) + QStringLiteral(": table not found"));
        *failure = ScriptingAnswers::error(ScriptingAnswers::TableNotFound,
            QStringLiteral("Table '") + tableName + QStringLiteral("' not found for ECU ") + ecu);
    }
    return table;
}

QJsonObject ScriptingDescriptions::listJobs(const QString &ecu)
{
    MLOG_INFO(ScriptingAnswers::Log, QStringLiteral("listJobs ecu=") + morva::escapeForLog(ecu));
    QJsonObject failure;
    const std::shared_ptr<const ParsedPrgFile> file = ecuFile("listJobs", ecu, &failure);
    if (!file)
        return failure;
    const PRGJobDirectory directory = file->jobDirectory();
    QJsonArray jobs;
    // index is the position in the file's job directory, whose order is kept: three jobs get 0, 1
    // and 2 and are not sorted by name.
    for (qsizetype i = 0; i < directory.size(); ++i)
        jobs.append(QJsonObject{
            {QStringLiteral("index"), int(i)}, {QStringLiteral("name"), directory.at(i).first}});
    MLOG_DEBUG(ScriptingAnswers::Log,
        QStringLiteral("listJobs returned ") + ScriptingAnswers::number(jobs.size())
            + QStringLiteral(" jobs"));
    return ScriptingAnswers::ok(QJsonObject{{QStringLiteral("count"), int(jobs.size())},
        {QStringLiteral("ecu"), ecu}, {QStringLiteral("jobs"), jobs}});
}

QJsonObject ScriptingDescriptions::getJobDef(const QString &ecu, const QString &jobName)
{
    MLOG_INFO(ScriptingAnswers::Log,
        QStringLiteral("getJobDef ecu=") + morva::escapeForLog(ecu) + QStringLiteral(" job=")
            + morva::escapeForLog(jobName));
    QJsonObject failure;
    const std::shared_ptr<const ParsedPrgFile> file = ecuFile("getJobDef", ecu, &failure);
    if (!file)
        return failure;
    // This lookup also accepts another letter case, while getJobDescription takes the exact name
    // only.
    const std::optional<PRGJobDescription> job = describedJob(file->jobDescriptions(), jobName);
    if (!job) {
        MLOG_WARN(ScriptingAnswers::Log, "getJobDef: job not found");
        return ScriptingAnswers::error(ScriptingAnswers::JobNotFound,
            QStringLiteral("Job '") + jobName + QStringLiteral("' not found for ECU ") + ecu);
    }
    // The measurement table names units and types the job's own comments may leave out; it is
    // looked at only for the results of this job, never listed for its own sake.
    const MeasurementRows measured
        = measurementRows(file->table(kMeasurementTable, PRGUtils::ecuFileName(ecu)));
    QJsonArray fields;
    // value() gives an empty MeasuredResult for a name the table does not have, so resultField
    // then falls back to empty texts and leaves out the unit.
    for (const PRGJobField &result : job->results)
        fields.append(resultField(result, measured.value(result.name)));
    MLOG_DEBUG(ScriptingAnswers::Log,
        QStringLiteral("getJobDef returned ") + ScriptingAnswers::number(fields.size())
            + QStringLiteral(" fields"));
    // Only args and comments are taken from this object; the results are answered as the merged
    // fields built above. jobName repeats the caller's spelling, even when the job was found under
    // another case.
    const QJsonObject described = PrgJson::jobDescription(*job);
    return ScriptingAnswers::ok(
        QJsonObject{{QStringLiteral("args"), described.value(QStringLiteral("args"))},
            {QStringLiteral("comments"), described.value(QStringLiteral("comments"))},
            {QStringLiteral("ecu"), ecu}, {QStringLiteral("fieldCount"), int(fields.size())},
            {QStringLiteral("fields"), fields}, {QStringLiteral("jobName"), jobName}});
}

QJsonObject ScriptingDescriptions::listTables(const QString &ecu)
{
    MLOG_INFO(ScriptingAnswers::Log, QStringLiteral("listTables ecu=") + morva::escapeForLog(ecu));
    QJsonObject failure;
    const std::shared_ptr<const ParsedPrgFile> file = ecuFile("listTables", ecu, &failure);
    if (!file)
        return failure;
    const QStringList names = file->tableNames();
    MLOG_DEBUG(ScriptingAnswers::Log,
        QStringLiteral("listTables returned ") + ScriptingAnswers::number(names.size())
            + QStringLiteral(" tables"));
    return ScriptingAnswers::ok(
        QJsonObject{{QStringLiteral("count"), int(names.size())}, {QStringLiteral("ecu"), ecu},
            {QStringLiteral("tables"), QJsonArray::fromStringList(names)}});
}

// Goes through the same tableAnswer as searchTable, with a test that accepts every line and no
// practical limit, so both answer with rows of the same form.
QJsonObject ScriptingDescriptions::readTable(const QString &ecu, const QString &tableName)
{
    MLOG_INFO(ScriptingAnswers::Log,
        QStringLiteral("readTable ecu=") + morva::escapeForLog(ecu) + QStringLiteral(" table=")
            + morva::escapeForLog(tableName));
    QJsonObject failure;
    const std::optional<PRGTable> table = findTable("readTable", ecu, tableName, &failure);
    if (!table)
        return failure;
    const TableAnswer answer = tableAnswer(
        table->text, std::numeric_limits<qsizetype>::max(), [](const QString &) { return true; });
    MLOG_DEBUG(ScriptingAnswers::Log,
        QStringLiteral("readTable returned ") + ScriptingAnswers::number(answer.rows.size())
            + QStringLiteral(" rows"));
    return ScriptingAnswers::ok(QJsonObject{{QStringLiteral("ecu"), ecu},
        {QStringLiteral("headers"), QJsonArray::fromStringList(answer.header)},
        {QStringLiteral("rowCount"), int(answer.rows.size())},
        {QStringLiteral("rows"), answer.rows}, {QStringLiteral("tableName"), tableName}});
}

// A negative maxRows counts as 0 and gives the headers without rows. matchCount is the number of
// rows returned, so when it equals maxRows the table may hold further matches. An empty keyword is
// contained in every line and so returns the first maxRows rows.
QJsonObject ScriptingDescriptions::searchTable(
    const QString &ecu, const QString &tableName, const QString &keyword, int maxRows)
{
    MLOG_INFO(ScriptingAnswers::Log,
        QStringLiteral("searchTable ecu=") + morva::escapeForLog(ecu) + QStringLiteral(" table=")
            + morva::escapeForLog(tableName) + QStringLiteral(" keyword=")
            + morva::escapeForLog(keyword));
    QJsonObject failure;
    const std::optional<PRGTable> table = findTable("searchTable", ecu, tableName, &failure);
    if (!table)
        return failure;
    // The whole line is searched, tabs included; the header line never.
    // Compared in place: no lower-case copy of each line.
    const TableAnswer answer = tableAnswer(table->text, qMax(maxRows, 0),
        [&keyword](const QString &line) { return line.contains(keyword, Qt::CaseInsensitive); });
    MLOG_DEBUG(ScriptingAnswers::Log,
        QStringLiteral("searchTable matched ") + ScriptingAnswers::number(answer.rows.size())
            + QStringLiteral(" rows"));
    return ScriptingAnswers::ok(QJsonObject{{QStringLiteral("ecu"), ecu},
        {QStringLiteral("headers"), QJsonArray::fromStringList(answer.header)},
        {QStringLiteral("keyword"), keyword},
        {QStringLiteral("matchCount"), int(answer.rows.size())},
        {QStringLiteral("rows"), answer.rows}, {QStringLiteral("tableName"), tableName}});
}

QJsonObject ScriptingDescriptions::getJobDescription(const QString &ecu, const QString &jobName)
{
    MLOG_INFO(ScriptingAnswers::Log,
        QStringLiteral("getJobDescription ecu=") + morva::escapeForLog(ecu)
            + QStringLiteral(" job=") + morva::escapeForLog(jobName));
    QJsonObject failure;
    const std::shared_ptr<const ParsedPrgFile> file = ecuFile("getJobDescription", ecu, &failure);
    if (!file)
        return failure;
    // Kept in a local variable because found points into it and is read until the return.
    const QHash<QString, PRGJobDescription> descriptions
        = file->jobDescriptions();
    const auto found = descriptions.constFind(jobName);
    if (found == descriptions.cend()) {
        MLOG_WARN(ScriptingAnswers::Log, "getJobDescription: job not found");
        return ScriptingAnswers::error(ScriptingAnswers::JobNotFound,
            QStringLiteral("Job '") + jobName + QStringLiteral("' not found for ECU ") + ecu);
    }
    MLOG_DEBUG(ScriptingAnswers::Log,
        QStringLiteral("getJobDescription returned ")
            + ScriptingAnswers::number(found->results.size()) + QStringLiteral(" results"));
    // The description itself is the result, without the ecu and count entries that the list
    // answers add around theirs.
    return ScriptingAnswers::ok(PrgJson::jobDescription(*found));
}

QJsonObject ScriptingDescriptions::getAllJobDescriptions(const QString &ecu)
{
    MLOG_INFO(ScriptingAnswers::Log,
        QStringLiteral("getAllJobDescriptions ecu=") + morva::escapeForLog(ecu));
    QJsonObject failure;
    const std::shared_ptr<const ParsedPrgFile> file = ecuFile("getAllJobDescriptions", ecu, &failure);
    if (!file)
        return failure;
    const QHash<QString, PRGJobDescription> descriptions
        = file->jobDescriptions();
    QJsonObject jobs;
    // The names come from this same hash, so constFind cannot miss and its value can be read
    // without a test.
    for (const QString &name : sortedNames(descriptions))
        jobs.insert(name, PrgJson::jobDescription(descriptions.constFind(name).value()));
    MLOG_DEBUG(ScriptingAnswers::Log,
        QStringLiteral("getAllJobDescriptions returned ")
            + ScriptingAnswers::number(descriptions.size()) + QStringLiteral(" jobs"));
    return ScriptingAnswers::ok(QJsonObject{{QStringLiteral("count"), int(descriptions.size())},
        {QStringLiteral("ecu"), ecu}, {QStringLiteral("jobs"), jobs}});
}

QJsonObject ScriptingDescriptions::searchJobDescriptions(
    const QString &ecu, const QString &keyword, int maxResults)
{
    MLOG_INFO(ScriptingAnswers::Log,
        QStringLiteral("searchJobDescriptions ecu=") + morva::escapeForLog(ecu)
            + QStringLiteral(" keyword=") + morva::escapeForLog(keyword));
    QJsonObject failure;
    const std::shared_ptr<const ParsedPrgFile> file = ecuFile("searchJobDescriptions", ecu, &failure);
    if (!file)
        return failure;
    const QHash<QString, PRGJobDescription> descriptions
        = file->jobDescriptions();
    // Visited by job name, so that the same call returns the same matches every time when more
    // than maxResults match (the hash's own order changes from one run to the next).
    const QString lowerKeyword = keyword.toLower();
    QJsonArray matches;
    for (const QString &name : sortedNames(descriptions)) {
        // Tested before each job, so a maxResults of 0 or less returns no matches. With A, B and C
        // all matching and a maxResults of 2, A and B are returned and C is never looked at.
        if (matches.size() >= maxResults)
            break;
        // A reference into descriptions, which lives until the method returns; jobs that do not
        // match are not copied.
        const PRGJobDescription &description = descriptions.constFind(name).value();
        if (PrgJson::describesKeyword(description, lowerKeyword))
            matches.append(PrgJson::jobDescription(description));
    }
    MLOG_DEBUG(ScriptingAnswers::Log,
        QStringLiteral("searchJobDescriptions matched ") + ScriptingAnswers::number(matches.size())
            + QStringLiteral(" of ") + ScriptingAnswers::number(descriptions.size()));
    // matchCount is capped by maxResults, while totalJobs counts all described jobs, including
    // those not visited once the limit was reached.
    return ScriptingAnswers::ok(QJsonObject{{QStringLiteral("ecu"), ecu},
        {QStringLiteral("keyword"), keyword}, {QStringLiteral("matchCount"), int(matches.size())},
        {QStringLiteral("matches"), matches},
        {QStringLiteral("totalJobs"), int(descriptions.size())}});
}

QJsonObject ScriptingDescriptions::readEcuDescription(const QString &ecu)
{
    MLOG_INFO(ScriptingAnswers::Log,
        QStringLiteral("readEcuDescription ecu=") + morva::escapeForLog(ecu));
    QJsonObject failure;
    const std::shared_ptr<const ParsedPrgFile> file = ecuFile("readEcuDescription", ecu, &failure);
    if (!file)
        return failure;
    // Neither text is tested for being empty: an ECU whose file was found is answered with ok
    // whatever its info holds.
    return ScriptingAnswers::ok(QJsonObject{{QStringLiteral("ecu"), ecu},
        {QStringLiteral("ecuDescription"), file->infoFirstLine()},
        {QStringLiteral("prgDescription"), file->infoText()}});
}
