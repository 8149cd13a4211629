// How the script console's window thread fares under a burst of script output.
//
// A console window (offscreen unless a platform is set) runs one script that makes a burst of
// output lines; a 5 ms precise timer on the window's thread records the longest time between two
// of its ticks, from the command until the script's result is in the pane. Bursts: 2,000
// jobRunner.simpleJob calls (two lines each), 20,000 console.log lines, and both in one script.
// The target is a longest gap of at most 50 ms, with the pane at most MaxOutputLines blocks.
//
//   console_bench [rounds, default 5]
//
// Each figure is the median over the rounds (a fresh window each round), the worst beside it.

#include "scripting/ui/historylineedit.h"
#include "scripting/ui/scriptrunnerwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QPlainTextEdit>
#include <QTimer>

#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Figures
{
    qint64 totalMs = 0;
    qint64 longestGapMs = 0;
    int gapsOver50 = 0;
    int blocks = 0;
    bool ended = false; // the burst ran to its end: without it the figures measure nothing
};

Figures runBurst(const QString &code)
{
    ScriptRunnerWindow window;
    window.show();
    auto *output = window.findChild<QPlainTextEdit *>(QStringLiteral("textOutput"));
    const auto lastLine = [&] { return output->document()->lastBlock().text(); };
    if (!QTest::qWaitFor(
            [&] { return output->toPlainText().contains(QLatin1String("Script engine ready.")); },
            20000)) {
        std::fprintf(stderr, "console_bench: the script engine did not start\n");
        return {};
    }

    Figures out;
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        out.longestGapMs = qMax(out.longestGapMs, now - last);
        if (now - last > 50)
            ++out.gapsOver50;
        last = now;
    });
    ticker.start(5);
    auto *line = window.findChild<HistoryLineEdit *>(QStringLiteral("lineRepl"));
    line->setText(code + QStringLiteral("; 'burst done'"));
    QTest::keyClick(line, Qt::Key_Return);
    out.ended = QTest::qWaitFor(
        [&] { return lastLine().endsWith(QLatin1String("] burst done")); }, 600000);
    if (!out.ended)
        std::fprintf(stderr, "console_bench: the burst did not end within 10 minutes\n");
    out.totalMs = clock.elapsed();
    ticker.stop();
    out.blocks = output->document()->blockCount();
    return out;
}

template <typename T> T median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The program's default level: the per-line INFO logs of the runner cost nothing.
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::WARN_LOG_LEVEL);
    log4cplus::Logger::getRoot().addAppender(
        log4cplus::SharedAppenderPtr(new log4cplus::NullAppender));
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    const struct
    {
        const char *name;
        const char *code;
    } bursts[] = {
        {"2,000 simpleJob", "for (var i = 0; i < 2000; i++) jobRunner.simpleJob('job line ' + i)"},
        {"20,000 console.log", "for (var j = 0; j < 20000; j++) console.log('log line ' + j)"},
        {"both",
            "for (var i = 0; i < 2000; i++) jobRunner.simpleJob('job line ' + i);"
            "for (var j = 0; j < 20000; j++) console.log('log line ' + j)"},
    };
    std::printf(
        "console_bench: %d rounds per burst, longest gap of a 5 ms timer on the window's thread\n",
        rounds);
    for (const auto &burst : bursts) {
        std::vector<qint64> total, gap;
        std::vector<int> over, blocks;
        for (int r = 0; r < rounds; ++r) {
            const Figures f = runBurst(QString::fromLatin1(burst.code));
            if (!f.ended) {
                // A gap of a burst that never ended is no figure of the burst.
                std::fprintf(stderr, "console_bench: no figure for \"%s\"\n", burst.name);
                return 1;
            }
            total.push_back(f.totalMs);
            gap.push_back(f.longestGapMs);
            over.push_back(f.gapsOver50);
            blocks.push_back(f.blocks);
        }
        std::printf("  %-20s written in %6lld ms; longest gap %4lld ms (worst %4lld, target <= "
                    "50); gaps over 50 ms: %d; "
                    "pane blocks %d (cap %d)\n",
            burst.name, median(total), median(gap), *std::max_element(gap.begin(), gap.end()),
            median(over), median(blocks), ScriptRunnerWindow::MaxOutputLines);
    }
    return 0;
}
