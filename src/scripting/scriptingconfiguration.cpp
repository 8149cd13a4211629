/*
 * Turns script calls into edits of the stored custom jobs and the settings, and answers each with
 * a JSON envelope. The custom job calls make a new CustomJobsEditor each time; adding and deleting
 * check their arguments, save, and only then notify the listeners of that ECU. applyConfig has no
 * overall failure: it tries each entry it knows on its own and reports which were written and
 * which were not. Text from the caller passes through escapeForLog before it reaches a log line.
 */
#include "scripting/scriptingconfiguration.h"

#include "scripting/scriptinganswers.h"

#include "catalog/customjobschanges.h"
#include "catalog/customjobseditor.h"
#include "core/appsettings.h"
#include "core/cjob.h"
#include "core/morvalog.h"

#include <QJsonArray>
#include <QStringList>
#include <QVariant>

namespace {

// One shape for a job, shared by the listing and the answer to an add, so a script reads both
// alike.
QJsonObject customJobObject(const QString &ecu, const QString &jobname, const QString &virtualname,
    const QString &comment, const QString &argument)
{
    return QJsonObject{{QStringLiteral("argument"), argument}, {QStringLiteral("comment"), comment},
        {QStringLiteral("ecu"), ecu}, {QStringLiteral("jobname"), jobname},
        {QStringLiteral("virtualname"), virtualname}};
}

// Sets the three names that adding and deleting both require. comment and argument stay as CJob
// makes them; addCustomJob fills them in afterwards.
CJob customJob(const QString &ecu, const QString &jobname, const QString &virtualname)
{
    CJob job;
    job.ecuName = ecu.toStdString();
    job.jobName = jobname.toStdString();
    job.virtualName = virtualname.toStdString();
    return job;
}

} // namespace

QJsonObject ScriptingConfiguration::getCustomJobs(const QString &ecu)
{
    MLOG_INFO(
        ScriptingAnswers::Log, QStringLiteral("getCustomJobs ecu=") + morva::escapeForLog(ecu));
    CustomJobsEditor editor;
    // An empty ecu is no error here, unlike in the add and delete calls: the editor is then asked
    // without an ECU, and each returned job names its own.
    const QList<CJob> stored = ecu.isEmpty() ? editor.getCustomJobs() : editor.getCustomJobs(ecu);
    QJsonArray jobs;
    for (const CJob &job : stored) {
        jobs.append(customJobObject(QString::fromStdString(job.ecuName),
            QString::fromStdString(job.jobName), QString::fromStdString(job.virtualName),
            QString::fromStdString(job.comment), QString::fromStdString(job.argument)));
    }
    MLOG_DEBUG(ScriptingAnswers::Log,
        QStringLiteral("getCustomJobs returned ") + ScriptingAnswers::number(jobs.size())
            + QStringLiteral(" jobs"));
    return ScriptingAnswers::ok(QJsonObject{{QStringLiteral("count"), int(jobs.size())},
        {QStringLiteral("ecu"), ecu}, {QStringLiteral("jobs"), jobs}});
}

QJsonObject ScriptingConfiguration::addCustomJob(const QString &ecu, const QString &jobname,
    const QString &virtualname, const QString &comment, const QString &argument)
{
    MLOG_INFO(ScriptingAnswers::Log,
        QStringLiteral("addCustomJob ecu=") + morva::escapeForLog(ecu) + QStringLiteral(" job=")
            + morva::escapeForLog(jobname) + QStringLiteral(" vname=")
            + morva::escapeForLog(virtualname));
    // Checked before an editor is made, so a call with a missing name leaves the stored jobs alone
    // and notifies nobody. comment and argument may be empty.
    if (ecu.isEmpty() || jobname.isEmpty() || virtualname.isEmpty())
        return ScriptingAnswers::error(ScriptingAnswers::InvalidArgs,
            QStringLiteral("ecu, jobname and virtualname are required"));
    CJob job = customJob(ecu, jobname, virtualname);
    job.comment = comment.toStdString();
    job.argument = argument.toStdString();
    CustomJobsEditor editor;
    if (!editor.addJobAndSave(job)) {
        MLOG_WARN(ScriptingAnswers::Log,
            QStringLiteral("addCustomJob failed: ") + morva::escapeForLog(editor.lastError()));
        return ScriptingAnswers::error(ScriptingAnswers::CustomJobSaveFailed, editor.lastError());
    }
    MLOG_INFO(ScriptingAnswers::Log,
        QStringLiteral("addCustomJob: added ") + morva::escapeForLog(jobname));
    // Comes after the save has succeeded, so that a listener that reads the jobs again finds the
    // new one. A failed save has already returned above.
    CustomJobsChanges::instance()->notify(ecu);
    return ScriptingAnswers::ok(customJobObject(ecu, jobname, virtualname, comment, argument));
}

QJsonObject ScriptingConfiguration::deleteCustomJob(
    const QString &ecu, const QString &jobname, const QString &virtualname)
{
    MLOG_INFO(ScriptingAnswers::Log,
        QStringLiteral("deleteCustomJob ecu=") + morva::escapeForLog(ecu) + QStringLiteral(" job=")
            + morva::escapeForLog(jobname) + QStringLiteral(" vname=")
            + morva::escapeForLog(virtualname));
    // No name works as a wildcard: a missing jobname is refused, not taken as every job of the
    // ECU.
    if (ecu.isEmpty() || jobname.isEmpty() || virtualname.isEmpty())
        return ScriptingAnswers::error(ScriptingAnswers::InvalidArgs,
            QStringLiteral("ecu, jobname and virtualname are required"));
    CustomJobsEditor editor;
    // The job passed here has no comment or argument, since a script names the job to delete by
    // these three names alone.
    if (!editor.delJobAndSave(customJob(ecu, jobname, virtualname))) {
        MLOG_WARN(ScriptingAnswers::Log,
            QStringLiteral("deleteCustomJob failed: ") + morva::escapeForLog(editor.lastError()));
        return ScriptingAnswers::error(ScriptingAnswers::CustomJobSaveFailed, editor.lastError());
    }
    MLOG_INFO(ScriptingAnswers::Log,
        QStringLiteral("deleteCustomJob: deleted ") + morva::escapeForLog(jobname));
    CustomJobsChanges::instance()->notify(ecu);
    return ScriptingAnswers::ok(QJsonObject{{QStringLiteral("ecu"), ecu},
        {QStringLiteral("jobname"), jobname}, {QStringLiteral("virtualname"), virtualname}});
}

// ---- Configuration ------------------------------------------------------------------------------

QJsonObject ScriptingConfiguration::applyConfig(const QJsonObject &config)
{
    MLOG_INFO(ScriptingAnswers::Log,
        QStringLiteral("applyConfig keys=") + ScriptingAnswers::number(config.size()));
    // Each attempted write ends up in one of these lists: if logging.enabled is written and
    // samplingRateMs is not, applied holds "logging.enabled" and errors holds "samplingRateMs: "
    // with the reason.
    QJsonArray applied;
    QJsonArray errors;
    AppSettings &settings = AppSettings::instance();
    const auto write
        = [&](const SettingsKeys::Key &key, const QVariant &value, const QString &entry) {
              // A failed write is noted and the remaining entries are still tried; what was
              // written before it stays written.
              if (settings.setValue(key, value)) {
                  applied.append(entry);
              } else {
                  MLOG_WARN(ScriptingAnswers::Log,
                      QStringLiteral("applyConfig: could not write ") + morva::escapeForLog(entry));
                  errors.append(entry + QStringLiteral(": the settings file could not be written"));
              }
          };

    // A key that is absent leaves its setting untouched; no default is written for it. Keys not
    // looked for here appear in neither list.
    if (config.contains(QStringLiteral("logging"))) {
        // A logging value that is no object reads as an empty one, so none of its entries is
        // written or reported.
        const QJsonObject logging = config.value(QStringLiteral("logging")).toObject();
        // Only the JSON value true turns this on; the text "true" or the number 1 reads as false.
        if (logging.contains(QStringLiteral("enabled")))
            write(SettingsKeys::ServicesLoggingEnabled,
                logging.value(QStringLiteral("enabled")).toBool(),
                QStringLiteral("logging.enabled"));
        if (logging.contains(QStringLiteral("format")))
            write(SettingsKeys::ServicesLoggingFormat,
                logging.value(QStringLiteral("format")).toString(),
                QStringLiteral("logging.format"));
        // The array is stored as one text joined by commas: ["a", "b"] becomes "a,b", and an empty
        // array stores an empty text.
        if (logging.contains(QStringLiteral("fields"))) {
            QStringList fields;
            for (const QJsonValue &field : logging.value(QStringLiteral("fields")).toArray())
                fields.append(field.toString());
            write(SettingsKeys::ServicesLoggingFields, fields.join(QLatin1Char(',')),
                QStringLiteral("logging.fields"));
        }
    }
    // Only a whole JSON number is taken as given. The text "500" or the fraction 2.5 reads as 0,
    // and that 0 is written.
    if (config.contains(QStringLiteral("samplingRateMs")))
        write(SettingsKeys::ServicesSamplingRateMs,
            config.value(QStringLiteral("samplingRateMs")).toInt(0),
            QStringLiteral("samplingRateMs"));

    MLOG_INFO(ScriptingAnswers::Log,
        QStringLiteral("applyConfig applied ") + ScriptingAnswers::number(applied.size())
            + QStringLiteral(" settings"));
    // The envelope says ok even when errors is not empty, so a script has to look at errors to
    // learn of a failed write.
    return ScriptingAnswers::ok(
        QJsonObject{{QStringLiteral("applied"), applied}, {QStringLiteral("errors"), errors}});
}
