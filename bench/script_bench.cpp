// What scripts cost beside plain C++ and a bare script engine.
//
// What running a job from JavaScript adds to the same run from C++: jobRunner.execJob('MSD80',
// 'IDENT') called from a script engine against JobRunner::execJob called directly, both on the
// scripted EDIABAS API, which answers at once (so the figure is the script side's whole cost:
// the call into the engine, the arguments, and the answer turned into script objects). The log
// runs at the program's default level (WARN).
//
// The round trip of the scripting service's runScript("42") (a new script runner each time: its
// thread, engine and globals, the wait for the answer, the thread's end) against a bare script
// engine made, given the same code and destroyed on one thread; and how long a runner with an
// endless script takes to go.
//
//   script_bench [seconds per measurement, default 0.5]
//
// The rounds alternate the two sides; each figure is the median over the rounds, the ratio the
// median of the rounds' own ratios. Beside them, what the engine alone spends on turning the same
// answer, already made, into script objects (a method that only hands out a copy of it).

#include "scripting/scriptingservice.h"
#include "scripting/scriptrunner.h"

#include "fakeediabasapi.h"
#include "largeprgfile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJSEngine>
#include <QJsonObject>

#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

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

// Hands out a copy of one answer: the engine's share of a call, without the job run.
class CachedAnswer : public QObject
{
    Q_OBJECT

public:
    QJsonObject answer;
    Q_INVOKABLE QJsonObject execJob(const QString &, const QString &) { return answer; }
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::WARN_LOG_LEVEL);
    log4cplus::Logger::getRoot().addAppender(
        log4cplus::SharedAppenderPtr(new log4cplus::NullAppender));
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;

    FakeEdiabasApi api;
    api.init();
    api.script("MSD80", "IDENT", {identRun()});
    JobRunner runner(api);
    QJSEngine engine;
    QJSEngine::setObjectOwnership(&runner, QJSEngine::CppOwnership);
    engine.globalObject().setProperty(QStringLiteral("jobRunner"), engine.newQObject(&runner));
    QJSValue batch = engine.evaluate(QStringLiteral(
        "(function(n) { var total = 0;"
        "  for (var i = 0; i < n; i++) total += jobRunner.execJob('MSD80', 'IDENT').totalResults;"
        "  return total; })"));
    const QJSValue check = batch.call({QJSValue(1)});
    if (check.isError() || check.toInt() != 20) {
        std::fprintf(stderr, "script_bench: the script run did not answer as the direct one (%s)\n",
            qPrintable(check.toString()));
        return 1;
    }
    CachedAnswer cached;
    cached.answer = runner.execJob(QStringLiteral("MSD80"), QStringLiteral("IDENT"));
    engine.globalObject().setProperty(QStringLiteral("cached"), engine.newQObject(&cached));
    QJSValue cachedBatch = engine.evaluate(QStringLiteral(
        "(function(n) { var total = 0;"
        "  for (var i = 0; i < n; i++) total += cached.execJob('MSD80', 'IDENT').totalResults;"
        "  return total; })"));

    // The API records every call; forgetting them keeps both sides from paying for a growing list.
    qint64 checksum = 0;
    std::vector<double> scriptTimes, directTimes, ratios, conversionTimes;
    for (int round = 0; round < RoundCount; ++round) {
        const double script = secondsPerCall(seconds, [&] {
            checksum += batch.call({QJSValue(CallsPerBatch)}).toInt();
            api.clearCalls();
        });
        const double direct = secondsPerCall(seconds, [&] {
            for (int i = 0; i < CallsPerBatch; ++i)
                checksum += runner.execJob(QStringLiteral("MSD80"), QStringLiteral("IDENT"))
                                .value(QStringLiteral("totalResults"))
                                .toInt();
            api.clearCalls();
        });
        conversionTimes.push_back(secondsPerCall(
            seconds, [&] { checksum += cachedBatch.call({QJSValue(CallsPerBatch)}).toInt(); }));
        scriptTimes.push_back(script);
        directTimes.push_back(direct);
        ratios.push_back(script / direct);
    }
    std::printf(
        "script_bench: execJob('MSD80', 'IDENT'), 20 results, %d rounds of %.1f s per side\n",
        RoundCount, seconds);
    std::printf("  from JavaScript %8.2f us per run\n", median(scriptTimes) * 1e6);
    std::printf("  from C++        %8.2f us per run\n", median(directTimes) * 1e6);
    std::printf("  the engine alone turning that answer into script objects %8.2f us\n",
        median(conversionTimes) * 1e6);
    std::printf("script/direct ratio: %.2f (target <= 2)\n", median(ratios));

    // runScript against a bare engine.
    ScriptingService service(api);
    std::vector<double> runTimes, bareTimes, runRatios;
    for (int round = 0; round < RoundCount; ++round) {
        const double run = 1.0 / largeprgfile::perSecond(seconds, [&] {
            checksum += service.runScript(QStringLiteral("42"))
                            .value(QStringLiteral("result"))
                            .toObject()
                            .value(QStringLiteral("returnValue"))
                            .toString()
                            .toInt();
        });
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
    return 0;
}

#include "script_bench.moc"
