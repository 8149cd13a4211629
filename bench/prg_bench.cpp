// How fast a large ECU description file is read whole: the job directory, every job description
// and every table of a generated 500-job, 40-table file, printed as files per second beside the
// time it takes merely to read the same file's bytes.

#include "catalog/prgutils.h"
#include "prgwriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

constexpr int JobCount = 500;
constexpr int TableCount = 40;
constexpr int RowsPerTable = 120;
constexpr double SecondsPerFigure = 2.0;

PrgWriter largeFile()
{
    PrgWriter writer;
    writer.setEcuDescription(QStringLiteral("Benchmark engine control"));
    for (int j = 0; j < JobCount; ++j) {
        PrgWriterJob job;
        job.name = QStringLiteral("STATUS_BENCH_VALUE_%1").arg(j, 3, 10, QLatin1Char('0'));
        job.comments = {QStringLiteral("Reads benchmark value %1").arg(j), QStringLiteral("second comment line")};
        job.args = {{QStringLiteral("MODE"), QStringLiteral("int"), QStringLiteral("0 = raw\n1 = scaled")}};
        for (int r = 0; r < 6; ++r)
            job.results.append({QStringLiteral("STAT_VALUE_%1_WERT").arg(r), QStringLiteral("real"),
                                QStringLiteral("value %1 of job %2").arg(r).arg(j)});
        writer.addJob(job);
    }
    const QStringList header{"ID", "ARG", "LABEL", "RESULTNAME", "INFO", "EINHEIT", "DATENTYP", "L/H",
                             "MUL", "DIV", "ADD"};
    for (int t = 0; t < TableCount; ++t) {
        QList<QStringList> rows;
        for (int r = 0; r < RowsPerTable; ++r)
            rows.append({QStringLiteral("0x%1").arg(0x4000 + r, 4, 16, QLatin1Char('0')), QStringLiteral("ARG%1").arg(r),
                         QStringLiteral("label_%1").arg(r), QStringLiteral("STAT_TABLE_%1_VALUE_%2_WERT").arg(t).arg(r),
                         QStringLiteral("Measured value %1 of table %2, long description text").arg(r).arg(t),
                         QStringLiteral("1/min"), QStringLiteral("unsigned int"), QStringLiteral("high"),
                         QStringLiteral("0.25"), QStringLiteral("1"), QStringLiteral("0")});
        writer.addTable(QStringLiteral("TABLE_%1").arg(t, 2, 10, QLatin1Char('0')), header, rows);
    }
    return writer;
}

// Runs body until SecondsPerFigure have passed; returns runs per second.
template <typename Body>
double perSecond(Body body)
{
    QElapsedTimer timer;
    timer.start();
    qint64 runs = 0;
    do {
        body();
        ++runs;
    } while (timer.nsecsElapsed() < qint64(SecondsPerFigure * 1e9));
    return runs / (timer.nsecsElapsed() / 1e9);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString fileName = QStringLiteral("BENCH.prg");
    QString error;
    if (!dir.isValid() || !largeFile().writeFile(dir.filePath(fileName), &error)) {
        std::fprintf(stderr, "prg_bench: cannot write the benchmark file: %s\n", qPrintable(error));
        return 1;
    }
    PRGUtils *prg = PRGUtils::instance();
    prg->setEcuPath(dir.path());
    const qint64 size = QFileInfo(dir.filePath(fileName)).size();
    const QStringList tables = prg->readTableNames(fileName);
    if (prg->readJobDirectory(fileName).size() != JobCount || tables.size() != TableCount) {
        std::fprintf(stderr, "prg_bench: the benchmark file did not read back\n");
        return 1;
    }

    qint64 checksum = 0;
    const double whole = perSecond([&] {
        checksum += prg->readJobDirectory(fileName).size();
        checksum += prg->parseJobDescriptions(fileName).size();
        for (const QString &table : tables) {
            std::unique_ptr<PRGTable> read(prg->readTable(fileName, table));
            checksum += read ? read->text.size() : 0;
        }
    });
    const double raw = perSecond([&] {
        QFile file(dir.filePath(fileName));
        if (file.open(QIODevice::ReadOnly))
            checksum += file.readAll().size();
    });

    const double directoryOnly = perSecond([&] { checksum += prg->readJobDirectory(fileName).size(); });
    const double descriptionsOnly = perSecond([&] { checksum += prg->parseJobDescriptions(fileName).size(); });
    const double tablesOnly = perSecond([&] {
        for (const QString &table : tables) {
            std::unique_ptr<PRGTable> read(prg->readTable(fileName, table));
            checksum += read ? read->text.size() : 0;
        }
    });

    std::printf("prg_bench: %d jobs, %d tables x %d rows, %lld bytes\n", JobCount, TableCount,
                RowsPerTable, size);
    std::printf("job directory + all job descriptions + every table: %.1f files/s\n", whole);
    std::printf("  job directory alone: %.1f files/s\n", directoryOnly);
    std::printf("  job descriptions alone: %.1f files/s\n", descriptionsOnly);
    std::printf("  all %d tables alone: %.1f files/s\n", TableCount, tablesOnly);
    std::printf("raw read of the same file: %.1f files/s\n", raw);
    std::printf("ratio to raw read: %.1f\n", raw / whole);
    std::printf("(checksum %lld)\n", checksum);
    return 0;
}
