#pragma once
// Loads what the job browser shows: the list of known ECUs, and for a selected ECU its jobs, the
// user's custom jobs, the job descriptions and the names of its block-job argument values. Every
// load runs on Qt's global thread pool, and an ECU's .prg file is read once for all of it. The
// catalog lives on the GUI thread and reports there; of several loads of one kind only the latest
// one is reported.

#include "catalog/prgimage.h"
#include "catalog/prgjobdescription.h"
#include "core/cjob.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>

class CPRGFile;
class JobListFileReader;

// One ECU as the job browser shows it.
struct EcuJobSet
{
    QString ecu;
    bool serial = false; // a serial ECU: jobs from its .biv file
    std::shared_ptr<CPRGFile> jobs; // null when the job-list file cannot be opened
    QList<CJob> customJobs; // in file order
    QHash<QString, PRGJobDescription> descriptions;
    // Argument value in lower case (with and without "0x") to the result name the ECU's
    // block-job table gives it.
    QHash<QString, QString> argumentNames;
};

class EcuJobCatalog : public QObject
{
    Q_OBJECT

public:
    // Reads the whole .prg file of an ECU (the name as the browser appends ".prg" to it).
    using ImageSource = std::function<PrgImage(const QString &fileName)>;

    // Reads the files through PRGUtils.
    explicit EcuJobCatalog(QObject *parent = nullptr);
    EcuJobCatalog(ImageSource source, QObject *parent);
    // Returns at once: loads still running finish on their own and report to no one.
    ~EcuJobCatalog() override;

    // The ECUs of the serial-jobs folder and of the ECU list file; reported by ecuListLoaded. Both
    // are looked for in the working folder first, then beside the executable (a fresh build or
    // install ships them there), whatever folder the program was started from.
    void loadEcuList();
    // The ECU list file the last loadEcuList read (empty before the first).
    QString ecuListFile() const { return m_ecuListFile; }
    // One ECU's jobs; reported by ecuLoaded.
    void loadEcu(const QString &ecu);
    // True from a load's start until its report (or its being passed over) on this thread.
    bool isLoading() const { return m_running > 0; }

    // What a load of ecu gives, built on the calling thread.
    // A serial ECU's jobs come from its .biv file in serialJobsDir.
    static EcuJobSet buildJobSet(JobListFileReader &reader, const ImageSource &source,
        const QString &ecu, const QString &serialJobsDir);
    // The ECU's file name: ecu, with ".prg" appended unless it ends so in any letter case.
    static QString prgFileName(const QString &ecu);
    // The argument names a block-job table's text gives (header line first, TAB between fields).
    static QHash<QString, QString> argumentNamesOf(const QString &tableText);

signals:
    // (ECU name, description) in ascending order of the names.
    void ecuListLoaded(const QList<QPair<QString, QString>> &ecus);
    void ecuLoaded(const EcuJobSet &jobs);

private:
    template <typename Result, typename Work, typename Deliver>
    void run(quint64 *latest, Work work, Deliver deliver);

    ImageSource m_source;
    std::shared_ptr<JobListFileReader> m_reader;
    QString m_serialJobsDir;
    QString m_ecuListFile;
    quint64 m_listGeneration = 0;
    quint64 m_ecuGeneration = 0;
    int m_running = 0;
};

Q_DECLARE_METATYPE(EcuJobSet)
