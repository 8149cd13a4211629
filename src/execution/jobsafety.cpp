#include "execution/jobsafety.h"

#include "core/appsettings.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// EDIABAS's own jobs that describe the description file, and the jobs every ECU answers without
// acting on anything.
const char *const ReadOnlyNames[] = {
    "_JOBS",
    "_JOBCOMMENTS",
    "_ARGUMENTS",
    "_RESULTS",
    "_TABLES",
    "_TABLE",
    "_VERSIONINFO",
    "IDENT",
    "INFO",
    "INITIALISIERUNG",
};

// A name that is one of these, or one of these followed by "_" and more, only reads.
const char *const ReadOnlyPrefixes[] = {
    "STATUS", // status values, measurement blocks (STATUS_BLOCK_LESEN, ...)
    "IDENT", // identification
    "FS_LESEN", // fault memory (FS_LESEN_DETAIL, ...)
    "IS_LESEN", // information memory
    "HS_LESEN", // history memory
    "SPEICHER_LESEN", // memory cells
    "MW_SELECT_LESEN", // measured values by address (MW_SELECT_LESEN_NORM, ...)
    "MESSWERTBLOCK_LESEN", // measured values by id
};

// Words that mark a job that changes the vehicle; a name holding one never reads by rule, whatever
// its prefix says.
const char *const ChangingWords[] = {
    "LOESCHEN",
    "SCHREIBEN",
    "STEUERN",
    "RESET",
    "RUECKSETZEN",
    "PROGRAMM",
    "FLASH",
    "CODIEREN",
    "WRITE",
    "CLEAR",
    "ERASE",
    "DELETE",
    // Setting or presetting a value: STATUS_..._SETZEN and STATUS_..._VORGEBEN write despite the prefix.
    "SETZEN",
    "VORGEBEN",
};

// The name in upper case when it holds printable ASCII only; otherwise false. Case is folded by
// hand: QString::toUpper would turn other letters into ASCII ones ("ſ" into "S").
bool asciiUpper(const QString &name, QString *upper)
{
    upper->clear();
    upper->reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u < 0x21 || u > 0x7e)
            return false;
        upper->append(u >= 'a' && u <= 'z' ? QChar(u - 'a' + 'A') : c);
    }
    return !upper->isEmpty();
}

} // namespace

JobSafety::JobSafety(const QStringList &extraReadOnlyJobs)
{
    for (const QString &name : extraReadOnlyJobs) {
        QString upper;
        if (asciiUpper(name.trimmed(), &upper))
            m_extra.insert(upper);
    }
}

JobSafety JobSafety::fromSettings()
{
    return JobSafety(
        parseJobList(AppSettings::instance().value(SettingsKeys::ServicesReadOnlyJobs)));
}

QStringList JobSafety::parseJobList(const QVariant &setting)
{
    // QSettings hands back a text with commas as a list of texts.
    const QString text = setting.metaType().id() == QMetaType::QStringList
        ? setting.toStringList().join(QLatin1Char(','))
        : setting.toString();
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    return text.split(separators, Qt::SkipEmptyParts);
}

bool JobSafety::isReadOnlyByRule(const QString &jobName)
{
    QString name;
    if (!asciiUpper(jobName, &name))
        return false;
    for (const char *exact : ReadOnlyNames) {
        if (name == QLatin1String(exact))
            return true;
    }
    const bool readPrefix = std::any_of(
        std::begin(ReadOnlyPrefixes), std::end(ReadOnlyPrefixes), [&](const char *prefix) {
            const QLatin1String p(prefix);
            return name == p || (name.startsWith(p) && name.at(p.size()) == QLatin1Char('_'));
        });
    if (!readPrefix)
        return false;
    return std::none_of(std::begin(ChangingWords), std::end(ChangingWords),
        [&](const char *word) { return name.contains(QLatin1String(word)); });
}

bool JobSafety::isReadOnly(const QString &jobName) const
{
    if (isReadOnlyByRule(jobName))
        return true;
    QString name;
    return asciiUpper(jobName, &name) && m_extra.contains(name);
}

QStringList JobSafety::extraReadOnlyJobs() const
{
    QStringList names(m_extra.cbegin(), m_extra.cend());
    names.sort();
    return names;
}
