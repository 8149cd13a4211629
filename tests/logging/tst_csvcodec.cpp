// The one codec of the CSV data log, from the logger's cell writer to every reader: each text the
// logger can be handed is written by the real DataLogger and read back whole by PlayBack, by the
// plots' stretch reader and by Python's csv module (an independent reader, run as a child
// process); records that hold line breaks, quotes cut by the end of a read block, the faults a
// record can have, the issue's log of four rows, and a row that cannot be read said with its line.

#include "core/cjob.h"
#include "core/jobmetatypes.h"
#include "jobresults.h"
#include "logging/csvcodec.h"
#include "logging/csvjobexecutionsloader.h"
#include "logging/csvlogstretchreader.h"
#include "logging/csvreader.h"
#include "logging/datalogger.h"
#include "logging/playback.h"
#include "pythoncsv.h"
#include "testfolder.h"

#include <QBuffer>
#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

class TstCsvCodec : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerJobMetaTypes(); }
    void init() { m_folder = std::make_unique<TestFolder>(); }
    void cleanup() { m_folder.reset(); }

    void writtenCellReadsBack_data();
    void writtenCellReadsBack();
    void splitsRecord_data();
    void splitsRecord();
    void recordsAcrossReadBlocks();
    void runawayQuoteCostsOneRow();
    void runawayQuoteBeyondTheBound();
    void fourRowLogLoadsFourRows_data();
    void fourRowLogLoadsFourRows();
    void unreadableRowSaidWithItsLine_data();
    void unreadableRowSaidWithItsLine();
    void wideSparseLogReadAsPythonReadsIt_data();
    void wideSparseLogReadAsPythonReadsIt();

private:
    QString write(const QString &name, const QByteArray &bytes) const;
    std::unique_ptr<TestFolder> m_folder;
};

// Named, not anonymous: the tests of a folder compile as one file.
namespace tstcsvcodec {

// The text a cell of the compatible layout holds: Latin-1, "?" for other characters.
QString asLatin1(const QString &text)
{
    QString out;
    for (const QChar c : text)
        out += c.unicode() < 0x100 ? c : QLatin1Char('?');
    return out;
}

} // namespace tstcsvcodec

QString TstCsvCodec::write(const QString &name, const QByteArray &bytes) const
{
    return m_folder->write(name, bytes) ? m_folder->filePath(name) : QString();
}

namespace tstcsvcodec {

struct Shape
{
    const char *name;
    QString text;
};

// Every text the logger can be handed that a reader could take apart.
QList<Shape> cellShapes()
{
    const QString tenKb = QString(10 * 1024, QLatin1Char('x')) + QStringLiteral(";,\"\n end");
    return {
        {"semicolon", QStringLiteral("Fehler; Code 12")},
        {"comma", QStringLiteral("ERROR_ECU, NO RESPONSE")},
        {"tab", QStringLiteral("a\tb")},
        {"quotes", QStringLiteral("5\" Display \"neu\"")},
        {"quote alone", QStringLiteral("\"")},
        {"starts with a quote", QStringLiteral("\"quoted\" then text")},
        {"newline", QStringLiteral("Zeile 1\nZeile 2")},
        {"CR LF", QStringLiteral("Zeile 1\r\nZeile 2")},
        {"CR", QStringLiteral("a\rb")},
        {"ends with a line break", QStringLiteral("a\n")},
        {"leading and trailing spaces", QStringLiteral("  Motor l\u00E4uft  ")},
        {"empty", QString()},
        {"10 kB", tenKb},
        {"umlaut and euro", QStringLiteral("Z\u00FCndung \u20AC")},
        // Invalid UTF-8 reaches the logger as replacement characters, a broken pair of
        // surrogates as itself: either is written as U+FFFD.
        {"invalid UTF-8", QString::fromUtf8("ok \xFF\xFE end")},
        {"lone surrogate", QString(QChar(0xD800)) + QStringLiteral(" end")},
        {"hash first", QStringLiteral("# not a note")},
        {"plain", QStringLiteral("OKAY")},
    };
}

} // namespace tstcsvcodec

void TstCsvCodec::writtenCellReadsBack_data()
{
    QTest::addColumn<char>("separator");
    QTest::addColumn<bool>("utf8");
    QTest::newRow("standard ;") << ';' << true;
    QTest::newRow("standard ,") << ',' << true;
    QTest::newRow("standard tab") << '\t' << true;
    QTest::newRow("compatible ;") << ';' << false;
    QTest::newRow("compatible ,") << ',' << false;
}

// Every shape through the real logger, one row each between two plain rows (one log a layout, so
// that Python starts once): every reader takes every row, its text as written and the numbers
// beside it in place.
void TstCsvCodec::writtenCellReadsBack()
{
    QFETCH(char, separator);
    QFETCH(bool, utf8);
    const QList<tstcsvcodec::Shape> shapes = tstcsvcodec::cellShapes();
    QStringList texts{QStringLiteral("first")};
    QStringList names{QStringLiteral("first row")};
    for (const tstcsvcodec::Shape &shape : shapes) {
        texts << shape.text;
        names << QString::fromLatin1(shape.name);
    }
    texts << QStringLiteral("last");
    names << QStringLiteral("last row");
    const int count = int(texts.size());
    // What the log can hold of a text: U+FFFD for a broken surrogate, Latin-1 in the compatible
    // layout.
    const auto held = [utf8](QString text) {
        text.replace(QChar(0xD800), QChar(0xFFFD));
        return utf8 ? text : tstcsvcodec::asLatin1(text);
    };

    DataLogger logger;
    logger.setCompatibleLayout(!utf8);
    logger.setSeparator(QLatin1Char(separator));
    logger.setDecimalChar(QLatin1Char('.'));
    logger.setTimeFormat(0);
    logger.setFillAllColumns(true);
    logger.setLogFolder(m_folder->path());
    logger.setFilePrefix(QStringLiteral("codec_"));
    const CJob columns("D_MOTOR", "STATUS");
    logger.addToFilter(CJobResultPair(columns, morvatest::realResult("BEFORE", 0)));
    logger.addToFilter(CJobResultPair(columns, morvatest::textResult("TEXT", QString())));
    logger.addToFilter(CJobResultPair(columns, morvatest::realResult("AFTER", 0)));
    QSignalSpy closed(&logger, &DataLogger::logFileClosed);
    logger.start();
    const QString path = logger.fileName();
    for (int n = 0; n < count; ++n) {
        CJob job("D_MOTOR", "STATUS");
        job.lastExecTime = logger.startTime() + 100 * (n + 1);
        job.addResult(morvatest::realResult("BEFORE", 10 + n));
        job.addResult(morvatest::textResult("TEXT", texts.at(n)));
        job.addResult(morvatest::realResult("AFTER", 20.5 + n));
        logger.handleData(job);
    }
    logger.stop();
    QTRY_VERIFY(closed.count() > 0);

    // Our reader, as the player and the viewer take rows.
    PlayBack playback;
    QVERIFY(playback.load(path));
    QCOMPARE(int(playback.rowCount()), count);
    playback.settleTextColumns(count);
    for (int row = 0; row < count; ++row) {
        const QByteArray name = names.at(row).toUtf8();
        const QList<CJob> jobs = playback.seek(row);
        QVERIFY2(!jobs.isEmpty(),
            qPrintable(names.at(row) + QStringLiteral(": ") + playback.jobParser().lastFault()));
        QCOMPARE(jobs.size(), 1);
        const std::vector<CJobResult> &results = jobs.first().results;
        QCOMPARE(results.size(), std::size_t(3));
        QVERIFY2(results[0].realValue == 10.0 + row, name.constData());
        QVERIFY2(results[1].text == held(texts.at(row)), name.constData());
        QVERIFY2(results[2].realValue == 20.5 + row, name.constData());
    }

    // The plots' reader of a stretch, by column.
    CsvLogStretchReader stretch(path, playback.jobParser());
    RecordedRows rows;
    QString error;
    QVERIFY2(stretch.read(playback.rowOffset(0), std::numeric_limits<qint64>::min(),
                 std::numeric_limits<qint64>::max(), 1000, 1000, &rows, &error),
        qPrintable(error));
    QCOMPARE(int(rows.rowCount()), count);

    // Another tool's reader.
    const QJsonArray python = morvatest::readCsvByPython(path, &error, separator, utf8);
    if (error == QLatin1String("no python3"))
        return;
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(int(python.size()), count + 1);
    for (int row = 0; row < count; ++row) {
        const QJsonArray cells = python.at(row + 1).toArray();
        const QByteArray name = names.at(row).toUtf8();
        QVERIFY2(cells.size() == 4, name.constData());
        QVERIFY2(cells.at(2).toString() == held(texts.at(row)), name.constData());
    }
}

void TstCsvCodec::splitsRecord_data()
{
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<int>("fault");
    QTest::addColumn<QStringList>("fields");

    const int none = int(CsvCodec::Fault::None);
    QTest::newRow("plain") << ";" << QByteArray("1;2;;x") << none
                           << QStringList{"1", "2", "", "x"};
    QTest::newRow("quoted separator") << ";" << QByteArray("10;810;\"Fehler; Code 12\"") << none
                                      << QStringList{"10", "810", "Fehler; Code 12"};
    QTest::newRow("doubled quotes") << "," << QByteArray("\"a \"\"b\"\"\",\"\"") << none
                                    << QStringList{"a \"b\"", ""};
    QTest::newRow("line break kept") << ";" << QByteArray("\"a\r\nb\";1") << none
                                     << QStringList{"a\r\nb", "1"};
    QTest::newRow("quote inside an unquoted cell is text")
        << ";" << QByteArray("5\" x;1") << none << QStringList{"5\" x", "1"};
    QTest::newRow("empty last cell after a quoted one")
        << ";" << QByteArray("\"a\";") << none << QStringList{"a", ""};
    QTest::newRow("two-character separator") << "::" << QByteArray("\"a::b\"::c") << none
                                             << QStringList{"a::b", "c"};
    // Longer records, whose separators are found many bytes at a time: empty cells, a quoted
    // cell (with the separator and a doubled quote) starting anywhere among them, the last bytes.
    for (const int before : {0, 5, 30, 31, 32, 33, 63, 64}) {
        QByteArray record = QByteArray::number(before);
        QStringList cells{QString::number(before)};
        for (int i = 0; i < before; ++i) {
            record += ';';
            cells << QString();
        }
        record += ";\"q;\"\"x\"\"\";;12;;" + QByteArray(40, 'z');
        cells << QStringLiteral("q;\"x\"") << QString() << QStringLiteral("12") << QString()
              << QString(40, QLatin1Char('z'));
        QTest::newRow(qPrintable(QStringLiteral("%1 empty cells, then quotes").arg(before)))
            << ";" << record << none << cells;
    }
    QTest::newRow("unterminated quote") << ";" << QByteArray("1;\"open") << int(
        CsvCodec::Fault::UnterminatedQuote) << QStringList{"1"};
    QTest::newRow("text after the closing quote")
        << ";" << QByteArray("1;\"a\"b;2") << int(CsvCodec::Fault::TextAfterQuote)
        << QStringList{"1", "a"};
}

// Bytes and text split alike.
void TstCsvCodec::splitsRecord()
{
    QFETCH(QString, separator);
    QFETCH(QByteArray, record);
    QFETCH(int, fault);
    QFETCH(QStringList, fields);

    CsvCodec codec(separator);
    std::vector<QByteArrayView> bytes;
    QCOMPARE(int(codec.split(QByteArrayView(record), bytes)), fault);
    QStringList fromBytes;
    for (const QByteArrayView field : bytes)
        fromBytes << QString::fromUtf8(field);
    QCOMPARE(fromBytes, fields);

    QStringList fromText;
    QCOMPARE(int(codec.split(QStringView(QString::fromUtf8(record)), &fromText)), fault);
    QCOMPARE(fromText, fields);
    if (fault != int(CsvCodec::Fault::None))
        QVERIFY(!CsvCodec::faultText(CsvCodec::Fault(fault)).isEmpty());
}

// A quoted cell, its doubled quote and its line break at every place of the end of a read block:
// the records are those of one read of the whole input.
void TstCsvCodec::recordsAcrossReadBlocks()
{
    const QByteArray tail = "1;\"a \"\"q\"\" b\r\nc\";2\r\n3;\"\";4\r\n5;x\"y;6";
    using Keep = CsvCodec::RecordReader::Keep;
    const auto records = [](const QByteArray &input, qint64 block, Keep keep = Keep::Bytes) {
        QBuffer buffer;
        buffer.setData(input);
        buffer.open(QIODevice::ReadOnly);
        CsvCodec::RecordReader reader(buffer, 0, QStringLiteral(";"), block, keep);
        QList<QByteArray> out;
        CsvCodec::RecordReader::Record record;
        while (reader.next(record))
            out << (keep == Keep::Bytes ? record.bytes.toByteArray() : QByteArray()) + '@'
                    + QByteArray::number(record.offset) + '+'
                    + QByteArray::number(record.lineBreaks);
        return out;
    };
    const auto withoutBytes = [](QList<QByteArray> list) {
        for (QByteArray &entry : list)
            entry = entry.mid(entry.lastIndexOf('@'));
        return list;
    };
    for (int pad = 4096 - 40; pad <= 4096 + 2; ++pad) {
        const QByteArray input = QByteArray(pad, 'p') + "\n" + tail;
        const QList<QByteArray> whole = records(input, 1 << 20);
        QCOMPARE(whole.size(), 4);
        QCOMPARE(whole.at(1),
            "1;\"a \"\"q\"\" b\r\nc\";2@" + QByteArray::number(pad + 1) + "+1");
        QCOMPARE(whole.at(3), "5;x\"y;6@" + QByteArray::number(input.size() - 7) + "+0");
        QCOMPARE(records(input, 4096), whole);
        // An index keeps no bytes and finds the same records.
        QCOMPARE(records(input, 4096, Keep::OffsetsOnly), withoutBytes(whole));
    }
}

// A quote left open (a crash cut the log inside a quoted cell) costs its own row, not the rest of
// the log: the record ends at its first line break and reading goes on from there.
void TstCsvCodec::runawayQuoteCostsOneRow()
{
    QByteArray log = "time;A;T\r\n0;1;\"cut\r\n";
    for (int n = 1; n <= 50000; ++n)
        log += QByteArray::number(n * 10) + ";" + QByteArray::number(n) + ";ok\r\n";
    const QString path = write(QStringLiteral("cut.csv"), log);
    PlayBack playback;
    QVERIFY(playback.load(path));
    QCOMPARE(playback.rowCount(), 50001u);
    QVERIFY(playback.seek(0).isEmpty());
    QCOMPARE(playback.jobParser().lastFault(),
        CsvCodec::faultText(CsvCodec::Fault::UnterminatedQuote));
    QCOMPARE(playback.rowLine(1), qint64(3));
    const QList<CJob> last = playback.seek(50000);
    QVERIFY(!last.isEmpty());
    QCOMPARE(last.first().lastExecTime, qint64(500000));
}

// The same beyond the bound of a quoted record, where the index has dropped the bytes it scanned
// and reads the rest of the cut record again.
void TstCsvCodec::runawayQuoteBeyondTheBound()
{
    QByteArray log = "time;A\r\n0;\"cut\r\n";
    const QByteArray row = QByteArray(1000, 'x');
    int rows = 0;
    while (log.size() < CsvCodec::RecordReader::MaxQuotedRecord + 100000) {
        log += QByteArray::number(++rows) + ";" + row + "\r\n";
    }
    log += "9;\"a\r\nb\"\r\n";
    CSVReader reader;
    QVERIFY(reader.load(write(QStringLiteral("long.csv"), log)));
    QCOMPARE(reader.lineCount(), rows + 3);
    QCOMPARE(reader.readLineBytes(0), QByteArrayView("0;\"cut"));
    QCOMPARE(reader.readLineBytes(1), QByteArrayView("1;" + row));
    QCOMPARE(reader.readLineBytes(rows + 1), QByteArrayView("9;\"a\r\nb\""));
    QCOMPARE(reader.lineNumber(rows + 1), qint64(rows + 3));
}

void TstCsvCodec::fourRowLogLoadsFourRows_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<QByteArray>("info");
    QTest::newRow("header only")
        << QByteArray("time;RPM;STATUS\r\n0;800;OK\r\n10;810;\"Fehler; Code 12\"\r\n"
                      "20;820;OK\r\n30;830;\"Zeile 1\r\nZeile 2\"\r\n")
        << QByteArray();
    QTest::newRow("side file")
        << QByteArray("time;A;B\r\n0;800;OK\r\n10;810;\"Fehler; Code 12\"\r\n20;820;OK\r\n"
                      "30;830;\"Zeile 1\r\nZeile 2\"\r\n")
        << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CSVFile><info>"
                      "<CSVSeparator><![CDATA[;]]></CSVSeparator><columns>"
                      "<column><number>1</number><ecu>E</ecu><jobname>J</jobname>"
                      "<resultname>A</resultname></column>"
                      "<column><number>2</number><ecu>E</ecu><jobname>J</jobname>"
                      "<resultname>B</resultname></column></columns></info></CSVFile>\n");
}

// The player and the viewer's loader take all four rows, the quoted ones included.
void TstCsvCodec::fourRowLogLoadsFourRows()
{
    QFETCH(QByteArray, log);
    QFETCH(QByteArray, info);
    const QString path = write(QStringLiteral("four.csv"), log);
    if (!info.isEmpty())
        QVERIFY(!write(QStringLiteral("four.csv.info"), info).isEmpty());

    PlayBack playback;
    QVERIFY(playback.load(path));
    QCOMPARE(playback.rowCount(), 4u);
    playback.settleTextColumns(4);
    const QStringList texts{"OK", "Fehler; Code 12", "OK", "Zeile 1\r\nZeile 2"};
    for (int row = 0; row < 4; ++row) {
        const QList<CJob> jobs = playback.seek(row);
        QVERIFY2(!jobs.isEmpty(), qPrintable(playback.jobParser().lastFault()));
        QCOMPARE(jobs.first().results[1].text, texts.at(row));
        QCOMPARE(jobs.first().results[0].realValue, 800.0 + 10 * row);
    }

    CsvJobExecutionsLoader loader;
    loader.setRowsByColumn(true);
    QSignalSpy finished(&loader, &CsvJobExecutionsLoader::queryFinished);
    QSignalSpy skipped(&loader, &CsvJobExecutionsLoader::linesSkipped);
    int rows = 0;
    connect(&loader, &CsvJobExecutionsLoader::queryStarted, &loader,
        [&loader] { loader.chunkConsumed(); });
    connect(&loader, &CsvJobExecutionsLoader::rowsReady, &loader,
        [&loader, &rows](RecordedRows *chunk) {
            rows += int(chunk->rowCount());
            delete chunk;
            loader.chunkConsumed();
        });
    loader.startLoading(path);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toInt(), 4);
    QCOMPARE(rows, 4);
    QCOMPARE(skipped.count(), 0);
}

void TstCsvCodec::unreadableRowSaidWithItsLine_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("reason");

    // A quoted line break before the row moves it a line further down than its number says.
    const QByteArray head = "time;A;T\r\n0;1;\"two\r\nlines\"\r\n";
    QTest::newRow("a cell too few")
        << head + "10;2\r\n20;3;ok\r\n" << 1 << 4 << QStringLiteral("2 cells where 3 are expected");
    QTest::newRow("text after a quote")
        << head + "10;2;\"a\"b\r\n20;3;ok\r\n" << 1 << 4
        << CsvCodec::faultText(CsvCodec::Fault::TextAfterQuote);
    QTest::newRow("a quote never closed")
        << head + "10;2;\"open\r\n20;3;ok\r\n30;4;x;y\r\n" << 2 << 4
        << CsvCodec::faultText(CsvCodec::Fault::UnterminatedQuote);
}

// The loader says how many rows it left out, the line of the first and why; the logger's notes of
// rows it does not hold are no unreadable rows.
void TstCsvCodec::unreadableRowSaidWithItsLine()
{
    QFETCH(QByteArray, log);
    QFETCH(int, count);
    QFETCH(int, line);
    QFETCH(QString, reason);
    const QString path
        = write(QStringLiteral("bad.csv"), log + "# 40 jobs skipped by the feed from 1 ms to 2 ms\r\n");

    CsvJobExecutionsLoader loader;
    QSignalSpy finished(&loader, &CsvJobExecutionsLoader::queryFinished);
    QSignalSpy skipped(&loader, &CsvJobExecutionsLoader::linesSkipped);
    connect(&loader, &CsvJobExecutionsLoader::queryStarted, &loader,
        [&loader] { loader.chunkConsumed(); });
    connect(&loader, &CsvJobExecutionsLoader::chunkReady, &loader, [&loader](QList<CJob> *chunk) {
        delete chunk;
        loader.chunkConsumed();
    });
    loader.startLoading(path);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(skipped.count(), 1);
    QCOMPARE(skipped.first().at(0).toInt(), count);
    QCOMPARE(skipped.first().at(1).toInt(), line);
    QCOMPARE(skipped.first().at(2).toString(), reason);
}

void TstCsvCodec::wideSparseLogReadAsPythonReadsIt_data()
{
    QTest::addColumn<bool>("utf8");
    QTest::newRow("standard layout, UTF-8") << true;
    QTest::newRow("compatible layout, Latin-1") << false;
}

// A wide log as the logger writes it with "fill all columns" off: each row holds one job's cells,
// the other jobs' cells empty, the text cells quoted with the separator, line breaks and quotes.
// Our reader takes every cell as Python's csv module does: an empty cell is no number (NaN by
// column), a number the same number, a text the same text.
void TstCsvCodec::wideSparseLogReadAsPythonReadsIt()
{
    QFETCH(bool, utf8);
    constexpr int Jobs = 3;
    constexpr int Rows = 60;
    const QList<tstcsvcodec::Shape> shapes = tstcsvcodec::cellShapes();
    DataLogger logger;
    logger.setCompatibleLayout(!utf8);
    logger.setSeparator(QLatin1Char(';'));
    logger.setDecimalChar(QLatin1Char('.'));
    logger.setTimeFormat(0);
    logger.setFillAllColumns(false);
    logger.setLogFolder(m_folder->path());
    logger.setFilePrefix(QStringLiteral("wide_"));
    const auto jobName = [](int j) { return QStringLiteral("STATUS_%1").arg(j).toStdString(); };
    for (int j = 0; j < Jobs; ++j) {
        const CJob job("D_MOTOR", jobName(j));
        logger.addToFilter(CJobResultPair(job, morvatest::realResult("N", 0)));
        logger.addToFilter(CJobResultPair(job, morvatest::textResult("T", QString())));
        logger.addToFilter(CJobResultPair(job, morvatest::realResult("M", 0)));
    }
    QSignalSpy closed(&logger, &DataLogger::logFileClosed);
    logger.start();
    const QString path = logger.fileName();
    for (int r = 0; r < Rows; ++r) {
        CJob job("D_MOTOR", jobName(r % Jobs));
        job.lastExecTime = logger.startTime() + 10 * (r + 1);
        job.addResult(morvatest::realResult("N", 1.5 * r));
        // Text in every row but the plain ones, so that the column stays one of text.
        const QString text = shapes.at(r % shapes.size()).text;
        job.addResult(morvatest::textResult("T", text.isEmpty() ? QStringLiteral("x") : text));
        job.addResult(morvatest::realResult("M", -r));
        logger.handleData(job);
    }
    logger.stop();
    QTRY_VERIFY(closed.count() > 0);

    QString error;
    const QJsonArray python = morvatest::readCsvByPython(path, &error, ';', utf8);
    if (error == QLatin1String("no python3"))
        QSKIP("no python3 to compare with");
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(int(python.size()), Rows + 1);

    PlayBack playback;
    QVERIFY(playback.load(path));
    QCOMPARE(int(playback.rowCount()), Rows);
    playback.settleTextColumns(Rows);
    CSVJobParser &parser = playback.jobParser();
    std::vector<bool> numeric;
    const CJob shape = parser.rowShape(&numeric);
    QCOMPARE(int(shape.results.size()), 3 * Jobs);
    RecordedRows rows;
    rows.reset(shape, numeric, Rows);
    for (int r = 0; r < Rows; ++r) {
        QVERIFY2(parser.parseRowInto(playback.rowBytes(r), rows), qPrintable(parser.lastFault()));
        const QList<CJob> jobs = playback.seek(r);
        QCOMPARE(int(jobs.size()), Jobs);
        const QJsonArray cells = python.at(r + 1).toArray();
        QCOMPARE(int(cells.size()), 1 + 3 * Jobs);
        QCOMPARE(rows.times[std::size_t(r)], qint64(10 * (r + 1)));
        for (int c = 0; c < 3 * Jobs; ++c) {
            const QString cell = cells.at(c + 1).toString();
            const QByteArray where = QByteArray::number(r) + "/" + QByteArray::number(c);
            const CJobResult &result = jobs.at(c / 3).results[std::size_t(c % 3)];
            if (!numeric[std::size_t(c)]) {
                QVERIFY2(result.text == cell, where.constData());
                continue;
            }
            const double value = rows.columns[std::size_t(c)][std::size_t(r)];
            if (cell.isEmpty()) {
                QVERIFY2(std::isnan(value), where.constData());
                QVERIFY2(result.realValue == 0.0, where.constData());
            } else {
                QVERIFY2(value == cell.toDouble(), where.constData());
                QVERIFY2(result.realValue == value, where.constData());
            }
        }
    }
}

QTEST_GUILESS_MAIN(TstCsvCodec)
#include "tst_csvcodec.moc"
