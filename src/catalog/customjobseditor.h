#pragma once
// Reads and writes the custom (virtual) jobs of "config/customjobs.xml". Each user builds its own
// instance for one call, on any thread; writers in this process take turns through one lock.

#include "core/cjob.h"

#include <QDomDocument>
#include <QDomElement>
#include <QList>
#include <QString>

class CustomJobsEditor
{
public:
    CustomJobsEditor();

    // The jobs whose `ecu` attribute equals ecu exactly, in file order.
    QList<CJob> getCustomJobs(QString ecu);
    // Every custom job of the file, in file order.
    QList<CJob> getCustomJobs();

    // The writers return true only when the new file content is safely on disk. The file is never
    // created, and a file that does not parse is left untouched.
    bool addJobAndSave(const CJob &job);
    bool updateJobAndSave(const CJob &job);
    bool delJobAndSave(const CJob &job);

    // Why the last writer returned false (empty after a success).
    QString lastError() const { return m_lastError; }

private:
    enum class ReadOutcome { Ok, Missing, Malformed };

    // A missing file is routine when only reading (no custom jobs yet): INFO then, else ERROR.
    enum class Purpose { Read, Change };
    ReadOutcome readDocument(
        const QString &notFoundText, const QString &countText, Purpose purpose);
    bool writeDocument(const char *operation);
    QDomElement buildElement(const CJob &job);
    bool matches(const QDomElement &element, const CJob &job) const;
    // The direct `customjob` children of the root, in document order.
    QList<QDomElement> topLevelJobs() const;
    CJob jobFromElement(const QDomElement &element) const;
    void fail(const QString &message);

    QDomDocument m_document;
    QString m_filePath;
    QList<QDomElement> m_jobElements;
    QString m_lastError;
};
