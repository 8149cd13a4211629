// The Job Tool against our EDIABAS stand-in (scripted runs, and the sample ECU set for an ECU
// that does not exist): the arguments each iteration sends, what the log file receives, the
// simulated walk, refused runs, failed iterations, and closing while a job is still busy.

#include "core/appsettings.h"
#include "catalog/ui/jobtool.h"
#include "simsession.h"
#include "testfolder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QtTest>

#include <memory>

using simsession::Session;

namespace {

constexpr int kWaitMs = 60000;

QJsonObject dataRun(const QString &hex, int busyStates = 1)
{
    return simsession::run(simsession::states(busyStates, 1),
        QJsonArray{QJsonValue(QJsonArray{simsession::result(QStringLiteral("DATEN"), 7, hex),
            simsession::result(QStringLiteral("daten"), 6, QStringLiteral("FFFF")),
            simsession::result(QStringLiteral("JOB_STATUS"), 6, QStringLiteral("OKAY"))})});
}

class ToolDriver
{
public:
    explicit ToolDriver(JobTool *tool)
        : m_tool(tool)
    {
    }
    void set(const char *name, const QString &text)
    {
        m_tool->findChild<QLineEdit *>(QLatin1String(name))->setText(text);
    }
    void countMode()
    {
        m_tool->findChild<QRadioButton *>(QStringLiteral("radIterCount"))->setChecked(true);
    }
    void simulate(bool on)
    {
        m_tool->findChild<QCheckBox *>(QStringLiteral("checkBox"))->setChecked(on);
    }
    void start() { m_tool->findChild<QPushButton *>(QStringLiteral("pushButton"))->click(); }
    QString text() const
    {
        return m_tool->findChild<QTextEdit *>(QStringLiteral("textEdit"))->toPlainText();
    }
    bool waitClosed() const
    {
        return QTest::qWaitFor([this] { return text().contains(QStringLiteral("file closed")); },
            morvatest::waitBound(kWaitMs));
    }

private:
    JobTool *m_tool;
};

QStringList apiJobArguments(const Session &session)
{
    QStringList out;
    for (const simsession::TraceLine &t : session.trace()) {
        if (t.call == "apiJob")
            out << QString::fromUtf8(t.arguments.split(',').value(2));
    }
    return out;
}

QStringList jobToolLogs()
{
    return QDir::current().entryList({QStringLiteral("JobTool_*.txt")}, QDir::Files);
}

} // namespace

class TstJobTool : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void formDefaults();
    void totalModeWalksAndLogsTheData();
    void countModeSendsCountPlusOne();
    void countModeWithoutPositiveStep_data();
    void countModeWithoutPositiveStep();
    void simulatedWalkCompletes();
    void refusedRuns_data();
    void refusedRuns();
    void failedIterationIsReported();
    void closingNeverHangsOnABusyJob();

private:
    std::unique_ptr<TestFolder> m_folder;
    std::unique_ptr<Session> m_session;
};

void TstJobTool::initTestCase()
{
    QString error;
    QVERIFY2(simsession::bindLibrary(&error), qPrintable(error));
}

void TstJobTool::init()
{
    m_folder = std::make_unique<TestFolder>();
    AppSettings::setFilePathForTesting(m_folder->filePath(QStringLiteral("morva.ini")));
    m_session = std::make_unique<Session>(*m_folder);
}

void TstJobTool::cleanup()
{
    m_session.reset();
    AppSettings::setFilePathForTesting(QString());
    m_folder.reset();
}

void TstJobTool::formDefaults()
{
    JobTool tool;
    QCOMPARE(tool.windowTitle(), QStringLiteral("Job Tool"));
    QCOMPARE(tool.findChild<QLineEdit *>(QStringLiteral("eCULineEdit"))->text(),
        QStringLiteral("MSV70"));
    QCOMPARE(tool.findChild<QLineEdit *>(QStringLiteral("arg2LineEdit"))->text(),
        QStringLiteral("0x000000"));
    QCOMPARE(
        tool.findChild<QComboBox *>(QStringLiteral("iterationAmountFieldComboBox"))->currentText(),
        QStringLiteral("arg3"));
    QCOMPARE(tool.findChild<QComboBox *>(QStringLiteral("iterationTargetCombo"))->currentText(),
        QStringLiteral("arg2"));
    QVERIFY(tool.findChild<QRadioButton *>(QStringLiteral("radTotalLen"))->isChecked());
    QVERIFY(!tool.findChild<QCheckBox *>(QStringLiteral("checkBox"))->isChecked());
    QCOMPARE(tool.findChild<QLineEdit *>(QStringLiteral("logFilePrefix"))->text(),
        QStringLiteral("JobTool_"));
}

void TstJobTool::totalModeWalksAndLogsTheData()
{
    // Step 4 over 10 bytes: two full chunks and a final chunk of 2; the last answer is short.
    QVERIFY(m_session->start(
        {simsession::entry(QStringLiteral("MSV70"), QStringLiteral("SPEICHER_LESEN"),
            {dataRun("A0A1A2A3"), dataRun("B0B1B2B3", 3), dataRun("C0C1")})}));
    JobTool tool;
    ToolDriver driver(&tool);
    driver.set("arg3LineEdit", QStringLiteral("4"));
    driver.set("totalDataLengthEdit", QStringLiteral("10"));
    driver.start();
    QCOMPARE(tool.sentCount(), 3);
    QVERIFY(driver.waitClosed());

    QCOMPARE(apiJobArguments(*m_session),
        (QStringList{"LAR;0x000000;4", "LAR;0x000004;4", "LAR;0x000008;2"}));
    QVERIFY(!tool.isLogOpen());
    QCOMPARE(tool.finishedCount(), 3);
    QVERIFY(QFileInfo(tool.logName()).fileName().startsWith(QStringLiteral("JobTool_")));
    QVERIFY(QRegularExpression(QStringLiteral("^JobTool_\\d{4}-\\d{2}-\\d{2}-\\d{6}\\.txt$"))
                .match(tool.logName())
                .hasMatch());
    // The data result of each iteration, nothing else: not the result named like it in
    // another letter case, no separators.
    QCOMPARE(m_folder->read(tool.logName()), QByteArray("A0A1A2A3B0B1B2B3C0C1"));

    const QString text = driver.text();
    QVERIFY(text.contains(QStringLiteral(
        "-----------------------------\nfinished job with arg: LAR;0x000000;4,err:")));
    QVERIFY(text.contains(QStringLiteral("result:DATEN:B0B1B2B3")));
    // Listed, but its value (the same bytes: EDIABAS finds results by name in any letter case)
    // did not go to the log a second time.
    QVERIFY2(text.contains(QStringLiteral("result:daten:B0B1B2B3")), qPrintable(text));
    QCOMPARE(text.count(QStringLiteral("file closed")), 1);
    QVERIFY(text.trimmed().endsWith(QStringLiteral("file closed")));
}

void TstJobTool::countModeSendsCountPlusOne()
{
    QVERIFY(m_session->start({simsession::entry(QStringLiteral("MSV70"),
        QStringLiteral("SPEICHER_LESEN"), {dataRun(QStringLiteral("00").repeated(300))})}));
    JobTool tool;
    ToolDriver driver(&tool);
    driver.countMode();
    driver.start();
    QVERIFY(driver.waitClosed());
    QCOMPARE(apiJobArguments(*m_session),
        (QStringList{"LAR;0x000000;254", "LAR;0x0000FE;254", "LAR;0x0001FC;254", "LAR;0x0002FA;254",
            "LAR;0x0003F8;254"}));
    // 2 x step characters of each answer.
    QCOMPARE(m_folder->read(tool.logName()), QByteArray(5 * 508, '0'));
}

void TstJobTool::countModeWithoutPositiveStep_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("0: the same block each time") << QStringLiteral(
        "0x000000") << QStringLiteral("0") << QStringList{"LAR;0x000000;0", "LAR;0x000000;0"};
    QTest::newRow("-2: walking down") << QStringLiteral("0x000010") << QStringLiteral("-2")
                                      << QStringList{"LAR;0x000010;-2", "LAR;0x00000E;-2"};
}

void TstJobTool::countModeWithoutPositiveStep()
{
    QFETCH(QString, start);
    QFETCH(QString, step);
    QFETCH(QStringList, arguments);
    QVERIFY(m_session->start({simsession::entry(QStringLiteral("MSV70"),
        QStringLiteral("SPEICHER_LESEN"), {dataRun(QStringLiteral("A0A1"))})}));
    JobTool tool;
    ToolDriver driver(&tool);
    driver.countMode();
    driver.set("arg2LineEdit", start);
    driver.set("arg3LineEdit", step);
    driver.set("iterationCountLineEdit", QStringLiteral("1"));
    driver.start();
    QCOMPARE(tool.sentCount(), 2);
    QVERIFY(driver.waitClosed());
    QCOMPARE(apiJobArguments(*m_session), arguments);
    // 2 x step characters of each answer: none.
    QCOMPARE(m_folder->read(tool.logName()), QByteArray());
}

void TstJobTool::simulatedWalkCompletes()
{
    QVERIFY(m_session->start({simsession::entry(QStringLiteral("MSV70"),
        QStringLiteral("SPEICHER_LESEN"), {dataRun(QStringLiteral("AA"))})}));
    JobTool tool;
    ToolDriver driver(&tool);
    driver.simulate(true);
    driver.start();
    QCOMPARE(tool.sentCount(), 5);
    QVERIFY(driver.waitClosed());
    QCOMPARE(tool.finishedCount(), 5);
    QVERIFY(!tool.isLogOpen());
    QCOMPARE(driver.text().count(QStringLiteral("finished job with arg: ")), 5);
    // Simulated: EDIABAS is never asked.
    QVERIFY(apiJobArguments(*m_session).isEmpty());

    // A later real run on the same tool goes through EDIABAS again.
    driver.simulate(false);
    driver.countMode();
    driver.set("iterationCountLineEdit", QStringLiteral("0"));
    driver.start();
    QTRY_COMPARE_WITH_TIMEOUT(tool.finishedCount(), 1, kWaitMs);
    QCOMPARE(apiJobArguments(*m_session), QStringList{"LAR;0x000000;254"});
}

void TstJobTool::refusedRuns_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");
    // Total mode (the form's default) divides the total by the step.
    QTest::newRow("step 0, total mode") << QStringLiteral("arg3LineEdit") << QStringLiteral("0")
                                        << QStringLiteral("must be a positive");
    QTest::newRow("step not a number, total mode") << QStringLiteral(
        "arg3LineEdit") << QStringLiteral("abc") << QStringLiteral("must be a positive");
    QTest::newRow("log file cannot be created")
        << QStringLiteral("logFilePrefix") << QStringLiteral("no/such/folder/JobTool_")
        << QStringLiteral("ERROR: cannot create log file no/such/folder/JobTool_");
}

void TstJobTool::refusedRuns()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, message);
    QVERIFY(m_session->start({simsession::entry(QStringLiteral("MSV70"),
        QStringLiteral("SPEICHER_LESEN"), {dataRun(QStringLiteral("AA"))})}));
    JobTool tool;
    ToolDriver driver(&tool);
    driver.set(qPrintable(field), value);
    driver.start();
    QVERIFY2(driver.text().contains(message), qPrintable(driver.text()));
    QCOMPARE(tool.sentCount(), 0);
    QVERIFY(!tool.isLogOpen());
    QVERIFY(jobToolLogs().isEmpty());
    // Iterations reach the runner only through emitRunJob, which sentCount counts: with none
    // sent, EDIABAS is never asked, now or later.
    QVERIFY(apiJobArguments(*m_session).isEmpty());
    QCOMPARE(tool.finishedCount(), 0);
}

void TstJobTool::failedIterationIsReported()
{
    // No script entry: the stand-in looks for the ECU in the sample set and does not find it.
    QVERIFY(m_session->start({}));
    JobTool tool;
    ToolDriver driver(&tool);
    driver.set("eCULineEdit", QStringLiteral("NO_SUCH_ECU"));
    driver.countMode();
    driver.set("iterationCountLineEdit", QStringLiteral("1"));
    driver.start();
    QVERIFY(driver.waitClosed());
    QCOMPARE(tool.finishedCount(), 2);
    const QStringList reports
        = driver.text().split(QLatin1Char('\n')).filter(QStringLiteral("finished job with arg: "));
    QCOMPARE(reports.size(), 2);
    QVERIFY2(!reports.first().endsWith(QStringLiteral(",err:")), qPrintable(reports.first()));
    QCOMPARE(m_folder->read(tool.logName()), QByteArray());
}

void TstJobTool::closingNeverHangsOnABusyJob()
{
    // A job that stays busy for ever, and more iterations queued behind it.
    QVERIFY(m_session->start({simsession::entry(QStringLiteral("MSV70"),
        QStringLiteral("SPEICHER_LESEN"), {simsession::run(QJsonArray{0})})}));
    auto tool = std::make_unique<JobTool>();
    ToolDriver driver(tool.get());
    driver.countMode();
    driver.start();
    QTRY_VERIFY_WITH_TIMEOUT(m_session->calls().contains(QStringLiteral("apiState")), kWaitMs);

    tool.reset();
    // Returning here means the close did not wait for the job; the job was broken off before
    // the runner's thread ended, and nothing queued behind it ran.
    const QStringList calls = m_session->calls();
    QVERIFY2(calls.contains(QStringLiteral("apiBreak")), qPrintable(calls.join(',')));
    QCOMPARE(apiJobArguments(*m_session).size(), 1);
}

QTEST_MAIN(TstJobTool)
#include "tst_jobtool.moc"
