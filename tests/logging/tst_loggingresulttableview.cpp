// The logging window's result table: rows per result with their item data, the value column for
// every result format, presets applied to the rows (checks, placeholders, preset jobs), the Space
// toggle, clearing and the text filter.

#include "logging/dataloggerutils.h"
#include "core/jobmetatypes.h"
#include "logging/ui/loggingresulttableview.h"
#include "testfolder.h"

#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QtTest>

class TstLoggingResultTableView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerJobMetaTypes(); }
    void oneRowPerResultWithItemData();
    void jobWithoutResultsAddsNoRow();
    void valueShowsEveryNumericFormat_data();
    void valueShowsEveryNumericFormat();
    void resultNameColumnFollowsTranslateFlag();
    void presetChecksFirstMatchInModelOrder();
    void presetAddsPlaceholderForJobsNotListed();
    void unknownPresetUnchecksEverything();
    void spaceTogglesSelectedRows();
    void clearDropsColumnsAndSetJobsRestoresThem();
    void filter_data();
    void filter();
};

namespace {

CJob makeJob(const char *ecu, const char *name, QStringList results)
{
    CJob job(ecu, name);
    for (const QString &r : results) {
        CJobResult result;
        result.name = r.toStdString();
        result.format = CJobResult::FormatReal;
        job.addResult(result);
    }
    return job;
}

QStringList column(const QAbstractItemModel *model, int col, int role = Qt::DisplayRole)
{
    QStringList out;
    for (int row = 0; row < model->rowCount(); ++row)
        out << model->index(row, col).data(role).toString();
    return out;
}

QList<int> checkStates(const QAbstractItemModel *model)
{
    QList<int> out;
    for (int row = 0; row < model->rowCount(); ++row)
        out << model->index(row, 0).data(Qt::CheckStateRole).toInt();
    return out;
}

} // namespace

void TstLoggingResultTableView::oneRowPerResultWithItemData()
{
    LoggingResultTableView view;
    CJob job = makeJob("DME", "STATUS", {"RPM", "TEMP", "LOAD"});
    job.virtualName = "MY_STATUS";
    view.setJobs({job});

    QStandardItemModel *model = view.model();
    QCOMPARE(model->rowCount(), 3);
    QCOMPARE(column(model, 0), QStringList({"DME", "DME", "DME"}));
    QCOMPARE(column(model, 1), QStringList({"MY_STATUS", "MY_STATUS", "MY_STATUS"}));
    QCOMPARE(column(model, 2), QStringList({"RPM", "TEMP", "LOAD"}));
    QCOMPARE(checkStates(model), QList<int>({Qt::Unchecked, Qt::Unchecked, Qt::Unchecked}));
    QVERIFY(model->item(0, 0)->flags() & Qt::ItemIsUserCheckable);

    const CJob stored = model->index(1, 1).data(Qt::UserRole).value<CJob>();
    QCOMPARE(stored.getName(), QStringLiteral("MY_STATUS"));
    QCOMPARE(stored.getResultCount(), 3);
    QCOMPARE(model->index(1, 2).data(Qt::UserRole).value<CJobResult>().name, std::string("TEMP"));
    QCOMPARE(model->index(2, 3).data(Qt::UserRole).value<CJobResult>().name, std::string("LOAD"));
}

void TstLoggingResultTableView::jobWithoutResultsAddsNoRow()
{
    LoggingResultTableView view;
    view.setJobs({makeJob("DME", "EMPTY", {}), makeJob("DME", "ONE", {"R"})});
    QCOMPARE(view.model()->rowCount(), 1);
    QCOMPARE(view.model()->item(0, 1)->text(), QStringLiteral("ONE"));
}

void TstLoggingResultTableView::valueShowsEveryNumericFormat_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("value");

    QTest::newRow("char") << int(CJobResult::FormatChar) << "-5";
    QTest::newRow("byte") << int(CJobResult::FormatByte) << "200";
    QTest::newRow("integer") << int(CJobResult::FormatInteger) << "-1234";
    QTest::newRow("word") << int(CJobResult::FormatWord) << "60000";
    QTest::newRow("long") << int(CJobResult::FormatLong) << "-70000";
    QTest::newRow("dword") << int(CJobResult::FormatDword) << "123456";
    QTest::newRow("real") << int(CJobResult::FormatReal) << "12.5";
    QTest::newRow("text shows its text") << int(CJobResult::FormatText) << "OKAY";
    QTest::newRow("binary shows its text") << int(CJobResult::FormatBinary) << "0A1B";
}

void TstLoggingResultTableView::valueShowsEveryNumericFormat()
{
    QFETCH(int, format);
    QFETCH(QString, value);

    CJobResult result;
    result.name = "V";
    result.format = format;
    result.charValue = -5;
    result.byteValue = 200;
    result.intValue = -1234;
    result.wordValue = 60000;
    result.longValue = -70000;
    result.dwordValue = 123456u;
    result.realValue = 12.5;
    result.text
        = format == CJobResult::FormatBinary ? QStringLiteral("0A1B") : QStringLiteral("OKAY");
    CJob job("DME", "STATUS");
    job.addResult(result);

    LoggingResultTableView view;
    view.setJobs({job});
    QCOMPARE(view.model()->item(0, 4)->text(), value);
}

void TstLoggingResultTableView::resultNameColumnFollowsTranslateFlag()
{
    TestFolder folder; // no catalogue: a translated name falls back to the result name
    LoggingResultTableView view;
    view.setJobs({makeJob("DME", "STATUS", {"RPM", "TEMP"})});
    QCOMPARE(column(view.model(), 3), QStringList({"", ""}));

    view.setTranslate(true);
    view.setJobs({makeJob("DME", "STATUS", {"RPM", "TEMP"})});
    QCOMPARE(column(view.model(), 3), QStringList({"RPM", "TEMP"}));
}

void TstLoggingResultTableView::presetChecksFirstMatchInModelOrder()
{
    TestFolder folder;
    QVERIFY(folder.write(DataLoggerUtils::filePath(),
        R"({"loggingSets":{"p":[{"ecu":"EGS","job":"STATUS","result":"TEMP"},
                                                 {"ecu":"DME","job":"IDENT","result":"VIN"}]}})"));
    LoggingResultTableView view;
    view.setJobs({makeJob("DME", "STATUS", {"RPM", "TEMP"}), makeJob("EGS", "STATUS", {"TEMP"}),
        makeJob("DME", "IDENT", {"VIN"})});
    view.model()->item(0, 0)->setCheckState(Qt::Checked); // unchecked again by the preset
    view.applyPreset(QStringLiteral("p"));

    // The ECU is not compared: the DME row comes first in model order and wins.
    QCOMPARE(checkStates(view.model()),
        QList<int>({Qt::Unchecked, Qt::Checked, Qt::Unchecked, Qt::Checked}));
    QCOMPARE(view.model()->rowCount(), 4);
    const QList<CJob> jobs = view.presetJobs();
    QCOMPARE(jobs.size(), 2);
    QCOMPARE(jobs.at(0).ecuName, std::string("EGS"));
    QCOMPARE(jobs.at(1).jobName, std::string("IDENT"));
}

void TstLoggingResultTableView::presetAddsPlaceholderForJobsNotListed()
{
    TestFolder folder;
    QVERIFY(folder.write(DataLoggerUtils::filePath(),
        R"({"loggingSets":{"p":[{"ecu":"KOMBI","job":"MILEAGE","result":"KM"},
                                                 {"ecu":"DME","job":"STATUS","result":"RPM"},
                                                 {"ecu":"KOMBI","job":"MILEAGE","result":"MILES"}]}})"));
    LoggingResultTableView view;
    view.setJobs({makeJob("DME", "STATUS", {"RPM"})});
    view.applyPreset(QStringLiteral("p"));

    QStandardItemModel *model = view.model();
    QCOMPARE(model->rowCount(), 3);
    QCOMPARE(column(model, 2), QStringList({"RPM", "KM", "MILES"}));
    QCOMPARE(checkStates(model), QList<int>({Qt::Checked, Qt::Unchecked, Qt::Unchecked}));
    for (int row = 1; row < 3; ++row) {
        QStandardItem *source = model->item(row, 0);
        QVERIFY(source->font().italic());
        QCOMPARE(source->foreground().color(), QColor(Qt::gray));
        QVERIFY(!(source->flags() & Qt::ItemIsUserCheckable));
        QVERIFY(model->item(row, 2)->font().italic());
        QCOMPARE(model->item(row, 4)->text(), QStringLiteral("0"));
        QCOMPARE(model->item(row, 1)->text(), QStringLiteral("MILEAGE"));
    }
    // One preset job per (ECU, job), in preset order.
    QCOMPARE(view.presetJobs().size(), 2);
    QCOMPARE(view.presetJobs().at(0).jobName, std::string("MILEAGE"));
    QCOMPARE(view.presetJobs().at(1).jobName, std::string("STATUS"));

    // A mouse click on a listed row's box toggles it; on the placeholder's box it changes nothing.
    view.resize(600, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const auto clickBox = [&view, model](int row) {
        const QRect cell = view.visualRect(view.proxy()->mapFromSource(model->index(row, 0)));
        QTest::mouseClick(
            view.viewport(), Qt::LeftButton, {}, QPoint(cell.left() + 10, cell.center().y()));
    };
    clickBox(0);
    QCOMPARE(model->item(0, 0)->checkState(), Qt::Unchecked);
    clickBox(1);
    QCOMPARE(model->item(1, 0)->checkState(), Qt::Unchecked);
}

void TstLoggingResultTableView::unknownPresetUnchecksEverything()
{
    TestFolder folder;
    LoggingResultTableView view;
    view.setJobs({makeJob("DME", "STATUS", {"RPM", "TEMP"})});
    view.setAllChecked(true);
    view.applyPreset(QStringLiteral("nothing"));
    QCOMPARE(checkStates(view.model()), QList<int>({Qt::Unchecked, Qt::Unchecked}));
    QCOMPARE(view.model()->rowCount(), 2);
    QVERIFY(view.presetJobs().isEmpty());
}

void TstLoggingResultTableView::spaceTogglesSelectedRows()
{
    TestFolder folder;
    QVERIFY(folder.write(DataLoggerUtils::filePath(),
        R"({"loggingSets":{"p":[{"ecu":"DME","job":"STATUS","result":"TEMP"},
                                                 {"ecu":"X","job":"GONE","result":"R"}]}})"));
    LoggingResultTableView view;
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setSelectionMode(QAbstractItemView::MultiSelection);
    view.setJobs({makeJob("DME", "STATUS", {"RPM", "TEMP", "LOAD"})});
    view.applyPreset(QStringLiteral("p")); // TEMP checked, a placeholder row 3
    for (int row : {1, 2, 3})
        view.selectRow(row);

    QTest::keyClick(&view, Qt::Key_Space);
    // The checked row is unchecked, the others checked, the placeholder too.
    QCOMPARE(checkStates(view.model()),
        QList<int>({Qt::Unchecked, Qt::Unchecked, Qt::Checked, Qt::Checked}));
}

void TstLoggingResultTableView::clearDropsColumnsAndSetJobsRestoresThem()
{
    LoggingResultTableView view;
    view.setJobs({makeJob("DME", "STATUS", {"RPM"})});
    view.clear();
    QCOMPARE(view.model()->columnCount(), 0);
    QCOMPARE(view.model()->rowCount(), 0);

    view.setJobs({});
    QCOMPARE(view.model()->rowCount(), 0);
    QStringList labels;
    for (int c = 0; c < view.model()->columnCount(); ++c)
        labels << view.model()->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(labels, QStringList({"Source", "Job", "Result", "Result name", "Value"}));
}

void TstLoggingResultTableView::filter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("lower case finds upper case") << "temp" << QStringList{"TEMP"};
    QTest::newRow("matches any column") << "egs" << QStringList{"GEAR"};
    QTest::newRow("regular expression") << "^(RPM|GEAR)$" << QStringList{"RPM", "GEAR"};
    QTest::newRow("invalid expression hides all") << "(" << QStringList{};
    QTest::newRow("empty shows all") << "" << QStringList{"RPM", "TEMP", "GEAR"};
}

void TstLoggingResultTableView::filter()
{
    QFETCH(QString, text);
    QFETCH(QStringList, shown);

    LoggingResultTableView view;
    view.setJobs({makeJob("DME", "STATUS", {"RPM", "TEMP"}), makeJob("EGS", "STATUS", {"GEAR"})});
    view.setFilterText(text);
    QCOMPARE(column(view.QTableView::model(), 2), shown);
}

QTEST_MAIN(TstLoggingResultTableView)
#include "tst_loggingresulttableview.moc"
