// The result table without its view: which results become rows, the name, unit and value texts,
// refreshes from later runs that keep the user's check marks, and what the model announces.

#include "plots/resulttable.h"
#include "plots/resulttablemodel.h"
#include "core/jobmetatypes.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

CJobResult result(
    const char *name, int format, const QString &text, const char *unit = "", double real = 0.0)
{
    CJobResult r;
    r.name = name;
    r.format = format;
    r.typeText = CJobResult::typeTextForFormat(format);
    r.text = text;
    r.unit = unit;
    r.realValue = real;
    return r;
}

CJob jobWith(const QList<CJobResult> &results, const char *telegram = "")
{
    CJob job("DME", "STATUS_MESSWERTE");
    job.telegram = telegram;
    for (const CJobResult &r : results)
        job.addResult(r);
    return job;
}

QStringList column(const ResultTableModel &model, int col)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts << model.data(model.index(row, col)).toString();
    return texts;
}

// Fills a table the way the job window does when a job first arrives.
void show(ResultTable &table, const CJob &job)
{
    table.resetModel(job);
    table.setJob(job);
    table.updateJobResults(job, false);
    table.refresh(false);
}

} // namespace

class TestResultTable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerJobMetaTypes(); }

    void rowsLeaveOutUnitsAndInfos()
    {
        ResultTable table;
        show(table,
            jobWith({result("STAT_RPM_WERT", 8, "812.5", "", 812.5),
                result("STAT_RPM_EINH", 6, "1/min"), result("ENGINE_INFO", 6, "x"),
                result("ENGINE_info", 6, "kept"), result("JOB_STATUS", 6, "OKAY")}));
        QCOMPARE(column(*table.model(), 0),
            (QStringList{QStringLiteral("STAT_RPM_WERT"), QStringLiteral("ENGINE_info"),
                QStringLiteral("JOB_STATUS")}));
        QCOMPARE(table.model()->columnCount(), 3);
        // The columns are named, not numbered.
        QStringList headers;
        for (int col = 0; col < 3; ++col)
            headers << table.model()->headerData(col, Qt::Horizontal).toString();
        QCOMPARE(headers, (QStringList{"Result", "Unit", "Value"}));
        // The value row takes the unit result's text as its unit.
        QCOMPARE(column(*table.model(), 1).first(), QStringLiteral("1/min"));
    }

    void noRowsAnnounceNothing()
    {
        ResultTable table;
        show(table, jobWith({result("A_EINH", 6, "V"), result("B_INFO", 6, "i")}));
        QCOMPARE(table.rowCount(), 0);
        QSignalSpy changed(table.model(), &QAbstractItemModel::dataChanged);
        table.refresh(false);
        table.refresh(true);
        QCOMPARE(changed.count(), 0);
        show(table, CJob());
        QCOMPARE(table.rowCount(), 0);
    }

    // A result without a unit shows an empty unit, never its data type.
    void namesAndUnitsFallBack()
    {
        ResultTable table;
        CJobResult translated = result("TEMP", 8, "90", "degC", 90);
        translated.displayName = "Temperatur";
        show(table, jobWith({translated, result("COUNT", 4, "17")}));
        QCOMPARE(column(*table.model(), 0),
            (QStringList{QStringLiteral("Temperatur"), QStringLiteral("COUNT")}));
        QCOMPARE(column(*table.model(), 1), (QStringList{QStringLiteral("degC"), QString()}));
        const CJobResult stored = table.model()->cellData(0, 0).value<CJobResult>();
        QCOMPARE(stored.name, std::string("TEMP"));
        QCOMPARE(
            table.model()->data(table.model()->index(1, 0), Qt::UserRole).value<CJobResult>().name,
            std::string("COUNT"));
    }

    void valueTexts_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("real");
        QTest::addColumn<QString>("shown");
        QTest::newRow("real") << 8 << QStringLiteral("12.5") << 12.5 << QStringLiteral("12.500");
        QTest::newRow("negative real")
            << 8 << QStringLiteral("-0.25") << -0.25 << QStringLiteral("-0.250");
        QTest::newRow("long truncated")
            << 4 << QStringLiteral("12.7") << 0.0 << QStringLiteral("12");
        QTest::newRow("long toward zero")
            << 4 << QStringLiteral("-3.9") << 0.0 << QStringLiteral("-3");
        QTest::newRow("integer not a number")
            << 2 << QStringLiteral("n/a") << 0.0 << QStringLiteral("0");
        QTest::newRow("huge long")
            << 4 << QStringLiteral("1e30") << 0.0 << QStringLiteral("9000000000000000000");
        QTest::newRow("binary as text")
            << 7 << QStringLiteral("0A1B") << 0.0 << QStringLiteral("0A1B");
        QTest::newRow("word as text")
            << 3 << QStringLiteral("65535") << 0.0 << QStringLiteral("65535");
        QTest::newRow("text") << 6 << QStringLiteral("OKAY") << 0.0 << QStringLiteral("OKAY");
    }

    void valueTexts()
    {
        QFETCH(int, format);
        QFETCH(QString, text);
        QFETCH(double, real);
        QFETCH(QString, shown);
        ResultTable table;
        show(table, jobWith({result("R", format, text, "", real)}));
        QCOMPARE(table.model()->data(table.model()->index(0, 2)).toString(), shown);
    }

    void telegramReals_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no format") << 12.5 << QString() << QStringLiteral(" 12.500000");
        QTest::newRow("negative") << -12.5 << QString() << QStringLiteral("-12.500000");
        QTest::newRow("width and precision")
            << 3.14159 << QStringLiteral("6.1") << QStringLiteral("   3.1");
        QTest::newRow("precision only")
            << 3.14159 << QStringLiteral(".2") << QStringLiteral(" 3.14");
        QTest::newRow("width only") << 2.0 << QStringLiteral("10") << QStringLiteral("  2.000000");
        QTest::newRow("printf conversions are text")
            << 1.0 << QStringLiteral("%n%s%s") << QStringLiteral(" 1.000000");
        QTest::newRow("star width") << 1.0 << QStringLiteral("*") << QStringLiteral(" 1.000000");
        QTest::newRow("absurd width")
            << 1.0 << QStringLiteral("99999999.2") << QStringLiteral(" 1.000000");
    }

    void telegramReals()
    {
        QFETCH(double, value);
        QFETCH(QString, format);
        QFETCH(QString, shown);
        QCOMPARE(ResultTable::formatTelegramReal(value, format), shown);
    }

    void telegramJobRealsUseTheTelegramForm()
    {
        ResultTable table;
        show(table, jobWith({result("RPM", 8, "8.125000E+02", "1/min", 812.5)}, "12 05 0B 03"));
        QCOMPARE(table.model()->data(table.model()->index(0, 2)).toString(),
            QStringLiteral(" 812.500000"));
    }

    void refreshMatchesRowsByName()
    {
        ResultTable table;
        show(table, jobWith({result("A", 8, "1", "", 1), result("B", 8, "2", "", 2)}));
        table.updateJobResults(
            jobWith({result("B", 8, "20", "", 20), result("X", 8, "9", "", 9)}), true);
        QCOMPARE(column(*table.model(), 2),
            (QStringList{QStringLiteral("1.000"), QStringLiteral("20.000")}));
        QCOMPARE(table.rowCount(), 2);
    }

    void duplicateNamesTakeFreshResultsInOrder()
    {
        ResultTable table;
        show(table, jobWith({result("V", 8, "1", "", 1), result("V", 8, "2", "", 2)}));
        table.updateJobResults(
            jobWith({result("V", 8, "10", "", 10), result("V", 8, "20", "", 20)}), true);
        QCOMPARE(column(*table.model(), 2),
            (QStringList{QStringLiteral("10.000"), QStringLiteral("20.000")}));
    }

    void valuesOnlyLeavesNamesAlone()
    {
        ResultTable table;
        show(table, jobWith({result("STAT_T_WERT", 8, "1", "", 1)}));
        CJob next = jobWith({result("STAT_T_WERT", 8, "5", "", 5)});
        next.resultAt(0).displayName = "Temperatur";
        QSignalSpy changed(table.model(), &QAbstractItemModel::dataChanged);
        table.updateJobResults(next, true);
        table.refresh(true);
        QCOMPARE(column(*table.model(), 0).first(), QStringLiteral("STAT_T_WERT"));
        QCOMPARE(column(*table.model(), 2).first(), QStringLiteral("5.000"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex().column(), 2);
        QCOMPARE(changed.at(0).at(1).toModelIndex(), table.model()->index(0, 2));

        table.updateJobResults(next, false);
        table.refresh(false);
        QCOMPARE(column(*table.model(), 0).first(), QStringLiteral("Temperatur"));
        QCOMPARE(changed.at(1).at(0).toModelIndex(), table.model()->index(0, 0));
    }

    void checkMarksSurviveRefreshesButNotResets()
    {
        ResultTable table;
        const CJob job = jobWith(
            {result("A", 8, "1"), result("B", 8, "2"), result("C", 8, "3"), result("D", 8, "4")});
        show(table, job);
        ResultTableModel *model = table.model();
        QSignalSpy checked(model, &ResultTableModel::itemChecked);
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        QVERIFY(model->setData(model->index(3, 0), Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(checked.count(), 1);
        QCOMPARE(checked.at(0).at(0).toInt(), 3);
        QCOMPARE(checked.at(0).at(1).toInt(), 0);
        QCOMPARE(checked.at(0).at(2).value<Qt::CheckState>(), Qt::Checked);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(model->data(model->index(3, 0), Qt::CheckStateRole).toInt(), int(Qt::Checked));

        table.updateJobResults(job, false);
        table.updateJobResults(job, true);
        QCOMPARE(model->checkState(3), Qt::Checked);
        table.resetModel(job);
        QCOMPARE(model->checkState(3), Qt::Unchecked);
    }

    void onlyTheCheckBoxIsEditable()
    {
        ResultTable table;
        show(table, jobWith({result("A", 8, "1")}));
        ResultTableModel *model = table.model();
        QVERIFY(!model->setData(model->index(0, 1), Qt::Checked, Qt::CheckStateRole));
        QVERIFY(!model->setData(model->index(0, 0), QStringLiteral("x"), Qt::EditRole));
        QCOMPARE(model->data(model->index(0, 0)).toString(), QStringLiteral("A"));
        QVERIFY(!model->data(model->index(0, 1), Qt::CheckStateRole).isValid());
        QVERIFY(!model->data(model->index(0, 0), Qt::ToolTipRole).isValid());
        QVERIFY(model->flags(model->index(0, 0)) & Qt::ItemIsUserCheckable);
        QVERIFY(model->flags(model->index(0, 0)) & Qt::ItemIsSelectable);
        QVERIFY(!(model->flags(model->index(0, 0)) & Qt::ItemIsEditable));
        QCOMPARE(model->flags(model->index(0, 2)), Qt::ItemFlags(Qt::ItemIsEnabled));
    }

    void onlyResultsThatMakeACurveHaveACheckBox_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("checkable");
        QTest::newRow("byte") << int(CJobResult::FormatByte) << true;
        QTest::newRow("integer") << int(CJobResult::FormatInteger) << true;
        QTest::newRow("word") << int(CJobResult::FormatWord) << true;
        QTest::newRow("long") << int(CJobResult::FormatLong) << true;
        QTest::newRow("real") << int(CJobResult::FormatReal) << true;
        QTest::newRow("text") << int(CJobResult::FormatText) << false;
        QTest::newRow("binary") << int(CJobResult::FormatBinary) << false;
    }

    void onlyResultsThatMakeACurveHaveACheckBox()
    {
        QFETCH(int, format);
        QFETCH(bool, checkable);
        ResultTable table;
        show(table, jobWith({result("A", format, QStringLiteral("1A"))}));
        ResultTableModel *model = table.model();
        const QModelIndex first = model->index(0, 0);
        QCOMPARE(bool(model->flags(first) & Qt::ItemIsUserCheckable), checkable);
        QCOMPARE(model->data(first, Qt::CheckStateRole).isValid(), checkable);
        QSignalSpy checked(model, &ResultTableModel::itemChecked);
        QCOMPARE(model->setData(first, Qt::Checked, Qt::CheckStateRole), checkable);
        QCOMPARE(checked.count(), checkable ? 1 : 0);
        QCOMPARE(model->checkState(0), checkable ? Qt::Checked : Qt::Unchecked);
    }

    void initMakesEmptyCellsAndClearResets()
    {
        ResultTableModel model;
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.init(2, 3);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.columnCount(), 3);
        QCOMPARE(model.data(model.index(1, 2)).toString(), QString());
        QCOMPARE(model.cellData(1, 2), QVariant(QString()));
        QCOMPARE(model.checkState(1), Qt::Unchecked);
        model.clear();
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(reset.count(), 2);
        QVERIFY(!model.cellData(0, 0).isValid());
    }
};

QTEST_GUILESS_MAIN(TestResultTable)
#include "tst_resulttable.moc"
