// The CSV job parser: the side-file variants (separators, the plot export's form, damaged and
// missing files), templates per ECU, job and virtual name, field counts, markers, the decimal
// comma, the time forms and the translation of column names.

#include "core/appsettings.h"
#include "logging/csvjobparser.h"
#include "testfolder.h"
#include "core/translationmgr.h"
#include "waitbound.h"

#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QtTest>

#include <cstring>
#include <cstring>
#include <memory>

namespace {

// Builds one column entry. The number is the index of the field in a line, where field 0 is the
// time. The names go in as they are, so they must not hold characters that XML reserves.
QByteArray column(
    int number, const char *ecu, const char *job, const char *result, const char *virtualName = "")
{
    return "<column><number>" + QByteArray::number(number) + "</number><ecu>" + ecu
        + "</ecu><jobname>" + job + "</jobname><virtualname>" + virtualName
        + "</virtualname><resultname>" + result + "</resultname></column>\n";
}

// Takes the separator as finished XML rather than as a character, so a test can leave the element
// out, repeat it or write it without CDATA.
QByteArray sideFile(const QByteArray &separatorXml, const QByteArray &columns)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CSVFile>\n    <info>\n        "
           "<starttime>0</starttime>\n"
           "        <startdate>1970-01-01 00:00:00.000</startdate>\n        "
           "<timeformat>0</timeformat>\n"
        + separatorXml + "\n        <columns>\n" + columns
        + "        </columns>\n    </info>\n</CSVFile>\n";
}

// Inside CDATA the separator needs no escaping, whatever character it is, as long as it does not
// contain the closing mark itself.
QByteArray cdata(const QByteArray &separator)
{
    return "<CSVSeparator><![CDATA[" + separator + "]]></CSVSeparator>";
}

// Prefers the tool that belongs to the Qt in use and otherwise names a fixed system path without
// checking it. If nothing can be run there, the wait in initTestCase returns false.
QString lconvertPath()
{
    const QString fromQt
        = QLibraryInfo::path(QLibraryInfo::BinariesPath) + QStringLiteral("/lconvert");
    return QFileInfo(fromQt).isExecutable() ? fromQt : QStringLiteral("/usr/lib/qt6/bin/lconvert");
}

} // namespace

// Each test builds its own parser from a side file it writes first, then feeds it single lines.
// What the tests share is the folder, the file counter and the translator set up in initTestCase.
class TstCsvJobParser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void goldenLine();
    void twoJobs();
    void virtualNamesSplitTemplates();
    void separators_data();
    void separators();
    void damagedSideFile();
    void missingSideFileLeavesParserUnchanged();
    void plotExportSideFile();
    void columnWithoutNumberReadsTimeField();
    void repeatedChildAndNumber();
    void fieldCount_data();
    void fieldCount();
    void markerColumn();
    void decimalComma_data();
    void decimalComma();
    void resultText_data();
    void resultText();
    void aWordInANumberColumnIsText();
    void parseTime_data();
    void parseTime();
    void translatedNames();
    void setColumnsRebuilds();
    void bytesReadLikeText_data();
    void bytesReadLikeText();

private:
    // Writes the content to a new file on each call and returns its path, so no test reads a side
    // file written for another.
    QString writeInfo(const QByteArray &content);
    std::unique_ptr<TestFolder> m_folder;
    int m_files = 0;
};

void TstCsvJobParser::initTestCase()
{
    // The translator is process-wide and loads its catalogue once: build it before any parser.
    m_folder = std::make_unique<TestFolder>();
    AppSettings::setFilePathForTesting(m_folder->filePath(QStringLiteral("morva.ini")));
    // The locale has to be stored before the translator is built, as it decides the catalogue:
    // de_DE matches the end of the file name that lconvert writes below.
    QVERIFY(
        AppSettings::instance().setValue(SettingsKeys::TranslationLocale, QStringLiteral("de_DE")));
    // Only two entries, chosen for translatedNames: "Temp" matches a column name exactly, while
    // "OIL" differs from the column "Oil" by case alone.
    const QByteArray ts
        = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\">\n"
          "<context><name>RES_L</name>"
          "<message><source>Temp</source><translation>Temperatur</translation></message>"
          "<message><source>OIL</source><translation>Oel</translation></message>"
          "</context>\n</TS>\n";
    QVERIFY(m_folder->write(QStringLiteral("jobs.ts"), ts));
    // The output folder must exist before lconvert runs, since the tool is given a path inside it.
    QVERIFY(QDir(m_folder->path()).mkpath(QStringLiteral("translations")));
    QProcess lconvert;
    lconvert.start(lconvertPath(),
        {QStringLiteral("-i"), m_folder->filePath(QStringLiteral("jobs.ts")), QStringLiteral("-o"),
            m_folder->filePath(QStringLiteral("translations/jobs_all_de_DE.qm"))});
    // This is also false when the tool could not be started, so a missing lconvert stops the run
    // here and not later as a wrong column name.
    QVERIFY(lconvert.waitForFinished(morvatest::waitBound(30000)));
    QCOMPARE(lconvert.exitCode(), 0);
    // The call builds the translator while the settings and the catalogue are both in place.
    // Moving it further up would leave it without the entries that translatedNames expects.
    QVERIFY(TranslationMgr::instance() != nullptr);
}

void TstCsvJobParser::cleanupTestCase()
{
    AppSettings::setFilePathForTesting(QString());
    m_folder.reset();
}

QString TstCsvJobParser::writeInfo(const QByteArray &content)
{
    // The counter goes up before use, so the first file is log1.csv.info.
    const QString name = QStringLiteral("log%1.csv.info").arg(++m_files);
    return m_folder->write(name, content) ? m_folder->filePath(name) : QString();
}

void TstCsvJobParser::goldenLine()
{
    CSVJobParser parser;
    QVERIFY(parser.loadJobsInfoFromFile(
        writeInfo(sideFile(cdata(","), column(1, "E", "J", "A") + column(2, "E", "J", "B")))));
    QCOMPARE(parser.separator(), QStringLiteral(","));
    QCOMPARE(parser.columns().size(), 2);
    // Field 0 is the time and fields 1 and 2 go to the columns with those numbers. Both columns
    // name the same ECU and job, so the line gives one job with two results.
    const QList<CJob> jobs = parser.parseRow(QStringLiteral("1500,12.5,3"));
    QCOMPARE(jobs.size(), 1);
    const CJob &job = jobs.at(0);
    QCOMPARE(job.ecuName, std::string("E"));
    QCOMPARE(job.jobName, std::string("J"));
    QCOMPARE(job.lastExecTime, qint64(1500));
    QCOMPARE(job.getResultCount(), 2);
    QCOMPARE(job.resultAt(0).name, std::string("A"));
    QCOMPARE(job.resultAt(0).format, int(CJobResult::FormatReal));
    QCOMPARE(job.resultAt(0).realValue, 12.5);
    // The text is made from the parsed value, not copied from the line: "12.5" comes back with six
    // decimals and an exponent.
    QCOMPARE(job.resultAt(0).text, QStringLiteral("1.250000E+01"));
    QCOMPARE(job.resultAt(1).name, std::string("B"));
    QCOMPARE(job.resultAt(1).realValue, 3.0);
    QCOMPARE(job.resultAt(1).text, QStringLiteral("3.000000E+00"));
    QCOMPARE(job.resultAt(1).displayName, std::string());
    // The next line is a fresh copy, not the last line's job with more results.
    const QList<CJob> next = parser.parseRow(QStringLiteral("1600,1,2"));
    QCOMPARE(next.size(), 1);
    // Had the first line's results been added to the template itself, this job would hold 4
    // results instead of 2.
    QCOMPARE(next.at(0).getResultCount(), 2);
    QCOMPARE(next.at(0).lastExecTime, qint64(1600));
}

void TstCsvJobParser::twoJobs()
{
    CSVJobParser parser;
    QVERIFY(parser.loadJobsInfoFromFile(
        writeInfo(sideFile(cdata(","), column(1, "E", "J", "A") + column(2, "E", "K", "B")))));
    // The job names differ, so one line gives two jobs in the order of their columns. Each counts
    // its results from 0, so field 2 is result 0 of K, and both carry the time of the line.
    const QList<CJob> jobs = parser.parseRow(QStringLiteral("1500,12.5,3"));
    QCOMPARE(jobs.size(), 2);
    QCOMPARE(jobs.at(0).jobName, std::string("J"));
    QCOMPARE(jobs.at(0).getResultCount(), 1);
    QCOMPARE(jobs.at(0).resultAt(0).name, std::string("A"));
    QCOMPARE(jobs.at(1).jobName, std::string("K"));
    QCOMPARE(jobs.at(1).getResultCount(), 1);
    QCOMPARE(jobs.at(1).resultAt(0).realValue, 3.0);
    QCOMPARE(jobs.at(0).lastExecTime, qint64(1500));
    QCOMPARE(jobs.at(1).lastExecTime, qint64(1500));
}

void TstCsvJobParser::virtualNamesSplitTemplates()
{
    CSVJobParser parser;
    // Columns 1 and 3 share a virtual name and join into one job although column 2 stands between
    // them.
    QVERIFY(parser.loadJobsInfoFromFile(writeInfo(sideFile(cdata(";"),
        column(1, "E", "J", "A", "V1") + column(2, "E", "J", "B", "V2")
            + column(3, "E", "J", "C", "V1")))));
    const QList<CJob> jobs = parser.parseRow(QStringLiteral("1;2;3;4"));
    QCOMPARE(jobs.size(), 2);
    QCOMPARE(jobs.at(0).virtualName, std::string("V1"));
    QCOMPARE(jobs.at(0).getResultCount(), 2);
    // The second result of V1 comes from field 3 and so reads 4, while field 2 with the value 3
    // went to V2.
    QCOMPARE(jobs.at(0).resultAt(1).realValue, 4.0);
    QCOMPARE(jobs.at(1).virtualName, std::string("V2"));
    QCOMPARE(jobs.at(1).resultAt(0).realValue, 3.0);
}

void TstCsvJobParser::separators_data()
{
    QTest::addColumn<QByteArray>("separatorXml");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("line");

    QTest::newRow("comma") << cdata(",") << QStringLiteral(",") << QStringLiteral("5,1,2");
    QTest::newRow("semicolon") << cdata(";") << QStringLiteral(";") << QStringLiteral("5;1;2");
    QTest::newRow("tab") << cdata("\t") << QStringLiteral("\t") << QStringLiteral("5\t1\t2");
    // The separator may be longer than one character and is then matched as a whole.
    QTest::newRow("longer text") << cdata("||") << QStringLiteral("||")
                                 << QStringLiteral("5||1||2");
    QTest::newRow("plain text") << QByteArray("<CSVSeparator>,</CSVSeparator>")
                                << QStringLiteral(",") << QStringLiteral("5,1,2");
    // Two separator elements cancel each other, even when they agree: the parser falls back to the
    // semicolon rather than take the first or the last.
    QTest::newRow("two elements") << cdata(",") + cdata(",") << QStringLiteral(";")
                                  << QStringLiteral("5;1;2");
    // With no element, or with one that holds nothing, the semicolon is the default.
    QTest::newRow("none") << QByteArray() << QStringLiteral(";") << QStringLiteral("5;1;2");
    QTest::newRow("empty") << cdata("") << QStringLiteral(";") << QStringLiteral("5;1;2");
}

void TstCsvJobParser::separators()
{
    QFETCH(QByteArray, separatorXml);
    QFETCH(QString, separator);
    QFETCH(QString, line);
    CSVJobParser parser;
    QVERIFY(parser.loadJobsInfoFromFile(
        writeInfo(sideFile(separatorXml, column(1, "E", "J", "A") + column(2, "E", "J", "B")))));
    QCOMPARE(parser.separator(), separator);
    const QList<CJob> jobs = parser.parseRow(line);
    QCOMPARE(jobs.size(), 1);
    QCOMPARE(jobs.at(0).lastExecTime, qint64(5));
    QCOMPARE(jobs.at(0).resultAt(0).realValue, 1.0);
    QCOMPARE(jobs.at(0).resultAt(1).realValue, 2.0);
}

void TstCsvJobParser::damagedSideFile()
{
    CSVJobParser parser;
    // The XML breaks off inside a column. Loading still returns true because the file was there,
    // but nothing from it is used, not even the separator that stood complete before the break.
    QVERIFY(
        parser.loadJobsInfoFromFile(writeInfo(cdata(",") + "<columns><column><number>1</number>")));
    QCOMPARE(parser.separator(), QStringLiteral(";"));
    QCOMPARE(parser.columns().size(), 0);
    // With no columns a line of just a time has the right number of fields, yet there is no job to
    // fill, so the result is empty all the same.
    QVERIFY(parser.parseRow(QStringLiteral("1")).isEmpty());
    QVERIFY(parser.parseRow(QString()).isEmpty());
}

void TstCsvJobParser::missingSideFileLeavesParserUnchanged()
{
    CSVJobParser parser;
    QVERIFY(parser.loadJobsInfoFromFile(writeInfo(sideFile(cdata(","), column(1, "E", "J", "A")))));
    const QString missing = m_folder->filePath(QStringLiteral("nothing.csv.info"));
    // The expected warning is matched as an exact text, absolute path included, and has to be
    // announced before the load that triggers it.
    QTest::ignoreMessage(QtWarningMsg,
        qPrintable(QStringLiteral("FILE NOT FOUND:") + QFileInfo(missing).absoluteFilePath()));
    QVERIFY(!parser.loadJobsInfoFromFile(missing));
    // The comma comes from the first load. A parser that reset itself before looking for the file
    // would show the semicolon here.
    QCOMPARE(parser.separator(), QStringLiteral(","));
    QCOMPARE(parser.columns().size(), 1);
    QCOMPARE(parser.parseRow(QStringLiteral("1,2")).size(), 1);
}

void TstCsvJobParser::plotExportSideFile()
{
    CSVJobParser parser;
    // These columns name no ECU and no job, only a result and at times a unit. The missing names
    // read as empty and are equal, so both columns fall into one job.
    const QByteArray columns
        = "<column><number>1</number><resultname>RPM</resultname><unit>1/min</unit></column>"
          "<column><number>2</number><resultname>LOAD</resultname></column>";
    QVERIFY(parser.loadJobsInfoFromFile(writeInfo(sideFile(cdata(","), columns))));
    const QList<CJob> jobs = parser.parseRow(QStringLiteral("0,800.5,12"));
    QCOMPARE(jobs.size(), 1);
    QCOMPARE(jobs.at(0).ecuName, std::string());
    QCOMPARE(jobs.at(0).jobName, std::string());
    QCOMPARE(jobs.at(0).resultAt(0).unit, std::string("1/min"));
    QCOMPARE(jobs.at(0).resultAt(0).realValue, 800.5);
    QCOMPARE(jobs.at(0).resultAt(1).unit, std::string());
}

void TstCsvJobParser::columnWithoutNumberReadsTimeField()
{
    CSVJobParser parser;
    const QByteArray columns
        = "<column><ecu>E</ecu><jobname>J</jobname><resultname>T</resultname></column>"
          "<column><number>x</number><ecu>E</ecu><jobname>J</jobname><resultname>U</resultname></"
          "column>";
    QVERIFY(parser.loadJobsInfoFromFile(writeInfo(sideFile(cdata(";"), columns))));
    // Both land on number 0, the second replacing the first: one column, read from the time field.
    QCOMPARE(parser.columns().size(), 1);
    QCOMPARE(parser.columns().value(0).name, QStringLiteral("U"));
    // One column plus the time makes two fields, so the line fits. The value is 42 from field 0,
    // and the 7 in field 1 is not read by any column.
    const QList<CJob> jobs = parser.parseRow(QStringLiteral("42;7"));
    QCOMPARE(jobs.size(), 1);
    QCOMPARE(jobs.at(0).getResultCount(), 1);
    QCOMPARE(jobs.at(0).resultAt(0).realValue, 42.0);
}

void TstCsvJobParser::repeatedChildAndNumber()
{
    CSVJobParser parser;
    // Of a repeated child the last one counts. Element names are matched by exact case, so
    // "ResultName" does not replace it, and the unknown "comment" is passed over.
    const QByteArray columns
        = "<column><number>1</number><resultname>First</resultname><resultname>Last</resultname>"
          "<ResultName>Other</ResultName><comment>x</comment></column>";
    QVERIFY(parser.loadJobsInfoFromFile(writeInfo(sideFile(cdata(";"), columns))));
    QCOMPARE(parser.columns().value(1).name, QStringLiteral("Last"));
}

void TstCsvJobParser::fieldCount_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("jobs");
    // Two columns and the time need exactly three fields. A line with one field more is turned
    // down just like a short one; it is not cut to fit.
    QTest::newRow("fits") << QStringLiteral("1500,12.5,3") << 1;
    QTest::newRow("one short") << QStringLiteral("1500,12.5") << 0;
    QTest::newRow("one more") << QStringLiteral("1500,12.5,3,4") << 0;
    // Two separators make three fields, all empty, and the number is right, so a job comes out. An
    // empty line has too few fields and gives none.
    QTest::newRow("empty fields") << QStringLiteral(",,") << 1;
    QTest::newRow("empty line") << QString() << 0;
}

void TstCsvJobParser::fieldCount()
{
    QFETCH(QString, line);
    QFETCH(int, jobs);
    CSVJobParser parser;
    QVERIFY(parser.loadJobsInfoFromFile(
        writeInfo(sideFile(cdata(","), column(1, "E", "J", "A") + column(2, "E", "J", "B")))));
    QCOMPARE(parser.parseRow(line).size(), jobs);
}

void TstCsvJobParser::markerColumn()
{
    CSVJobParser parser;
    QVERIFY(parser.loadJobsInfoFromFile(
        writeInfo(sideFile(cdata(","), column(1, "E", "J", "A") + column(2, "E", "J", "B")))));
    // Without the marker setting the fourth field is one too many, so the same line that is
    // accepted below gives nothing here.
    QVERIFY(parser.parseRow(QStringLiteral("1500,12.5,3,Marker.2")).isEmpty());
    // The setting works on a parser that has already loaded its side file; nothing needs to be
    // loaded again.
    parser.setMarkerColumn(true);
    const QList<CJob> jobs = parser.parseRow(QStringLiteral("1500,12.5,3,Marker.2"));
    QCOMPARE(jobs.size(), 1);
    // The marker only takes up a field. It is not added to the results.
    QCOMPARE(jobs.at(0).getResultCount(), 2);
    QCOMPARE(jobs.at(0).resultAt(0).realValue, 12.5);
    QCOMPARE(jobs.at(0).resultAt(1).realValue, 3.0);
    // With markers on, the extra field is required and not just allowed, so a line without it is
    // now one short.
    QVERIFY(parser.parseRow(QStringLiteral("1500,12.5,3")).isEmpty());
}

void TstCsvJobParser::decimalComma_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<double>("value");
    // The lines of this test are split at semicolons, so a comma can only belong to the number.
    QTest::newRow("comma") << QStringLiteral("12,5") << 12.5;
    QTest::newRow("point") << QStringLiteral("12.5") << 12.5;
    QTest::newRow("exponent with comma") << QStringLiteral("1,23457e+06") << 1.23457e+06;
    QTest::newRow("negative") << QStringLiteral("-0,001") << -0.001;
    QTest::newRow("plus") << QStringLiteral("+2") << 2.0;
    QTest::newRow("blanks") << QStringLiteral(" 7 ") << 7.0;
    QTest::newRow("text") << QStringLiteral("OK") << 0.0;
    // A field counts as a number as a whole or not at all: "1,2,3" does not give 1.2, and "12abc"
    // below does not give 12. Both read as 0.
    QTest::newRow("two commas") << QStringLiteral("1,2,3") << 0.0;
    QTest::newRow("trailing text") << QStringLiteral("12abc") << 0.0;
    QTest::newRow("empty") << QString() << 0.0;
    QTest::newRow("hex text") << QStringLiteral("0A1B") << 0.0;
    QTest::newRow("non-latin") << QString::fromUtf8("1\xE2\x82\xAC") << 0.0;
    // 300 ones are about 1.1e299, which a double could still hold. The 0 therefore comes from the
    // length of the field and not from an overflow.
    QTest::newRow("too long") << QString(300, QLatin1Char('1')) << 0.0;
}

void TstCsvJobParser::decimalComma()
{
    QFETCH(QString, field);
    QFETCH(double, value);
    CSVJobParser parser;
    QVERIFY(parser.loadJobsInfoFromFile(writeInfo(sideFile(cdata(";"), column(1, "E", "J", "A")))));
    const QList<CJob> jobs = parser.parseRow(QStringLiteral("0;") + field);
    QCOMPARE(jobs.size(), 1);
    QCOMPARE(jobs.at(0).resultAt(0).realValue, value);
}

void TstCsvJobParser::resultText_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::newRow("12.5") << QStringLiteral("12.5") << QStringLiteral("1.250000E+01");
    QTest::newRow("zero") << QStringLiteral("0") << QStringLiteral("0.000000E+00");
    QTest::newRow("negative small") << QStringLiteral("-0,001") << QStringLiteral("-1.000000E-03");
    // Six decimals are kept, so the mantissa 1.23456789 is rounded up to 1.234568.
    QTest::newRow("rounded") << QStringLiteral("1234567.89") << QStringLiteral("1.234568E+06");
    // The exponent has at least two digits and grows when it needs more.
    QTest::newRow("three-digit exponent")
        << QStringLiteral("1e-100") << QStringLiteral("1.000000E-100");
    QTest::newRow("infinity") << QStringLiteral("inf") << QStringLiteral("INF");
}

void TstCsvJobParser::resultText()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    CSVJobParser parser;
    QVERIFY(parser.loadJobsInfoFromFile(writeInfo(sideFile(cdata(";"), column(1, "E", "J", "A")))));
    const QList<CJob> jobs = parser.parseRow(QStringLiteral("0;") + field);
    QCOMPARE(jobs.size(), 1);
    QCOMPARE(jobs.at(0).resultAt(0).text, text);
    // Checks the parser's text against the C library's own %E of the same value, so the expected
    // texts and the formatting rule have to agree.
    QCOMPARE(
        jobs.at(0).resultAt(0).text, QString::asprintf("%E", jobs.at(0).resultAt(0).realValue));
}

// A column of numbers with a word in one row (a status a sensor writes now and then): for a
// player that cell reads as the word, a text result, never as a number 0 (a played "OK" is sent
// as "OK"); the rows around it stay numbers. A loader's rows keep one shape (0 there).
void TstCsvJobParser::aWordInANumberColumnIsText()
{
    CSVJobParser parser;
    QVERIFY(parser.loadJobsInfoFromFile(writeInfo(sideFile(cdata(";"), column(1, "E", "J", "A")))));
    // Before the setting is switched on, the word still gives a result in number format, the one
    // shape a loader needs.
    QCOMPARE(parser.parseRow(QStringLiteral("50;OK")).at(0).resultAt(0).format,
        int(CJobResult::FormatReal));
    parser.setWordsAsText(true);
    const QList<CJob> number = parser.parseRow(QStringLiteral("0;12.5"));
    const QList<CJob> word = parser.parseRow(QStringLiteral("100;OK"));
    // Read through the byte method, so this one line checks two things: that the setting holds
    // there as well, and that the format is a number again straight after the word.
    const QList<CJob> again = parser.parseRowBytes("200;13.5");
    QCOMPARE(number.at(0).resultAt(0).format, int(CJobResult::FormatReal));
    QCOMPARE(word.at(0).resultAt(0).format, int(CJobResult::FormatText));
    QCOMPARE(word.at(0).resultAt(0).text, QStringLiteral("OK"));
    QCOMPARE(again.at(0).resultAt(0).format, int(CJobResult::FormatReal));
    QCOMPARE(again.at(0).resultAt(0).realValue, 13.5);
}

void TstCsvJobParser::parseTime_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<qint64>("ms");
    QTest::newRow("integer") << QStringLiteral("1500") << qint64(1500);
    // The fraction is dropped, not rounded: 1.9 gives 1, and -1.9 gives -1 where rounding down
    // would give -2.
    QTest::newRow("cut toward zero") << QStringLiteral("1.9") << qint64(1);
    QTest::newRow("negative cut toward zero") << QStringLiteral("-1.9") << qint64(-1);
    // Too large for 32 bits, so the time must stay a 64-bit number all the way through.
    QTest::newRow("epoch ms") << QStringLiteral("1735567509123") << qint64(1735567509123);
    QTest::newRow("clock comma") << QStringLiteral("00:00:01,500") << qint64(1500);
    QTest::newRow("clock point") << QStringLiteral("00:00:01.500") << qint64(1500);
    QTest::newRow("one pm") << QStringLiteral("13:00:00.000") << qint64(46800000);
    // 1 h is 3600000, 2 min are 120000 and 3 s are 3000, which with the 4 ms makes 3723004.
    QTest::newRow("elapsed form") << QStringLiteral("01:02:03.004") << qint64(3723004);
    // One less than the 86400000 ms of a full day. Hour 24 is out of range for a clock and reads
    // as 0, not as a whole day.
    QTest::newRow("last ms of day") << QStringLiteral("23:59:59,999") << qint64(86399999);
    QTest::newRow("no fraction") << QStringLiteral("00:00:02") << qint64(2000);
    QTest::newRow("hour 24") << QStringLiteral("24:00:00.000") << qint64(0);
    QTest::newRow("wrong fraction char") << QStringLiteral("00:00:01;500") << qint64(0);
    // A clock fraction needs its three digits: ".5" is taken neither as 5 ms nor as 500 ms, and
    // the whole time reads as 0.
    QTest::newRow("short fraction") << QStringLiteral("00:00:01.5") << qint64(0);
    // Unreadable times give 0, which a caller cannot tell from a real time of 0.
    QTest::newRow("text") << QStringLiteral("abc") << qint64(0);
    QTest::newRow("clock text") << QStringLiteral("ab:cd:ef.ghi") << qint64(0);
    QTest::newRow("empty") << QString() << qint64(0);
}

void TstCsvJobParser::parseTime()
{
    QFETCH(QString, field);
    QFETCH(qint64, ms);
    QCOMPARE(CSVJobParser::parseTime(field), ms);
}

void TstCsvJobParser::translatedNames()
{
    CSVJobParser parser;
    QVERIFY(parser.loadJobsInfoFromFile(writeInfo(sideFile(cdata(";"),
        column(1, "E", "J", "Temp") + column(2, "E", "J", "Oil") + column(3, "E", "J", "Other")))));
    // Looked up as written: "Oil" has no entry, only "OIL" has.
    QCOMPARE(parser.columns().value(1).name, QStringLiteral("Temperatur"));
    QCOMPARE(parser.columns().value(2).name, QStringLiteral("Oil"));
    // A name without an entry is kept as the side file has it.
    QCOMPARE(parser.columns().value(3).name, QStringLiteral("Other"));
    const QList<CJob> jobs = parser.parseRow(QStringLiteral("0;1;2;3"));
    QCOMPARE(jobs.size(), 1);
    // The translation is done on the column, so the results of each parsed line carry the
    // translated name too.
    QCOMPARE(jobs.at(0).resultAt(0).name, std::string("Temperatur"));
}

void TstCsvJobParser::setColumnsRebuilds()
{
    CSVJobParser parser;
    // A parser that has been given no columns yields no jobs.
    QVERIFY(parser.parseRow(QStringLiteral("1;2")).isEmpty());
    // A QHash keeps no order, and column 2 is also inserted before column 1. That A still comes
    // first below shows that the results follow the column numbers.
    QHash<int, CSVColumnInfo> columns;
    columns.insert(2, CSVColumnInfo(2, CJob("X", "Y"), QStringLiteral("B"), QStringLiteral("V")));
    columns.insert(1, CSVColumnInfo(1, CJob("X", "Y"), QStringLiteral("A"), QString()));
    columns.insert(3, CSVColumnInfo(3, CJob("X", "Y"), QString(), QString())); // no name: no result
    parser.setColumns(columns);
    // The nameless column 3 still takes a field, so the line needs four of them although the job
    // has two results.
    QList<CJob> jobs = parser.parseRow(QStringLiteral("9;1;2;3"));
    QCOMPARE(jobs.size(), 1);
    QCOMPARE(jobs.at(0).getResultCount(), 2);
    QCOMPARE(jobs.at(0).resultAt(0).name, std::string("A"));
    QCOMPARE(jobs.at(0).resultAt(1).name, std::string("B"));
    QCOMPARE(jobs.at(0).resultAt(1).unit, std::string("V"));

    columns.remove(3);
    // Only the job of column 2 changes. Setting the columns again must drop the old template, so
    // that B moves from Y to a second job Z instead of appearing in both.
    columns[2].job = CJob("X", "Z");
    parser.setColumns(columns);
    jobs = parser.parseRow(QStringLiteral("9;1;2"));
    QCOMPARE(jobs.size(), 2);
    QCOMPARE(jobs.at(1).jobName, std::string("Z"));
}

void TstCsvJobParser::bytesReadLikeText_data()
{
    QTest::addColumn<QByteArray>("separator");
    QTest::addColumn<bool>("markers");
    QTest::addColumn<QStringList>("lines"); // read one after the other by one parser

    // A mix of lines that fit and lines that do not, with signs, blanks, tabs, clock times, nan,
    // inf, a value too large for a double, a negative zero and an overlong field. Bad lines stand
    // between good ones, so a leftover from one line would show in the next.
    const QStringList plain{"1500;12.5;3", "1600;12.5;3", "1700;-0.25;3e2", "1800;12,5;+2",
        "00:00:01,500; 7 ;\t8\t", "13:00:00.000;nan;inf", "12:00;1e400;-0", "1900;12.5",
        "1900;1;2;3", "", ";;", "2000;0A1B;12abc", "2100;1,2,3;" + QString(300, QLatin1Char('1'))};
    QTest::newRow("semicolon") << QByteArray(";") << false << plain;
    // With markers on, two columns need four fields: the first line fits, the second is one short
    // and the third one over.
    QTest::newRow("markers") << QByteArray(";") << true
                             << QStringList{"1500;1;2;Marker.1", "1600;1;2", "1700;1;2;Marker.2;x"};
    // A single bar does not separate, so "5||1|2" has two fields. "6||||" has three, two of them
    // empty, and the separator at the end of the last line opens a fourth.
    QTest::newRow("longer separator")
        << QByteArray("||") << false << QStringList{"5||1||2", "5||1|2", "6||||", "7||1||2||"};
    // A currency sign after a digit, then no-break spaces around a number and a wide space before
    // the time. What counts as a blank must not differ between bytes and text.
    QTest::newRow("text beyond ASCII") << QByteArray(";") << false
                                       << QStringList{QString::fromUtf8("1500;1\xE2\x82\xAC;2"),
                                              QString::fromUtf8("1500;\xC2\xA0"
                                                                "7\xC2\xA0;2"),
                                              QString::fromUtf8("\xE2\x80\x83"
                                                                "1500;1;2")};
    // The separator takes two bytes in UTF-8 but is one character of text. The second line does
    // not contain it and so stays a single field.
    QTest::newRow("separator beyond ASCII") << QByteArray("\xC2\xA7") << false
                                            << QStringList{QString::fromUtf8("1500\xC2\xA7"
                                                                             "1\xC2\xA7"
                                                                             "2"),
                                                   QStringLiteral("1500;1;2")};
}

// The byte road that playback takes must read every line exactly as the text road reads it.
void TstCsvJobParser::bytesReadLikeText()
{
    QFETCH(QByteArray, separator);
    QFETCH(bool, markers);
    QFETCH(QStringList, lines);
    // Two parsers with the same setup, one for each way of reading, so that neither sees what the
    // other has read before.
    CSVJobParser text;
    CSVJobParser bytes;
    // The columns belong to different jobs, so a line that fits gives two jobs and the loops below
    // compare more than one.
    const QByteArray info
        = sideFile(cdata(separator), column(1, "E", "J", "A") + column(2, "E", "K", "B"));
    QVERIFY(text.loadJobsInfoFromFile(writeInfo(info)));
    QVERIFY(bytes.loadJobsInfoFromFile(writeInfo(info)));
    text.setMarkerColumn(markers);
    bytes.setMarkerColumn(markers);
    for (const QString &line : lines) {
        const QList<CJob> expected = text.parseRow(line);
        const QList<CJob> read = bytes.parseRowBytes(line.toUtf8());
        // The sizes are compared first, since the loop goes by the jobs read from bytes and would
        // go past the end of a shorter expected list.
        QCOMPARE(read.size(), expected.size());
        for (qsizetype j = 0; j < read.size(); ++j) {
            QCOMPARE(read.at(j).jobName, expected.at(j).jobName);
            QCOMPARE(read.at(j).lastExecTime, expected.at(j).lastExecTime);
            QCOMPARE(read.at(j).getResultCount(), expected.at(j).getResultCount());
            for (int r = 0; r < read.at(j).getResultCount(); ++r) {
                const CJobResult &a = read.at(j).resultAt(r);
                const CJobResult &b = expected.at(j).resultAt(r);
                QCOMPARE(a.name, b.name);
                QCOMPARE(a.format, b.format);
                QCOMPARE(a.text, b.text);
                // Compares the bits, because == is false for two equal NaNs and true for 0 and -0.
                // The line is passed along so that a failure shows which one differed.
                QVERIFY2(
                    std::memcmp(&a.realValue, &b.realValue, sizeof(double)) == 0, qPrintable(line));
            }
        }
    }
}

QTEST_GUILESS_MAIN(TstCsvJobParser)
#include "tst_csvjobparser.moc"
