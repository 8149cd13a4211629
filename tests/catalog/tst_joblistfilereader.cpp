// Job-list files: the job-list format, .prg info texts, .biv and custom-job files, comma lists, the
// ECU list file, translations and the job filter, with the log lines that report their faults.

#include "core/appsettings.h"
#include "catalog/cprgfile.h"
#include "catalog/joblistfilereader.h"
#include "logcapture.h"
#include "catalog/prgutils.h"
#include "hostileprgfiles.h"
#include "prgwriter.h"
#include "testfolder.h"

#include <QRegularExpression>
#include <QtTest>

#include <memory>

namespace {

// fromStdString() decodes UTF-8, so comparisons through this helper also require non-ASCII text in
// the catalog strings to be held as UTF-8.
QString s(const std::string &text)
{
    return QString::fromStdString(text);
}

// "name/type/comment" of every result, joined by "|".
QString results(const CJob &job)
{
    // Missing parts stay visible as empty fields: a result R without type and comment gives "R//".
    QStringList parts;
    for (const CJobResult &r : job.results)
        parts << s(r.name) + '/' + s(r.typeText) + '/' + s(r.comment);
    return parts.join('|');
}

// Keeps the order of the file's jobs, so comparing the list checks the order as well as the names.
QStringList jobNames(const CPRGFile &file)
{
    QStringList names;
    for (int i = 0; i < file.getJobCount(); ++i)
        names << s(file.getJob(i)->jobName);
    return names;
}

QStringList displayNames(const CPRGFile &file)
{
    QStringList names;
    for (int i = 0; i < file.getJobCount(); ++i)
        names << s(file.getJob(i)->displayName);
    return names;
}

// Needs lines that begin with their level, as the capture set up in initTestCase() delivers them.
// mid(5) cuts "WARN " off, so "WARN x" becomes "x"; lines of other levels are dropped.
QStringList warnings(const QStringList &lines)
{
    QStringList found;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("WARN ")))
            found << line.mid(5);
    }
    return found;
}

// Writes a .prg with the given info text into the "ecu" subfolder, which is created first. Tests
// reading it back must point PRGUtils at that same subfolder. The result tells whether writing
// worked, so callers wrap it in QVERIFY.
bool writePrg(const TestFolder &folder, const QString &name, const QByteArray &infoText)
{
    QDir().mkpath(folder.filePath(QStringLiteral("ecu")));
    PrgWriter writer;
    writer.setRawInfoText(infoText);
    return writer.writeFile(folder.filePath(QStringLiteral("ecu/") + name));
}

} // namespace

// One log capture and one settings file serve all tests, while each test builds its own folder and
// reader. init() empties the capture before each test, so log checks see only lines of the running
// test. take() also empties it, which is why tests that check several lines keep its result in a
// variable.
class TstJobListFileReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { m_log->take(); }
    void cleanupTestCase();

    void parseJob_data();
    void parseJob();
    void blocksSplitAtEveryJobname();
    void prgJobsNamedTranslatedAndDescribed();
    void missingPrgGivesEmptyFile();
    void filter_data();
    void filter();
    void invalidFilterIsLoggedAndFiltersEverything();
    void customJobsComeFirstInReverseOrder();
    void missingBivGivesNull();
    void bivDescriptions();
    void commaSeparatedLists();
    void ecuListFile();
    void ecuNamesOrderedByCase();
    void skippedEcusNamedWithTheirReason();
    void copyIsDeep();

private:
    // Both objects live from initTestCase() to cleanupTestCase(); the folder holds the settings
    // file.
    std::unique_ptr<TestFolder> m_settingsFolder;
    std::unique_ptr<LogCapture> m_log;
};

void TstJobListFileReader::initTestCase()
{
    m_settingsFolder = std::make_unique<TestFolder>();
    // Keeps the settings of these tests in a file inside the temporary folder. It is set before
    // any reader is created.
    AppSettings::setFilePathForTesting(m_settingsFolder->filePath(QStringLiteral("morva.ini")));
    LogCapture::Options options;
    // The tests look for TRACE and DEBUG lines as well as warnings, so the capture must start at
    // the lowest of these levels.
    options.level = log4cplus::TRACE_LOG_LEVEL;
    // Puts the level name in front of each line; warnings() and the comparisons with "DEBUG ..."
    // and "TRACE ..." depend on it.
    options.withLevel = true;
    m_log = std::make_unique<LogCapture>(QStringLiteral("filereader"), options);
}

void TstJobListFileReader::cleanupTestCase()
{
    // Taken down in the reverse order of the setup: the settings path is changed before the folder
    // it points into is removed.
    m_log.reset();
    AppSettings::setFilePathForTesting(QString());
    m_settingsFolder.reset();
}

void TstJobListFileReader::parseJob_data()
{
    QTest::addColumn<QString>("block");
    QTest::addColumn<QString>("jobName");
    QTest::addColumn<QString>("comment");
    QTest::addColumn<QString>("virtualName");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("telegram");
    QTest::addColumn<QString>("results");
    // The complete list of warnings in order, without the "WARN " prefix; an empty list means the
    // block must parse without any warning.
    QTest::addColumn<QStringList>("warnings");

    // Type and comment lines belong to the latest RESULT line. B has a type but no comment, hence
    // "B/real/" with an empty last field.
    QTest::newRow("full job")
        << "JOBNAME:STATUS_X\nJOBCOMMENT:reads "
           "x\nVIRTUALNAME:VX\nJOBARGUMENT:3;ID\nTELEGRAM:8112F1\n"
           "RESULT:A\nRESULTTYPE:int\nRESULTCOMMENT:first\nRESULT:B\nRESULTTYPE:real\n"
        << "STATUS_X"
        << "reads x"
        << "VX"
        << "3;ID"
        << "8112F1"
        << "A/int/first|B/real/" << QStringList();
    // A value ends at the second colon of its line: of "0x12:0x34" only "0x12" remains.
    QTest::newRow("argument keeps text before a further colon")
        << "JOBNAME:J\nJOBARGUMENT:0x12:0x34\n"
        << "J"
        << ""
        << ""
        << "0x12"
        << ""
        << "" << QStringList();
    // An empty value does not count as set: the blank JOBCOMMENT leaves room for "one", and only
    // then is "two" ignored.
    QTest::newRow("first non-empty comment, virtual name and argument stay")
        << "JOBNAME:J\nJOBCOMMENT:\nJOBCOMMENT:one\nJOBCOMMENT:two\nVIRTUALNAME:V1\nVIRTUALNAME:"
           "V2\n"
           "JOBARGUMENT:a\nJOBARGUMENT:b\n"
        << "J"
        << "one"
        << "V1"
        << "a"
        << ""
        << "" << QStringList();
    // These keys follow the opposite rule to the previous row: each later line overwrites the
    // earlier one, so telegram 02, type b and comment d remain.
    QTest::newRow("last telegram, result type and comment win")
        << "JOBNAME:J\nTELEGRAM:01\nTELEGRAM:02\nRESULT:R\nRESULTTYPE:a\nRESULTTYPE:b\n"
           "RESULTCOMMENT:c\nRESULTCOMMENT:d\n"
        << "J"
        << ""
        << ""
        << ""
        << "02"
        << "R/b/d" << QStringList();
    // Early type and comment lines are dropped with a warning each. They are not kept for the
    // result that follows, so R ends up with neither.
    QTest::newRow("result type and comment before any result")
        << "JOBNAME:J\nRESULTTYPE:int\nRESULTCOMMENT:why\nRESULT:R\n"
        << "J"
        << ""
        << ""
        << ""
        << ""
        << "R//"
        << QStringList{"tried to add resulttype int to null result",
               "tried to add resultcomment why to null result"};
    // A line of blanks and a CR counts as blank. The malformed line costs only itself: the
    // JOBCOMMENT after it is still read.
    QTest::newRow("blank lines are skipped quietly, colon-less lines are malformed")
        << "JOBNAME:J\n\n  \r\nNOCOLON\nJOBCOMMENT:c\n\n"
        << "J"
        << "c"
        << ""
        << ""
        << ""
        << "" << QStringList{"Skipping malformed line (no colon): NOCOLON"};
    // Keys must match exactly: "JOBCOMMENT " with a blank and the lower-case key are both passed
    // over without a warning. Values are not trimmed either, so " kept " keeps its blanks.
    QTest::newRow("comment lines, keys untrimmed, other keys ignored")
        << "JOBNAME:J\n// JOBCOMMENT:hidden\nJOBCOMMENT : spaced\njobcomment:lower\nARG:X\n"
           "ARGTYPE:int\nJOBCOMMENT: kept \n"
        << "J"
        << " kept "
        << ""
        << ""
        << ""
        << "" << QStringList();
    // The CR must not stay on the value: the type is "t", not "t" followed by a CR.
    QTest::newRow("CR LF line ends") << "JOBNAME:J\r\nRESULT:R\r\nRESULTTYPE:t\r\n"
                                     << "J"
                                     << ""
                                     << ""
                                     << ""
                                     << ""
                                     << "R/t/" << QStringList();
    // A block without a usable name still yields a job, with an empty name and its comment filled
    // in. Callers therefore cannot take a non-empty name for granted.
    QTest::newRow("block without JOBNAME line")
        << "JOBNAME list\nJOBCOMMENT:x\n"
        << ""
        << "x"
        << ""
        << ""
        << ""
        << "" << QStringList{"Skipping malformed line (no colon): JOBNAME list"};
}

void TstJobListFileReader::parseJob()
{
    QFETCH(QString, block);
    TestFolder folder;
    JobListFileReader reader;
    // The caller owns the returned job, so it is wrapped at once.
    std::unique_ptr<CJob> job(reader.parseJob(block));

    // QTEST compares with the column of that name in the current data row, so the strings here
    // must match those in parseJob_data().
    QTEST(s(job->jobName), "jobName");
    QTEST(s(job->comment), "comment");
    QTEST(s(job->virtualName), "virtualName");
    QTEST(s(job->argument), "argument");
    QTEST(s(job->telegram), "telegram");
    QTEST(results(*job), "results");
    QTEST(warnings(m_log->take()), "warnings");
    // parseJob() fills in only what the block says. Display name and ECU name are set later, when
    // a whole file is built, as the createPrg tests show.
    QVERIFY(job->displayName.empty());
    QVERIFY(job->ecuName.empty());
}

void TstJobListFileReader::blocksSplitAtEveryJobname()
{
    TestFolder folder;
    // JOBNAME occurs four times, once of them inside a comment, so four jobs are expected although
    // only A, B and C were meant as jobs.
    QVERIFY(folder.write(QStringLiteral("serial/K.biv"),
        "ECU:Kline\n"
        "JOBNAME:A\nJOBCOMMENT:see also JOBNAME list\n"
        "JOBNAME :B\nJOBCOMMENT:blank before colon\n"
        "JOBNAME:C\nTELEGRAM:80\n"));
    JobListFileReader reader;
    // The filter is off here, so that the two nameless jobs remain to be counted.
    std::unique_ptr<CPRGFile> file(
        reader.createPrgFromCustomJobBIV(QStringLiteral("K.biv"), false, QStringLiteral("serial")));
    QVERIFY(file);
    // "see also " ends A's comment; " list" starts a nameless block; "JOBNAME :B" is no JOBNAME line.
    QCOMPARE(jobNames(*file), (QStringList{"A", "", "", "C"}));
    QCOMPARE(s(file->getJob(0)->comment), QStringLiteral("see also "));
    // Losing the name does not lose the rest: the block of "JOBNAME :B" still delivers its
    // comment.
    QCOMPARE(s(file->getJob(2)->comment), QStringLiteral("blank before colon"));
    QCOMPARE(s(file->getJob(3)->telegram), QStringLiteral("80"));
    QVERIFY(warnings(m_log->take())
                .contains(QStringLiteral("Skipping malformed line (no colon): JOBNAME list")));
}

void TstJobListFileReader::prgJobsNamedTranslatedAndDescribed()
{
    TestFolder folder;
    // Covers the odd lines of a translation file. Text after a second equals sign is cut, so
    // STATUS_A becomes "Status A"; a line without an equals sign is ignored; and of two entries
    // for STATUS_B the later one wins.
    QVERIFY(folder.write(QStringLiteral("translations.txt"),
        "STATUS_A=Status A=ignored\nSTATUS_EMPTY=\nno equals sign\nSTATUS_B=old\nSTATUS_B=new\n"));
    // The byte FC is a u-umlaut in Latin-1 and not valid UTF-8 here. The description expected
    // below therefore shows that the info text is converted while it is read.
    QVERIFY(writePrg(folder, QStringLiteral("D50M57A0.prg"),
        "ECU:DDE 5.0 f\xFCr M57\n"
        "ORIGIN:BMW\n\n"
        "JOBNAME:STATUS_A\nJOBCOMMENT:comment a\nARG:X\nARGTYPE:int\nRESULT:R1\nRESULTTYPE:real\n\n"
        "JOBNAME:STATUS_B\n\n"
        "JOBNAME:STATUS_EMPTY\nJOBCOMMENT:comment empty\n\n"
        "JOBNAME:PLAIN\n\n"
        "JOBNAME:COMMENTED\nJOBCOMMENT:from comment\n"));
    // PRGUtils is a single shared instance, so a path set by one test stays in force for the next.
    // Each test that reads .prg files sets its own path before using the reader.
    PRGUtils::instance()->setEcuPath(folder.filePath(QStringLiteral("ecu")));

    JobListFileReader reader;
    // The ECU is named without the .prg ending.
    std::unique_ptr<CPRGFile> file(reader.createPrgFromPrg(QStringLiteral("D50M57A0"), true));
    QCOMPARE(s(file->prgName), QStringLiteral("D50M57A0"));
    QCOMPARE(s(file->description), QStringLiteral("DDE 5.0 f\u00FCr M57"));
    QCOMPARE(jobNames(*file),
        (QStringList{"STATUS_A", "STATUS_B", "STATUS_EMPTY", "PLAIN", "COMMENTED"}));
    // The display name is the first that exists of translation, job comment and job name. STATUS_A
    // has a comment but shows its translation, STATUS_EMPTY has an empty translation and falls
    // back to its comment, and PLAIN has neither and shows its name.
    QCOMPARE(displayNames(*file),
        (QStringList{"Status A", "new", "comment empty", "PLAIN", "from comment"}));
    for (int i = 0; i < file->getJobCount(); ++i) {
        QCOMPARE(s(file->getJob(i)->ecuName), QStringLiteral("D50M57A0"));
        QCOMPARE(s(file->getJob(i)->ecuDescription), QStringLiteral("DDE 5.0 f\u00FCr M57"));
    }
    QCOMPARE(results(*file->getJob(0)), QStringLiteral("R1/real/"));
    const QStringList log = m_log->take();
    QVERIFY(log.contains(QStringLiteral("TRACE translate:'STATUS_A'-->'Status A'")));
    // An empty translation is logged as not found, just like a missing one.
    QVERIFY(log.contains(QStringLiteral("TRACE translation not found:'STATUS_EMPTY'")));
    QVERIFY(log.contains(QStringLiteral("DEBUG add job to prg:'PLAIN'")));
}

void TstJobListFileReader::missingPrgGivesEmptyFile()
{
    TestFolder folder;
    PRGUtils::instance()->setEcuPath(folder.filePath(QStringLiteral("ecu")));
    JobListFileReader reader;
    // Even with no such file the reader returns an object that carries the requested name but no
    // jobs. A missing .biv gives null instead, so callers must treat the two cases differently.
    std::unique_ptr<CPRGFile> file(reader.createPrgFromPrg(QStringLiteral("NOPE"), true));
    QVERIFY(file);
    QCOMPARE(file->getJobCount(), 0);
    QCOMPARE(s(file->description), QString());
    QCOMPARE(s(file->prgName), QStringLiteral("NOPE"));
}

void TstJobListFileReader::filter_data()
{
    QTest::addColumn<QByteArray>("filterFile"); // empty: no file
    QTest::addColumn<bool>("applyFilter");
    QTest::addColumn<QStringList>("kept");

    // Chosen to differ in case and in where "status" stands, so that each row keeps a different
    // part when case or anchoring matters.
    const QStringList all{"STATUS_RPM", "status_lambda", "READ_STATUS", "IDENT"};
    QTest::newRow("no filter file") << QByteArray() << true << all;
    // Only the first line of the filter file counts: IDENT stands on the second line and is still
    // filtered out. Matching ignores case, so "^status" keeps STATUS_RPM.
    QTest::newRow("caret prefix, any case")
        << QByteArray("^status\nIDENT\n") << true << QStringList{"STATUS_RPM", "status_lambda"};
    // The pattern may match anywhere in the name unless it is anchored, which lets READ_STATUS
    // through.
    QTest::newRow("prefix without caret matches further on") << QByteArray(
        "Status") << true << QStringList{"STATUS_RPM", "status_lambda", "READ_STATUS"};
    // An empty pattern matches every name, and "^IDENT$" on the second line changes nothing.
    QTest::newRow("empty first line matches all") << QByteArray("\n^IDENT$\n") << true << all;
    // The pattern would keep only IDENT, so all four names remaining shows that the flag switches
    // the filter off.
    QTest::newRow("filter not applied") << QByteArray("^IDENT$") << false << all;
}

void TstJobListFileReader::filter()
{
    QFETCH(QByteArray, filterFile);
    QFETCH(bool, applyFilter);
    QFETCH(QStringList, kept);

    TestFolder folder;
    // An empty array means that no file is written at all. A file with an empty first line is
    // therefore given as text starting with a line break.
    if (!filterFile.isEmpty())
        QVERIFY(folder.write(QStringLiteral("job_filter_include.txt"), filterFile));
    QVERIFY(folder.write(QStringLiteral("serial/F.biv"),
        "ECU:f\nJOBNAME:STATUS_RPM\nJOBNAME:status_lambda\nJOBNAME:READ_STATUS\nJOBNAME:IDENT\n"));
    JobListFileReader reader;
    std::unique_ptr<CPRGFile> file(reader.createPrgFromCustomJobBIV(
        QStringLiteral("F.biv"), applyFilter, QStringLiteral("serial")));
    QVERIFY(file);
    QCOMPARE(jobNames(*file), kept);
}

void TstJobListFileReader::invalidFilterIsLoggedAndFiltersEverything()
{
    TestFolder folder;
    // The parenthesis is never closed, so the pattern cannot compile.
    QVERIFY(folder.write(QStringLiteral("job_filter_include.txt"), "STATUS_(\n"));
    QVERIFY(
        folder.write(QStringLiteral("serial/F.biv"), "ECU:f\nJOBNAME:STATUS_RPM\nJOBNAME:IDENT\n"));
    JobListFileReader reader;
    std::unique_ptr<CPRGFile> file(
        reader.createPrgFromCustomJobBIV(QStringLiteral("F.biv"), true, QStringLiteral("serial")));
    QVERIFY(file);
    // A broken pattern matches nothing, not even STATUS_RPM. The file object is still returned,
    // only without jobs.
    QCOMPARE(file->getJobCount(), 0);
    const QStringList log = m_log->take();
    const QStringList warned = warnings(log);
    // Two jobs are tested against the pattern but one warning appears, so the fault is reported
    // once and not once per job.
    QCOMPARE(warned.size(), 1);
    // Only the start is compared, because the wording that follows comes from elsewhere and is not
    // fixed by this test.
    QVERIFY2(warned.first().startsWith(
                 QStringLiteral("job_filter_include.txt: invalid regular expression 'STATUS_('")),
        qPrintable(warned.first()));
    QVERIFY(log.contains(QStringLiteral("DEBUG FILTERED: 'STATUS_RPM'")));
    QVERIFY(log.contains(QStringLiteral("DEBUG FILTERED: 'IDENT'")));
}

void TstJobListFileReader::customJobsComeFirstInReverseOrder()
{
    TestFolder folder;
    QVERIFY(
        folder.write(QStringLiteral("translations.txt"), "A=translated A\nSTATUS=translated\n"));
    // Lets only STATUS through. The custom jobs A, B and C would all fail this pattern, so their
    // presence below proves that they skip the filter.
    QVERIFY(folder.write(QStringLiteral("job_filter_include.txt"), "^STATUS$"));
    // The comment line is skipped and the first ECU line gives the description, so "second" is
    // ignored.
    QVERIFY(folder.write(QStringLiteral("jobs/serialjobs/MS41_SERIAL.biv"),
        "// serial ECU\nECU:Motronic 4.1\nECU:second\n"
        "JOBNAME:STATUS\nTELEGRAM:1234\nRESULT:RPM\n"
        "JOBNAME:FILTERED_OUT\n"));
    // The custom jobs are found by name: the base name of the serial file followed by _CUSTOMJOBS,
    // in a folder of their own.
    QVERIFY(folder.write(QStringLiteral("jobs/customjobs/MS41_SERIAL_CUSTOMJOBS.BIV"),
        "JOBNAME:A\nVIRTUALNAME:VA\nJOBCOMMENT:first custom\nJOBARGUMENT:1\n"
        "JOBNAME:B\nVIRTUALNAME:VB\n"
        "JOBNAME:C\nVIRTUALNAME:VC\nJOBCOMMENT:third custom\n"));
    JobListFileReader reader;
    std::unique_ptr<CPRGFile> file(reader.createPrgFromCustomJobBIV(
        QStringLiteral("MS41_SERIAL.biv"), true, JobListFileReader::serialJobsDir()));
    QVERIFY(file);
    QCOMPARE(s(file->prgName), QStringLiteral("MS41_SERIAL"));
    QCOMPARE(s(file->description), QStringLiteral("Motronic 4.1"));
    // The result looks as if each custom job were put at the front in turn: A, then B before it,
    // then C before both, with the serial file's own jobs behind them.
    QCOMPARE(jobNames(*file), (QStringList{"C", "B", "A", "STATUS"}));
    // Custom jobs are neither filtered nor translated: their display name is their comment.
    QCOMPARE(displayNames(*file), (QStringList{"third custom", "", "first custom", "translated"}));
    // Custom jobs take the ECU name and description from the serial file, as their own file has no
    // ECU line.
    for (int i = 0; i < file->getJobCount(); ++i) {
        QCOMPARE(s(file->getJob(i)->ecuName), QStringLiteral("MS41_SERIAL"));
        QCOMPARE(s(file->getJob(i)->ecuDescription), QStringLiteral("Motronic 4.1"));
    }
    // After the reversal, index 2 is A and index 3 is the serial job STATUS.
    QCOMPARE(s(file->getJob(2)->argument), QStringLiteral("1"));
    QCOMPARE(s(file->getJob(3)->telegram), QStringLiteral("1234"));
    // Compared as a whole line, so it has to match the logged text to the character, including the
    // two quotes at the end.
    QVERIFY(m_log->take().contains(QStringLiteral(
        "DEBUG add virtual job:ecu'MS41_SERIAL' name:'A', virtual:'VA', args:'1''")));
}

void TstJobListFileReader::missingBivGivesNull()
{
    TestFolder folder;
    JobListFileReader reader;
    // Null is the only sign of a missing file here, so callers have to check the pointer before
    // using it.
    QCOMPARE(reader.createPrgFromCustomJobBIV(
                 QStringLiteral("GONE.biv"), true, QStringLiteral("serial")),
        nullptr);
}

void TstJobListFileReader::bivDescriptions()
{
    TestFolder folder;
    // The files differ in the case of name and ending: .biv and .BIV are both read, while the .txt
    // file is not when the second argument of readBIVsFromdir() is true.
    QVERIFY(folder.write(QStringLiteral("serial/b_ecu.biv"), "ECU:lower\n"));
    QVERIFY(folder.write(
        QStringLiteral("serial/A_ECU.BIV"), "// header\nECU:upper ext:dropped\nECU:later\n"));
    QVERIFY(folder.write(QStringLiteral("serial/NODESC.biv"), "JOBNAME:X\n"));
    QVERIFY(folder.write(QStringLiteral("serial/BARE.biv"), "ECU\n"));
    QVERIFY(folder.write(QStringLiteral("serial/IGNORED.txt"), "ECU:no\n"));
    JobListFileReader reader;
    reader.readBIVsFromdir(QStringLiteral("serial"), true);
    // BARE is listed because its line says ECU, though without a colon, while NODESC has no ECU
    // line and is left out.
    QCOMPARE(reader.getEcuNames(), (QStringList{"A_ECU", "BARE", "b_ecu"}));
    QCOMPARE(reader.getEcuDescription(QStringLiteral("A_ECU")), QStringLiteral("upper ext"));
    // The description is empty both for a listed ECU without text and for an unknown one, so only
    // getEcuNames() can tell BARE from NODESC.
    QCOMPARE(reader.getEcuDescription(QStringLiteral("BARE")), QString());
    QCOMPARE(reader.getEcuDescription(QStringLiteral("NODESC")), QString());
    const QStringList log = m_log->take();
    // The entry and exit lines enclose everything the call logs, which pins them as the first and
    // last captured lines.
    QCOMPARE(log.first(), QStringLiteral("DEBUG >readBIVsFromdir"));
    QCOMPARE(log.last(), QStringLiteral("DEBUG <readBIVsFromdir"));
    QVERIFY(log.contains(QStringLiteral("DEBUG A_ECU --> upper ext")));
    // A missing folder records nothing.
    reader.readBIVsFromdir(QStringLiteral("nowhere"), true);
    // The names read earlier stay: reading a missing folder neither adds to nor clears the list.
    QCOMPARE(reader.getEcuNames().size(), 3);
}

void TstJobListFileReader::commaSeparatedLists()
{
    TestFolder folder;
    // The number of fields decides what a line is: two start a new ECU with name and description,
    // four add a job to the latest ECU as job, result, type and text. The three-field line fits
    // neither and is passed over.
    QVERIFY(folder.write(QStringLiteral("lists/a.txt"),
        "job,res,type,orphan before any ECU\n"
        "ms41,motronic\n"
        "status_rpm,rpm,int,Engine speed\n"
        "three,fields,only\n"
        "status_temp,temp,real,Coolant\n"
        "me7,bosch me7\n"
        "ident,id,text,Identification\n"));
    QVERIFY(folder.write(QStringLiteral("lists/ignored.csv"), "x,y\n"));
    JobListFileReader reader;
    // With false as second argument the reader looks for .txt lists, so the .csv file beside it is
    // not read.
    reader.readBIVsFromdir(QStringLiteral("lists"), false);
    // The list is a reference into the reader, so the reader has to outlive its use.
    const QList<CPRGFile *> &files = reader.getPrgFiles();
    QCOMPARE(files.size(), 2);
    // Names, descriptions and types come out in upper case whatever the file holds; only the
    // fourth field keeps its case, as "Engine speed" shows.
    QCOMPARE(s(files.at(0)->prgName), QStringLiteral("MS41"));
    QCOMPARE(s(files.at(0)->description), QStringLiteral("MOTRONIC"));
    QCOMPARE(jobNames(*files.at(0)), (QStringList{"STATUS_RPM", "STATUS_TEMP"}));
    const CJob *job = files.at(0)->getJob(0);
    QCOMPARE(s(job->ecuName), QStringLiteral("MS41"));
    QCOMPARE(s(job->ecuDescription), QStringLiteral("MOTRONIC"));
    QCOMPARE(s(job->displayName), QStringLiteral("Engine speed"));
    QCOMPARE(job->getResultCount(), 1);
    QCOMPARE(s(job->results.at(0).name), QStringLiteral("RPM"));
    QCOMPARE(s(job->results.at(0).typeText), QStringLiteral("INT"));
    // The fourth field serves twice, as display name of the job and of its single result.
    QCOMPARE(s(job->results.at(0).displayName), QStringLiteral("Engine speed"));
    QCOMPARE(jobNames(*files.at(1)), QStringList{"IDENT"});
    // One warning in all also shows that the three-field line is skipped without being reported.
    QCOMPARE(warnings(m_log->take()).size(), 1); // the orphan job line
    // Comma lists record no ECU descriptions.
    QVERIFY(reader.getEcuNames().isEmpty());
}

void TstJobListFileReader::ecuListFile()
{
    TestFolder folder;
    QVERIFY(writePrg(folder, QStringLiteral("D50M57A0.prg"), "ECU:DDE50:extra\nJOBNAME:X\n"));
    // The file is called ms43.PRG but listed as MS43, so the lookup must not depend on case, on
    // any file system.
    QVERIFY(writePrg(folder, QStringLiteral("ms43.PRG"), "ECU:Siemens MS43\r\n"));
    QVERIFY(writePrg(folder, QStringLiteral("NOECU.prg"), "ORIGIN:x\nECU:late\n"));
    // Names are trimmed and blank lines skipped. NOECU exists but its info text does not begin
    // with an ECU line, and MISSING has no file, so both are left out.
    QVERIFY(
        folder.write(JobListFileReader::ecuListFile(), "  D50M57A0  \n\nMS43\nNOECU\nMISSING\n"));
    PRGUtils::instance()->setEcuPath(folder.filePath(QStringLiteral("ecu")));

    JobListFileReader reader;
    reader.readFromPrg(JobListFileReader::ecuListFile());
    QCOMPARE(reader.getEcuNames(), (QStringList{"D50M57A0", "MS43"}));
    // The same colon rule as in job lines applies: "DDE50:extra" is cut to "DDE50".
    QCOMPARE(reader.getEcuDescription(QStringLiteral("D50M57A0")), QStringLiteral("DDE50"));
    QCOMPARE(reader.getEcuDescription(QStringLiteral("MS43")), QStringLiteral("Siemens MS43"));
    const QStringList log = m_log->take();
    // The line is logged before the outcome is known, so it appears even for an ECU without a
    // file.
    QVERIFY(log.contains(QStringLiteral("DEBUG reading desc: MISSING")));
    QCOMPARE(log.last(), QStringLiteral("DEBUG <ReadFromPrg"));

    // A missing list file records nothing.
    JobListFileReader empty;
    empty.readFromPrg(QStringLiteral("jobs/none.txt"));
    QVERIFY(empty.getEcuNames().isEmpty());
}

// Every ECU of the list that is left out is named in a warning that says why; the damaged files
// of the hostile set are each either listed or named.
void TstJobListFileReader::skippedEcusNamedWithTheirReason()
{
    TestFolder folder;
    QVERIFY(writePrg(folder, QStringLiteral("GOOD.prg"), "ECU:Good unit\nJOBNAME:X\n"));
    QVERIFY(writePrg(folder, QStringLiteral("NOECU.prg"), "ORIGIN:x\nECU:late\n"));
    QStringList names{QStringLiteral("GOOD"), QStringLiteral("NOECU"), QStringLiteral("MISSING")};
    // Each damaged file is written under its own name and added to the list, so new entries in the
    // hostile set are covered without a change here.
    for (const HostilePrgFile &file : HostilePrgFiles::all()) {
        QVERIFY(
            folder.write(QStringLiteral("ecu/") + file.name + QStringLiteral(".prg"), file.bytes));
        names << file.name;
    }
    QVERIFY(folder.write(JobListFileReader::ecuListFile(), names.join(QLatin1Char('\n')).toUtf8()));
    PRGUtils::instance()->setEcuPath(folder.filePath(QStringLiteral("ecu")));

    JobListFileReader reader;
    reader.readFromPrg(JobListFileReader::ecuListFile());
    // This local list hides the helper function of the same name. Its lines keep their "WARN "
    // prefix, so the texts compared below include it.
    const QStringList warnings = m_log->take().filter(
        QRegularExpression(QStringLiteral("^WARN ECU .* is not listed: .+")));
    const QStringList listed = reader.getEcuNames();
    QVERIFY(listed.contains(QStringLiteral("GOOD")));
    for (const QString &name : names) {
        // The name is enclosed by fixed text on both sides, so an ECU whose name is part of
        // another's cannot match the wrong warning.
        const bool named
            = !warnings.filter(QStringLiteral("WARN ECU %1 is not listed: ").arg(name)).isEmpty();
        // Two bools that differ mean exactly one is true: an ECU both listed and warned about
        // fails, and so does one that is neither.
        QVERIFY2(listed.contains(name) != named, qPrintable(name));
    }
    QVERIFY(warnings.contains(
        QStringLiteral("WARN ECU NOECU is not listed: its info text does not begin with an "
                       "\"ECU:\" line but with \"ORIGIN:x\"")));
    // The pattern stops before the folder, because the path of the temporary folder changes from
    // run to run.
    QVERIFY(!warnings
                 .filter(QRegularExpression(QStringLiteral(
                     "^WARN ECU MISSING is not listed: there is no file MISSING.prg in ")))
                 .isEmpty());
    QVERIFY(warnings.contains(
        QStringLiteral("WARN ECU ADV_NO_INFO is not listed: the file has no info block")));
    QVERIFY(warnings.contains(QStringLiteral(
        "WARN ECU ADV_EMPTY is not listed: the file is too short for a header (0 bytes)")));
}

void TstJobListFileReader::ecuNamesOrderedByCase()
{
    TestFolder folder;
    QVERIFY(folder.write(QStringLiteral("s/zeta.biv"), "ECU:z\n"));
    QVERIFY(folder.write(QStringLiteral("s/Alpha.biv"), "ECU:a\n"));
    QVERIFY(folder.write(QStringLiteral("s/alpha2.biv"), "ECU:a2\n"));
    QVERIFY(folder.write(QStringLiteral("s/Zulu.biv"), "ECU:Z\n"));
    JobListFileReader reader;
    reader.readBIVsFromdir(QStringLiteral("s"), true);
    // Plain comparison by character code puts all upper-case letters before the lower-case ones:
    // "Zulu" comes before "alpha2" because Z is 0x5A and a is 0x61.
    QCOMPARE(reader.getEcuNames(), (QStringList{"Alpha", "Zulu", "alpha2", "zeta"}));
}

void TstJobListFileReader::copyIsDeep()
{
    CPRGFile original;
    original.prgName = "ECU";
    original.description = "desc";
    auto *job = new CJob("ECU", "J1");
    job->comment = "c";
    original.addJob(job);
    // Inserting at 0 moves J1 to index 1, which is the index used for the comparisons below.
    original.insertJob(0, new CJob("ECU", "J0"));

    CPRGFile copy(original);
    QCOMPARE(jobNames(copy), (QStringList{"J0", "J1"}));
    QCOMPARE(s(copy.prgName), QStringLiteral("ECU"));
    QCOMPARE(s(copy.description), QStringLiteral("desc"));
    // Different pointers show that the copy has its own job objects; changing the original's
    // comment afterwards must not reach the copy.
    QVERIFY(copy.getJob(1) != original.getJob(1));
    original.getJob(1)->comment = "changed";
    QCOMPARE(s(copy.getJob(1)->comment), QStringLiteral("c"));
    QVERIFY(QMetaType::fromType<CPRGFile *>().isValid());
    // The meta-type copies as the copy constructor does.
    const QVariant held = QVariant::fromValue(copy);
    QCOMPARE(jobNames(held.value<CPRGFile>()), (QStringList{"J0", "J1"}));
}

// No widgets are used here, so the test runs with a QCoreApplication and needs no display.
QTEST_GUILESS_MAIN(TstJobListFileReader)
#include "tst_joblistfilereader.moc"
