#include "catalog/ecujobcatalog.h"

#include "catalog/blockjobargs.h"
#include "catalog/cprgfile.h"
#include "catalog/customjobseditor.h"
#include "catalog/joblistfilereader.h"
#include "catalog/prgutils.h"
#include "core/datafolders.h"
#include "core/morvalog.h"

#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

namespace {

const char *const EcuJobCatalogLog = "ecujoblist";

// A load that fails on the pool reports what it has instead of taking the program down when its
// result reaches the GUI thread.
template <typename Result, typename Work>
Result guarded(const char *what, const QString &subject, Work work)
{
    try {
        return work();
    } catch (const std::exception &e) {
        MLOG_ERROR(EcuJobCatalogLog,
            QStringLiteral("%1 %2 failed: %3")
                .arg(QLatin1String(what), subject, QString::fromLocal8Bit(e.what())));
    }
    return Result();
}

} // namespace

EcuJobCatalog::EcuJobCatalog(QObject *parent)
    : EcuJobCatalog(
        [](const QString &fileName) { return PRGUtils::instance()->readImage(fileName); }, parent)
{
}

EcuJobCatalog::EcuJobCatalog(ImageSource source, QObject *parent)
    : QObject(parent)
    , m_source(std::move(source))
    , m_reader(std::make_shared<JobListFileReader>())
{
    qRegisterMetaType<EcuJobSet>("EcuJobSet");
}

EcuJobCatalog::~EcuJobCatalog()
{
    // Nothing is waited for: a load still on the pool holds its reader, its image source and its
    // names by value and finishes on its own; its watcher goes with the catalog, so its answer
    // reaches no one. Qt joins the pool when the application object goes, after its event loop.
}

template <typename Result, typename Work, typename Deliver>
void EcuJobCatalog::run(quint64 *latest, Work work, Deliver deliver)
{
    const quint64 generation = ++*latest;
    ++m_running;
    auto *watcher = new QFutureWatcher<Result>(this);
    connect(
        watcher, &QFutureWatcherBase::finished, this, [this, watcher, latest, generation, deliver] {
            watcher->deleteLater();
            if (generation == *latest)
                deliver(watcher->result());
            --m_running;
        });
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), std::move(work)));
}

void EcuJobCatalog::loadEcuList()
{
    using EcuList = QList<QPair<QString, QString>>;
    const std::shared_ptr<JobListFileReader> reader = m_reader;
    m_serialJobsDir = DataFolders::find(JobListFileReader::serialJobsDir());
    m_ecuListFile = DataFolders::find(JobListFileReader::ecuListFile());
    run<EcuList>(
        &m_listGeneration,
        [reader, serialDir = m_serialJobsDir, listFile = m_ecuListFile] {
            return guarded<EcuList>("reading the ECU list", listFile, [&] {
                // Read anew: an ECU whose file is gone from the ECU folder is no longer listed.
                reader->clearEcuDescriptions();
                reader->readBIVsFromdir(serialDir, true);
                reader->readFromPrg(listFile);
                EcuList ecus;
                for (const QString &name : reader->getEcuNames())
                    ecus.append(qMakePair(name, reader->getEcuDescription(name)));
                return ecus;
            });
        },
        [this](const EcuList &ecus) { emit ecuListLoaded(ecus); });
}

void EcuJobCatalog::loadEcu(const QString &ecu)
{
    const std::shared_ptr<JobListFileReader> reader = m_reader;
    const ImageSource source = m_source;
    // Before any list was read (a test, or an ECU chosen by name), the folder is looked up now.
    const QString serialDir = m_serialJobsDir.isEmpty()
        ? DataFolders::find(JobListFileReader::serialJobsDir())
        : m_serialJobsDir;
    run<EcuJobSet>(
        &m_ecuGeneration,
        [reader, source, ecu, serialDir] {
            return guarded<EcuJobSet>("loading the jobs of", ecu,
                [&] { return buildJobSet(*reader, source, ecu, serialDir); });
        },
        [this](const EcuJobSet &jobs) { emit ecuLoaded(jobs); });
}

QString EcuJobCatalog::prgFileName(const QString &ecu)
{
    return ecu.endsWith(QLatin1String(".prg"), Qt::CaseInsensitive) ? ecu
                                                                    : ecu + QStringLiteral(".prg");
}

EcuJobSet EcuJobCatalog::buildJobSet(JobListFileReader &reader, const ImageSource &source,
    const QString &ecu, const QString &serialJobsDir)
{
    EcuJobSet set;
    set.ecu = ecu;
    set.serial = ecu.endsWith(QLatin1String("_SERIAL"), Qt::CaseSensitive);
    if (set.serial) {
        set.jobs.reset(
            reader.createPrgFromCustomJobBIV(ecu + QStringLiteral(".biv"), true, serialJobsDir));
    } else {
        // One read of the file serves the job list, the descriptions and the block-job table.
        const QString fileName = prgFileName(ecu);
        const PrgImage image = source(fileName);
        set.jobs.reset(reader.createPrgFromInfoText(ecu, image.infoText(), true));
        set.descriptions = image.jobDescriptions();
        const QPair<QString, QString> blockJob = BlockJobArgs::findBlockJob(ecu);
        if (!blockJob.second.isEmpty()) {
            if (const std::optional<PRGTable> table = image.table(blockJob.second, fileName))
                set.argumentNames = argumentNamesOf(table->text);
        }
    }
    if (set.jobs)
        set.customJobs = CustomJobsEditor().getCustomJobs(ecu);
    return set;
}

QHash<QString, QString> EcuJobCatalog::argumentNamesOf(const QString &tableText)
{
    QHash<QString, QString> names;
    const QStringList lines = tableText.split(QLatin1Char('\n'));
    if (lines.size() < 2)
        return names;

    const QStringList header = lines.first().split(QLatin1Char('\t'));
    int keyColumn = -1;
    for (const char *name : {"ID", "ARG", "ADR_ALT", "ADR", "LABEL"}) {
        keyColumn = int(header.indexOf(QLatin1String(name)));
        if (keyColumn >= 0)
            break;
    }
    int nameColumn = int(header.indexOf(QLatin1String("RESULTNAME")));
    if (nameColumn < 0)
        nameColumn = int(header.indexOf(QLatin1String("NAME")));
    if (keyColumn < 0 || nameColumn < 0)
        return names;

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList fields = lines.at(i).split(QLatin1Char('\t'));
        if (keyColumn >= fields.size() || nameColumn >= fields.size())
            continue;
        const QString key = fields.at(keyColumn).toLower();
        const QString name = fields.at(nameColumn);
        names.insert(key, name);
        if (key.startsWith(QLatin1String("0x")))
            names.insert(key.mid(2), name);
        else
            names.insert(QStringLiteral("0x") + key, name);
    }
    return names;
}
