#pragma once
// Scripts run as the program runs them: a ScriptRunner hands each to its script host (a process of
// its own), whose calls on `jobRunner`, `ecu` and `scripting` come back through the command table
// to the runner's thread and are served there over the EDIABAS API the runner was given. What a
// test reads here is what a script sees. Made and used on one thread; the wait for a script's end
// handles that thread's events, as the console's does. Header only: the tests that include it
// link the scripting library.

#include "scripting/scriptrunner.h"

#include "waitbound.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

class HostScripts
{
public:
    // Over api, or over the EDIABAS library the process loaded.
    explicit HostScripts(EdiabasApi &api)
        : m_runner(std::make_unique<ScriptRunner>(api))
    {
        gatherConsole();
    }
    HostScripts()
        : m_runner(std::make_unique<ScriptRunner>())
    {
        gatherConsole();
    }

    ScriptRunner &runner() { return *m_runner; }
    // Ends the runner with its host and its thread, as the console's closing does.
    void end() { m_runner.reset(); }

    // Runs code and waits for its end: "ok: <result text>", "error: <text>", or "no end".
    QString run(const QString &code) { return run(*m_runner, code); }
    static QString run(ScriptRunner &runner, const QString &code)
    {
        QSignalSpy completed(&runner, &ScriptRunner::scriptCompleted);
        QSignalSpy failed(&runner, &ScriptRunner::scriptFailed);
        runner.runScript(code);
        if (!QTest::qWaitFor(
                [&] { return completed.size() + failed.size() > 0; }, morvatest::waitBound(30000)))
            return QStringLiteral("no end");
        return completed.isEmpty() ? QStringLiteral("error: ") + failed.first().first().toString()
                                   : QStringLiteral("ok: ") + completed.first().first().toString();
    }

    // The value of expression in a script: its plain value as JSON ({"thrown": message} when
    // evaluating it threw, undefined as null), or {"ended": how} when the script did not end
    // with a value.
    QJsonValue value(const QString &expression)
    {
        const QString code = QStringLiteral(
            "(function () { try { var v = (%1); return JSON.stringify([v === undefined ? null : "
            "v]); "
            "} catch (e) { return JSON.stringify({thrown: String(e && e.message !== undefined "
            "? e.message : e)}); } })()")
                                 .arg(expression);
        const QString outcome = run(code);
        if (!outcome.startsWith(QLatin1String("ok: ")))
            return QJsonObject{{QStringLiteral("ended"), outcome}};
        const QJsonDocument doc = QJsonDocument::fromJson(outcome.mid(4).toUtf8());
        return doc.isArray() ? doc.array().at(0) : QJsonValue(doc.object());
    }

    // value as text: a string as it is, anything else as compact JSON.
    QString valueText(const QString &expression)
    {
        const QJsonValue v = value(expression);
        if (v.isString())
            return v.toString();
        const QByteArray text = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(text.mid(1, text.size() - 2));
    }

    // The console lines of the scripts so far.
    QStringList console() const { return m_console; }
    void clearConsole() { m_console.clear(); }

    // A value written as a script literal (JSON is one).
    static QString literal(const QJsonValue &value)
    {
        const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(text.mid(1, text.size() - 2));
    }

private:
    void gatherConsole()
    {
        QObject::connect(m_runner.get(), &ScriptRunner::consoleOutput, m_runner.get(),
            [this](const QString &line) { m_console.append(line); });
    }

    std::unique_ptr<ScriptRunner> m_runner;
    QStringList m_console;
};
