// The script console offscreen: the prompt line's history (duplicates, bound, browsing with the
// draft, kept in the settings across a restart), the output pane (markup shown as text, no line for
// undefined), Run, Load Example and Clear, and Stop ending an endless script while the window
// keeps handling its events; script code that never ends (in a getter, toJSON, an Error's toString
// or lineNumber, a callback) ended by Stop and by closing the window; Run off while a script runs,
// prompt commands run in turn; a burst of job and console lines written a bounded number a pass,
// with the pane's line bound holding; the example run on the EDIABAS stand-in and the sample ECU
// set as a fresh install has them.

#include "scripting/scriptcommandtable.h"
#include "scripting/ui/historylineedit.h"
#include "scripting/ui/scriptrunnerwindow.h"
#include "scripting/scripthost.h"
#include "platform/secretvalues.h"

#include "execution/ediabaslibraryloader.h"
#include "eventdrain.h"
#include "logcapture.h"
#include "loopingscripts.h"
#include "settingsfolder.h"
#include "testfolder.h"
#include "waitbound.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTextBlock>
#include <QTextDocument>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QtTest>

#include <memory>

class TstScriptRunnerWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void historyEntries_data();
    void historyEntries();
    void historyBrowsing();
    void historyKeptInSettings();
    void historyKeepsNoSecret_data();
    void historyKeepsNoSecret();
    void outputLines();
    void runAndExample();
    void stopEndsAnEndlessScript();
    void scriptCodeEndsInTheWindow_data();
    void scriptCodeEndsInTheWindow();
    void commandsWaitForTheRunningScript();
    void outputBurst();
    void outputFollowsAtTheBottom();
    void exampleRunsOnTheSampleSet();

private:
    std::unique_ptr<SettingsFolder> m_folder;
};

namespace {

void press(QWidget *widget, Qt::Key key)
{
    QTest::keyClick(widget, key);
}

// The pane's text; every line ends with a line break, the last one too.
QString outputText(ScriptRunnerWindow &window)
{
    QString text = window.findChild<QPlainTextEdit *>(QStringLiteral("textOutput"))->toPlainText();
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

void submit(ScriptRunnerWindow &window, const QString &command)
{
    auto *line = window.findChild<HistoryLineEdit *>(QStringLiteral("lineRepl"));
    line->setText(command);
    QTest::keyClick(line, Qt::Key_Return);
}

} // namespace

void TstScriptRunnerWindow::init()
{
    m_folder = std::make_unique<SettingsFolder>();
}

void TstScriptRunnerWindow::cleanup()
{
    m_folder.reset();
}

void TstScriptRunnerWindow::historyEntries_data()
{
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<QStringList>("history");

    QTest::newRow("the same twice is kept once") << QStringList{"A", "A"} << QStringList{"A"};
    QTest::newRow("A, B, A keeps three")
        << QStringList{"A", "B", "A"} << QStringList{"A", "B", "A"};
    QTest::newRow("empty commands are not kept") << QStringList{"", "A", ""} << QStringList{"A"};
    QStringList many;
    for (int i = 0; i < 201; ++i)
        many.append(QStringLiteral("c%1").arg(i));
    QTest::newRow("201 keep the newest 200") << many << many.mid(1);
}

void TstScriptRunnerWindow::historyEntries()
{
    QFETCH(QStringList, added);
    QFETCH(QStringList, history);
    HistoryLineEdit line;
    for (const QString &command : added)
        line.addToHistory(command);
    QCOMPARE(line.history(), history);
    // A loaded history is bounded the same way.
    HistoryLineEdit loaded;
    loaded.setHistory(added.size() > 200 ? added : history);
    QCOMPARE(loaded.history(), history);
}

void TstScriptRunnerWindow::historyBrowsing()
{
    HistoryLineEdit line;
    line.show();
    // With an empty history Up and Down change nothing.
    line.setText(QStringLiteral("typed"));
    press(&line, Qt::Key_Up);
    press(&line, Qt::Key_Down);
    QCOMPARE(line.text(), QStringLiteral("typed"));

    line.setHistory({"first", "second", "third"});
    line.setText(QStringLiteral("X"));
    press(&line, Qt::Key_Up);
    QCOMPARE(line.text(), QStringLiteral("third"));
    QCOMPARE(line.cursorPosition(), 5);
    press(&line, Qt::Key_Up);
    press(&line, Qt::Key_Up);
    QCOMPARE(line.text(), QStringLiteral("first"));
    press(&line, Qt::Key_Up); // the oldest stays
    QCOMPARE(line.text(), QStringLiteral("first"));
    press(&line, Qt::Key_Down);
    QCOMPARE(line.text(), QStringLiteral("second"));
    press(&line, Qt::Key_Down);
    press(&line, Qt::Key_Down);
    QCOMPARE(line.text(), QStringLiteral("X")); // the draft again
    press(&line, Qt::Key_Down);
    QCOMPARE(line.text(), QStringLiteral("X"));

    // Down while not browsing shows the draft, which is empty after an entry was added.
    line.addToHistory(QStringLiteral("fourth"));
    line.setText(QStringLiteral("new text"));
    press(&line, Qt::Key_Down);
    QCOMPARE(line.text(), QString());
}

void TstScriptRunnerWindow::historyKeptInSettings()
{
    AppSettings::instance().setValue(
        SettingsKeys::ScriptingReplHistory, QStringLiteral("one\n\ntwo\n"));
    {
        ScriptRunnerWindow window;
        auto *line = window.findChild<HistoryLineEdit *>(QStringLiteral("lineRepl"));
        QCOMPARE(line->history(), QStringList({"one", "two"}));
        submit(window, QStringLiteral("  1 + 1  "));
        QCOMPARE(line->text(), QString());
        QTRY_VERIFY(outputText(window).contains(QLatin1String("] 2\n"))
            || outputText(window).endsWith(QLatin1String("] 2")));
        QVERIFY(outputText(window).contains(QLatin1String("] >>> 1 + 1")));
        submit(window, QStringLiteral("1 + 1"));
        submit(window, QStringLiteral("   "));
        QCOMPARE(AppSettings::instance().value(SettingsKeys::ScriptingReplHistory).toString(),
            QStringLiteral("one\ntwo\n1 + 1"));
        for (int i = 0; i < 205; ++i)
            line->addToHistory(QStringLiteral("c%1").arg(i));
        submit(window, QStringLiteral("last"));
    }
    // After a restart the newest 200 are there, and Up shows the newest first.
    ScriptRunnerWindow window;
    auto *line = window.findChild<HistoryLineEdit *>(QStringLiteral("lineRepl"));
    QCOMPARE(line->history().size(), 200);
    QCOMPARE(line->history().last(), QStringLiteral("last"));
    line->show();
    press(line, Qt::Key_Up);
    QCOMPARE(line->text(), QStringLiteral("last"));
}

// A secret typed at the prompt never reaches the settings file, whether the program holds its value
// (a token it handed out) or only its shape says it is one; a history an older version kept with
// one is rewritten without it. The command itself still ran as typed.
void TstScriptRunnerWindow::historyKeepsNoSecret_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("kept");
    QTest::newRow("a token the program holds") << "'Tok3n-held-by-the-program-0123'.length"
                                               << "'***'.length";
    QTest::newRow("a provider's key by its shape") << "'sk-proj-abcdefghijklmnop'.length"
                                                   << "'***'.length";
    QTest::newRow("an assignment to a token") << "'token=zz9plural'.length"
                                              << "'token=***'.length";
    QTest::newRow("a plain command") << "1 + 2"
                                     << "1 + 2";
}

void TstScriptRunnerWindow::historyKeepsNoSecret()
{
    QFETCH(QString, command);
    QFETCH(QString, kept);
    platform::SecretValues::note(QStringLiteral("Tok3n-held-by-the-program-0123"));
    const auto forget = qScopeGuard([] { platform::SecretValues::clearForTests(); });
    const auto stored = [] {
        return AppSettings::instance().value(SettingsKeys::ScriptingReplHistory).toString();
    };
    {
        ScriptRunnerWindow window;
        submit(window, command);
        QTRY_VERIFY(outputText(window).contains(QLatin1String(">>> ")));
        QCOMPARE(stored(), kept);
    }
    // What an older version kept is rewritten as the console opens.
    AppSettings::instance().setValue(
        SettingsKeys::ScriptingReplHistory, QStringLiteral("first\n") + command);
    ScriptRunnerWindow window;
    QCOMPARE(stored(), QStringLiteral("first\n") + kept);
    QCOMPARE(window.findChild<HistoryLineEdit *>(QStringLiteral("lineRepl"))->history(),
        QStringList({QStringLiteral("first"), kept}));
}

void TstScriptRunnerWindow::outputLines()
{
    ScriptRunnerWindow window;
    auto *output = window.findChild<QPlainTextEdit *>(QStringLiteral("textOutput"));
    QVERIFY(output->isReadOnly());
    QTRY_VERIFY(outputText(window).contains(QLatin1String("Script engine ready.")));
    const QStringList start = outputText(window).split(QLatin1Char('\n'));
    QVERIFY(start.first().endsWith(
        QLatin1String("Script console ready. Type JavaScript and click Run.")));
    QVERIFY(start.first().startsWith(QLatin1Char('[')) && start.first().at(9) == QLatin1Char(']'));

    window.findChild<QPushButton *>(QStringLiteral("btnClear"))->click();
    QCOMPARE(outputText(window), QString());
    // Markup in script output is shown as text; blanks and line breaks stay.
    submit(window, QStringLiteral("console.log('<b>bold</b>  two\\nlines'); undefined"));
    QTRY_VERIFY(outputText(window).contains(QLatin1String("[JS]")));
    submit(window, QStringLiteral("''"));
    QTRY_VERIFY(outputText(window).split(QLatin1Char('\n')).size() >= 5);
    const QStringList lines = outputText(window).split(QLatin1Char('\n'));
    QVERIFY(lines.at(1).endsWith(QLatin1String("] [JS] <b>bold</b>  two")));
    QCOMPARE(lines.at(2), QStringLiteral("lines"));
    // undefined adds no line; an empty text adds one with only the time stamp.
    QVERIFY(lines.at(3).endsWith(QLatin1String("] >>> ''")));
    QTRY_VERIFY(outputText(window).split(QLatin1Char('\n')).size() == 5);
    QVERIFY(outputText(window).split(QLatin1Char('\n')).at(4).endsWith(QLatin1String("] ")));
    QVERIFY(!output->document()->toHtml().contains(QLatin1String("<b>bold")));
    // Each line in the colour of its kind.
    QCOMPARE(output->document()
                 ->findBlockByNumber(1)
                 .begin()
                 .fragment()
                 .charFormat()
                 .foreground()
                 .color(),
        QColor(QStringLiteral("#99ccff")));

    // A failure shows in two lines.
    window.findChild<QPushButton *>(QStringLiteral("btnClear"))->click();
    submit(window, QStringLiteral("throw new Error('bad')"));
    QTRY_VERIFY(outputText(window).contains(QLatin1String("Script error at line 1: Error: bad")));
    QVERIFY(outputText(window).contains(QLatin1String("] Script error:\n")));
}

void TstScriptRunnerWindow::runAndExample()
{
    ScriptRunnerWindow window;
    auto *editor = window.findChild<QPlainTextEdit *>(QStringLiteral("plainTextEdit"));
    QCOMPARE(editor->toPlainText(), ScriptRunnerWindow::helpText());
    // Every method a script's objects offer is in the help, with what it answers.
    for (const ScriptCommand &command : ScriptCommandTable::commands()) {
        for (const CommandFace *face : {&command.script, &command.runner}) {
            if (face->name.isEmpty())
                continue;
            QVERIFY2(ScriptRunnerWindow::helpText().contains(
                         QStringLiteral("\n// ") + face->name + QLatin1Char('(')),
                qPrintable(face->name));
        }
    }
    QVERIFY(ScriptRunnerWindow::helpText().contains(QLatin1String(
        "// scripting.watchLiveValues(ecu?, jobName?, results?, seconds?) -> {ok, result:")));
    QVERIFY(ScriptRunnerWindow::helpText().contains(
        QLatin1String("// jobRunner.runJobAsync(ecu, jobName, priority?, params?, callback)")));
    QVERIFY(ScriptRunnerWindow::helpText().contains(
        QLatin1String("a wrong type, a missing one or a refused")));
    QVERIFY(ScriptRunnerWindow::helpText().contains(QLatin1String("// sleep(ms)")));
    // What runs and how Stop works.
    QVERIFY(ScriptRunnerWindow::helpText().contains(QLatin1String("Promise jobs never run")));
    QVERIFY(
        ScriptRunnerWindow::helpText().contains(QLatin1String("// Stop ends the running script")));
    // The confinement in force, with this kernel's Landlock, read across the help's line breaks.
    QString help = ScriptRunnerWindow::helpText();
    help.replace(QLatin1String("\n// "), QLatin1String(" "));
    QVERIFY(help.contains(
        QLatin1String(" Each script process runs confined: a system-call allow-list")));
    QVERIFY(help.contains(ScriptHost::landlockAbi() > 0
            ? QStringLiteral("Landlock ABI %1").arg(ScriptHost::landlockAbi())
            : QStringLiteral("no Landlock")));
    QCOMPARE(ScriptRunnerWindow::exampleScript().count(QLatin1Char('\n')), 97);
    QVERIFY(ScriptRunnerWindow::exampleScript().endsWith(
        QLatin1String("console.log('\\n=== Example complete ===');\n")));
    QTRY_VERIFY(outputText(window).contains(QLatin1String("Script engine ready.")));
    window.findChild<QPushButton *>(QStringLiteral("btnClear"))->click();

    // Only blanks and line breaks: nothing runs, nothing is written.
    editor->setPlainText(QStringLiteral("  \n\t\n"));
    window.findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
    QVERIFY(eventdrain::drainEvents());
    QCOMPARE(outputText(window), QString());

    editor->setPlainText(QStringLiteral("var kept = 20; kept * 2"));
    window.findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
    QTRY_VERIFY(outputText(window).endsWith(QLatin1String("] 40")));
    // The one run is this script's: the blanks above started none.
    QCOMPARE(outputText(window).count(QLatin1String("] --- Running script ---")), 1);
    // The prompt sees what the editor's script defined.
    submit(window, QStringLiteral("kept + 1"));
    QTRY_VERIFY(outputText(window).endsWith(QLatin1String("] 21")));

    editor->setPlainText(QStringLiteral("edited"));
    window.findChild<QPushButton *>(QStringLiteral("btnExample"))->click();
    QCOMPARE(editor->toPlainText(), ScriptRunnerWindow::exampleScript());
}

void TstScriptRunnerWindow::stopEndsAnEndlessScript()
{
    ScriptRunnerWindow window;
    window.show();
    QTRY_VERIFY(outputText(window).contains(QLatin1String("Script engine ready.")));
    submit(window, QStringLiteral("console.log('looping'); while (true) {}"));
    QTRY_VERIFY(outputText(window).contains(QLatin1String("[JS] looping")));

    // While the script runs, the window's thread handles its events: a 10 ms timer keeps ticking.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longestGap = 0;
    int ticks = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    connect(&ticker, &QTimer::timeout, this, [&] {
        const qint64 now = clock.elapsed();
        longestGap = qMax(longestGap, now - last);
        last = now;
        ++ticks;
    });
    ticker.start(10);
    QTRY_VERIFY(ticks >= 20);
    ticker.stop();
    qInfo("while the script ran: %d ticks of a 10 ms timer, the longest gap %lld ms", ticks,
        longestGap);
    // A button press is handled meanwhile too.
    window.findChild<QPushButton *>(QStringLiteral("btnClear"))->click();
    QCOMPARE(outputText(window), QString());

    window.findChild<QPushButton *>(QStringLiteral("btnStop"))->click();
    QTRY_VERIFY(outputText(window).contains(QLatin1String("--- Script stopped ---")));
    // The console goes on with the next command.
    submit(window, QStringLiteral("6 * 7"));
    QTRY_VERIFY(outputText(window).endsWith(QLatin1String("] 42")));
}

void TstScriptRunnerWindow::scriptCodeEndsInTheWindow_data()
{
    loopingscripts::addRows();
    QTest::newRow("loop") << "console.log('looping'); while (true) {}" << false;
}

void TstScriptRunnerWindow::scriptCodeEndsInTheWindow()
{
    QFETCH(QString, code);
    QFETCH(bool, callback);
    auto *window = new ScriptRunnerWindow;
    window->show();
    auto *run = window->findChild<QPushButton *>(QStringLiteral("pushButton"));
    QTRY_VERIFY(outputText(*window).contains(QLatin1String("Script engine ready.")));
    QVERIFY(run->isEnabled());

    // Stop: the console answers the next command.
    submit(*window, code);
    QTRY_VERIFY_WITH_TIMEOUT(outputText(*window).contains(QLatin1String("[JS] looping")), 20000);
    QCOMPARE(run->isEnabled(), callback); // a callback runs between scripts
    LogCapture::Options everything;
    everything.level = log4cplus::DEBUG_LOG_LEVEL;
    everything.withLevel = true;
    LogCapture log(QString(), everything);
    window->findChild<QPushButton *>(QStringLiteral("btnStop"))->click();
    if (!callback) {
        QTRY_VERIFY_WITH_TIMEOUT(
            outputText(*window).contains(QLatin1String("--- Script stopped ---")), 20000);
        // A stop asked for is said once, as what it is, and never as an error.
        const QStringList lines = log.lines();
        const QString all = lines.join(QLatin1Char('\n'));
        QCOMPARE(log.linesStartingWith(QStringLiteral("ERROR")), QStringList());
        const QStringList said
            = lines.filter(QRegularExpression(QStringLiteral("^(INFO|WARN|ERROR) .*stopped"),
                QRegularExpression::CaseInsensitiveOption));
        QCOMPARE(said.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^INFO Script #\\d+ stopped on request$"))
                     .match(said.first())
                     .hasMatch(),
            qPrintable(all));
    }
    QVERIFY(run->isEnabled());
    submit(*window, QStringLiteral("6 * 7"));
    QTRY_VERIFY_WITH_TIMEOUT(outputText(*window).endsWith(QLatin1String("] 42")), 20000);

    // Closing: the window goes while the script loops (a hang here is the fault).
    window->findChild<QPushButton *>(QStringLiteral("btnClear"))->click();
    submit(*window, code);
    QTRY_VERIFY_WITH_TIMEOUT(outputText(*window).contains(QLatin1String("[JS] looping")), 20000);
    QElapsedTimer timer;
    timer.start();
    delete window;
    qInfo("console closed %lld ms after the request", timer.elapsed());
}

void TstScriptRunnerWindow::commandsWaitForTheRunningScript()
{
    ScriptRunnerWindow window;
    auto *run = window.findChild<QPushButton *>(QStringLiteral("pushButton"));
    QTRY_VERIFY(outputText(window).contains(QLatin1String("Script engine ready.")));
    submit(window, QStringLiteral("console.log('first'); sleep(300); 'one'"));
    QVERIFY(!run->isEnabled());
    submit(window, QStringLiteral("'two'"));
    submit(window, QStringLiteral("'three'"));
    QTRY_VERIFY_WITH_TIMEOUT(outputText(window).endsWith(QLatin1String("] three")), 20000);
    QTRY_VERIFY(run->isEnabled());
    // Each ran, in the order typed, after the one before had ended.
    const QString out = outputText(window);
    const qsizetype one = out.indexOf(QLatin1String("] one"));
    const qsizetype two = out.indexOf(QLatin1String("] two"));
    QVERIFY(one > out.indexOf(QLatin1String("[JS] first")));
    QVERIFY(two > one && out.indexOf(QLatin1String("] three")) > two);
}

void TstScriptRunnerWindow::outputBurst()
{
    ScriptRunnerWindow window;
    window.show();
    auto *output = window.findChild<QPlainTextEdit *>(QStringLiteral("textOutput"));
    QTRY_VERIFY(outputText(window).contains(QLatin1String("Script engine ready.")));

    // The window's thread keeps ticking meanwhile; the figure is for the log (the bench measures it).
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    connect(&ticker, &QTimer::timeout, this, [&] {
        const qint64 now = clock.elapsed();
        longestGap = qMax(longestGap, now - last);
        last = now;
    });
    ticker.start(5);
    // Once each pass of the event loop: how far the console lines went on since the pass before.
    const QRegularExpression logLine(QStringLiteral("\\[JS\\] log line (\\d+)$"));
    int lastLogged = -1;
    int mostInOnePass = 0;
    int passesWithLines = 0;
    QTimer everyPass;
    connect(&everyPass, &QTimer::timeout, this, [&] {
        const QRegularExpressionMatch match = logLine.match(output->document()->lastBlock().text());
        if (!match.hasMatch())
            return;
        const int logged = match.captured(1).toInt();
        if (logged != lastLogged)
            ++passesWithLines;
        mostInOnePass = qMax(mostInOnePass, logged - lastLogged);
        lastLogged = logged;
    });
    everyPass.start(0);
    submit(window,
        QStringLiteral("for (var i = 0; i < 2000; i++) jobRunner.simpleJob('job line ' + i);"
                       "for (var j = 0; j < 20000; j++) console.log('log line ' + j);"
                       "'burst done'"));
    QTRY_VERIFY_WITH_TIMEOUT(
        output->document()->lastBlock().text().endsWith(QLatin1String("] burst done")), 120000);
    ticker.stop();
    everyPass.stop();
    qInfo("burst of 4,000 job and 20,000 console lines written in %lld ms; longest gap of a 5 ms "
          "timer %lld ms; "
          "console lines written in %d passes, at most %d in one",
        clock.elapsed(), longestGap, passesWithLines, mostInOnePass);
    // The lines went in in many short passes, the window's other events handled between them.
    QVERIFY(mostInOnePass <= ScriptRunnerWindow::MaxLinesPerPass);
    QVERIFY(passesWithLines >= 20000 / ScriptRunnerWindow::MaxLinesPerPass);

    // One block a line, and the pane keeps only its newest lines.
    QTextDocument *document = output->document();
    QVERIFY(document->blockCount() <= ScriptRunnerWindow::MaxOutputLines);
    QVERIFY(document->blockCount() > ScriptRunnerWindow::MaxOutputLines / 2);
    QCOMPARE(
        document->lastBlock().previous().text().mid(11), QStringLiteral("[JS] log line 19999"));
    const QString text = document->toPlainText();
    QVERIFY(text.indexOf(QLatin1String("[JS] log line 19998\n"))
        < text.indexOf(QLatin1String("[JS] log line 19999\n")));
    QVERIFY(!text.contains(QLatin1String("[JS] log line 0\n")));
}

// The pane follows new lines while it is at the bottom, also once it is full and drops its oldest
// lines with each new one; scrolled up by the user it stays where it is until scrolled back down.
void TstScriptRunnerWindow::outputFollowsAtTheBottom()
{
    ScriptRunnerWindow window;
    window.resize(800, 600);
    window.show();
    auto *output = window.findChild<QPlainTextEdit *>(QStringLiteral("textOutput"));
    QScrollBar *scroll = output->verticalScrollBar();
    QTRY_VERIFY(outputText(window).contains(QLatin1String("Script engine ready.")));
    int written = 0;
    const auto writeUpTo = [&](int count) {
        for (; written < count; ++written)
            // Every third line long enough to wrap: the view's scroll range counts wrapped lines.
            window.appendOutput(QStringLiteral("line %1 %2")
                                    .arg(written)
                                    .arg(QString(written % 3 == 0 ? 300 : 0, QLatin1Char('w'))),
                QStringLiteral("#000000"));
        const QString last = QStringLiteral("] line %1 ").arg(count - 1);
        return QTest::qWaitFor(
            [&] { return output->document()->lastBlock().text().contains(last); },
            morvatest::waitBound(60000));
    };
    QVERIFY(writeUpTo(100));
    QCOMPARE(scroll->value(), scroll->maximum());
    // Past the pane's bound: every new line drops the oldest.
    QVERIFY(writeUpTo(ScriptRunnerWindow::MaxOutputLines + 500));
    QCOMPARE(output->document()->blockCount(), ScriptRunnerWindow::MaxOutputLines);
    QCOMPARE(scroll->value(), scroll->maximum());
    QVERIFY(writeUpTo(ScriptRunnerWindow::MaxOutputLines + 600));
    QCOMPARE(scroll->value(), scroll->maximum());

    // Scrolled up: new lines do not pull the view down.
    scroll->setValue(scroll->maximum() / 2);
    QVERIFY(writeUpTo(ScriptRunnerWindow::MaxOutputLines + 700));
    QVERIFY(scroll->value() < scroll->maximum());

    // Back at the bottom it follows again.
    scroll->setValue(scroll->maximum());
    QVERIFY(writeUpTo(ScriptRunnerWindow::MaxOutputLines + 800));
    QCOMPARE(scroll->value(), scroll->maximum());
}

QTEST_MAIN(TstScriptRunnerWindow)
void TstScriptRunnerWindow::exampleRunsOnTheSampleSet()
{
    qunsetenv("EDIABAS_SIM_SCRIPT");
    qputenv("EDIABAS_SIM_LATENCY", "0");
    const EdiabasLibraryLoader::Result loaded
        = EdiabasLibraryLoader::loadAtStartup(morvatest::binDir());
    QVERIFY2(loaded.loaded, qPrintable(loaded.errorText));
    // Started from a copy of the program's folder, as a fresh install is: its ecu folder holds the
    // sample set. (The program folder itself is never a test's working folder.)
    for (const QString &part : {QStringLiteral("ediabaslib"), QStringLiteral("ecu"),
             QStringLiteral("jobs"), QStringLiteral("config")})
        QVERIFY2(m_folder->copyFromBin(part), qPrintable(part));

    ScriptRunnerWindow window;
    window.show();
    QTRY_VERIFY(outputText(window).contains(QLatin1String("Script engine ready.")));
    window.findChild<QPushButton *>(QStringLiteral("btnExample"))->click();
    window.findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(outputText(window).contains(QLatin1String("=== Example complete ==="))
            || outputText(window).contains(QLatin1String("Script error")),
        30000);
    const QString out = outputText(window);
    QVERIFY2(out.contains(QLatin1String("=== Example complete ===")), qPrintable(out));
    // Every job the example runs answers: no EDIABAS error on the way.
    QVERIFY2(!out.contains(QLatin1String("ERROR:")) && !out.contains(QLatin1String("ERROR_")),
        qPrintable(out));
    QVERIFY2(out.contains(QLatin1String("[JS] Found 13 jobs in D50M57A0")), qPrintable(out));
    // The job's own results, not the rows of the measurement table below.
    QVERIFY2(out.contains(QLatin1String("[JS] Job has 2 fields")), qPrintable(out));
    QVERIFY2(out.contains(QLatin1String("[JS] apiInit() = true")), qPrintable(out));
    QVERIFY2(out.contains(QLatin1String("[JS] State: APIREADY")), qPrintable(out));
    QVERIFY2(out.contains(QLatin1String("  REVISION=2.010")), qPrintable(out));
    QVERIFY2(out.contains(QLatin1String("[JS] MESSWERTETAB has 16 rows")), qPrintable(out));
}

#include "tst_scriptrunnerwindow.moc"
