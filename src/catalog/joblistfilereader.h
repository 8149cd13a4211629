#pragma once
// Turns ECU descriptions (.prg info texts), job-list files (.biv, custom jobs, comma lists), the
// ECU list file, "translations.txt" and "job_filter_include.txt" into CPRGFile job sets and ECU
// descriptions. The ECU lists may be read on a pool thread; the job sets are built on the GUI
// thread (they only read the translation table, fixed after construction).

#include "core/cjob.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

class CPRGFile;

class JobListFileReader
{
public:
    // Loads "translations.txt" from the current working directory.
    JobListFileReader();
    // Deletes the files read from comma lists; files returned by the create operations are the
    // caller's and are not touched.
    virtual ~JobListFileReader();
    JobListFileReader(const JobListFileReader &) = delete;
    JobListFileReader &operator=(const JobListFileReader &) = delete;

    // The jobs described in the info text of prgName + ".prg"; never null, caller owns it.
    CPRGFile *createPrgFromPrg(QString prgName, bool applyFilter);
    // The same from an info text already read (a reader that decodes the whole file once).
    CPRGFile *createPrgFromInfoText(
        const QString &prgName, const QString &infoText, bool applyFilter);
    // The jobs of the job-list file dir + "/" + file, preceded by the ECU's custom jobs from
    // "jobs/customjobs/<ECU>_CUSTOMJOBS.BIV"; null when the file cannot be opened; caller owns it.
    CPRGFile *createPrgFromCustomJobBIV(QString file, bool applyFilter, QString dir);
    // One job block in, one new job (owned by the caller) out.
    CJob *parseJob(QString &text);
    // biv true: records the description of every ".biv" file of dir. biv false: reads every ".txt"
    // comma-separated job list of dir into the reader's own files (getPrgFiles).
    void readBIVsFromdir(QString dir, bool biv);
    // Records the description of every ECU named in the list file whose .prg info text begins with
    // an "ECU:" line; each other ECU is named in a warning with the reason it is not listed.
    void readFromPrg(const QString &listFile);
    QString getEcuDescription(QString name);
    // Forgets the ECUs recorded so far, before the list is read again from another ECU folder.
    void clearEcuDescriptions() { ecuDescriptions.clear(); }
    // Ascending, letter case counting (upper-case initials before lower-case ones).
    QStringList getEcuNames();

    // The files read from comma-separated job lists, owned by the reader.
    const QList<CPRGFile *> &getPrgFiles() const { return prgFiles; }

    // Where the job browser finds its lists, relative to the working directory.
    static QString ecuListFile(); // "jobs/eculist.txt"
    static QString serialJobsDir(); // "jobs/serialjobs"
    static QString customJobsDir(); // "jobs/customjobs"

    // Keys of the job-list format.
    static const QString KeyJobName;
    static const QString KeyTelegram;
    static const QString KeyJobComment;
    static const QString KeyVirtualName;
    static const QString KeyJobArgument;
    static const QString KeyResult;
    static const QString KeyResultType;
    static const QString KeyResultComment;

private:
    void loadTranslations();
    // ".*", or the first line of "job_filter_include.txt"; matches anywhere, ignoring letter case.
    QRegularExpression filterExpression() const;
    // Splits text into job blocks and hands each parsed job to take (which owns it afterwards).
    template <typename Take> void forEachJobBlock(const QString &text, Take take);
    // Filters, names, translates and appends one job; the job is deleted when filtered out.
    void finishJob(CPRGFile *file, CJob *job, bool applyFilter, const QRegularExpression &filter);

    QList<CPRGFile *> prgFiles;
    QHash<QString, QString> translations;
    QMap<QString, QString> ecuDescriptions;
};
