/*
 * Takes JavaScript from an editor or a prompt, hands it to a ScriptRunner one script at a time and
 * shows what comes back. startScript either runs the code or puts it in m_queued, and scriptEnded,
 * reached from both the completed and the failed signal, starts the next one or frees the Run
 * button. Text for the pane goes through appendOutput, which only gathers it in m_pending; the
 * m_flush timer then has flushLines write it in short passes. m_running is what tells a start from
 * a wait, and m_writing tells the pane's own scrolling from the user's.
 */
#include "scripting/ui/scriptrunnerwindow.h"
#include "ui_scriptrunnerwindow.h"

#include "scripting/scriptcommandtable.h"
#include "scripting/outsideactionlog.h"
#include "scripting/scripthost.h"
#include "scripting/scriptrunner.h"

#include "core/appsettings.h"
#include "core/morvalog.h"

#include <QColor>
#include <QDateTime>
#include <QElapsedTimer>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTime>
#include <QTimer>

#include <climits>

namespace {

const char *const ScriptRunnerWindowLog = "scripting.ui";

// Colours go through appendOutput as names; flushLines makes a QColor of them when it writes the
// line.
const QString kHintColour = QStringLiteral("#aaaaaa");
const QString kRunColour = QStringLiteral("#66b3ff");
const QString kResultColour = QStringLiteral("#d4d4d4");
const QString kErrorColour = QStringLiteral("#ff6666");
const QString kJobColour = QStringLiteral("#66ff66");
const QString kJobTextColour = QStringLiteral("#eeeeee");
const QString kConsoleColour = QStringLiteral("#99ccff");
const QString kEchoColour = QStringLiteral("#4ec9b0");

// How long output lines gather before they are written, and the most time one writing pass may
// take: a script printing without pause costs the window a short slice now and then, never a
// stall.
constexpr int FlushMs = 30;
// Laying the new lines out (and, at the line bound, dropping as many old ones) costs more than
// inserting them, so both bounds (this and MaxLinesPerPass) are low.
constexpr int FlushSliceMs = 4;
// Lines written between two looks at the clock.
constexpr int LinesPerClockLook = 32;
// Prompt commands typed while a script runs, waiting for their turn.
constexpr int MaxQueuedCommands = 100;

} // namespace

// m_flush has to exist before the first appendOutput, which starts it, so the timer is made before
// the runner's signals are connected and before the greeting lines.
ScriptRunnerWindow::ScriptRunnerWindow(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::ScriptRunnerWindow)
{
    ui->setupUi(this);
    ui->plainTextEdit->setPlainText(helpText());
    QTextDocument *output = ui->textOutput->document();
    output->setMaximumBlockCount(MaxOutputLines);
    // A read-only log: an undo history would keep every line ever written.
    output->setUndoRedoEnabled(false);
    MLOG_INFO(ScriptRunnerWindowLog, "ScriptRunnerWindow created");

    m_flush = new QTimer(this);
    // One start gives one pass; while lines remain, flushLines starts the timer again itself.
    m_flush->setSingleShot(true);
    m_flush->setInterval(FlushMs);
    connect(m_flush, &QTimer::timeout, this, &ScriptRunnerWindow::flushLines);
    // The pane follows new lines while the user keeps it at the bottom. Whether it is there is
    // decided by where the user scrolls, never by the shifts of writing: a full pane drops its
    // oldest lines, and that moves the view up by as many.
    QScrollBar *scroll = ui->textOutput->verticalScrollBar();
    // With a maximum of 500, scrolling up to 300 ends the following and going back to 500 resumes
    // it. Moves made while m_writing is set leave the choice alone.
    connect(scroll, &QScrollBar::valueChanged, this, [this, scroll](int value) {
        if (!m_writing)
            m_following = value >= scroll->maximum();
    });
    // The range also changes without new lines, for example when the window is resized, and the
    // view is then put back at the end. Inside flushLines m_writing is already true; the rollback
    // restores that value instead of clearing it, so the rest of the pass stays marked as writing.
    connect(scroll, &QScrollBar::rangeChanged, this, [this, scroll](int, int maximum) {
        if (m_following) {
            const QScopedValueRollback<bool> writing(m_writing, true);
            scroll->setValue(maximum);
        }
    });

    m_runner = new ScriptRunner(this);
    // A completed and a failed script both lead to scriptEnded. A slot that left it out would keep
    // m_running set and the queued commands waiting.
    connect(m_runner, &ScriptRunner::scriptCompleted, this, &ScriptRunnerWindow::onScriptCompleted);
    connect(m_runner, &ScriptRunner::scriptFailed, this, &ScriptRunnerWindow::onScriptFailed);
    connect(m_runner, &ScriptRunner::jobCompleted, this, &ScriptRunnerWindow::onJobCompleted);
    connect(m_runner, &ScriptRunner::consoleOutput, this, &ScriptRunnerWindow::onConsoleOutput);
    connect(m_runner, &ScriptRunner::threadReady, this, [this] {
        MLOG_INFO(ScriptRunnerWindowLog, "ScriptRunner thread ready");
        appendOutput(tr("Script engine ready."), kHintColour);
    });
    connect(ui->btnClear, &QPushButton::clicked, this, &ScriptRunnerWindow::onClearOutput);
    connect(ui->btnExample, &QPushButton::clicked, this, &ScriptRunnerWindow::onLoadExample);
    connect(ui->btnStop, &QPushButton::clicked, this, &ScriptRunnerWindow::onStop);
    connect(ui->lineRepl, &QLineEdit::returnPressed, this, &ScriptRunnerWindow::onReplSubmit);
    connect(ui->btnReplRun, &QPushButton::clicked, this, &ScriptRunnerWindow::onReplSubmit);
    // Gives the Run button its first text and state through the same path as later changes.
    setRunning(false);

    const QString saved = AppSettings::instance().get(SettingsKeys::ScriptingReplHistory);
    if (!saved.isEmpty()) {
        // A newline can separate the commands because a line edit holds a single line. saveHistory
        // joins with the same character.
        const QStringList history = saved.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Commands from earlier sessions come back masked in the prompt too; those typed in this
        // session stay there as typed.
        ui->lineRepl->setHistory(keptHistory(history));
        // A history an older version kept with a secret in it loses the secret now.
        if (keptHistory(history) != history)
            saveHistory();
    }
    ui->lineRepl->setFocus();

    appendOutput(tr("Script console ready. Type JavaScript and click Run."), kHintColour);
    appendOutput(
        tr("Quick commands: type into the >>> prompt at the bottom (Up/Down for history)."),
        kHintColour);
    appendOutput(tr("Available globals: jobRunner, ecu, scripting"), kHintColour);
    appendOutput(tr("Try: scripting.listJobs('D50M57A0') or ecu.getJobDescription('D50M57A0', "
                    "'STATUS_RAILDRUCK_IST')"),
        kHintColour);
}

ScriptRunnerWindow::~ScriptRunnerWindow()
{
    MLOG_INFO(ScriptRunnerWindowLog, "ScriptRunnerWindow destroyed");
    // Frees only the struct of pointers. The widgets, the timer and the runner are children of the
    // window and are deleted with it.
    delete ui;
}

// Touches no widget, so a call stays cheap however fast a script prints. A line carries the time
// it was gathered, not the time it reaches the pane.
void ScriptRunnerWindow::appendOutput(const QString &text, const QString &colour)
{
    // The local time is looked up once a second: each look reads the time zone anew.
    const qint64 second = QDateTime::currentMSecsSinceEpoch() / 1000;
    // m_timeSecond starts at -1, so the first line looks the time up.
    if (second != m_timeSecond) {
        m_timeSecond = second;
        m_timeText = QTime::currentTime().toString(QStringLiteral("hh:mm:ss"));
    }
    m_pending.append(Line{text, colour, m_timeText});
    // The pane would drop them anyway: a flood is bounded before it is written.
    if (m_pending.size() > MaxOutputLines) {
        // The line that makes 20001 pushes out the oldest one waiting, and flushLines later
        // reports the number lost in a single line.
        m_pending.removeFirst();
        ++m_dropped;
    }
    // A running timer is left alone: starting it anew for each line would put the pass off for as
    // long as lines came less than FlushMs apart. start() uses the interval last set, which is 0
    // after a pass that left lines over; the pass that empties the list sets FlushMs again.
    if (!m_flush->isActive())
        m_flush->start();
}

// One pass writes the note on dropped lines, then waiting lines until the count or the clock says
// stop, and starts the timer again for what is left. The lines of a pass form one edit block, so
// the layout follows once at its end and not after each insertion.
void ScriptRunnerWindow::flushLines()
{
    if (m_pending.isEmpty() && m_dropped == 0)
        return;
    QElapsedTimer slice;
    slice.start();
    QTextDocument *document = ui->textOutput->document();
    QScrollBar *scroll = ui->textOutput->verticalScrollBar();
    // Set for the whole pass, so that scroll movements caused by inserting and dropping lines do
    // not change m_following.
    const QScopedValueRollback<bool> writing(m_writing, true);
    // Always at the end, wherever the user clicked into the pane; one block a line, so that the
    // pane's line bound holds and a new line lays out only itself.
    QTextCursor cursor(document);
    // This cursor is separate from the pane's visible one, so text the user has selected stays
    // selected.
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    const auto write = [&](const QString &text, const QString &colour, const QString &time) {
        QTextCharFormat format;
        format.setForeground(QColor(colour));
        // An empty document already has one block. The first line goes into it; a new block there
        // would leave a blank line at the top.
        if (!document->isEmpty())
            cursor.insertBlock();
        // Both values are put in by one arg call, so a %1 or %2 inside the script's text is shown
        // as it is. insertText takes plain text, so tags in it are not read as markup.
        cursor.insertText(QStringLiteral("[%1] %2").arg(time, text), format);
    };
    // Comes before the waiting lines because the lost ones were older than all of them. The count
    // is 64 bits wide and %n takes an int, hence the cap.
    if (m_dropped > 0) {
        write(
            tr("(%n older output line(s) dropped)", nullptr, int(qMin<qint64>(m_dropped, INT_MAX))),
            kHintColour, QTime::currentTime().toString(QStringLiteral("hh:mm:ss")));
        m_dropped = 0;
    }
    qsizetype written = 0;
    while (written < m_pending.size()) {
        const Line &line = m_pending.at(written);
        write(line.text, line.colour, line.time);
        ++written;
        if (written >= MaxLinesPerPass
            || (written % LinesPerClockLook == 0 && slice.elapsed() >= FlushSliceMs))
            break;
    }
    // Closed before the scrolling below, so that the maximum read there takes in the new lines.
    cursor.endEditBlock();
    // Removed together after the loop: the line reference points into this list while it is being
    // written.
    m_pending.remove(0, written);
    // Needed besides the rangeChanged handler: in a full pane as many lines leave as arrive, so
    // the range can stay the same and send no signal.
    if (m_following)
        scroll->setValue(scroll->maximum());
    // The rest in the next pass, after whatever else waits (input, painting).
    if (!m_pending.isEmpty())
        m_flush->start(0);
    else
        m_flush->setInterval(FlushMs);
}

// Leaves the prompt enabled, since its commands may be queued while a script runs.
void ScriptRunnerWindow::setRunning(bool running)
{
    m_running = running;
    ui->pushButton->setEnabled(!running);
    ui->pushButton->setText(running ? tr("Running\u2026") : tr("Run"));
}

void ScriptRunnerWindow::startScript(const QString &code)
{
    if (m_running) {
        // With 100 commands waiting, the next is refused and the ones already queued keep their
        // places. onReplSubmit has echoed it by then and still adds it to the history, so Up
        // brings it back for another try.
        if (m_queued.size() >= MaxQueuedCommands) {
            appendOutput(
                tr("Too many commands waiting for the running script; this one is not run."),
                kErrorColour);
            return;
        }
        m_queued.append(code);
        return;
    }
    // Set before the runner is called, so that an end reported straight away finds m_running true
    // and is handled.
    setRunning(true);
    m_runner->runScript(code);
}

void ScriptRunnerWindow::scriptEnded()
{
    if (!m_running)
        return; // the end of a script already stopped
    // m_running stays true between queued commands: Run does not come on in the gap, and a command
    // typed then lines up behind the older ones.
    if (!m_queued.isEmpty()) {
        m_runner->runScript(m_queued.takeFirst());
        return;
    }
    setRunning(false);
}

// No connect call names this slot. setupUi links it by its name, on_ followed by the widget's name
// and the signal, so renaming the slot or the button cuts the link without a compile error.
void ScriptRunnerWindow::on_pushButton_clicked()
{
    const QString script = ui->plainTextEdit->toPlainText();
    // Trimming serves this test only. The script runs as it stands in the editor, so line numbers
    // in its errors match what the user sees.
    if (script.trimmed().isEmpty()) {
        MLOG_WARN(ScriptRunnerWindowLog, "Run clicked but script is empty");
        return;
    }
    MLOG_INFO(
        ScriptRunnerWindowLog, QStringLiteral("Run clicked, script length=%1").arg(script.size()));
    appendOutput(tr("--- Running script ---"), kRunColour);
    startScript(script);
}

void ScriptRunnerWindow::onStop()
{
    MLOG_INFO(ScriptRunnerWindowLog, "Stop clicked");
    // Stop also ends a callback that runs between scripts, and a script dropped before it started
    // reports nothing: the console is ready again at once.
    m_queued.clear();
    // The queue is empty by now, so an end reported during this call cannot start a waiting
    // command.
    m_runner->stopScript();
    // An end that is reported later still prints its line, but scriptEnded then finds m_running
    // false and starts nothing.
    setRunning(false);
}

void ScriptRunnerWindow::onScriptCompleted(QString result)
{
    MLOG_INFO(ScriptRunnerWindowLog, QStringLiteral("Script completed, result=%1").arg(result));
    // Statements without a value, such as var x = 1, end in undefined, and showing that after each
    // of them would only fill the pane.
    if (result != QLatin1String("undefined"))
        appendOutput(result, kResultColour);
    // Called last, so the result is gathered before a queued script can print anything.
    scriptEnded();
}

void ScriptRunnerWindow::onScriptFailed(QString error)
{
    // The script's runner has logged how it ended; the window only shows it.
    MLOG_DEBUG(ScriptRunnerWindowLog, QStringLiteral("Script failed: %1").arg(error));
    // A stop arrives as a failure with this fixed text, and it gets a plain notice in place of an
    // error heading.
    if (error == ScriptThread::StoppedText) {
        appendOutput(tr("--- Script stopped ---"), kErrorColour);
    } else {
        appendOutput(tr("Script error:"), kErrorColour);
        appendOutput(error, kErrorColour);
    }
    scriptEnded();
}

// Leaves m_running alone: a finished job is not the end of the script, which may go on to run more
// of them.
void ScriptRunnerWindow::onJobCompleted(QString jobName, QString result)
{
    MLOG_INFO(ScriptRunnerWindowLog,
        QStringLiteral("Job '%1' completed, result length=%2").arg(jobName).arg(result.size()));
    appendOutput(tr("Job '%1' completed:").arg(jobName), kJobColour);
    appendOutput(result, kJobTextColour);
}

void ScriptRunnerWindow::onConsoleOutput(QString text)
{
    MLOG_DEBUG(ScriptRunnerWindowLog, QStringLiteral("JS console: %1").arg(text));
    appendOutput(QStringLiteral("[JS] ") + text, kConsoleColour);
}

void ScriptRunnerWindow::onClearOutput()
{
    MLOG_DEBUG(ScriptRunnerWindowLog, "Clear output clicked");
    // Waiting lines go as well, or the next pass would write old output into the emptied pane. The
    // dropped count is reset for the same reason.
    m_pending.clear();
    m_dropped = 0;
    m_flush->stop();
    ui->textOutput->clear();
    ui->textOutput->document()->setUndoRedoEnabled(false);
}

void ScriptRunnerWindow::onLoadExample()
{
    MLOG_INFO(ScriptRunnerWindowLog, "Load example clicked");
    // Replaces whatever the editor holds and runs nothing; the user still has to click Run.
    ui->plainTextEdit->setPlainText(exampleScript());
    MLOG_DEBUG(ScriptRunnerWindowLog, "Example loaded into editor");
}

void ScriptRunnerWindow::onReplSubmit()
{
    const QString command = ui->lineRepl->text().trimmed();
    if (command.isEmpty())
        return;
    MLOG_INFO(ScriptRunnerWindowLog, QStringLiteral("REPL submit: %1").arg(command));
    // Echoed before the start, so the command stands above its own output. A command that has to
    // wait is echoed when typed, among the lines of the script still running.
    appendOutput(QStringLiteral(">>> %1").arg(command), kEchoColour);
    startScript(command);
    ui->lineRepl->addToHistory(command);
    // Written after each command, so the history does not depend on how the window is closed.
    saveHistory();
    ui->lineRepl->clear();
    ui->lineRepl->setFocus();
}

// Gives one entry for each command in the same order, which lets the constructor compare the two
// lists to see whether masking changed anything.
QStringList ScriptRunnerWindow::keptHistory(const QStringList &commands)
{
    QStringList kept;
    kept.reserve(commands.size());
    for (const QString &command : commands)
        kept << OutsideActionLog::maskText(command);
    return kept;
}

void ScriptRunnerWindow::saveHistory()
{
    AppSettings::instance().setValue(SettingsKeys::ScriptingReplHistory,
        keptHistory(ui->lineRepl->history()).join(QLatin1Char('\n')));
}

// The text goes into the editor and can be run as it is, so everything above the closing
// statements has to be a comment, including what is filled in for %1 and %2. Those markers have no
// newline after them here: the inserted text has to end with its own, as confinementLines does, or
// the next line would be joined to it.
QString ScriptRunnerWindow::helpText()
{
    return tr(
        "// Type JavaScript here\n"
        "// Available globals: scripting, jobRunner, ecu, console\n"
        "//\n"
        "%1"
        "//\n"
        "// ---- console ----\n"
        "// console.log(msg)  (prints to output panel)\n"
        "// sleep(ms)  (waits without using the processor; Stop ends it)\n"
        "//\n"
        "// ---- how scripts run ----\n"
        "// Scripts run in a process of their own, one statement list after another; what a\n"
        "// command defines stays for the next. Promise jobs never run: .then callbacks and\n"
        "// async functions do not continue. A jobRunner.runJobAsync callback runs after the\n"
        "// script that asked for it has ended.\n"
        "// Stop ends the running script at its next instruction, breaks the EDIABAS job it\n"
        "// waits for and ends a sleep; a script that does not stop within 0.1 s has its\n"
        "// process ended, and the next command starts with fresh globals.\n"
        "// The scripts of this console may use scripting/memoryLimitMB of memory together;\n"
        "// past it the script ends with \"out of script memory\" and the globals start afresh.\n"
        "// scripting.runScript(code) runs code in a process of its own; that script may not\n"
        "// call runScript again (scripts run at most two deep).\n"
        "%2"
        "// Arguments are read as every caller's are: a wrong type, a missing one or a refused\n"
        "// ECU or job name gives scripting's INVALID_ARGS; jobRunner and ecu throw it.\n"
        "\n"
        "var r = scripting.listJobs(\"D50M57A0\");\n"
        "console.log(JSON.stringify(r, null, 2));\n")
        .arg(ScriptCommandTable::scriptHelp(), confinementLines());
}

QString ScriptRunnerWindow::confinementLines()
{
    // The confinement in force, as comment lines of at most 90 characters.
    QString lines;
    QString line = QStringLiteral("//");
    for (const QString &word : ScriptHost::confinementText().split(QLatin1Char(' '))) {
        // Counts the line so far, one space and the word. At 84 characters a word of 5 makes 90
        // and still fits, while one of 6 makes 91 and begins a new line.
        if (line.size() + 1 + word.size() > 90) {
            lines += line + QLatin1Char('\n');
            line = QStringLiteral("//");
        }
        line += QLatin1Char(' ') + word;
    }
    // The line being filled is not in lines yet, so it is added here with the closing newline
    // helpText relies on.
    return lines + line + QLatin1Char('\n');
}

// The text is a whole script that runs from top to bottom. In its second part apiInit and the
// Simulation setting come before the first job and apiEnd after the last; the third part runs with
// the session closed. Inside these literals \\n gives the script its own \n escape, while a single
// \n ends a line of the script.
QString ScriptRunnerWindow::exampleScript()
{
    return tr(
        "// ============================================================\n"
        "// Example: Morva JavaScript API Showcase\n"
        "// ============================================================\n"
        "\n"
        "// ============================================================\n"
        "// Part 1: ScriptingService (structured JSON API)\n"
        "// ============================================================\n"
        "// Best for AI/external tools \u2014 consistent {ok, result} envelope\n"
        "\n"
        "// List all jobs for an ECU (no EDIABAS init needed)\n"
        "var jobList = scripting.listJobs('D50M57A0');\n"
        "console.log('Found ' + jobList.result.count + ' jobs in D50M57A0');\n"
        "console.log(JSON.stringify(jobList.result.jobs.slice(0, 3), null, 2)); // first 3\n"
        "\n"
        "// Get field definitions for a specific job\n"
        "var jobDef = scripting.getJobDef('D50M57A0', 'STATUS_MESSWERTBLOCK_LESEN');\n"
        "if (jobDef.ok) {\n"
        "    console.log('Job has ' + jobDef.result.fieldCount + ' fields');\n"
        "    console.log(JSON.stringify(jobDef.result.fields.slice(0, 2), null, 2)); // first 2\n"
        "}\n"
        "\n"
        "// Execute a single job (requires ECU connection or simulation)\n"
        "// Uncomment to run:\n"
        "// jobRunner.apiInit();\n"
        "// jobRunner.setConfig('Simulation', '1');\n"
        "// var execResult = scripting.execJob('D50M57A0', '_JOBS');\n"
        "// console.log(JSON.stringify(execResult, null, 2));\n"
        "// jobRunner.apiEnd();\n"
        "\n"
        "// Check EDIABAS API state at any time\n"
        "var apiState = scripting.getApiState();\n"
        "console.log('EDIABAS state: ' + apiState.result.stateName);\n"
        "console.log('Is ready: ' + apiState.result.isReady);\n"
        "\n"
        "// ============================================================\n"
        "// Part 2: JobRunner (direct EDIABAS control)\n"
        "// ============================================================\n"
        "// Lower-level API for full control over EDIABAS session\n"
        "\n"
        "// Initialize EDIABAS (required before running jobs)\n"
        "var initOk = jobRunner.apiInit();\n"
        "console.log('apiInit() = ' + initOk);\n"
        "\n"
        "// Enable simulation mode (no hardware needed for demo)\n"
        "var cfgOk = jobRunner.setConfig('Simulation', '1');\n"
        "console.log('setConfig(Simulation, 1) = ' + cfgOk);\n"
        "\n"
        "// Check API state (0=APIBUSY, 1=APIREADY, 3=APIERROR)\n"
        "var state = jobRunner.apiState();\n"
        "console.log('apiState() = ' + state);\n"
        "\n"
        "// Run job with structured JSON result (recommended)\n"
        "var jobResult = jobRunner.execJob('D50M57A0', '_JOBS', {});\n"
        "console.log('=== execJob result (structured) ===');\n"
        "console.log('State: ' + jobResult.stateName);\n"
        "console.log('Sets returned: ' + jobResult.setCount);\n"
        "if (jobResult.sets && jobResult.sets.length > 0) {\n"
        "    console.log('First result: ' + jobResult.sets[0].results[0].name);\n"
        "}\n"
        "\n"
        "// Or use runJob for human-readable formatted output (the console shows it by itself)\n"
        "var formatted = jobRunner.runJob('D50M57A0', 'INFO', 0, {});\n"
        "console.log('=== runJob result (formatted string) ===');\n"
        "console.log('runJob returned ' + formatted.split('\\n').length + ' lines');\n"
        "\n"
        "// Clean up\n"
        "jobRunner.apiEnd();\n"
        "console.log('EDIABAS session closed.');\n"
        "\n"
        "// ============================================================\n"
        "// Part 3: ECU Exploration (no EDIABAS session needed)\n"
        "// ============================================================\n"
        "// These read PRG/GRP files directly \u2014 safe from any thread\n"
        "\n"
        "var tables = ecu.listTables('D50M57A0');\n"
        "console.log('Tables in PRG: ' + tables.join(', '));\n"
        "\n"
        "var jobs = ecu.listJobs('D50M57A0');\n"
        "console.log('Total jobs: ' + jobs.length);\n"
        "\n"
        "// Read a table (returns JSON)\n"
        "var tableData = ecu.readTable('D50M57A0', 'MESSWERTETAB');\n"
        "var parsed = JSON.parse(tableData);\n"
        "console.log('MESSWERTETAB has ' + parsed.meta.rows + ' rows');\n"
        "\n"
        "// Get detailed job description with args + results\n"
        "var jobDesc = ecu.getJobDescription('D50M57A0', 'STATUS_MESSWERTBLOCK_LESEN');\n"
        "console.log('=== Job description ===');\n"
        "console.log('Name: ' + jobDesc.name);\n"
        "console.log('Comments: ' + jobDesc.comments.join('; '));\n"
        "console.log('Results count: ' + jobDesc.results.length);\n"
        "if (jobDesc.results.length > 0) {\n"
        "    var r = jobDesc.results[0];\n"
        "    console.log('  First result: ' + r.name + ' (' + r.type + ') - ' + r.comment);\n"
        "}\n"
        "\n"
        "console.log('\\n=== Example complete ===');\n");
}
