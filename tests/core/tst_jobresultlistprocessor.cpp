// The value/unit merge of EDIABAS result lists: which results become rows, which unit each value
// result gets, and what is written back into the job.

#include "core/jobresultlistprocessor.h"

#include <QtTest>

namespace {

CJobResult result(const char *name, const char *text = "", const char *unit = "")
{
    CJobResult r;
    r.name = name;
    r.text = QString::fromUtf8(text);
    r.unit = unit;
    return r;
}

CJob jobWith(const QList<CJobResult> &results)
{
    CJob job("DME", "STATUS");
    for (const CJobResult &r : results)
        job.addResult(r);
    return job;
}

QStringList rowNames(const QMap<int, CJobResult> &rows)
{
    QStringList names;
    for (auto it = rows.cbegin(); it != rows.cend(); ++it)
        names << QStringLiteral("%1=%2[%3]")
                     .arg(it.key())
                     .arg(QString::fromStdString(it->name), QString::fromStdString(it->unit));
    return names;
}

} // namespace

class TestJobResultListProcessor : public QObject
{
    Q_OBJECT

private slots:
    void rows_data();
    void rows();
    void unitIsWrittenBackIntoTheJob();
    void skipUnitMergeKeepsUnits();
    void missingRowIsInsertedEmpty();
    void processingAgainReplacesRows();
};

void TestJobResultListProcessor::rows_data()
{
    QTest::addColumn<QList<CJobResult>>("results");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("value, unit, info, plain") << QList<CJobResult>{result("A_WERT", "800"),
        result("A_EINH", "rpm"), result("A_INFO", "idle"), result("B", "1")}
                                              << QStringList{"0=A_WERT[rpm]", "1=B[]"};
    QTest::newRow("value without unit result keeps its own unit")
        << QList<CJobResult>{result("A_WERT", "1", "hPa")} << QStringList{"0=A_WERT[hPa]"};
    QTest::newRow("converted value keeps its unit, not its unit result's") << QList<CJobResult>{
        result("A_WERT", "192.02", "°F"), result("A_EINH", "°C")} << QStringList{"0=A_WERT[°F]"};
    QTest::newRow("lower-case suffix is an ordinary row")
        << QList<CJobResult>{result("a_wert", "1", "keep"), result("a_EINH", "V")}
        << QStringList{"0=a_wert[keep]"};
    QTest::newRow("unit result alone gives no row")
        << QList<CJobResult>{result("A_EINH", "rpm")} << QStringList{};
    QTest::newRow("later of two unit results wins") << QList<CJobResult>{result("A_EINH", "first"),
        result("A_WERT", "1"), result("A_EINH", "second")}
                                                    << QStringList{"0=A_WERT[second]"};
    QTest::newRow("unit result before its value") << QList<CJobResult>{result("X"),
        result("A_EINH", "°C"), result("A_WERT", "1"), result("Y")}
                                                  << QStringList{"0=X[]", "1=A_WERT[°C]", "2=Y[]"};
    QTest::newRow("no results") << QList<CJobResult>{} << QStringList{};
    QTest::newRow("name that is only the suffix") << QList<CJobResult>{result("_WERT", "1"),
        result("_EINH", "bar")} << QStringList{"0=_WERT[bar]"};
}

void TestJobResultListProcessor::rows()
{
    QFETCH(QList<CJobResult>, results);
    QFETCH(QStringList, expected);
    JobResultListProcessor processor;
    CJob job = jobWith(results);
    processor.processJob(job);
    QCOMPARE(rowNames(processor.getResults()), expected);
    QCOMPARE(job.getResultCount(), results.size());
}

void TestJobResultListProcessor::unitIsWrittenBackIntoTheJob()
{
    JobResultListProcessor processor;
    CJob job = jobWith(
        {result("A_WERT", "800"), result("A_EINH", "rpm"), result("A_INFO"), result("B")});
    processor.processJob(job);
    QCOMPARE(job.getResultCount(), 4);
    QCOMPARE(job.getResult(0).unit, std::string("rpm"));
    QCOMPARE(job.getResult(0).text, QStringLiteral("800"));
    QCOMPARE(job.getResult(1).name, std::string("A_EINH"));
    QCOMPARE(processor.getResult(0).unit, std::string("rpm"));
}

void TestJobResultListProcessor::skipUnitMergeKeepsUnits()
{
    JobResultListProcessor processor;
    processor.skipUnitMerge = true;
    CJob job = jobWith({result("A_WERT", "1", "kPa"), result("A_EINH", "rpm")});
    processor.processJob(job);
    QCOMPARE(rowNames(processor.getResults()), QStringList{"0=A_WERT[kPa]"});
    QCOMPARE(job.getResult(0).unit, std::string("kPa"));
}

void TestJobResultListProcessor::missingRowIsInsertedEmpty()
{
    JobResultListProcessor processor;
    CJob job = jobWith({result("A"), result("B")});
    processor.processJob(job);
    const CJobResult missing = processor.getResult(5);
    QVERIFY(missing.name.empty());
    QCOMPARE(processor.getResults().keys(), (QList<int>{0, 1, 5}));
}

void TestJobResultListProcessor::processingAgainReplacesRows()
{
    JobResultListProcessor processor;
    CJob first = jobWith({result("A"), result("B"), result("C")});
    processor.processJob(first);
    CJob second = jobWith({result("Z")});
    processor.processJob(second);
    QCOMPARE(rowNames(processor.getResults()), QStringList{"0=Z[]"});
}

QTEST_GUILESS_MAIN(TestJobResultListProcessor)
#include "tst_jobresultlistprocessor.moc"
