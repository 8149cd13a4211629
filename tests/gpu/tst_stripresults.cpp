// Which results become strips and what a finished job turns into for them, without a display:
// the selection by format and name, labels with units and without the usual prefixes, the
// colour rule, the samples and their times, the batch's name filter, the points stored rows and
// stored jobs give the strips, and how many old points a full strip drops.

#include "gpu/stripresults.h"
#include "jobresults.h"

#include <QtTest>

#include <cmath>
#include <limits>

namespace {

CJobResult result(const char *name, int format, double value = 0.0, const char *unit = "")
{
    CJobResult r = morvatest::numericResult(name, format, value, unit);
    r.text = QString::number(value);
    return r;
}

// 10:00:00.000 on 2024-05-01: the time origin of the stored data below.
qint64 storedOrigin()
{
    return QDateTime(QDate(2024, 5, 1), QTime(10, 0)).toMSecsSinceEpoch();
}

// A stored run's shape: a real, its unit, a binary result, an integer; strips: STAT_A, STAT_B.
CJob storedShape()
{
    CJob shape("DME", "STATUS_MESSWERTE");
    shape.addResult(result("STAT_A_WERT", 8));
    shape.addResult(result("STAT_A_EINH", 6));
    shape.addResult(result("STAT_BYTE", 1));
    shape.addResult(result("STAT_B_WERT", 2));
    return shape;
}

// Three rows of the shape at 0.5 s, 1 s and 1.5 s: STAT_A 10, 20, 30 and STAT_B's column.
RecordedRows storedRows(const std::vector<double> &columnB)
{
    RecordedRows rows;
    rows.shape = storedShape();
    rows.times = {storedOrigin() + 500, storedOrigin() + 1000, storedOrigin() + 1500};
    rows.columns = {{10.0, 20.0, 30.0}, {}, {}, columnB};
    return rows;
}

// The points of a strip, their times to the millisecond (a float of seconds is not exact).
QList<QPointF> pointsOf(const std::vector<LineVertex> &list)
{
    QList<QPointF> points;
    for (const LineVertex &vertex : list)
        points.append(QPointF(std::round(double(vertex.x) * 1000.0) / 1000.0, vertex.y));
    return points;
}

} // namespace

class TstStripResults : public QObject
{
    Q_OBJECT

private slots:
    void selection_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("strip");
        QTest::newRow("real") << "STAT_A_WERT" << 8 << true;
        QTest::newRow("int") << "STAT_B_WERT" << 2 << true;
        QTest::newRow("long") << "STAT_C" << 4 << true;
        QTest::newRow("unit text") << "STAT_A_EINH" << 6 << false;
        QTest::newRow("numeric unit result") << "STAT_A_EINH" << 8 << false;
        QTest::newRow("info") << "STAT_A_INFO" << 2 << false;
        QTest::newRow("lower-case suffix counts") << "stat_a_einh" << 2 << true;
        QTest::newRow("byte") << "STAT_D" << 1 << false;
        QTest::newRow("text") << "JOB_STATUS" << 6 << false;
        // Binary results are byte strings: plotted they would be the code of a hex digit.
        QTest::newRow("binary") << "_TEL_ANTWORT" << 7 << false;
    }

    void selection()
    {
        QFETCH(QString, name);
        QFETCH(int, format);
        QTEST(StripResults::isStripResult(result(name.toUtf8().constData(), format)), "strip");
    }

    void displayName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("translated");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<bool>("translate");
        QTest::addColumn<QString>("label");
        QTest::newRow("prefix and suffix") << "STAT_MOTORTEMPERATUR_WERT"
                                           << ""
                                           << "" << false << "MOTORTEMPERATUR";
        QTest::newRow("status prefix") << "STATUS_LMM_WERT"
                                       << ""
                                       << "" << false << "LMM";
        QTest::newRow("any case") << "stat_x_wert"
                                  << ""
                                  << "" << false << "x";
        QTest::newRow("unit") << "STAT_A_WERT"
                              << ""
                              << "rpm" << false << "A [rpm]";
        QTest::newRow("translated stays whole") << "STAT_A_WERT"
                                                << "STAT_Engine_WERT"
                                                << "" << true << "STAT_Engine_WERT";
        QTest::newRow("no translation: the raw name") << "STAT_A_WERT"
                                                      << ""
                                                      << "°C" << true << "STAT_A_WERT [°C]";
    }

    void displayName()
    {
        QFETCH(QString, name);
        QFETCH(QString, translated);
        QFETCH(QString, unit);
        QFETCH(bool, translate);
        CJobResult r = result(name.toUtf8().constData(), 8, 0.0, unit.toUtf8().constData());
        r.displayName = translated.toStdString();
        QTEST(StripResults::resultDisplayName(r, translate), "label");
    }

    void colourDependsOnlyOnTheIndex()
    {
        QCOMPARE(StripResults::lineColor(0), QColor::fromHsvF(0.0f, 0.65f, 0.85f, 1.0f));
        const QColor second = StripResults::lineColor(1);
        QVERIFY(qAbs(second.hsvHueF() - 0.618034f) < 0.002f);
        QVERIFY(qAbs(second.hsvSaturationF() - 0.65f) < 0.002f);
        QVERIFY(qAbs(second.valueF() - 0.85f) < 0.002f);
        QVERIFY(StripResults::lineColor(2) != StripResults::lineColor(3));
        const QVector3D v = StripResults::lineColorVector(4);
        QCOMPARE(v.x(), float(StripResults::lineColor(4).redF()));
    }

    void samplesSkipWhatIsNoStrip()
    {
        CJob job("DME", "STATUS_MESSWERTE");
        job.addResult(result("STAT_A_WERT", 8, 1.5));
        job.addResult(result("STAT_A_EINH", 6));
        job.addResult(result("STAT_T", 6));
        job.addResult(result("STAT_BYTE", 1, 7));
        job.addResult(result("STAT_B_WERT", 2, -3));
        job.addResult(result("STAT_C", 4, 100000));
        // 10:00:00.000 as the origin, executed at 10:00:01.250.
        const qint64 origin = QDateTime(QDate(2024, 5, 1), QTime(10, 0)).toMSecsSinceEpoch();
        job.lastExecTime = origin + 1250;
        const QList<LineStripSample> samples = StripResults::samplesOf(job, origin);
        QCOMPARE(samples.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(samples.at(i).line, i);
            QCOMPARE(samples.at(i).t, 1.25f);
        }
        QCOMPARE(samples.at(0).value, 1.5f);
        QCOMPARE(samples.at(1).value, -3.0f);
        QCOMPARE(samples.at(2).value, 100000.0f);
        QVERIFY(StripResults::samplesOf(CJob("DME", "EMPTY"), origin).isEmpty());
    }

    void nameFilterRereadsNamesWhenTheJobChanges()
    {
        CJob job("DME", "STATUS_MESSWERTE");
        job.addResult(result("STAT_A_WERT", 8));
        job.addResult(result("STAT_A_INFO", 2));
        StripResults::NameFilter filter;
        QCOMPARE(filter.excludedOf(job), (std::vector<bool>{false, true}));

        // Another job of the same name and result count is taken to have the same names.
        CJob next(job);
        next.results[1].name = "STAT_B_WERT";
        QCOMPARE(filter.excludedOf(next), (std::vector<bool>{false, true}));

        // A different result count, or another job, reads the names again.
        next.addResult(result("STAT_C_EINH", 8));
        QCOMPARE(filter.excludedOf(next), (std::vector<bool>{false, false, true}));
        CJob other("DME", "STATUS_ANDERE");
        other.addResult(result("STAT_A_INFO", 2));
        other.addResult(result("STAT_B", 2));
        other.addResult(result("STAT_C", 2));
        QCOMPARE(filter.excludedOf(other), (std::vector<bool>{true, false, false}));
    }

    // Each strip takes its column's numbers at the rows' times; a sparse log's empty cell (NaN)
    // gives no point, and a column without numbers draws at 0 as a job's result would.
    void storedRowsFeedTheStrips_data()
    {
        QTest::addColumn<QList<double>>("columnB");
        QTest::addColumn<QList<QPointF>>("pointsB");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("numbers") << QList<double>{1.0, -2.0, 3.0}
                                 << QList<QPointF>{{0.5, 1.0}, {1.0, -2.0}, {1.5, 3.0}};
        QTest::newRow("empty cell")
            << QList<double>{1.0, nan, 3.0} << QList<QPointF>{{0.5, 1.0}, {1.5, 3.0}};
        QTest::newRow("no numbers")
            << QList<double>{} << QList<QPointF>{{0.5, 0.0}, {1.0, 0.0}, {1.5, 0.0}};
    }

    void storedRowsFeedTheStrips()
    {
        QFETCH(QList<double>, columnB);
        QFETCH(QList<QPointF>, pointsB);
        const QList<QVector3D> colours{{1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
        const std::vector<std::vector<LineVertex>> lists = StripResults::stripVertices(
            storedRows({columnB.cbegin(), columnB.cend()}), storedOrigin(), colours);
        QCOMPARE(lists.size(), std::size_t(2));
        QCOMPARE(pointsOf(lists[0]), (QList<QPointF>{{0.5, 10.0}, {1.0, 20.0}, {1.5, 30.0}}));
        QCOMPARE(pointsOf(lists[1]), pointsB);
        for (std::size_t k = 0; k < lists.size(); ++k) {
            for (const LineVertex &vertex : lists[k])
                QCOMPARE(QVector3D(vertex.r, vertex.g, vertex.b), colours.at(int(k)));
        }
    }

    // A stored run read as jobs gives the strips the same points as read by column.
    void storedJobsFeedTheStripsAsRowsDo()
    {
        const std::vector<double> columnB{1.0, -2.0, 3.0};
        const RecordedRows rows = storedRows(columnB);
        QList<CJob> jobs;
        for (std::size_t r = 0; r < rows.rowCount(); ++r) {
            CJob job("DME", "STATUS_MESSWERTE");
            job.addResult(result("STAT_A_WERT", 8, rows.columns[0][r]));
            job.addResult(result("STAT_A_EINH", 6));
            job.addResult(result("STAT_BYTE", 1, 7));
            job.addResult(result("STAT_B_WERT", 2, columnB[r]));
            job.lastExecTime = rows.times[r];
            jobs.append(job);
        }
        const QList<QVector3D> colours{{1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
        const auto fromJobs = StripResults::stripVertices(jobs, storedOrigin(), colours);
        const auto fromRows = StripResults::stripVertices(rows, storedOrigin(), colours);
        QCOMPARE(fromJobs.size(), fromRows.size());
        for (std::size_t k = 0; k < fromRows.size(); ++k)
            QCOMPARE(pointsOf(fromJobs[k]), pointsOf(fromRows[k]));
    }

    void pointsToDrop_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("drop");
        QTest::newRow("fits") << 1000 << 1000 << 0;
        QTest::newRow("one over") << 1001 << 1000 << 101;
        QTest::newRow("far over, from a batch") << 5000 << 1000 << 4100;
        QTest::newRow("tiny limit") << 6 << 5 << 1;
        QTest::newRow("no limit") << 50000000 << 0 << 0;
    }

    void pointsToDrop()
    {
        QFETCH(int, count);
        QFETCH(int, limit);
        QTEST(int(StripResults::pointsToDrop(std::size_t(count), std::size_t(limit))), "drop");
    }
};

QTEST_GUILESS_MAIN(TstStripResults)
#include "tst_stripresults.moc"
