#include "scripting/ui/scriptrunnerwindow.h"
#include "ui_scriptrunnerwindow.h"

#include "scripting/scriptrunner.h"

#include "core/appsettings.h"
#include "core/morvalog.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTime>
#include <QTimer>

#include <utility>

namespace {

const char *const Log = "scripting.ui";

const QString kHintColour = QStringLiteral("#aaaaaa");
const QString kRunColour = QStringLiteral("#66b3ff");
const QString kResultColour = QStringLiteral("#d4d4d4");
const QString kErrorColour = QStringLiteral("#ff6666");
const QString kJobColour = QStringLiteral("#66ff66");
const QString kJobTextColour = QStringLiteral("#eeeeee");
const QString kConsoleColour = QStringLiteral("#99ccff");
const QString kEchoColour = QStringLiteral("#4ec9b0");

// How long console lines gather before they are written: the window stays responsive however fast
// a script prints.
constexpr int ConsoleFlushMs = 30;

QString outputLine(const QString &text, const QString &colour, const QString &time)
{
    return QStringLiteral("<span style=\"color:%1; white-space: pre-wrap;\">[%2] %3</span><br>")
        .arg(colour, time, text.toHtmlEscaped());
}

} // namespace

ScriptRunnerWindow::ScriptRunnerWindow(QWidget *parent)
    : QWidget(parent),
      ui(new Ui::ScriptRunnerWindow)
{
    ui->setupUi(this);
    ui->plainTextEdit->setPlainText(helpText());
    ui->textOutput->document()->setMaximumBlockCount(MaxOutputLines);
    MLOG_INFO(Log, "ScriptRunnerWindow created");

    m_runner = new ScriptRunner(this);
    connect(m_runner, &ScriptRunner::scriptCompleted, this, &ScriptRunnerWindow::onScriptCompleted);
    connect(m_runner, &ScriptRunner::scriptFailed, this, &ScriptRunnerWindow::onScriptFailed);
    connect(m_runner, &ScriptRunner::jobCompleted, this, &ScriptRunnerWindow::onJobCompleted);
    connect(m_runner, &ScriptRunner::consoleOutput, this, &ScriptRunnerWindow::onConsoleOutput);
    connect(m_runner, &ScriptRunner::threadReady, this, [this] {
        MLOG_INFO(Log, "ScriptRunner thread ready");
        appendOutput(tr("Script engine ready."), kHintColour);
    });
    connect(ui->btnClear, &QPushButton::clicked, this, &ScriptRunnerWindow::onClearOutput);
    connect(ui->btnExample, &QPushButton::clicked, this, &ScriptRunnerWindow::onLoadExample);
    connect(ui->btnStop, &QPushButton::clicked, this, &ScriptRunnerWindow::onStop);
    connect(ui->lineRepl, &QLineEdit::returnPressed, this, &ScriptRunnerWindow::onReplSubmit);
    connect(ui->btnReplRun, &QPushButton::clicked, this, &ScriptRunnerWindow::onReplSubmit);

    m_consoleFlush = new QTimer(this);
    m_consoleFlush->setSingleShot(true);
    m_consoleFlush->setInterval(ConsoleFlushMs);
    connect(m_consoleFlush, &QTimer::timeout, this, &ScriptRunnerWindow::flushConsoleLines);

    const QString saved = AppSettings::instance().value(SettingsKeys::ScriptingReplHistory).toString();
    if (!saved.isEmpty())
        ui->lineRepl->setHistory(saved.split(QLatin1Char('\n'), Qt::SkipEmptyParts));
    ui->lineRepl->setFocus();

    appendOutput(tr("Script console ready. Type JavaScript and click Run."), kHintColour);
    appendOutput(tr("Quick commands: type into the >>> prompt at the bottom (Up/Down for history)."), kHintColour);
    appendOutput(tr("Available globals: jobRunner, ecu, scripting"), kHintColour);
    appendOutput(tr("Try: scripting.listJobs('D50M57A0') or ecu.getJobDescription('D50M57A0', 'STATUS_RAILDRUCK_IST')"),
                 kHintColour);
}

ScriptRunnerWindow::~ScriptRunnerWindow()
{
    MLOG_INFO(Log, "ScriptRunnerWindow destroyed");
    delete ui;
}

void ScriptRunnerWindow::appendOutput(const QString &text, const QString &colour)
{
    flushConsoleLines();
    insertLines({text}, colour);
}

void ScriptRunnerWindow::insertLines(const QStringList &texts, const QString &colour)
{
    const QString time = QTime::currentTime().toString(QStringLiteral("hh:mm:ss"));
    QString html;
    for (const QString &text : texts)
        html += outputLine(text, colour, time);
    QScrollBar *scroll = ui->textOutput->verticalScrollBar();
    const bool following = scroll->value() == scroll->maximum();
    // Always at the end, wherever the user clicked into the pane.
    QTextCursor cursor(ui->textOutput->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertHtml(html);
    ui->textOutput->setTextCursor(cursor);
    if (following)
        scroll->setValue(scroll->maximum());
}

void ScriptRunnerWindow::flushConsoleLines()
{
    m_consoleFlush->stop();
    if (m_consoleLines.isEmpty())
        return;
    const QStringList lines = std::exchange(m_consoleLines, {});
    insertLines(lines, kConsoleColour);
}

void ScriptRunnerWindow::on_pushButton_clicked()
{
    const QString script = ui->plainTextEdit->toPlainText();
    if (script.trimmed().isEmpty()) {
        MLOG_WARN(Log, "Run clicked but script is empty");
        return;
    }
    MLOG_INFO(Log, QStringLiteral("Run clicked, script length=%1").arg(script.size()));
    appendOutput(tr("--- Running script ---"), kRunColour);
    m_runner->runScript(script);
}

void ScriptRunnerWindow::onStop()
{
    MLOG_INFO(Log, "Stop clicked");
    m_runner->stopScript();
}

void ScriptRunnerWindow::onScriptCompleted(QString result)
{
    MLOG_INFO(Log, QStringLiteral("Script completed, result=%1").arg(result));
    if (result != QLatin1String("undefined"))
        appendOutput(result, kResultColour);
}

void ScriptRunnerWindow::onScriptFailed(QString error)
{
    MLOG_ERROR(Log, QStringLiteral("Script failed: %1").arg(error));
    if (error == ScriptThread::StoppedText) {
        appendOutput(tr("--- Script stopped ---"), kErrorColour);
        return;
    }
    appendOutput(tr("Script error:"), kErrorColour);
    appendOutput(error, kErrorColour);
}

void ScriptRunnerWindow::onJobCompleted(QString jobName, QString result)
{
    MLOG_INFO(Log, QStringLiteral("Job '%1' completed, result length=%2").arg(jobName).arg(result.size()));
    appendOutput(tr("Job '%1' completed:").arg(jobName), kJobColour);
    appendOutput(result, kJobTextColour);
}

void ScriptRunnerWindow::onConsoleOutput(QString text)
{
    MLOG_DEBUG(Log, QStringLiteral("JS console: %1").arg(text));
    m_consoleLines.append(QStringLiteral("[JS] ") + text);
    // A flood is still bounded: the pane keeps its newest lines.
    if (m_consoleLines.size() > MaxOutputLines)
        m_consoleLines.removeFirst();
    if (!m_consoleFlush->isActive())
        m_consoleFlush->start();
}

void ScriptRunnerWindow::onClearOutput()
{
    MLOG_DEBUG(Log, "Clear output clicked");
    m_consoleLines.clear();
    m_consoleFlush->stop();
    ui->textOutput->clear();
}

void ScriptRunnerWindow::onLoadExample()
{
    MLOG_INFO(Log, "Load example clicked");
    ui->plainTextEdit->setPlainText(exampleScript());
    MLOG_DEBUG(Log, "Example loaded into editor");
}

void ScriptRunnerWindow::onReplSubmit()
{
    const QString command = ui->lineRepl->text().trimmed();
    if (command.isEmpty())
        return;
    MLOG_INFO(Log, QStringLiteral("REPL submit: %1").arg(command));
    appendOutput(QStringLiteral(">>> %1").arg(command), kEchoColour);
    m_runner->runScript(command);
    ui->lineRepl->addToHistory(command);
    AppSettings::instance().setValue(SettingsKeys::ScriptingReplHistory,
                                     ui->lineRepl->history().join(QLatin1Char('\n')));
    ui->lineRepl->clear();
    ui->lineRepl->setFocus();
}

QString ScriptRunnerWindow::helpText()
{
    return tr("// Type JavaScript here\n"
              "// Available globals: scripting, jobRunner, ecu, console\n"
              "//\n"
              "// ---- scripting (structured JSON API) ----\n"
              "// scripting.listJobs(ecu) -> {ok, result: {ecu, jobs[], count}}\n"
              "// scripting.getJobDef(ecu, jobName) -> {ok, result: {ecu, jobName, fields[], fieldCount}}\n"
              "// scripting.listTables(ecu) -> {ok, result: {ecu, tables[], count}}\n"
              "// scripting.readTable(ecu, tableName) -> {ok, result: {ecu, tableName, headers[], rows[], rowCount}}\n"
              "// scripting.getJobDescription(ecu, jobName) -> {ok, result: {name, comments[], args[], results[]}}\n"
              "// scripting.getAllJobDescriptions(ecu) -> {ok, result: {ecu, jobs: {name: {...}}, count}}\n"
              "// scripting.readEcuDescription(ecu) -> {ok, result: {ecu, ecuDescription, prgDescription}}\n"
              "// scripting.execJob(ecu, jobName, params?) -> {ok, result: {ecu, jobName, apiState, sets[], setCount}} | {ok: false, error: {...}}\n"
              "// scripting.getApiState() -> {ok, result: {state, stateName, errorText, isReady}}\n"
              "// scripting.setConfig(key, value) -> {ok, result: {key, value, success}}\n"
              "// scripting.apiInit() -> {ok, result: {success, apiState}}\n"
              "// scripting.apiEnd() -> {ok, result: {success}}\n"
              "// scripting.runScript(code) -> {ok, result: {returnValue, consoleOutput[], errors[], executionTimeMs}}\n"
              "// scripting.runScriptFile(path) -> same as runScript but loads from .js file\n"
              "// scripting.getSession(ecu, jobName, fieldName?, limit?) -> {ok, result: {ecu, jobName, samples[], count}}\n"
              "// scripting.applyConfig(config) -> {ok, result: {applied[], errors[]}}\n"
              "// scripting.getCustomJobs(ecu?) -> {ok, result: {ecu, jobs[], count}}\n"
              "// scripting.addCustomJob(ecu, jobname, virtualname, comment, argument) -> {ok, result: {...}}\n"
              "// scripting.deleteCustomJob(ecu, jobname, virtualname) -> {ok, result: {...}}\n"
              "//\n"
              "// ---- jobRunner (low-level EDIABAS) ----\n"
              "// jobRunner.runJob(ecu, jobName, priority, params) -> string\n"
              "// jobRunner.runJobAsync(ecu, jobName, priority, params, callback)\n"
              "// jobRunner.execJob(ecu, jobName, params) -> {ecu, jobName, state, sets[], setCount, error?}\n"
              "// jobRunner.setConfig(key, value) -> bool\n"
              "// jobRunner.apiState() -> int\n"
              "// jobRunner.apiErrorText() -> string\n"
              "// jobRunner.apiEnd()\n"
              "// jobRunner.apiInit() -> bool\n"
              "//\n"
              "// ---- ecu (ECU / table exploration) ----\n"
              "// ecu.listTables(ecu) -> string[]\n"
              "// ecu.readTable(ecu, tableName) -> JSON string\n"
              "// ecu.listJobs(ecu) -> string[]\n"
              "// ecu.getJobInfos(ecu) -> [{name, address}, ...]\n"
              "// ecu.getJobDescription(ecu, jobName) -> {name, comments[], args[], results[]}\n"
              "// ecu.getAllJobDescriptions(ecu) -> {jobName: {...}, ...}\n"
              "// ecu.readDescription(ecu) -> string\n"
              "// ecu.readEcuDescription(ecu) -> string\n"
              "// ecu.startHeadlessJob(ecu, jobName, arg?, virtualName?) -> bool\n"
              "// ecu.stopHeadlessJob(ecu, jobName) -> bool\n"
              "// ecu.getJobResults(ecu, jobName) -> JSON object\n"
              "//\n"
              "// ---- console ----\n"
              "// console.log(msg)  (prints to output panel)\n"
              "\n"
              "var r = scripting.listJobs(\"D50M57A0\");\n"
              "console.log(JSON.stringify(r, null, 2));\n");
}

QString ScriptRunnerWindow::exampleScript()
{
    return tr("// ============================================================\n"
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
              "// Or use runJob for human-readable formatted output\n"
              "var formatted = jobRunner.runJob('D50M57A0', 'INFO', 0, {});\n"
              "console.log('=== runJob result (formatted string) ===');\n"
              "console.log(formatted);\n"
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
