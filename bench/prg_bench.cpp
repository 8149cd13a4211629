// How fast ECU description files are read. A generated 500-job, 40-table file is read whole (job
// directory, every job description and every table) from one read of the file, as the job browser
// and a catalog scan read it, and through PRGUtils's single operations (a file open for each);
// both beside the time it takes merely to read the same file's bytes. Then a catalog scan: the job
// directory and job descriptions of every sample ECU, beside reading those files' bytes.

#include "catalog/prgutils.h"
#include "largeprgfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

using largeprgfile::JobCount;
using largeprgfile::RowsPerTable;
using largeprgfile::TableCount;

constexpr double SecondsPerFigure = 2.0;

template <typename Body> double perSecond(Body body)
{
    return largeprgfile::perSecond(SecondsPerFigure, body);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString fileName = QStringLiteral("BENCH.prg");
    if (!dir.isValid() || !largeprgfile::writeTo(dir.filePath(fileName), "prg_bench"))
        return 1;
    PRGUtils *prg = PRGUtils::instance();
    prg->setEcuPath(dir.path());
    const qint64 size = QFileInfo(dir.filePath(fileName)).size();
    const QStringList tables = prg->readTableNames(fileName);
    if (prg->readJobDirectory(fileName).size() != JobCount || tables.size() != TableCount) {
        std::fprintf(stderr, "prg_bench: the benchmark file did not read back\n");
        return 1;
    }

    qint64 checksum = 0;
    const QString path = dir.filePath(fileName);
    const double raw = perSecond([&] {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            checksum += file.readAll().size();
    });
    const double whole = perSecond([&] {
        const PrgImage image = PrgImage::readFile(path);
        checksum += image.jobDirectory().size();
        checksum += image.jobDescriptions().size();
        for (const QString &table : image.tableNames()) {
            const std::optional<PRGTable> read = image.table(table, fileName);
            checksum += read ? read->text.size() : 0;
        }
    });
    const PrgImage image = PrgImage::readFile(path);
    const double directoryOnly = perSecond([&] { checksum += image.jobDirectory().size(); });
    const double descriptionsOnly = perSecond([&] { checksum += image.jobDescriptions().size(); });
    const double tablesOnly = perSecond([&] {
        for (const QString &table : tables) {
            const std::optional<PRGTable> read = image.table(table, fileName);
            checksum += read ? read->text.size() : 0;
        }
    });
    const double single = perSecond([&] {
        checksum += prg->readJobDirectory(fileName).size();
        checksum += prg->parseJobDescriptions(fileName).size();
        for (const QString &table : tables) {
            std::unique_ptr<PRGTable> read(prg->readTable(fileName, table));
            checksum += read ? read->text.size() : 0;
        }
    });

    std::printf("prg_bench: %d jobs, %d tables x %d rows, %lld bytes\n", JobCount, TableCount,
        RowsPerTable, size);
    std::printf("raw read of the same file: %.1f files/s\n", raw);
    std::printf("whole file from one read (job directory + all job descriptions + every table): "
                "%.1f files/s\n",
        whole);
    std::printf(
        "  of one read: job directory %.1f/s, job descriptions %.1f/s, all %d tables %.1f/s\n",
        directoryOnly, descriptionsOnly, TableCount, tablesOnly);
    std::printf(
        "single operations (the same through %d PRGUtils calls, a file open each): %.1f files/s, "
        "%.1f times the raw read\n",
        TableCount + 2, single, raw / single);
    std::printf("ratio to raw read: %.1f (target <= 20)\n", raw / whole);

    // Catalog scan: every sample ECU's job list and descriptions, each file read once.
    const QDir samples(QStringLiteral(MORVA_SAMPLE_ECU_DIR));
    const QStringList files = samples.entryList({QStringLiteral("*.prg")}, QDir::Files, QDir::Name);
    if (files.isEmpty()) {
        std::fprintf(stderr, "prg_bench: no sample ECUs in %s\n", MORVA_SAMPLE_ECU_DIR);
        return 1;
    }
    qint64 sampleBytes = 0;
    for (const QString &file : files)
        sampleBytes += QFileInfo(samples.filePath(file)).size();
    const double scanRaw = perSecond([&] {
        for (const QString &file : files) {
            QFile f(samples.filePath(file));
            if (f.open(QIODevice::ReadOnly))
                checksum += f.readAll().size();
        }
    });
    const double scan = perSecond([&] {
        for (const QString &file : files) {
            const PrgImage ecu = PrgImage::readFile(samples.filePath(file));
            checksum += ecu.jobDirectory().size() + ecu.jobDescriptions().size();
        }
    });
    std::printf("catalog scan of the %lld sample ECUs (%lld bytes; job directory + job "
                "descriptions of each): "
                "%.3f ms a scan, %.0f ECUs/s; raw read of the same files %.3f ms\n",
        qint64(files.size()), sampleBytes, 1000.0 / scan, scan * double(files.size()),
        1000.0 / scanRaw);
    std::printf("catalog scan ratio to raw read: %.1f (target <= 20)\n", scanRaw / scan);
    std::printf("(checksum %lld)\n", checksum);
    return 0;
}
