// Custom expressions from "config/customexpressions.xml" through the muParser evaluator: values,
// variables of every numeric format, the file read by position, and failures that are reported
// as error results and recover on the next run.

#include "core/cjob.h"
#include "jobresults.h"
#include "logcapture.h"
#include "execution/customexpressionseditor.h"
#include "execution/expressionevaluator.h"
#include "testfolder.h"

#include <QDir>
#include <QTest>

namespace {

using morvatest::findResult;

CJobResult numeric(const char *name, int format, double value)
{
    return morvatest::numericResult(name, format, value);
}

CJobResult real(const char *name, double value)
{
    return numeric(name, CJobResult::FormatReal, value);
}

CJob makeJob(const char *ecu, const char *job, const QList<CJobResult> &results = {})
{
    CJob j(ecu, job);
    for (const CJobResult &r : results)
        j.addResult(r);
    return j;
}

QStringList names(const CJob &job)
{
    QStringList out;
    for (const CJobResult &r : job.results)
        out << QString::fromStdString(r.name);
    return out;
}

// Error results carry the parser's message, so they are the results without a type text.
QStringList errorNames(const CJob &job)
{
    QStringList out;
    for (const CJobResult &r : job.results)
        if (r.typeText.empty() && r.format == CJobResult::FormatReal && r.realValue == 0.0
            && r.name.find(':') != std::string::npos)
            out << QString::fromStdString(r.name);
    return out;
}

QByteArray oneExpression(const char *ecu, const char *job, const QByteArray &name,
    const QByteArray &expression, const QByteArray &unit = {})
{
    QByteArray xml
        = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<expressions>\n <customexpression>\n  <ecu>";
    xml += ecu;
    xml += "</ecu>\n  <job>";
    xml += job;
    xml += "</job>\n  <result>\n   <resultname>" + name + "</resultname>\n   <expression>"
        + QString::fromUtf8(expression).toHtmlEscaped().toUtf8() + "</expression>\n";
    if (!unit.isEmpty())
        xml += "   <unit>" + unit + "</unit>\n";
    xml += "  </result>\n </customexpression>\n</expressions>\n";
    return xml;
}

} // namespace

class TstCustomExpressions : public QObject
{
    Q_OBJECT

private slots:
    void values_data();
    void values();
    void resultsOrderAndUnits();
    void fileReadByPosition();
    void onlyTheConfiguredJobGetsResults();
    void missingFileRunsWithoutExpressions();
    void failureIsAnErrorResultAndRecovers();
    void missingVariableIsNotAStaleValue();
    void refusedVariableNameEveryRun();
    void twoFailuresAreDistinct();
    void expressionsDoNotSeeEachOther();
    void overLongExpressionEndsTheLoad();
    void virtualNameIsTheJobKey();

private:
    void load(CustomExpressionsEditor &editor, const QByteArray &xml);
    TestFolder m_folder;
};

void TstCustomExpressions::load(CustomExpressionsEditor &editor, const QByteArray &xml)
{
    QVERIFY(m_folder.write(QStringLiteral("config/customexpressions.xml"), xml));
    editor.loadConfig();
}

void TstCustomExpressions::values_data()
{
    QTest::addColumn<QByteArray>("expression");
    QTest::addColumn<QList<CJobResult>>("results");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("doubled real") << QByteArray("STAT_A_WERT*2")
                                  << QList<CJobResult>{real("STAT_A_WERT", 12.5)} << 25.0
                                  << QStringLiteral("2.500000E+01");
    QTest::newRow("constant") << QByteArray("3*4+1") << QList<CJobResult>{} << 13.0
                              << QStringLiteral("1.300000E+01");
    QTest::newRow("functions") << QByteArray("sqrt(X)+_pi*0") << QList<CJobResult>{real("X", 16)}
                               << 4.0 << QStringLiteral("4.000000E+00");
    QTest::newRow("negative small") << QByteArray("-X/1000") << QList<CJobResult>{real("X", 1.5)}
                                    << -0.0015 << QStringLiteral("-1.500000E-03");
    QTest::newRow("integer") << QByteArray("I*2")
                             << QList<CJobResult>{numeric("I", CJobResult::FormatInteger, -300)}
                             << -600.0 << QStringLiteral("-6.000000E+02");
    QTest::newRow("byte") << QByteArray("B+1")
                          << QList<CJobResult>{numeric("B", CJobResult::FormatByte, 200)} << 201.0
                          << QStringLiteral("2.010000E+02");
    QTest::newRow("word") << QByteArray("W")
                          << QList<CJobResult>{numeric("W", CJobResult::FormatWord, 60000)}
                          << 60000.0 << QStringLiteral("6.000000E+04");
    QTest::newRow("long") << QByteArray("L")
                          << QList<CJobResult>{numeric("L", CJobResult::FormatLong, -100000)}
                          << -100000.0 << QStringLiteral("-1.000000E+05");
    QTest::newRow("dword") << QByteArray("D")
                           << QList<CJobResult>{numeric("D", CJobResult::FormatDword, 4000000000.0)}
                           << 4000000000.0 << QStringLiteral("4.000000E+09");
    QTest::newRow("char") << QByteArray("C")
                          << QList<CJobResult>{numeric("C", CJobResult::FormatChar, -7)} << -7.0
                          << QStringLiteral("-7.000000E+00");
    QTest::newRow("brackets dropped")
        << QByteArray("STAT_X2+STAT_X3")
        << QList<CJobResult>{real("STAT_X[2]", 1), real("STAT_X[3]", 2)} << 3.0
        << QStringLiteral("3.000000E+00");
    QTest::newRow("later duplicate counts")
        << QByteArray("V") << QList<CJobResult>{real("V", 1), real("V", 7)} << 7.0
        << QStringLiteral("7.000000E+00");
    QTest::newRow("comparison") << QByteArray("X > 2 ? 10 : 20") << QList<CJobResult>{real("X", 3)}
                                << 10.0 << QStringLiteral("1.000000E+01");
}

void TstCustomExpressions::values()
{
    QFETCH(QByteArray, expression);
    QFETCH(QList<CJobResult>, results);
    QFETCH(double, value);
    QFETCH(QString, text);

    CustomExpressionsEditor editor;
    load(editor, oneExpression("MSD80", "STATUS_X", "COMPUTED", expression, "rpm"));
    QCOMPARE(editor.expressionCount(), 1);
    // Two runs: the second one reuses the variables bound by the first.
    for (int run = 0; run < 2; ++run) {
        CJob job = makeJob("MSD80", "STATUS_X", results);
        editor.applyExpressions(job);
        QCOMPARE(job.getResultCount(), int(results.size()) + 1);
        const CJobResult &computed = job.results.back();
        QCOMPARE(QString::fromStdString(computed.name), QStringLiteral("COMPUTED"));
        QCOMPARE(QString::fromStdString(computed.typeText), QStringLiteral("real"));
        QCOMPARE(computed.format, int(CJobResult::FormatReal));
        QCOMPARE(computed.realValue, value);
        QCOMPARE(computed.text, text);
        QCOMPARE(QString::fromStdString(computed.unit), QStringLiteral("rpm"));
    }
}

void TstCustomExpressions::resultsOrderAndUnits()
{
    // Two groups for one job: everything applies, later in the file comes first. A result
    // element with four children has no unit either.
    const QByteArray xml = R"(<root>
 <customexpression><ecu>MSD80</ecu><job>STATUS_X</job>
  <result><resultname>FIRST</resultname><expression>1</expression><unit>u1</unit></result>
  <result><resultname>SECOND</resultname><expression>2</expression></result>
 </customexpression>
 <group><customexpression><ecu>MSD80</ecu><job>STATUS_X</job>
  <result><resultname>THIRD</resultname><expression>3</expression><unit>u3</unit><extra/></result>
 </customexpression></group>
</root>)";
    CustomExpressionsEditor editor;
    load(editor, xml);
    CJob job = makeJob("MSD80", "STATUS_X", {real("R", 1)});
    editor.applyExpressions(job);
    QCOMPARE(names(job), (QStringList{"R", "THIRD", "SECOND", "FIRST"}));
    QCOMPARE(findResult(job, "FIRST")->unit, std::string("u1"));
    QCOMPARE(findResult(job, "SECOND")->unit, std::string());
    QCOMPARE(findResult(job, "THIRD")->unit, std::string());
}

void TstCustomExpressions::fileReadByPosition()
{
    // Tags don't matter, positions do: a comment before the ECU shifts ECU and job.
    const QByteArray xml = R"(<root>
 <customexpression><a>GS19</a><b>STATUS_Y</b>
  <result><n>BYPOS</n><e>5</e><u>bar</u></result>
 </customexpression>
 <customexpression><!-- shifted --><ecu>GS19</ecu><job>STATUS_Y</job>
  <result><resultname>SHIFTED</resultname><expression>6</expression></result>
 </customexpression>
</root>)";
    CustomExpressionsEditor editor;
    load(editor, xml);
    QCOMPARE(editor.expressionCount(), 2);
    CJob job = makeJob("GS19", "STATUS_Y");
    editor.applyExpressions(job);
    QCOMPARE(names(job), QStringList{"BYPOS"});
    QCOMPARE(findResult(job, "BYPOS")->unit, std::string("bar"));
    // The shifted group is filed under the ECU "" and the job "GS19".
    CJob shifted = makeJob("", "GS19");
    editor.applyExpressions(shifted);
    QCOMPARE(names(shifted), QStringList{"SHIFTED"});
}

void TstCustomExpressions::onlyTheConfiguredJobGetsResults()
{
    CustomExpressionsEditor editor;
    load(editor, oneExpression("MSD80", "STATUS_X", "C", "1"));
    const QList<CJob> others{
        makeJob("MSD80", "STATUS_Z"), makeJob("msd80", "STATUS_X"), makeJob("MSD80", "status_x")};
    CJob configured = makeJob("MSD80", "STATUS_X");
    editor.applyExpressions(configured);
    QCOMPARE(configured.getResultCount(), 1);
    for (CJob other : others) {
        editor.applyExpressions(other);
        QCOMPARE(other.getResultCount(), 0);
    }
}

void TstCustomExpressions::missingFileRunsWithoutExpressions()
{
    LogCapture::Options options;
    options.level = log4cplus::INFO_LOG_LEVEL;
    options.withLevel = true;
    LogCapture log(QStringLiteral("customexpressions"), options);
    CustomExpressionsEditor editor;
    const QString path = m_folder.filePath(QStringLiteral("config/none.xml"));
    editor.setConfigPath(path);
    editor.loadConfig();
    QCOMPARE(editor.expressionCount(), 0);
    CJob job = makeJob("MSD80", "STATUS_X", {real("R", 1)});
    editor.applyExpressions(job);
    QCOMPARE(names(job), QStringList{"R"});
    // The file is optional: its absence is no error, a file that cannot be read is.
    QCOMPARE(
        log.take(), QStringList{QStringLiteral("INFO expressions config:%1 not found!").arg(path)});
    QVERIFY(QDir().mkpath(path));
    editor.loadConfig();
    QCOMPARE(log.take(),
        QStringList{QStringLiteral("ERROR expressions config:%1 not found!").arg(path)});
}

void TstCustomExpressions::failureIsAnErrorResultAndRecovers()
{
    CustomExpressionsEditor editor;
    load(editor, oneExpression("MSD80", "STATUS_X", "RPM_HALF", "RPM/2"));

    // First run without the result: an error result named by the parser, no computed value.
    CJob first = makeJob("MSD80", "STATUS_X");
    editor.applyExpressions(first);
    QCOMPARE(first.getResultCount(), 1);
    QVERIFY(findResult(first, "RPM_HALF") == nullptr);
    const CJobResult &error = first.results.front();
    QVERIFY2(
        QString::fromStdString(error.name).contains(QStringLiteral("RPM")), error.name.c_str());
    QVERIFY2(
        QString::fromStdString(error.name).contains(QStringLiteral(":RPM/2")), error.name.c_str());
    QCOMPARE(error.format, int(CJobResult::FormatReal));
    QCOMPARE(error.realValue, 0.0);
    QVERIFY(error.typeText.empty());
    QVERIFY(error.text.isEmpty());

    // The next run with the result computes again.
    CJob second = makeJob("MSD80", "STATUS_X", {real("RPM", 800)});
    editor.applyExpressions(second);
    QCOMPARE(names(second), (QStringList{"RPM", "RPM_HALF"}));
    QCOMPARE(findResult(second, "RPM_HALF")->realValue, 400.0);

    // A syntax error fails on every run and never yields a value.
    CustomExpressionsEditor broken;
    load(broken, oneExpression("MSD80", "STATUS_X", "BAD", "RPM*(2"));
    for (int run = 0; run < 2; ++run) {
        CJob job = makeJob("MSD80", "STATUS_X", {real("RPM", 800)});
        broken.applyExpressions(job);
        QCOMPARE(job.getResultCount(), 2);
        QVERIFY(findResult(job, "BAD") == nullptr);
        QCOMPARE(errorNames(job).size(), 1);
    }
}

void TstCustomExpressions::missingVariableIsNotAStaleValue()
{
    CustomExpressionsEditor editor;
    load(editor, oneExpression("MSD80", "STATUS_X", "Y", "X+1"));
    CJob run1 = makeJob("MSD80", "STATUS_X", {real("X", 1)});
    editor.applyExpressions(run1);
    QCOMPARE(findResult(run1, "Y")->realValue, 2.0);
    CJob run2 = makeJob("MSD80", "STATUS_X", {real("OTHER", 5)});
    editor.applyExpressions(run2);
    QVERIFY(findResult(run2, "Y") == nullptr);
    QCOMPARE(errorNames(run2).size(), 1);
    CJob run3 = makeJob("MSD80", "STATUS_X", {real("X", 41)});
    editor.applyExpressions(run3);
    QCOMPARE(findResult(run3, "Y")->realValue, 42.0);
    QVERIFY(errorNames(run3).isEmpty());
}

void TstCustomExpressions::refusedVariableNameEveryRun()
{
    const QByteArray xml = R"(<root><customexpression><ecu>MSD80</ecu><job>STATUS_X</job>
  <result><resultname>E1</resultname><expression>X*2</expression></result>
  <result><resultname>E2</resultname><expression>X*3</expression></result>
 </customexpression></root>)";
    CustomExpressionsEditor editor;
    load(editor, xml);
    for (int run = 0; run < 2; ++run) {
        CJob job = makeJob("MSD80", "STATUS_X", {real("A.B", 1), real("X", 2)});
        editor.applyExpressions(job);
        const QStringList errors = errorNames(job);
        QCOMPARE(errors.size(), 2);
        QVERIFY2(errors[0].startsWith(QStringLiteral("E2:"))
                && errors[0].endsWith(QStringLiteral("A.B:")),
            qPrintable(errors[0]));
        QVERIFY2(errors[1].startsWith(QStringLiteral("E1:")), qPrintable(errors[1]));
        QCOMPARE(findResult(job, "E1")->realValue, 4.0);
        QCOMPARE(findResult(job, "E2")->realValue, 6.0);
    }
}

void TstCustomExpressions::twoFailuresAreDistinct()
{
    const QByteArray xml = R"(<root>
 <customexpression><ecu>MSD80</ecu><job>J1</job>
  <result><resultname>A</resultname><expression>NOPE1+1</expression></result>
  <result><resultname>B</resultname><expression>NOPE2+2</expression></result>
 </customexpression>
 <customexpression><ecu>MSD80</ecu><job>J2</job>
  <result><resultname>C</resultname><expression>7</expression></result>
 </customexpression></root>)";
    CustomExpressionsEditor editor;
    load(editor, xml);
    CJob j1 = makeJob("MSD80", "J1");
    editor.applyExpressions(j1);
    const QStringList errors = errorNames(j1);
    QCOMPARE(errors.size(), 2);
    QVERIFY(errors[0] != errors[1]);
    QVERIFY(errors[0].contains(QStringLiteral("NOPE2")));
    QVERIFY(errors[1].contains(QStringLiteral("NOPE1")));
    CJob j2 = makeJob("MSD80", "J2");
    editor.applyExpressions(j2);
    QCOMPARE(names(j2), QStringList{"C"});
    QCOMPARE(j2.results.front().realValue, 7.0);
}

void TstCustomExpressions::expressionsDoNotSeeEachOther()
{
    const QByteArray xml = R"(<root><customexpression><ecu>E</ecu><job>J</job>
  <result><resultname>FIRST</resultname><expression>1</expression></result>
  <result><resultname>SECOND</resultname><expression>FIRST+1</expression></result>
 </customexpression></root>)";
    CustomExpressionsEditor editor;
    load(editor, xml);
    CJob job = makeJob("E", "J");
    editor.applyExpressions(job);
    QVERIFY(findResult(job, "SECOND") == nullptr);
    QCOMPARE(errorNames(job).size(), 1);
    QCOMPARE(findResult(job, "FIRST")->realValue, 1.0);
}

void TstCustomExpressions::overLongExpressionEndsTheLoad()
{
    const QByteArray longFormula = "1" + QByteArray(20000, ' ');
    const QByteArray xml = "<root><customexpression><ecu>E</ecu><job>J</job>"
                           "<result><resultname>OK</resultname><expression>1</expression></result>"
                           "<result><resultname>LONG</resultname><expression>"
        + longFormula
        + "</expression></result>"
          "<result><resultname>AFTER</resultname><expression>2</expression></result>"
          "</customexpression></root>";
    CustomExpressionsEditor editor;
    load(editor, xml);
    QCOMPARE(editor.expressionCount(), 1);
    CJob job = makeJob("E", "J");
    editor.applyExpressions(job);
    QCOMPARE(names(job), QStringList{"OK"});
}

void TstCustomExpressions::virtualNameIsTheJobKey()
{
    ExpressionEvaluator evaluator;
    CJob custom("D_MOTOR", "STATUS_BLOCK_LESEN");
    custom.virtualName = "MY_BLOCK";
    QCOMPARE(ExpressionEvaluator::makeKey(custom), QStringLiteral("D_MOTOR,MY_BLOCK"));
    QCOMPARE(ExpressionEvaluator::makeKey(CJob("D_MOTOR", "STATUS_BLOCK_LESEN")),
        QStringLiteral("D_MOTOR,STATUS_BLOCK_LESEN"));
    QVERIFY(evaluator.addExpression(
        CJob("D_MOTOR", "MY_BLOCK"), QStringLiteral("V"), QString(), QStringLiteral("1")));
    QCOMPARE(evaluator.evaluate(custom).size(), 1);
    CJob plain("D_MOTOR", "STATUS_BLOCK_LESEN");
    QVERIFY(evaluator.evaluate(plain).isEmpty());
}

QTEST_GUILESS_MAIN(TstCustomExpressions)
#include "tst_customexpressions.moc"
