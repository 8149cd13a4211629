// The result table view of a job window: the embedded model behind a filter proxy, what a click
// selects or checks, and the bare test form.

#include "plots/ui/resulttableview.h"
#include "plots/resulttablemodel.h"
#include "plots/ui/resulttabletestform.h"
#include "core/jobmetatypes.h"
#include "core/utf8.h"

#include <QHeaderView>
#include <QImage>
#include <QPalette>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QtTest>

namespace {

CJob jobWith(const QStringList &names)
{
    CJob job("DME", "STATUS");
    for (const QString &name : names) {
        CJobResult r;
        r.name = morva::toUtf8(name);
        r.format = CJobResult::FormatReal;
        r.realValue = 1.5;
        r.text = QStringLiteral("1.5");
        job.addResult(r);
    }
    return job;
}

QPoint cellCentre(QTableView &view, int row, int col)
{
    return view.visualRect(view.model()->index(row, col)).center();
}

} // namespace

class TestResultTableView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerJobMetaTypes(); }

    void emptyCheckBoxesShowOnDarkAndLightBases_data()
    {
        QTest::addColumn<QColor>("base");
        QTest::addColumn<QColor>("window");
        QTest::newRow("dark") << QColor(0x1e, 0x1e, 0x1e) << QColor(0x2d, 0x2d, 0x30);
        QTest::newRow("light") << QColor(Qt::white) << QColor(0xee, 0xef, 0xf2);
    }

    void emptyCheckBoxesShowOnDarkAndLightBases()
    {
        QFETCH(QColor, base);
        QFETCH(QColor, window);
        ResultTableView view;
        QPalette palette = view.palette();
        palette.setColor(QPalette::Base, base);
        palette.setColor(QPalette::Window, window);
        palette.setColor(QPalette::Button, window);
        view.setPalette(palette);
        CJob job = jobWith({QStringLiteral("A")});
        view.resetModel(job);
        view.updateJobResults(job, false);
        view.refresh(false);
        view.resize(300, 120);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QImage image = view.viewport()->grab().toImage();
        // The box sits at the left of the first cell, before its text: some of its pixels stand
        // out from the base clearly.
        const QRect cell = view.visualRect(view.model()->index(0, 0));
        int strongest = 0;
        for (int y = cell.top(); y <= cell.bottom(); ++y) {
            for (int x = cell.left(); x < cell.left() + 18 && x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                strongest = qMax(strongest, qAbs(c.lightness() - base.lightness()));
            }
        }
        QVERIFY2(strongest >= 60, qPrintable(QString::number(strongest)));
    }

    void constructedEmpty()
    {
        ResultTableView view;
        QCOMPARE(view.model(), view.tableModel());
        QCOMPARE(view.rowCount(), 0);
        QVERIFY(!view.verticalHeader()->isVisible());
        QVERIFY(view.horizontalHeader()->stretchLastSection());
        QVERIFY(view.horizontalHeader()->cascadingSectionResizes());
    }

    void resetModelReplacesAFilterProxy()
    {
        ResultTableView view;
        CJob job = jobWith({QStringLiteral("RPM"), QStringLiteral("BOOST"), QStringLiteral("IAT")});
        view.resetModel(job);
        view.setJob(job);
        view.updateJobResults(job, false);
        view.refresh(false);
        QSortFilterProxyModel proxy;
        proxy.setSourceModel(view.tableModel());
        proxy.setFilterFixedString(QStringLiteral("BOOST"));
        view.setModel(&proxy);
        QCOMPARE(view.model()->rowCount(), 1);
        view.resetModel(job);
        QCOMPARE(view.model(), view.tableModel());
        QCOMPARE(view.model()->rowCount(), 3);
    }

    void clicksCheckButNeverSelectValues()
    {
        ResultTableView view;
        view.resize(400, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        CJob job = jobWith({QStringLiteral("A"), QStringLiteral("B")});
        view.resetModel(job);
        view.setJob(job);
        view.updateJobResults(job, false);
        view.refresh(false);

        QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, cellCentre(view, 1, 2));
        QVERIFY(view.selectionModel()->selectedIndexes().isEmpty());
        QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, cellCentre(view, 0, 1));
        QVERIFY(view.selectionModel()->selectedIndexes().isEmpty());

        QSignalSpy checked(view.tableModel(), &ResultTableModel::itemChecked);
        const QModelIndex first = view.model()->index(1, 0);
        QVERIFY(view.model()->setData(first, Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(checked.count(), 1);
        QCOMPARE(checked.at(0).at(0).toInt(), 1);
        view.updateJobResults(job, true);
        QCOMPARE(view.tableModel()->checkState(1), Qt::Checked);
        view.clearModel();
        QCOMPARE(view.rowCount(), 0);
    }

    void testForm()
    {
        ResultTableTestForm form;
        QCOMPARE(form.objectName(), QStringLiteral("ResultTableTestForm"));
        QCOMPARE(form.windowTitle(), QStringLiteral("Form"));
        QCOMPARE(form.size(), QSize(402, 152));
        QVERIFY(form.tableView());
        QCOMPARE(form.tableView()->objectName(), QStringLiteral("tableView"));
        QVERIFY(QMetaType::fromName("ResultTableTestForm*").isValid());
    }
};

QTEST_MAIN(TestResultTableView)
#include "tst_resulttableview.moc"
