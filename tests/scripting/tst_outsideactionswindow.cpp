// The window of the record of outside actions, offscreen: what is recorded shows live (also from
// another thread, through the record's flush), the caller filter (each entry once, also when the
// table is refilled while an announcement is on its way), and the export as JSON lines.

#include "scripting/outsideactionlog.h"
#include "scripting/ui/outsideactionswindow.h"
#include "waitbound.h"

#include <QFile>
#include <QJsonDocument>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

class TstOutsideActionsWindow : public QObject
{
    Q_OBJECT

private slots:
    void showsFiltersAndExports()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        OutsideActionLog log(dir.filePath(QStringLiteral("outside.jsonl")));
        log.record(CommandCaller::Mcp, QStringLiteral("morva_run_job"),
            QJsonObject{{"ecu", "MSD80"}, {"job", "IDENT"}}, QStringLiteral("ok"), 12);
        log.flush();
        OutsideActionsWindow window(&log);
        QCOMPARE(window.shownCount(), 1);

        // Recorded on a server's thread: arrives through the event loop.
        QThread *thread = QThread::create([&log] {
            log.record(CommandCaller::Ai, QStringLiteral("clearFaultCodes"),
                QJsonObject{{"ecu", "MSD80"}}, QStringLiteral("PERMISSION_DENIED"), 0);
        });
        thread->start();
        QVERIFY(thread->wait(morvatest::waitBound(10000)));
        delete thread;
        QTRY_COMPARE(window.shownCount(), 2);

        window.setCallerFilter(QStringLiteral("ai"));
        QCOMPARE(window.shownCount(), 1);
        log.record(CommandCaller::Mcp, QStringLiteral("morva_list_jobs"),
            QJsonObject{{"ecu", "MSD80"}}, QStringLiteral("ok"), 1);
        QCoreApplication::processEvents();
        QCOMPARE(window.shownCount(), 1); // an MCP action stays out of the AI view

        const QString exported = dir.filePath(QStringLiteral("export.jsonl"));
        QVERIFY(window.exportTo(exported));
        QFile file(exported);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
        QCOMPARE(lines.size(), 1);
        const QJsonObject entry = QJsonDocument::fromJson(lines.first()).object();
        QCOMPARE(entry.value(QStringLiteral("caller")).toString(), QStringLiteral("ai"));
        QCOMPARE(
            entry.value(QStringLiteral("operation")).toString(), QStringLiteral("clearFaultCodes"));
        QCOMPARE(
            entry.value(QStringLiteral("outcome")).toString(), QStringLiteral("PERMISSION_DENIED"));

        // Written (announced on its way to the window) and refilled at once: shown once.
        log.flush();
        window.setCallerFilter(QString());
        QCOMPARE(window.shownCount(), 3);
        QCoreApplication::processEvents();
        QCOMPARE(window.shownCount(), 3);

        // No column but the arguments cuts its texts; an argument cell holds its whole text as
        // its tip.
        window.show();
        auto *table = window.findChild<QTableWidget *>();
        QVERIFY(table);
        for (int column = 0; column < table->columnCount(); ++column) {
            for (int row = 0; row < table->rowCount(); ++row) {
                const QString text = table->item(row, column)->text();
                if (column == 3) {
                    QCOMPARE(table->item(row, column)->toolTip(), text);
                    continue;
                }
                QVERIFY2(table->columnWidth(column) > table->fontMetrics().horizontalAdvance(text),
                    qPrintable(text));
            }
        }
    }

    // One caller's flood of refusals after another caller's action: the action is still shown.
    void floodOfOneCallerLeavesAnothersAction()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        OutsideActionLog log(dir.filePath(QStringLiteral("outside.jsonl")));
        log.setBounds(OutsideActionLog::Bounds{10, 4096, 1});
        log.record(CommandCaller::Mcp, QStringLiteral("morva_list_jobs"),
            QJsonObject{{"ecu", "MSD80"}}, QStringLiteral("ok"), 3);
        for (int i = 0; i < 50000; ++i)
            log.record(CommandCaller::WebSocket, QStringLiteral("runjobonce%1").arg(i % 500),
                QJsonObject{{"prg", "MSD80"}}, QStringLiteral("JOB_NOT_ALLOWED"), 0);
        log.flush();
        OutsideActionsWindow window(&log);
        window.setCallerFilter(QStringLiteral("mcp"));
        QCOMPARE(window.shownCount(), 1);
        window.setCallerFilter(QString());
        QVERIFY(window.shownCount() > 1);
        QVERIFY(window.shownCount() <= log.maxRecent());
    }

    // After made-up names flooded in and the program started again, the window shows what the
    // files hold: the action before the flood, and the flood as counted lines.
    void showsWhatTheFilesHoldAfterARestart()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("outside.jsonl"));
        {
            OutsideActionLog log(path);
            log.setClock([] { return qint64(1'700'000'000'000); });
            log.record(CommandCaller::Mcp, QStringLiteral("morva_list_jobs"),
                QJsonObject{{"ecu", "MSD80"}}, QStringLiteral("ok"), 3);
            for (int i = 0; i < 20000; ++i)
                log.record(CommandCaller::Mcp, QStringLiteral("evil_tool_%1").arg(i), QJsonObject(),
                    QStringLiteral("UNKNOWN_TOOL"), 0, QStringList());
        }
        OutsideActionLog log(path);
        OutsideActionsWindow window(&log);
        auto *table = window.findChild<QTableWidget *>();
        QVERIFY(table);
        // The action, the first made-up name in full and the count of the others.
        QCOMPARE(window.shownCount(), 3);
        QCOMPARE(
            table->item(2, 4)->text(), QStringLiteral("UNKNOWN_TOOL, 19999 more within a second"));
        QCOMPARE(table->item(0, 2)->text(), QStringLiteral("morva_list_jobs"));
        QCOMPARE(table->item(0, 4)->text(), QStringLiteral("ok"));
        for (int row = 1; row < table->rowCount(); ++row)
            QCOMPARE(table->item(row, 2)->text(), OutsideActionLog::unknownOperation());
        QCOMPARE(table->item(1, 2)->toolTip(), QStringLiteral("Called as evil_tool_0"));
    }
};

QTEST_MAIN(TstOutsideActionsWindow)
#include "tst_outsideactionswindow.moc"
