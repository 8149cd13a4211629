// The program left alone: how much CPU the whole process and each of its threads use while nobody
// touches it, with every service on as it starts by default (the WebSocket server, the database
// worker, the job runner; with --mcp the MCP server too). The executable is copied into a temporary
// folder with the EDIABAS stand-in beside it, so the settings file and the log are its own; it runs
// on the offscreen platform, is given time to settle, and is then measured over the window from
// its threads' CPU times in /proc.
//
//   process            CPU time of all threads over the window, in percent of one core (target <= 1 %)
//   per thread         the same for each thread by name, the busiest first
//
// usage: idle_bench [--mcp] [window seconds, default 30] [settle seconds, default 10] [executable]
// The executable defaults to the build's bin/morva beside this bench's folder.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

// Clock ticks of user and system time of the /proc stat file at path, and the thread's name;
// -1 when it cannot be read.
qint64 ticksOf(const QString &path, QString *name = nullptr)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = file.readAll();
    // "pid (name) state ..." — the name may hold blanks and parentheses: it ends at the last ")".
    const qsizetype open = line.indexOf('(');
    const qsizetype close = line.lastIndexOf(')');
    if (open < 0 || close < open)
        return -1;
    if (name)
        *name = QString::fromUtf8(line.mid(open + 1, close - open - 1));
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // After the name: state is field 0, utime field 11, stime field 12.
    if (fields.size() < 13)
        return -1;
    return fields.at(11).toLongLong() + fields.at(12).toLongLong();
}

// Ticks per thread id, with the threads' names.
QMap<QString, qint64> threadTicks(qint64 pid, QMap<QString, QString> &names)
{
    QMap<QString, qint64> ticks;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QString name;
        const qint64 used = ticksOf(tasks.filePath(tid + QStringLiteral("/stat")), &name);
        if (used >= 0) {
            ticks.insert(tid, used);
            names.insert(tid, name);
        }
    }
    return ticks;
}

bool copyFile(const QString &from, const QString &to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool mcp = args.removeAll(QStringLiteral("--mcp")) > 0;
    const int window = args.size() > 0 ? args.at(0).toInt() : 30;
    const int settle = args.size() > 1 ? args.at(1).toInt() : 10;
    const QString executable = args.size() > 2
        ? args.at(2)
        : QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bin/morva"));
    if (window <= 0 || settle < 0 || !QFile::exists(executable)) {
        std::fprintf(stderr,
            "usage: %s [--mcp] [window seconds > 0] [settle seconds >= 0] [executable, found: "
            "%s]\n",
            argv[0], qPrintable(executable));
        return 2;
    }

    QTemporaryDir folder;
    const QDir dir(folder.path());
    const QDir bin = QFileInfo(executable).dir();
    bool ok = copyFile(executable, dir.filePath(QStringLiteral("morva")))
        && dir.mkpath(QStringLiteral("ediabaslib")) && dir.mkpath(QStringLiteral("data"))
        && dir.mkpath(QStringLiteral("work"));
    for (const char *file : {"ediabaslib/libapi64.so", "ediabaslib/EdiabasLib.config"})
        ok = ok && copyFile(bin.filePath(QLatin1String(file)), dir.filePath(QLatin1String(file)));
    if (!ok) {
        std::fprintf(stderr, "could not copy the program and its EDIABAS stand-in from %s\n",
            qPrintable(bin.path()));
        return 1;
    }
    if (mcp) {
        QSettings settings(dir.filePath(QStringLiteral("morva.ini")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("mcp/enabled"), true);
    }

    QProcess morva;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    morva.setProcessEnvironment(env);
    morva.setWorkingDirectory(dir.filePath(QStringLiteral("work")));
    morva.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    morva.setStandardOutputFile(QProcess::nullDevice());
    morva.start(dir.filePath(QStringLiteral("morva")), {});
    if (!morva.waitForStarted(10000)) {
        std::fprintf(stderr, "the program did not start: %s\n", qPrintable(morva.errorString()));
        return 1;
    }
    const qint64 pid = morva.processId();
    QThread::sleep(settle);
    if (morva.state() != QProcess::Running) {
        std::fprintf(stderr, "the program ended while settling\n");
        return 1;
    }

    QMap<QString, QString> names;
    const QString processStat = QStringLiteral("/proc/%1/stat").arg(pid);
    const qint64 before = ticksOf(processStat);
    const QMap<QString, qint64> threadsBefore = threadTicks(pid, names);
    QThread::sleep(window);
    const qint64 after = ticksOf(processStat);
    const QMap<QString, qint64> threadsAfter = threadTicks(pid, names);
    const bool running = morva.state() == QProcess::Running;
    morva.terminate();
    if (!morva.waitForFinished(15000)) {
        morva.kill();
        morva.waitForFinished(5000);
    }
    if (!running || before < 0 || after < 0) {
        std::fprintf(stderr, "the program ended during the window\n");
        return 1;
    }

    const double ticksPerSecond = double(::sysconf(_SC_CLK_TCK));
    auto percent = [&](qint64 ticks) { return 100.0 * double(ticks) / ticksPerSecond / window; };
    std::printf("idle program, every default service on%s, settled %d s, measured over %d s\n",
        mcp ? " and MCP" : "", settle, window);
    std::printf(
        "process:          %.2f %% of one core (target <= 1 %%)\n", percent(after - before));
    // Per thread name (several threads may share one), the busiest first.
    QMap<QString, qint64> byName;
    for (auto it = threadsAfter.cbegin(); it != threadsAfter.cend(); ++it)
        byName[names.value(it.key())] += it.value() - threadsBefore.value(it.key(), 0);
    QList<QPair<qint64, QString>> ranked;
    for (auto it = byName.cbegin(); it != byName.cend(); ++it)
        ranked.append({it.value(), it.key()});
    std::sort(ranked.begin(), ranked.end(),
        [](const auto &a, const auto &b) { return a.first > b.first; });
    for (const auto &[ticks, name] : ranked)
        std::printf("  %-16s %.2f %%\n", qPrintable(name), percent(ticks));
    return 0;
}
