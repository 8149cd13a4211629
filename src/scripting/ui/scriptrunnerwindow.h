#pragma once
// The script console: an editor whose script the user runs, an output pane for what scripts print
// and return, and a prompt line for one-line commands with a history kept in the settings
// (scripting/replHistory) with every secret masked. Each console owns one ScriptRunner, so what its scripts define stays
// for its later scripts and commands; closing the console stops a script that still runs. The
// window never waits for a script: while one runs, Run is off and prompt commands wait their turn;
// Stop ends it (or a callback that runs between scripts). Output lines are gathered and written a
// batch at a time, one text block each, so that a script printing without pause never holds the
// window up and the pane keeps only its newest lines. GUI thread.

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
    // Lines written in one pass of the event loop at most; the rest wait for the next pass, after
    // whatever else waits (input, painting).
    static constexpr int MaxLinesPerPass = 200;

    explicit ScriptRunnerWindow(QWidget *parent = nullptr);
    ~ScriptRunnerWindow() override;

    // Appends one output line: time stamp, the text shown as text (not markup), in colour.
    void appendOutput(const QString &text, const QString &colour);

    // The texts of the editor at start and of Load Example.
    static QString helpText();
    // The confinement every script process runs in, as the help's comment lines.
    static QString confinementLines();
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
    struct Line
    {
        QString text;
        QString colour;
        QString time;
    };

    // Writes the gathered lines, as many as fit in one short slice of the GUI thread; the rest in
    // the next pass.
    void flushLines();
    // Runs code now, or after the script that runs (prompt commands typed meanwhile).
    void startScript(const QString &code);
    void scriptEnded();
    void setRunning(bool running);
    // The commands as the settings keep them: every secret in them, by value or by its shape,
    // replaced (the prompt's own list keeps them as typed while the window is open).
    static QStringList keptHistory(const QStringList &commands);
    void saveHistory();

    Ui::ScriptRunnerWindow *ui;
    ScriptRunner *m_runner = nullptr;
    // At most MaxOutputLines: beyond that the oldest are dropped and counted.
    QList<Line> m_pending;
    qint64 m_dropped = 0;
    QTimer *m_flush = nullptr;
    bool m_running = false;
    // Whether the pane follows new lines (the user keeps it at the bottom), and whether the
    // pane's view moves because lines are written rather than because the user scrolled.
    bool m_following = true;
    bool m_writing = false;
    QStringList m_queued;
    // The time stamp of the lines of the current second.
    qint64 m_timeSecond = -1;
    QString m_timeText;
};
