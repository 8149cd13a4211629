#include "catalog/customjobseditor.h"

#include "core/morvalog.h"

#include <QDomNodeList>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>

namespace {

const char *const CustomJobsEditorLog = "customjobseditor";

const QString kTag = QStringLiteral("customjob");
const QString kEcuAttribute = QStringLiteral("ecu");

// The GUI, a running script, the MCP server and the AI chat may all change the file at once. Each
// change is a read-modify-write of the whole file, so one cycle must not start before the other
// has committed, or the later write silently drops the earlier change.
QMutex &fileMutex()
{
    static QMutex mutex;
    return mutex;
}

QString childText(const QDomElement &element, int position)
{
    const QDomNodeList children = element.childNodes();
    if (position >= children.count())
        return QString();
    // Non-element children (comments, loose text) read as empty: fields go by position only.
    return children.at(position).toElement().text();
}

} // namespace

CustomJobsEditor::CustomJobsEditor()
    : m_filePath(QStringLiteral("config/customjobs.xml"))
{
}

void CustomJobsEditor::fail(const QString &message)
{
    m_lastError = message;
    MLOG_ERROR(CustomJobsEditorLog, message);
}

CustomJobsEditor::ReadOutcome CustomJobsEditor::readDocument(
    const QString &notFoundText, const QString &countText, Purpose purpose)
{
    m_document = QDomDocument();
    m_jobElements.clear();

    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        const QString message = notFoundText.arg(m_filePath);
        if (purpose == Purpose::Read && !file.exists()) {
            m_lastError = message;
            MLOG_INFO(CustomJobsEditorLog, message);
        } else {
            fail(message);
        }
        return ReadOutcome::Missing;
    }
    QString parseError;
    int line = 0;
    int column = 0;
    const bool parsed = m_document.setContent(&file, &parseError, &line, &column);
    file.close();
    if (!parsed) {
        m_document = QDomDocument();
        fail(QStringLiteral("customjobs config:%1 is not well-formed XML (line %2, column %3: %4)")
                 .arg(m_filePath)
                 .arg(line)
                 .arg(column)
                 .arg(parseError));
        return ReadOutcome::Malformed;
    }

    const QDomElement root = m_document.documentElement();
    MLOG_DEBUG(CustomJobsEditorLog, QStringLiteral("root: %1").arg(root.tagName()));
    const QDomNodeList found = root.elementsByTagName(kTag);
    m_jobElements.reserve(found.count());
    for (int i = 0; i < found.count(); ++i)
        m_jobElements.append(found.at(i).toElement());
    MLOG_DEBUG(CustomJobsEditorLog, countText.arg(m_jobElements.size()));
    return ReadOutcome::Ok;
}

bool CustomJobsEditor::writeDocument(const char *operation)
{
    // Written beside the file and renamed over it on commit, so a crash or a full disk leaves the
    // previous content in place instead of a truncated file. Unbuffered, because a buffered flush
    // that stops short (full disk, size limit) can go unreported and commit the cut file.
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered)) {
        fail(QStringLiteral("Can't open customjobs.xml"));
        return false;
    }
    const QByteArray bytes = m_document.toByteArray(1);
    const qint64 written = file.write(bytes);
    bool saved = written > 0 && written == bytes.size() && file.error() == QFileDevice::NoError;
    if (saved)
        saved = file.commit();
    else
        file.cancelWriting();
    if (!saved)
        fail(QStringLiteral("Can't save to customjobs.xml"));
    MLOG_DEBUG(CustomJobsEditorLog, QStringLiteral("<%1").arg(QLatin1String(operation)));
    return saved;
}

QDomElement CustomJobsEditor::buildElement(const CJob &job)
{
    QDomElement element = m_document.createElement(kTag);
    element.setAttribute(kEcuAttribute, QString::fromStdString(job.ecuName));
    const std::pair<const char *, const std::string *> children[] = {
        {"jobname", &job.jobName},
        {"virtualname", &job.virtualName},
        {"comment", &job.comment},
        {"argument", &job.argument},
    };
    for (const auto &child : children) {
        QDomElement field = m_document.createElement(QLatin1String(child.first));
        field.appendChild(m_document.createTextNode(QString::fromStdString(*child.second)));
        element.appendChild(field);
    }
    return element;
}

bool CustomJobsEditor::matches(const QDomElement &element, const CJob &job) const
{
    return element.attribute(kEcuAttribute) == QString::fromStdString(job.ecuName)
        && childText(element, 0) == QString::fromStdString(job.jobName)
        && childText(element, 1) == QString::fromStdString(job.virtualName);
}

QList<QDomElement> CustomJobsEditor::topLevelJobs() const
{
    const QDomElement root = m_document.documentElement();
    QList<QDomElement> jobs;
    for (const QDomElement &element : m_jobElements) {
        if (element.parentNode() == root)
            jobs.append(element);
    }
    return jobs;
}

CJob CustomJobsEditor::jobFromElement(const QDomElement &element) const
{
    CJob job;
    job.ecuName = element.attribute(kEcuAttribute).toStdString();
    job.jobName = childText(element, 0).toStdString();
    job.virtualName = childText(element, 1).toStdString();
    job.comment = childText(element, 2).toStdString();
    job.argument = childText(element, 3).toStdString();
    return job;
}

QList<CJob> CustomJobsEditor::getCustomJobs(QString ecu)
{
    MLOG_DEBUG(CustomJobsEditorLog, QStringLiteral("getCustomJobs: %1").arg(ecu));
    QList<CJob> jobs;
    {
        QMutexLocker lock(&fileMutex());
        if (readDocument(QStringLiteral("customjobs config:%1 not found!"),
                QStringLiteral("customjob blocks found: %1"), Purpose::Read)
            != ReadOutcome::Ok)
            return jobs;
    }
    for (const QDomElement &element : std::as_const(m_jobElements)) {
        const QString elementEcu = element.attribute(kEcuAttribute);
        MLOG_TRACE(CustomJobsEditorLog,
            QStringLiteral("ecu: %1,childnodes:%2")
                .arg(elementEcu)
                .arg(element.childNodes().count()));
        if (elementEcu != ecu)
            continue;
        CJob job = jobFromElement(element);
        job.displayName = job.comment;
        if (element.childNodes().count() == 5)
            job.resultRenames = childText(element, 4).toStdString();
        jobs.append(job);
    }
    return jobs;
}

QList<CJob> CustomJobsEditor::getCustomJobs()
{
    QList<CJob> jobs;
    {
        QMutexLocker lock(&fileMutex());
        if (readDocument(QStringLiteral("customjobs config:%1 not found!"),
                QStringLiteral("Configuration blocks found: %1"), Purpose::Read)
            != ReadOutcome::Ok)
            return jobs;
    }
    for (const QDomElement &element : std::as_const(m_jobElements))
        jobs.append(jobFromElement(element));
    return jobs;
}

bool CustomJobsEditor::addJobAndSave(const CJob &job)
{
    MLOG_DEBUG(CustomJobsEditorLog, ">addJobAndSave");
    m_lastError.clear();
    QMutexLocker lock(&fileMutex());
    if (readDocument(QStringLiteral("customjobfile:%1 not found!"),
            QStringLiteral("customjob blocks found: %1"), Purpose::Change)
        != ReadOutcome::Ok)
        return false;

    const QDomElement created = buildElement(job);
    const QString ecu = QString::fromStdString(job.ecuName);
    const QList<QDomElement> jobs = topLevelJobs();
    QDomElement before;
    for (const QDomElement &element : jobs) {
        if (element.attribute(kEcuAttribute) == ecu) {
            before = element;
            MLOG_DEBUG(CustomJobsEditorLog,
                QStringLiteral("adding job, ecu: %1, job: %2, virtualjob: %3")
                    .arg(element.attribute(kEcuAttribute), childText(element, 0),
                        childText(element, 1)));
            break;
        }
    }
    // Without a job of this ECU the new one goes before all others; a null reference node makes it
    // the root's first child.
    if (before.isNull() && !jobs.isEmpty())
        before = jobs.first();
    m_document.documentElement().insertBefore(created, before);
    return writeDocument("addJobAndSave");
}

bool CustomJobsEditor::updateJobAndSave(const CJob &job)
{
    MLOG_DEBUG(CustomJobsEditorLog, ">updateJobAndSave");
    m_lastError.clear();
    QMutexLocker lock(&fileMutex());
    if (readDocument(QStringLiteral("customjobfile:%1 not found!"),
            QStringLiteral("customjob blocks found: %1"), Purpose::Change)
        != ReadOutcome::Ok)
        return false;

    QDomElement root = m_document.documentElement();
    for (const QDomElement &element : topLevelJobs()) {
        if (!matches(element, job))
            continue;
        MLOG_DEBUG(CustomJobsEditorLog,
            QStringLiteral("updating, ecu: %1, job: %2, virtualjob: %3")
                .arg(element.attribute(kEcuAttribute), childText(element, 0),
                    childText(element, 1)));
        QDomElement replacement = buildElement(job);
        // The result renames are not part of what an update changes; keep them as they were.
        if (element.childNodes().count() == 5)
            replacement.appendChild(element.childNodes().at(4).cloneNode(true));
        root.replaceChild(replacement, element);
    }
    return writeDocument("updateJobAndSave");
}

bool CustomJobsEditor::delJobAndSave(const CJob &job)
{
    MLOG_DEBUG(CustomJobsEditorLog, ">delJobAndSave");
    m_lastError.clear();
    QMutexLocker lock(&fileMutex());
    if (readDocument(QStringLiteral("customjobfile:%1 not found!"),
            QStringLiteral("customjob blocks found: %1"), Purpose::Change)
        != ReadOutcome::Ok)
        return false;

    QDomElement root = m_document.documentElement();
    for (const QDomElement &element : topLevelJobs()) {
        if (!matches(element, job))
            continue;
        MLOG_DEBUG(CustomJobsEditorLog,
            QStringLiteral("removing, ecu: %1, job: %2, virtualjob: %3")
                .arg(element.attribute(kEcuAttribute), childText(element, 0),
                    childText(element, 1)));
        root.removeChild(element);
    }
    return writeDocument("delJobAndSave");
}
