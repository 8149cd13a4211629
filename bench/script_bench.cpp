// What scripts cost beside plain C++.
//
// Scripts run in a script host, a process of their own, and every call they make comes back to
// the program as a message. What running a job from JavaScript adds to the same run from C++:
// jobRunner.execJob('MSD80', 'IDENT') called in a loop by a script in its host against
// JobRunner::execJob called directly, both on the scripted EDIABAS API, which answers at once (so
// the figure is the script side's whole cost: the message to the program, the arguments, the
// answer sent back and turned into script objects). Beside it the round trip of a trivial call
// (scripting.getApiState(), jobRunner.calculate(1, 2)) through the host, and what the same loop
// costs in a bare engine of this process, as scripts ran before they had a host of their own.
// The log runs at the program's default level (WARN).
//
// The time from a new runner's runScript to the script's first instruction, with the pool of
// waiting hosts warm; the round trip of the scripting service's runScript("42") (a new runner
// each time) against a bare script engine made, given the same code and destroyed on one thread;
// and how long a runner with an endless script takes to go.
//
//   script_bench [seconds per measurement, default 0.5]
//
// The rounds alternate the sides; each figure is the median over the rounds, the ratio the median
// of the rounds' own ratios.
//
// Last, a console flood for an outside caller, as an MCP client meets it: morva_run_script of
// "while (true) console.log('x'.repeat(100))" over HTTP to the MCP server on its own thread, with a
// run time-out of FloodTimeoutMs. "console flood growth MB" (target <= 16) is how far the
// process's resident memory rose above what it held before (after one small script through the
// same road), sampled every 5 ms until the answer came; "console flood answered after time-out
// ms" (target <= 500) is how long after the time-out the whole answer was there (at a client that
// is a process of its own, started with the flood). Beside them the longest gap of this process's
// main thread (the window's) while it ran a 5 ms timer.

#include "core/appsettings.h"
#include "remote/mcpscriptingtools.h"
#include "remote/mcpserver.h"
#include "scripting/scriptingservice.h"
#include "scripting/scriptrunner.h"

#include "fakeediabasapi.h"
#include "largeprgfile.h"
#include "scripthostpids.h"

#include <QCoreApplication>
#include <QFile>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

constexpr int RoundCount = 7;
constexpr int CallsPerBatch = 100;

using Result = FakeEdiabasApi::Result;

// An identification job as a DME answers it: the system set and one set of fifteen results.
FakeEdiabasApi::Run identRun()
{
    FakeEdiabasApi::Run run;
    run.setZero = {Result{"VARIANTE", 6, QStringLiteral("MSD80")},
        Result{"OBJECT", 6, QStringLiteral("msd80")}, Result{"SAETZE", 3, 1},
        Result{"JOBNAME", 6, QStringLiteral("IDENT")}, Result{"JOBSTATUS", 6, QStringLiteral("")}};
    QList<Result> set;
    set << Result{"JOB_STATUS", 6, QStringLiteral("OKAY")}
        << Result{"ID_BMW_NR", 6, QStringLiteral("7560255")}
        << Result{"ID_HW_NR", 6, QStringLiteral("7568421")}
        << Result{"ID_COD_INDEX", 6, QStringLiteral("0A")}
        << Result{"ID_DIAG_INDEX", 6, QStringLiteral("1A")}
        << Result{"ID_BUS_INDEX", 6, QStringLiteral("00")}
        << Result{"ID_DATUM_KW", 6, QStringLiteral("12")}
        << Result{"ID_DATUM_JAHR", 6, QStringLiteral("2008")}
        << Result{"ID_LIEF_NR", 6, QStringLiteral("26")}
        << Result{"ID_LIEF_TEXT", 6, QStringLiteral("Siemens VDO")}
        << Result{"ID_SW_NR_MCV", 6, QStringLiteral("06")}
        << Result{"ID_SW_NR_FSV", 6, QStringLiteral("06")}
        << Result{"ID_SW_NR_OSV", 6, QStringLiteral("10")}
        << Result{"ID_SW_NR_RES", 6, QStringLiteral("00")}
        << Result{"ID_DATUM", 6, QStringLiteral("KW 12 / 2008")};
    run.sets = {set};
    return run;
}

template <typename Body> double secondsPerCall(double seconds, Body batch)
{
    return 1.0 / (largeprgfile::perSecond(seconds, batch) * CallsPerBatch);
}

// Processor time of every thread of this process so far.
double cpuSeconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Processor time the running script hosts of this process used so far, in the kernel's ticks'
// resolution.
double hostsCpuSeconds()
{
    double total = 0;
    for (const qint64 pid : morvatest::scriptHostPids()) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The fields after the command's name: state is the first, utime the 12th.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        total += (fields.value(11).toDouble() + fields.value(12).toDouble())
            / double(::sysconf(_SC_CLK_TCK));
    }
    return total;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

constexpr int FloodTimeoutMs = 3000;

// Resident memory now, in bytes.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').value(1).toLongLong() * qint64(::sysconf(_SC_PAGESIZE));
}

// The answer to one morva_run_script over a connection of its own (its body; empty when none
// came within a minute), the main thread's loop running meanwhile.
QByteArray runOverMcp(quint16 port, const QString &code)
{
    const QByteArray body
        = QJsonDocument(QJsonObject{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                            {"params",
                                QJsonObject{{"name", "morva_run_script"},
                                    {"arguments", QJsonObject{{"code", code}}}}}})
              .toJson(QJsonDocument::Compact);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    socket.write("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nAuthorization: Bearer flood-token\r\nContent-Type: application/json\r\n"
          "Content-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray answer;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        answer += socket.readAll();
        const qsizetype end = answer.indexOf("\r\n\r\n");
        if (end >= 0) {
            const qsizetype at = answer.toLower().indexOf("content-length:");
            const qint64 length
                = answer.mid(at + 15, answer.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
            if (answer.size() >= end + 4 + length)
                return answer.mid(end + 4, length);
        }
        if (waited.elapsed() > 60000)
            return QByteArray();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
}

bool benchConsoleFlood(FakeEdiabasApi &api)
{
    QTemporaryDir settingsDir;
    AppSettings::setFilePathForTesting(settingsDir.filePath(QStringLiteral("morva.ini")));
    AppSettings::instance().setValue(SettingsKeys::ScriptingRunScriptTimeoutMs, FloodTimeoutMs);
    ScriptingService service(api);
    McpToolOptions options;
    options.allowScripts = true;
    options.service = &service;
    McpToolRegistry registry;
    registerScriptingTools(registry, options);
    McpServerConfig config;
    config.enabled = true;
    config.port = 0;
    config.bearerToken = QStringLiteral("flood-token");
    auto *server = new McpServer(config, std::move(registry));
    bool ok = server->start();
    if (ok) {
        server->moveToWorkerThread();
        const quint16 port = server->boundPort();
        // The road warmed up: a runner, its host and the answer's way once.
        ok = runOverMcp(port, QStringLiteral("console.log('warm'); 1")).contains("warm");
        QCoreApplication::processEvents();
        const qint64 before = residentBytes();
        std::atomic<qint64> peak{before};
        std::atomic<bool> sampling{true};
        std::thread sampler([&] {
            while (sampling.load()) {
                peak.store(std::max(peak.load(), residentBytes()));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        QElapsedTimer gap;
        qint64 longestGap = 0;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(
            &tick, &QTimer::timeout, [&] { longestGap = std::max(longestGap, gap.restart()); });
        gap.start();
        tick.start(5);
        // The client is a process of its own, as an MCP client is: what it buffers and parses
        // is not this process's growth.
        QProcess client;
        client.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--flood-client"), QString::number(port)});
        QElapsedTimer waited;
        waited.start();
        while (client.state() != QProcess::NotRunning && waited.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const QByteArray said = client.readAllStandardOutput();
        const qint64 took = said.left(said.indexOf('\n')).toLongLong();
        const QByteArray answer = said.mid(said.indexOf('\n') + 1);
        tick.stop();
        sampling.store(false);
        sampler.join();
        const QJsonObject result = QJsonDocument::fromJson(answer)
                                       .object()
                                       .value(QStringLiteral("result"))
                                       .toObject()
                                       .value(QStringLiteral("structuredContent"))
                                       .toObject()
                                       .value(QStringLiteral("result"))
                                       .toObject();
        const QJsonArray lines = result.value(QStringLiteral("consoleOutput")).toArray();
        if (!ok || lines.isEmpty()
            || !lines.last().toString().endsWith(QLatin1String(" lines cut"))) {
            std::fprintf(stderr,
                "script_bench: the flood was not answered with a cut console: %s\n",
                answer.left(300).constData());
            ok = false;
        } else {
            std::printf("console flood: %lld lines kept, then \"%s\"; %s\n",
                qint64(lines.size() - 1), qPrintable(lines.last().toString()),
                qPrintable(result.value(QStringLiteral("errors")).toArray().first().toString()));
            std::printf("console flood growth MB: %.1f (target <= 16)\n",
                double(peak.load() - before) / (1 << 20));
            std::printf("console flood answered after time-out ms: %lld (target <= 500)\n",
                took - FloodTimeoutMs);
            std::printf("longest gap of the main thread during the flood: %lld ms\n", longestGap);
        }
    }
    server->shutDown(10000);
    AppSettings::setFilePathForTesting(QString());
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 2 && QByteArray(argv[1]) == "--flood-client") {
        // The flood's client: the milliseconds from its request to the whole answer on the first
        // line, then the answer's body.
        QElapsedTimer asked;
        asked.start();
        const QByteArray body = runOverMcp(
            quint16(std::atoi(argv[2])), QStringLiteral("while (true) console.log('x'.repeat(100))"));
        std::printf("%lld\n", asked.elapsed());
        std::fwrite(body.constData(), 1, size_t(body.size()), stdout);
        return body.isEmpty() ? 1 : 0;
    }
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::WARN_LOG_LEVEL);
    log4cplus::Logger::getRoot().addAppender(
        log4cplus::SharedAppenderPtr(new log4cplus::NullAppender));
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;

    FakeEdiabasApi api;
    api.init();
    api.script("MSD80", "IDENT", {identRun()});
    api.script("*", "*", {FakeEdiabasApi::Run()});
    JobRunner runner(api);

    // A runner and its host, kept for all rounds as a console keeps them.
    ScriptRunner host(api);
    QString lastResult;
    QObject::connect(&host, &ScriptRunner::scriptCompleted, &app, [&](const QString &result) {
        lastResult = result;
        app.exit(0);
    });
    QObject::connect(&host, &ScriptRunner::scriptFailed, &app, [&](const QString &error) {
        lastResult = QStringLiteral("failed: ") + error;
        app.exit(1);
    });
    // The seconds a script of the host takes from runScript to its answer. A run that failed is
    // timed on its error path: counted, and the bench then has no figure.
    int failedRuns = 0;
    const auto hostRun = [&](const QString &code) {
        QElapsedTimer clock;
        clock.start();
        host.runScript(code);
        if (app.exec() != 0 && failedRuns++ == 0)
            std::fprintf(stderr, "script_bench: %s %s\n", qPrintable(code), qPrintable(lastResult));
        return clock.nsecsElapsed() / 1e9;
    };
    const auto loop = [](const char *call, int n) {
        return QStringLiteral("var total = 0; for (var i = 0; i < %1; i++) total += %2; total")
            .arg(n)
            .arg(QLatin1String(call));
    };
    hostRun(QStringLiteral("0"));
    hostRun(loop("jobRunner.execJob('MSD80', 'IDENT').totalResults", 1));
    if (lastResult != QLatin1String("20")) {
        std::fprintf(stderr, "script_bench: the script run did not answer as the direct one (%s)\n",
            qPrintable(lastResult));
        return 1;
    }
    // Calls a script makes in one run: enough that the run's own cost is small beside them.
    const int calls = std::max(200, int(seconds * 4000));
    // The per-call cost through the host: a run of n calls less an empty run, over n.
    const auto perCall = [&](const char *call) {
        const double empty = hostRun(QStringLiteral("0"));
        const double full = hostRun(loop(call, calls));
        api.clearCalls();
        return std::max(0.0, full - empty) / calls;
    };

    // The same loop in a bare engine of this process: what a call cost before scripts had a host.
    QJSEngine engine;
    QJSEngine::setObjectOwnership(&runner, QJSEngine::CppOwnership);
    engine.globalObject().setProperty(QStringLiteral("jobRunner"), engine.newQObject(&runner));
    QJSValue inProcess = engine.evaluate(QStringLiteral(
        "(function(n) { var total = 0;"
        "  for (var i = 0; i < n; i++) total += jobRunner.execJob('MSD80', 'IDENT').totalResults;"
        "  return total; })"));

    qint64 checksum = 0;
    std::vector<double> scriptTimes, directTimes, ratios, inProcessTimes, inProcessRatios,
        trivialTimes, calculateTimes;
    for (int round = 0; round < RoundCount; ++round) {
        const double script = perCall("jobRunner.execJob('MSD80', 'IDENT').totalResults");
        const double direct = secondsPerCall(seconds, [&] {
            for (int i = 0; i < CallsPerBatch; ++i)
                checksum += runner.execJob(QStringLiteral("MSD80"), QStringLiteral("IDENT"))
                                .value(QStringLiteral("totalResults"))
                                .toInt();
            api.clearCalls();
        });
        const double bare = secondsPerCall(seconds, [&] {
            checksum += inProcess.call({QJSValue(CallsPerBatch)}).toInt();
            api.clearCalls();
        });
        trivialTimes.push_back(perCall("scripting.getApiState().result.state"));
        calculateTimes.push_back(perCall("jobRunner.calculate(1, 2)"));
        scriptTimes.push_back(script);
        directTimes.push_back(direct);
        inProcessTimes.push_back(bare);
        ratios.push_back(script / direct);
        inProcessRatios.push_back(bare / direct);
    }
    if (failedRuns > 0) {
        std::fprintf(stderr, "script_bench: %d script runs failed: no figure\n", failedRuns);
        return 1;
    }
    std::printf("script_bench: execJob('MSD80', 'IDENT'), 20 results, %d rounds; %d calls a "
                "script run, %.1f s per direct side\n",
        RoundCount, calls, seconds);
    std::printf(
        "  from JavaScript in its host          %8.2f us per run\n", median(scriptTimes) * 1e6);
    std::printf("  from JavaScript in this process      %8.2f us per run (before the host)\n",
        median(inProcessTimes) * 1e6);
    std::printf(
        "  from C++                             %8.2f us per run\n", median(directTimes) * 1e6);
    std::printf("script/direct ratio: %.2f through the host, %.2f in this process\n",
        median(ratios), median(inProcessRatios));
    std::printf("a trivial call through the host: scripting.getApiState() %.2f us, "
                "jobRunner.calculate(1, 2) %.2f us (goal <= 50)\n",
        median(trivialTimes) * 1e6, median(calculateTimes) * 1e6);

    // What a runner and its host cost while nothing runs: the calls' waits look for the next
    // message without sleeping for a moment, and must not go on doing so once the script ended.
    {
        const double processBefore = cpuSeconds();
        const double hostsBefore = hostsCpuSeconds();
        QThread::msleep(1000);
        std::printf("idle for 1 s after the calls: this process used %.1f ms of processor time, "
                    "its script hosts %.0f ms\n",
            (cpuSeconds() - processBefore) * 1e3, (hostsCpuSeconds() - hostsBefore) * 1e3);
    }

    // From runScript on a new runner to its script's first instruction, the pool warm: each new
    // runner takes a waiting host, whose start-up ran while nobody waited for it.
    std::vector<double> startTimes;
    for (int round = 0; round < RoundCount; ++round) {
        // Time for the hosts started in the last round's place to get ready, as between two
        // scripts of a user.
        QThread::msleep(1000);
        QElapsedTimer clock;
        clock.start();
        ScriptRunner fresh(api);
        QObject::connect(&fresh, &ScriptRunner::consoleOutput, &app, [&app] { app.exit(0); });
        fresh.runScript(QStringLiteral("console.log('first')"));
        app.exec();
        startTimes.push_back(clock.nsecsElapsed() / 1e9);
    }
    std::printf("runScript on a new runner to the script's first instruction, pool warm: %.2f ms "
                "(median; longest %.2f ms; goal <= 5)\n",
        median(startTimes) * 1e3, *std::max_element(startTimes.begin(), startTimes.end()) * 1e3);

    // runScript against a bare engine.
    ScriptingService service(api);
    QString answered;
    std::thread([&] {
        answered = service.runScript(QStringLiteral("42"))
                       .value(QStringLiteral("result"))
                       .toObject()
                       .value(QStringLiteral("returnValue"))
                       .toString();
    }).join();
    if (answered != QLatin1String("42")) {
        std::fprintf(
            stderr, "script_bench: runScript(\"42\") answered \"%s\"\n", qPrintable(answered));
        return 1;
    }
    std::vector<double> runTimes, bareTimes, runRatios;
    for (int round = 0; round < RoundCount; ++round) {
        // Off the window's thread, as the command table runs it: that thread waits for no script.
        double run = 0;
        std::thread([&] {
            run = 1.0 / largeprgfile::perSecond(seconds, [&] {
                checksum += service.runScript(QStringLiteral("42"))
                                .value(QStringLiteral("result"))
                                .toObject()
                                .value(QStringLiteral("returnValue"))
                                .toString()
                                .toInt();
            });
        }).join();
        const double bare = 1.0 / largeprgfile::perSecond(seconds, [&] {
            QJSEngine fresh;
            checksum += fresh.evaluate(QStringLiteral("42")).toInt();
        });
        runTimes.push_back(run);
        bareTimes.push_back(bare);
        runRatios.push_back(run / bare);
    }
    std::printf("runScript(\"42\"), a new runner each time   %8.2f us\n", median(runTimes) * 1e6);
    std::printf("a bare engine made and evaluated          %8.2f us\n", median(bareTimes) * 1e6);
    std::printf("runscript/bare ratio: %.2f (target <= 3)\n", median(runRatios));

    std::vector<double> goneTimes;
    for (int round = 0; round < RoundCount; ++round) {
        auto endless = std::make_unique<ScriptRunner>(api);
        QObject::connect(
            endless.get(), &ScriptRunner::consoleOutput, &app, [&app] { app.exit(0); });
        endless->runScript(QStringLiteral("console.log('going'); for (;;) {}"));
        app.exec();
        QElapsedTimer gone;
        gone.start();
        endless.reset();
        goneTimes.push_back(gone.nsecsElapsed() / 1e6);
    }
    std::printf("a runner with an endless script gone in %.2f ms (median; longest %.2f ms; must be "
                "< 1000)\n",
        median(goneTimes), *std::max_element(goneTimes.begin(), goneTimes.end()));
    std::printf("(checksum %lld)\n", checksum);
    std::fflush(stdout);
    return benchConsoleFlood(api) ? 0 : 1;
}
