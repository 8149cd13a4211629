// Reading a recorded CSV data log back through PlayBack: a generated log (default 1 000 000 rows
// of 50 value columns in 5 jobs, with its ".info" side file) in a temporary folder, then the time
// to build the line-offset index, the time to read every row as jobs (current + Next, as the CSV
// loader does), the rows per second, and the peak resident memory (VmHWM) of that load. Beside it
// the time to read the file's bytes once, and a bare parser of the same file (lines split with
// memchr, numbers read with std::from_chars into one flat array): "load/parse ratio" says what
// the jobs cost over the parse itself. A quarter-sized log is read first: its peak against the
// full log's shows that memory follows the line index (8 bytes a row), not the file.
//
//   playback_bench [rows] [columns]   (defaults 1000000 50)

#include "benchprocess.h"
#include "logging/playback.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kJobs = 5;

void appendNumber(QByteArray &out, long value)
{
    char buf[24];
    const int n = std::snprintf(buf, sizeof buf, "%ld", value);
    out.append(buf, n);
}

bool writeLog(const QString &path, long rows, int columns)
{
    QFile log(path);
    if (!log.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk;
    chunk.reserve(1 << 21);
    chunk += "time";
    for (int c = 1; c <= columns; ++c) {
        chunk += ';';
        chunk += "VALUE_";
        appendNumber(chunk, c);
    }
    chunk += "\r\n";
    for (long r = 0; r < rows; ++r) {
        appendNumber(chunk, r * 100);
        for (int c = 1; c <= columns; ++c) {
            // Values like a logger writes them: mostly reals with one to three decimals.
            const long v = (r * 7919 + long(c) * 104729) % 1000000;
            chunk += ';';
            appendNumber(chunk, v / 1000);
            chunk += '.';
            appendNumber(chunk, v % 1000);
        }
        chunk += "\r\n";
        if (chunk.size() > (1 << 20)) {
            if (log.write(chunk) != chunk.size())
                return false;
            chunk.clear();
        }
    }
    if (log.write(chunk) != chunk.size())
        return false;

    QByteArray info = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CSVFile>\n    <info>\n"
                      "        <starttime>0</starttime>\n        <timeformat>0</timeformat>\n"
                      "        <CSVSeparator><![CDATA[;]]></CSVSeparator>\n        <columns>\n";
    for (int c = 1; c <= columns; ++c) {
        info += "            <column><number>" + QByteArray::number(c) + "</number><ecu>D_ECU"
            + QByteArray::number((c - 1) % kJobs)
            + "</ecu><jobname>STATUS_LESEN</jobname><virtualname/>" + "<resultname>VALUE_"
            + QByteArray::number(c) + "</resultname></column>\n";
    }
    info += "        </columns>\n    </info>\n</CSVFile>\n";
    QFile side(path + QStringLiteral(".info"));
    return side.open(QIODevice::WriteOnly) && side.write(info) == info.size();
}

// Forgets the peak so far, so that the next VmHWM is the peak of what follows.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// The least any reader of the log has to do: find the lines, split them at ';' and read every
// number into one flat array. Returns the values read, or -1 when the file cannot be read.
long bareParse(const QString &path, std::vector<double> &values)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return -1;
    constexpr qint64 Block = 1 << 20;
    std::vector<char> buffer(std::size_t(2 * Block));
    std::size_t kept = 0; // bytes of an unfinished line carried to the next block
    bool header = true;
    for (;;) {
        const qint64 got = file.read(buffer.data() + kept, Block);
        if (got <= 0)
            break;
        const char *p = buffer.data();
        const char *const end = p + kept + std::size_t(got);
        for (;;) {
            const char *lf = static_cast<const char *>(std::memchr(p, '\n', std::size_t(end - p)));
            if (!lf)
                break;
            const char *lineEnd = lf > p && lf[-1] == '\r' ? lf - 1 : lf;
            if (!header) {
                for (const char *field = p; field <= lineEnd;) {
                    const char *sep = static_cast<const char *>(
                        std::memchr(field, ';', std::size_t(lineEnd - field)));
                    const char *fieldEnd = sep ? sep : lineEnd;
                    double value = 0;
                    std::from_chars(field, fieldEnd, value);
                    values.push_back(value);
                    field = fieldEnd + 1;
                }
            }
            header = false;
            p = lf + 1;
        }
        kept = std::size_t(end - p);
        std::memmove(buffer.data(), p, kept);
        if (kept + std::size_t(Block) > buffer.size())
            buffer.resize(kept + std::size_t(Block));
    }
    return long(values.size());
}

struct Figures
{
    double parseSeconds = 0;
    long parsedValues = 0;
    double rawSeconds = 0;
    double indexSeconds = 0;
    double loadSeconds = 0;
    long rows = 0;
    long results = 0;
    qint64 bytes = 0;
    long hwmAfter = 0;
};

bool measure(const QString &path, Figures &f)
{
    QFile raw(path);
    if (!raw.open(QIODevice::ReadOnly))
        return false;
    f.bytes = raw.size();
    std::unique_ptr<char[]> buffer(new char[1 << 20]);
    QElapsedTimer timer;
    timer.start();
    unsigned long sum = 0;
    for (qint64 n; (n = raw.read(buffer.get(), 1 << 20)) > 0;)
        sum += static_cast<unsigned char>(buffer[n - 1]);
    f.rawSeconds = timer.nsecsElapsed() / 1e9;
    raw.close();
    if (sum == 1)
        std::puts("");

    resetPeak();
    PlayBack playback;
    timer.restart();
    if (!playback.load(path))
        return false;
    f.indexSeconds = timer.nsecsElapsed() / 1e9;
    timer.restart();
    for (;;) {
        const QList<CJob> jobs = playback.current();
        if (jobs.isEmpty())
            break;
        ++f.rows;
        for (const CJob &job : jobs)
            f.results += job.getResultCount();
        playback.execOp(PlayBack::Next, 0);
    }
    f.loadSeconds = timer.nsecsElapsed() / 1e9 + f.indexSeconds;
    f.hwmAfter = benchprocess::vmHwmKiB();

    // After the peak was taken: the flat array holds every value of the log.
    std::vector<double> values;
    values.reserve(std::size_t(f.results + f.rows));
    timer.restart();
    f.parsedValues = bareParse(path, values);
    f.parseSeconds = timer.nsecsElapsed() / 1e9;
    return f.parsedValues >= 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
    const int columns = argc > 2 ? std::atoi(argv[2]) : 50;
    if (rows <= 0 || columns <= 0) {
        std::fprintf(stderr, "usage: playback_bench [rows] [columns]\n");
        return 2;
    }
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    std::printf("playback_bench: %ld rows x %d columns (%d jobs) in %s\n", rows, columns, kJobs,
        qPrintable(dir.path()));
    const long hwmStart = benchprocess::vmHwmKiB();

    const struct
    {
        const char *label;
        long rows;
    } runs[] = {{"quarter", rows / 4 > 0 ? rows / 4 : 1}, {"full", rows}};
    for (const auto &run : runs) {
        const QString path = dir.filePath(QStringLiteral("%1.csv").arg(QLatin1String(run.label)));
        QElapsedTimer gen;
        gen.start();
        if (!writeLog(path, run.rows, columns)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        const double genSeconds = gen.nsecsElapsed() / 1e9;
        Figures f;
        if (!measure(path, f)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
            return 1;
        }
        std::printf("\n[%s] %ld rows, %.1f MiB written in %.2f s\n", run.label, run.rows,
            f.bytes / 1048576.0, genSeconds);
        std::printf("  raw read:      %8.3f s  (%.0f MiB/s)\n", f.rawSeconds,
            f.bytes / 1048576.0 / f.rawSeconds);
        std::printf("  index build:   %8.3f s  (%.0f MiB/s)\n", f.indexSeconds,
            f.bytes / 1048576.0 / f.indexSeconds);
        std::printf("  full load:     %8.3f s  (index + %ld rows as jobs, %ld results)\n",
            f.loadSeconds, f.rows, f.results);
        std::printf("  rows/s:        %8.0f\n", f.rows / f.loadSeconds);
        std::printf(
            "  VmHWM of the load: %5ld KiB (at start %ld KiB, index of %ld rows ~%ld KiB)\n",
            f.hwmAfter, hwmStart, run.rows + 1, (run.rows + 1) * 8 / 1024);
        std::printf("  bare parse:    %8.3f s  (%ld values into one flat array)\n", f.parseSeconds,
            f.parsedValues);
        std::printf("  load/raw ratio: %.1f\n", f.loadSeconds / f.rawSeconds);
        std::printf("  load/parse ratio: %.2f (target <= 5)\n", f.loadSeconds / f.parseSeconds);
        QFile::remove(path);
        QFile::remove(path + QStringLiteral(".info"));
        if (f.rows != run.rows) {
            std::fprintf(stderr, "read %ld rows of %ld\n", f.rows, run.rows);
            return 1;
        }
    }
    return 0;
}
