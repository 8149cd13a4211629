#pragma once
// The script console: an editor whose script the user runs, an output pane for what scripts print
// and return, and a prompt line for one-line commands with a history kept in the settings
// (scripting/replHistory). Each console owns one ScriptRunner, so what its scripts define stays
// for its later scripts and commands; closing the console stops a script that still runs. The
// window never waits for a script. GUI thread.

#include <QStringList>
#include <QWidget>

class ScriptRunner;
class QTimer;

namespace Ui {
class ScriptRunnerWindow;
}

class ScriptRunnerWindow : public QWidget
{
    Q_OBJECT

public:
    // Lines the output pane keeps; older ones are dropped (a logging loop may print for hours).
    static constexpr int MaxOutputLines = 20000;

    explicit ScriptRunnerWindow(QWidget *parent = nullptr);
    ~ScriptRunnerWindow() override;

    // Appends one output line: time stamp, the text shown as text (not markup), in colour.
    void appendOutput(const QString &text, const QString &colour);

    // The texts of the editor at start and of Load Example.
    static QString helpText();
    static QString exampleScript();

private slots:
    void on_pushButton_clicked();
    void onScriptCompleted(QString result);
    void onScriptFailed(QString error);
    void onJobCompleted(QString jobName, QString result);
    void onConsoleOutput(QString text);
    void onClearOutput();
    void onLoadExample();
    void onReplSubmit();
    void onStop();

private:
    // Console lines come in bursts: they are gathered and written together once per pass.
    void flushConsoleLines();
    void insertLines(const QStringList &texts, const QString &colour);

    Ui::ScriptRunnerWindow *ui;
    ScriptRunner *m_runner = nullptr;
    QStringList m_consoleLines;
    QTimer *m_consoleFlush = nullptr;
};
