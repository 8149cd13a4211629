/*
 * Parses line-based job texts into CPRGFile objects holding CJob entries, and keeps a table of ECU
 * descriptions by name. The create operations take a text, use its first ECU line as the
 * description, cut it into blocks at JOBNAME, and run each block through parseJob() and
 * finishJob(). readFromPrg() and readBIVsFromdir() instead fill the reader's own description table
 * and file list. Translations are loaded once by the constructor, while the filter file is read
 * again for each create call.
 */
#include "catalog/joblistfilereader.h"
#include "core/folderfiles.h"
#include "core/utf8.h"
#include "platform/secretvalues.h"

#include "catalog/cprgfile.h"
#include "core/morvalog.h"
#include "catalog/prgutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace {

const char *const JobListFileReaderLog = "filereader";
// A job list or description list larger than this is not read.
constexpr qint64 MaxJobListBytes = 16 * 1024 * 1024;

const QString KeyEcu = QStringLiteral("ECU");

using morva::toUtf8;

using morva::fromUtf8;

// True for an "ECU" line; value receives its description (empty for a bare "ECU").
bool ecuLineValue(const QString &line, QString *value)
{
    // The split cuts at each colon, so a description ends at a second one: "ECU:Motor:V2" gives
    // "Motor". The key must match exactly, so "ecu:" or an indented "ECU:" does not count.
    const QStringList fields = line.split(QLatin1Char(':'));
    if (fields.at(0) != KeyEcu)
        return false;
    *value = fields.size() > 1 ? fields.at(1) : QString();
    return true;
}

// The value of the first "ECU" line of text, or an empty string.
QString firstEcuLineValue(const QString &text)
{
    // QTextStream takes a pointer to a non-const string even for reading, hence the copy. QString
    // shares its data, so no characters are duplicated.
    QString copy = text;
    QTextStream in(&copy, QIODevice::ReadOnly);
    QString value;
    while (!in.atEnd()) {
        if (ecuLineValue(in.readLine(), &value))
            return value;
    }
    return QString();
}

// A text from a file as a log line may quote it: control characters shown as "?", at most 60
// characters.
QString printable(const QString &text)
{
    QString shown = platform::SecretValues::maskedLeft(text, 60);
    for (QChar &c : shown) {
        // A line break would split the log entry, and a format character such as U+202E
        // (right-to-left override) would reorder it on display.
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QLatin1Char('?');
    }
    return text.size() > 60 ? shown + QStringLiteral("...") : shown;
}

// The first info line of the ECU's .prg file without its line end; empty and the reason when the
// file cannot give one.
QString firstInfoLine(const QString &name, QString *reason)
{
    const QString fileName = name + QStringLiteral(".prg");
    // The name comes from a line of a list file, so it is checked before a path is looked up with
    // it.
    if (!PRGUtils::isPlainFileName(fileName)) {
        *reason = QStringLiteral("the name is not a plain file name");
        return QString();
    }
    PRGUtils *prg = PRGUtils::instance();
    const QString path = prg->prgFilePath(fileName);
    if (path.isEmpty()) {
        *reason = QStringLiteral("there is no file %1 in %2")
                      .arg(printable(fileName), prg->getEcuPath());
        return QString();
    }
    const PrgImage image = PrgImage::openFile(path);
    if (image.isNull()) {
        *reason = QStringLiteral("%1 cannot be opened").arg(path);
        return QString();
    }
    *reason = image.infoProblem();
    // The assignment above also empties reason when the image reports no problem. The caller can
    // therefore tell an unreadable file (reason set) from an empty first line (reason empty).
    if (!reason->isEmpty())
        return QString();
    // section() keeps what stands before the first line feed, or the whole text when there is
    // none. Without the chop below, a text with CR LF line ends would leave the carriage return in
    // the recorded description.
    QString line = image.infoFirstLine().section(QLatin1Char('\n'), 0, 0);
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return line;
}

QString readWholeText(QFile &file)
{
    QTextStream in(&file);
    return in.readAll();
}

} // namespace

// parseJob() compares these keys with exact letter case. KeyJobName also marks where
// forEachJobBlock() cuts, so changing it changes both.
const QString JobListFileReader::KeyJobName = QStringLiteral("JOBNAME");
const QString JobListFileReader::KeyTelegram = QStringLiteral("TELEGRAM");
const QString JobListFileReader::KeyJobComment = QStringLiteral("JOBCOMMENT");
const QString JobListFileReader::KeyVirtualName = QStringLiteral("VIRTUALNAME");
const QString JobListFileReader::KeyJobArgument = QStringLiteral("JOBARGUMENT");
const QString JobListFileReader::KeyResult = QStringLiteral("RESULT");
const QString JobListFileReader::KeyResultType = QStringLiteral("RESULTTYPE");
const QString JobListFileReader::KeyResultComment = QStringLiteral("RESULTCOMMENT");

JobListFileReader::JobListFileReader()
{
    loadTranslations();
}

JobListFileReader::~JobListFileReader()
{
    qDeleteAll(prgFiles);
    prgFiles.clear();
}

QString JobListFileReader::ecuListFile()
{
    return QStringLiteral("jobs/eculist.txt");
}

QString JobListFileReader::serialJobsDir()
{
    return QStringLiteral("jobs/serialjobs");
}

QString JobListFileReader::customJobsDir()
{
    return QStringLiteral("jobs/customjobs");
}

void JobListFileReader::loadTranslations()
{
    // Cleared before the file is opened, so a missing file leaves an empty table and jobs fall
    // back to their comment or name.
    translations.clear();
    QFile file(QStringLiteral("translations.txt"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream in(&file);
    while (!in.atEnd()) {
        // Neither side is trimmed, and text after a second "=" is dropped: "A=B=C" maps "A" to
        // "B". Spaces around the "=" become part of key and value.
        const QStringList fields = in.readLine().split(QLatin1Char('='));
        if (fields.size() < 2)
            continue;
        // insert() replaces an existing entry, so the last line for a key wins.
        translations.insert(fields.at(0), fields.at(1));
    }
}

QRegularExpression JobListFileReader::filterExpression() const
{
    QString pattern = QStringLiteral(".*");
    QFile file(QStringLiteral("job_filter_include.txt"));
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream in(&file);
        // An empty file or a blank first line gives an empty pattern, which matches every name
        // just as ".*" does.
        pattern = in.readLine();
    }
    QRegularExpression expression(pattern, QRegularExpression::CaseInsensitiveOption);
    if (!expression.isValid()) {
        MLOG_WARN(JobListFileReaderLog,
            QStringLiteral("job_filter_include.txt: invalid regular expression '%1' (%2 at "
                           "offset %3); no job passes the filter")
                .arg(pattern, expression.errorString(),
                    QString::number(expression.patternErrorOffset())));
    }
    return expression;
}

CJob *JobListFileReader::parseJob(QString &text)
{
    MLOG_DEBUG(JobListFileReaderLog, ">parseJob");
    MLOG_TRACE(JobListFileReaderLog, QStringLiteral(">parseJob: '%1'").arg(text));

    auto *job = new CJob();
    // The result being assembled. Its type and comment arrive on lines after RESULT, so it joins
    // the job only when the next RESULT line or the end of the text shows that it is complete.
    CJobResult current;
    bool haveCurrent = false;

    QTextStream in(&text, QIODevice::ReadOnly);
    while (true) {
        if (in.atEnd()) {
            MLOG_TRACE(JobListFileReaderLog, "stream at end");
            break;
        }
        MLOG_TRACE(JobListFileReaderLog, "before readline");
        const QString line = in.readLine();
        MLOG_TRACE(JobListFileReaderLog, "after readline");
        MLOG_TRACE(JobListFileReaderLog, "read line");
        MLOG_TRACE(JobListFileReaderLog, QStringLiteral("read line: %1").arg(line));

        // Blank lines separate blocks in hand-edited files: nothing to report.
        if (line.startsWith(QLatin1String("//")) || line.trimmed().isEmpty())
            continue;
        // Only the part between the first and second colon is used as the value: "JOBCOMMENT:Read:
        // all" stores "Read".
        const QStringList fields = line.split(QLatin1Char(':'));
        if (fields.size() < 2) {
            MLOG_WARN(JobListFileReaderLog,
                QStringLiteral("Skipping malformed line (no colon): %1").arg(line));
            continue;
        }
        const QString &key = fields.at(0);
        const QString &value = fields.at(1);
        MLOG_TRACE(JobListFileReaderLog, QStringLiteral("read 0: %1").arg(key));
        MLOG_TRACE(JobListFileReaderLog, QStringLiteral("read 1: %1").arg(value));
        MLOG_TRACE(JobListFileReaderLog, "after split");

        // Repeated lines differ by key: a later TELEGRAM overwrites, while JOBCOMMENT, VIRTUALNAME
        // and JOBARGUMENT keep their first non-empty value, so just the first line of a longer
        // comment survives. A key not listed here, such as ECU, is passed over without a log
        // entry.
        if (key == KeyJobName) {
            job->jobName = toUtf8(value);
            MLOG_TRACE(JobListFileReaderLog, QStringLiteral("Current job: %1").arg(value));
        } else if (key == KeyTelegram) {
            job->telegram = toUtf8(value);
            MLOG_TRACE(JobListFileReaderLog, QStringLiteral("Current job telegram: %1").arg(value));
        } else if (key == KeyJobComment) {
            if (job->comment.empty())
                job->comment = toUtf8(value);
        } else if (key == KeyVirtualName) {
            if (job->virtualName.empty())
                job->virtualName = toUtf8(value);
        } else if (key == KeyJobArgument) {
            if (job->argument.empty())
                job->argument = toUtf8(value);
        } else if (key == KeyResult) {
            if (haveCurrent) {
                MLOG_TRACE(JobListFileReaderLog,
                    QStringLiteral("addResult %1").arg(fromUtf8(current.name)));
                job->addResult(current);
            }
            // Starting from a fresh object keeps the previous result's type and comment from
            // showing up on a result that has none.
            current = CJobResult();
            current.name = toUtf8(value);
            haveCurrent = true;
        } else if (key == KeyResultType) {
            if (haveCurrent)
                current.typeText = toUtf8(value);
            else
                MLOG_WARN(JobListFileReaderLog,
                    QStringLiteral("tried to add resulttype %1 to null result").arg(value));
        } else if (key == KeyResultComment) {
            if (haveCurrent)
                current.comment = toUtf8(value);
            else
                MLOG_WARN(JobListFileReaderLog,
                    QStringLiteral("tried to add resultcomment %1 to null result").arg(value));
        }
    }
    // No RESULT line follows the last result, so it is added here. With RESULT:A, RESULTTYPE:int,
    // RESULT:B, A is added when B is read and B at this point.
    if (haveCurrent) {
        MLOG_TRACE(
            JobListFileReaderLog, QStringLiteral("addResult %1").arg(fromUtf8(current.name)));
        job->addResult(current);
    }

    MLOG_DEBUG(JobListFileReaderLog, "<parseJob");
    return job;
}

template <typename Take> void JobListFileReader::forEachJobBlock(const QString &text, Take take)
{
    // Text before the first key, such as the ECU header lines, belongs to no job. Without any key,
    // take is not called at all. The search is by substring, not by line.
    qsizetype start = text.indexOf(KeyJobName);
    while (start >= 0) {
        // The search resumes behind the current key, or it would find the same one forever. In
        // "ECU:X\nJOBNAME:A\nJOBNAME:B" the keys are at 6 and 16, so the first block has 10
        // characters. The second finds no further key, takes the rest and ends the loop with -1.
        const qsizetype next = text.indexOf(KeyJobName, start + KeyJobName.size());
        QString block = next >= 0 ? text.mid(start, next - start) : text.mid(start);
        take(parseJob(block));
        start = next;
    }
}

void JobListFileReader::finishJob(
    CPRGFile *file, CJob *job, bool applyFilter, const QRegularExpression &filter)
{
    // The filter and the translation lookup both use the name as it stands in the job text, not
    // the display name set further down.
    const QString jobName = fromUtf8(job->jobName);
    // An invalid pattern matches nothing, so every job is filtered out.
    if (applyFilter && !(filter.isValid() && filter.match(jobName).hasMatch())) {
        MLOG_DEBUG(JobListFileReaderLog, QStringLiteral("FILTERED: '%1'").arg(jobName));
        // The job has not been added to a file yet, so this is the only place that can free it.
        delete job;
        return;
    }

    // The display name is chosen in falling order of preference: a translation, the job's comment,
    // the job name. This assignment is the last resort that the branches below may replace.
    job->displayName = job->jobName;
    job->ecuDescription = file->description;
    job->ecuName = file->prgName;

    // value() gives an empty string for an unknown name, so a line such as "NAME=" in the
    // translation file acts as if it were absent.
    const QString translation = translations.value(jobName);
    if (!translation.isEmpty()) {
        MLOG_TRACE(JobListFileReaderLog,
            QStringLiteral("translate:'%1'-->'%2'").arg(fromUtf8(job->displayName), translation));
        job->displayName = toUtf8(translation);
    } else {
        MLOG_TRACE(JobListFileReaderLog, QStringLiteral("translation not found:'%1'").arg(jobName));
        if (!job->comment.empty())
            job->displayName = job->comment;
    }

    MLOG_DEBUG(JobListFileReaderLog, QStringLiteral("add job to prg:'%1'").arg(jobName));
    file->addJob(job);
}

CPRGFile *JobListFileReader::createPrgFromPrg(QString prgName, bool applyFilter)
{
    return createPrgFromInfoText(
        prgName, PRGUtils::instance()->readInfoText(prgName + QStringLiteral(".prg")), applyFilter);
}

CPRGFile *JobListFileReader::createPrgFromInfoText(
    const QString &prgName, const QString &infoText, bool applyFilter)
{
    // Built once for all blocks of the text, not once per job. It is also read when applyFilter is
    // false, and finishJob() then ignores it.
    const QRegularExpression filter = filterExpression();
    auto *file = new CPRGFile();
    file->prgName = toUtf8(prgName);
    file->description = toUtf8(firstEcuLineValue(infoText));

    // An infoText without job blocks still yields a file object, with no jobs in it.
    forEachJobBlock(infoText, [&](CJob *job) { finishJob(file, job, applyFilter, filter); });
    return file;
}

CPRGFile *JobListFileReader::createPrgFromCustomJobBIV(QString file, bool applyFilter, QString dir)
{
    const QString path = dir + QLatin1Char('/') + file;
    // baseName() stops at the first dot, so "d_motor.x.biv" gives "d_motor". The result serves as
    // the ECU name and as the stem of the custom job file's name.
    const QString ecuName = QFileInfo(path).baseName();
    const QRegularExpression filter = filterExpression();

    QFile source(path);
    if (!source.open(QIODevice::ReadOnly | QIODevice::Text))
        return nullptr;
    // One read serves both the description and the job blocks.
    const QString text = readWholeText(source);
    source.close();

    auto *prg = new CPRGFile();
    prg->prgName = toUtf8(ecuName);
    prg->description = toUtf8(firstEcuLineValue(text));
    forEachJobBlock(text, [&](CJob *job) { finishJob(prg, job, applyFilter, filter); });

    // The custom file is optional: when it cannot be opened, the jobs read so far are returned as
    // they are.
    QFile custom(customJobsDir() + QLatin1Char('/') + ecuName + QStringLiteral("_CUSTOMJOBS.BIV"));
    if (custom.open(QIODevice::ReadOnly | QIODevice::Text)) {
        const QString customText = readWholeText(custom);
        forEachJobBlock(customText, [&](CJob *job) {
            // Custom jobs do not go through finishJob(), so the ECU fields are set by hand, and
            // neither the filter nor the translations apply to them.
            job->ecuName = prg->prgName;
            job->ecuDescription = prg->description;
            MLOG_DEBUG(JobListFileReaderLog,
                QStringLiteral("add virtual job:ecu'%1' name:'%2', virtual:'%3', args:'%4''")
                    .arg(fromUtf8(job->ecuName), fromUtf8(job->jobName), fromUtf8(job->virtualName),
                        fromUtf8(job->argument)));
            // There is no fallback to the job name here: a custom job without a comment gets an
            // empty display name.
            job->displayName = job->comment;
            // Each job goes to the front, so custom jobs precede those of the list and stand in
            // reverse file order: blocks A and B end up as B, A.
            prg->insertJob(0, job);
        });
    }
    return prg;
}

void JobListFileReader::readBIVsFromdir(QString dir, bool biv)
{
    MLOG_DEBUG(JobListFileReaderLog, ">readBIVsFromdir");
    const QDir folder(dir);
    // Regular files within the bound only: a link to a device or a FIFO of a job list's name is
    // named in the log and passed by.
    const FolderFiles::Scan scan
        = FolderFiles::read(dir, {biv ? QStringLiteral("*.biv") : QStringLiteral("*.txt")},
            MaxJobListBytes, JobListFileReaderLog);
    for (const FolderFiles::File &read : scan.files) {
        const QString &entry = read.fileName;
        const QString path = folder.absolutePath() + QLatin1Char('/') + entry;
        MLOG_DEBUG(JobListFileReaderLog, QStringLiteral("reading file: %1").arg(path));
        QTextStream in(read.data);

        if (biv) {
            const QString name = QFileInfo(entry).baseName();
            QString value;
            // Reading stops at the first ECU line, even one with an empty description. A file
            // without such a line is not recorded.
            while (!in.atEnd()) {
                if (!ecuLineValue(in.readLine(), &value))
                    continue;
                ecuDescriptions.insert(name, value);
                MLOG_DEBUG(JobListFileReaderLog, QStringLiteral("%1 --> %2").arg(name, value));
                break;
            }
            continue;
        }

        // Reset for each file, so that job lines cannot attach to the last ECU of the file before.
        CPRGFile *current = nullptr;
        while (!in.atEnd()) {
            const QString line = in.readLine();
            const QStringList fields = line.split(QLatin1Char(','));
            // The number of comma-separated fields decides what a line is. Two are an ECU:
            // "d_motor,Engine" opens a file named D_MOTOR with the description ENGINE. Four are a
            // job with its result name, result type and display text. Other lines are skipped in
            // silence, including a job line whose display text contains a comma.
            if (fields.size() == 2) {
                current = new CPRGFile();
                current->prgName = toUtf8(fields.at(0).toUpper());
                current->description = toUtf8(fields.at(1).toUpper());
                // The list is not cleared on entry, so reading the same folder twice adds its
                // files twice.
                prgFiles.append(current);
            } else if (fields.size() == 4) {
                if (!current) {
                    MLOG_WARN(JobListFileReaderLog,
                        QStringLiteral("%1: job line before any ECU line skipped: %2")
                            .arg(path, line));
                    continue;
                }
                // Each line makes a job of its own with one result, even if the job name repeats.
                // The display text goes to both, with its letter case kept.
                auto *job = new CJob();
                job->ecuName = current->prgName;
                job->jobName = toUtf8(fields.at(0).toUpper());
                job->displayName = toUtf8(fields.at(3));
                job->ecuDescription = current->description;
                CJobResult result;
                result.name = toUtf8(fields.at(1).toUpper());
                result.typeText = toUtf8(fields.at(2).toUpper());
                result.displayName = toUtf8(fields.at(3));
                job->addResult(result);
                current->addJob(job);
            }
        }
    }
    MLOG_DEBUG(JobListFileReaderLog, "<readBIVsFromdir");
}

void JobListFileReader::readFromPrg(const QString &listFile)
{
    MLOG_DEBUG(JobListFileReaderLog, ">readFromPrg");
    // The names are collected before any .prg file is opened. If the list file cannot be opened,
    // the loop below has nothing to do and the table stays as it was.
    QStringList names;
    QFile file(listFile);
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream in(&file);
        while (!in.atEnd()) {
            const QString name = in.readLine().trimmed();
            if (!name.isEmpty())
                names << name;
        }
    }

    for (const QString &name : names) {
        MLOG_DEBUG(JobListFileReaderLog, QStringLiteral("reading desc: %1").arg(name));
        QString reason;
        const QString firstLine = firstInfoLine(name, &reason);
        QString value;
        // The reason is tested first because the line is meaningless when the file could not give
        // one. A bare "ECU" line is accepted and records an empty description.
        if (!reason.isEmpty() || !ecuLineValue(firstLine, &value)) {
            if (reason.isEmpty())
                reason = firstLine.isEmpty()
                    ? QStringLiteral("its info text is empty")
                    : QStringLiteral(
                        "its info text does not begin with an \"ECU:\" line but with \"%1\"")
                          .arg(printable(firstLine));
            MLOG_WARN(JobListFileReaderLog,
                QStringLiteral("ECU %1 is not listed: %2").arg(printable(name), reason));
            continue;
        }
        // The key is the name as listed, trimmed but with its letter case kept. readBIVsFromdir()
        // writes to the same table, so the later entry for a name wins.
        ecuDescriptions.insert(name, value);
        MLOG_DEBUG(JobListFileReaderLog, QStringLiteral("%1 --> %2").arg(name, value));
    }
    MLOG_DEBUG(JobListFileReaderLog, "<ReadFromPrg");
}

QString JobListFileReader::getEcuDescription(QString name)
{
    // An unknown name yields an empty string, the same answer as for an ECU recorded without a
    // description.
    return ecuDescriptions.value(name);
}

QStringList JobListFileReader::getEcuNames()
{
    // The order comes from QMap, which keeps its keys sorted. Changing the table to a QHash would
    // lose it.
    return ecuDescriptions.keys();
}
