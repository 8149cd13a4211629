// The bytes of the CSV data log and its ".info" side file that playback and other tools read back.

#include "logging/csvjobparser.h"
#include "logging/csvlogformat.h"

#include <QDir>
#include <QtTest>

#include <QRandomGenerator>

#include <charconv>
#include <cstdlib>

namespace {

// Pins down the exact text CsvLogFormat produces for number, time and text cells, header lines,
// file names and the XML side file. Many tests are tables: a _data slot lists inputs with the
// expected result, and QTest runs the slot of the same name once for each row. Number cells are
// also held against std::to_chars, and time cells go back through CSVJobParser::parseTime, so
// writer and reader have to change together. Header and side file tests build their columns with
// column(), which leaves the unit empty unless one is given.
CJobResultPair column(const char *ecu, const char *job, const char *virtualName, const char *result,
    const char *unit = "", int format = CJobResult::FormatReal)
{
    CJob j(ecu, job);
    j.virtualName = virtualName;
    CJobResult r;
    r.name = result;
    r.unit = unit;
    r.format = format;
    return CJobResultPair(j, r);
}

} // namespace

class TstCsvLogFormat : public QObject
{
    Q_OBJECT

private slots:
    void numberCell_data();
    void numberCell();
    void numberCellRoundTrips_data();
    void numberCellRoundTrips();
    void decimalsMatchShortestForm();
    void readNumber_data();
    void readNumber();
    void timeColumn_data();
    void timeColumn();
    void wallClockTime();
    void fileName();
    void headerLine_data();
    void headerLine();
    void standardHeaderLine_data();
    void standardHeaderLine();
    void parseHeaderField_data();
    void parseHeaderField();
    void textCell_data();
    void textCell();
    void sideFileWithUnits();
    void sideFileWithColumn();
    void sideFileWithoutColumns();
};

// The rows fall into two groups: a text that is a number is rewritten in its shortest form with
// the wanted decimal sign, while other text keeps its characters as far as Latin-1 can hold them.
void TstCsvLogFormat::numberCell_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<char>("decimal");
    QTest::addColumn<QByteArray>("cell");
    QTest::newRow("trailing zero") << "12.50" << '.' << QByteArray("12.5");
    QTest::newRow("decimal comma") << "12.50" << ',' << QByteArray("12,5");
    QTest::newRow("integer kept whole") << "1234567" << '.' << QByteArray("1234567");
    QTest::newRow("integer with comma") << "1234567" << ',' << QByteArray("1234567");
    // This is 2^53 + 1, the first whole number a double cannot hold. A detour through double would
    // write 9007199254740992, so integers have to keep their own digits.
    QTest::newRow("64-bit integer exact")
        << "9007199254740993" << '.' << QByteArray("9007199254740993");
    // The largest unsigned value and, in the next row, the smallest signed one: no single 64-bit
    // integer type holds both.
    QTest::newRow("max unsigned") << "18446744073709551615" << '.'
                                  << QByteArray("18446744073709551615");
    QTest::newRow("min signed") << "-9223372036854775808" << '.'
                                << QByteArray("-9223372036854775808");
    QTest::newRow("leading zeros") << "007" << '.' << QByteArray("7");
    QTest::newRow("negative") << "-42" << '.' << QByteArray("-42");
    QTest::newRow("plus sign") << "+5" << '.' << QByteArray("5");
    QTest::newRow("blanks") << " 3 " << '.' << QByteArray("3");
    // "0.001" and "1e-03" are both five characters long; on a tie the plain form wins.
    QTest::newRow("small") << "0.001" << '.' << QByteArray("0.001");
    QTest::newRow("seven digits") << "1234567.8" << '.' << QByteArray("1234567.8");
    QTest::newRow("full precision") << "3.14159265358979" << '.' << QByteArray("3.14159265358979");
    // The exponent form wins when it is shorter: "1e+06" takes five characters, "1000000" seven.
    // The exponent has a sign and at least two digits.
    QTest::newRow("exponent") << "1e6" << '.' << QByteArray("1e+06");
    QTest::newRow("exponent comma") << "1.5e-7" << ',' << QByteArray("1,5e-07");
    QTest::newRow("leading point") << ".5" << '.' << QByteArray("0.5");
    QTest::newRow("whole decimal") << "12.000" << '.' << QByteArray("12");
    QTest::newRow("whole decimal comma") << "-7.0" << ',' << QByteArray("-7");
    QTest::newRow("point last") << "12." << '.' << QByteArray("12");
    // A decimal point in the input sends even a whole value through the shortest form, so this
    // ends up as an exponent, while "1234567" above stays as it is.
    QTest::newRow("whole ending in zero") << "1000000.0" << '.' << QByteArray("1e+06");
    // Not a number, so its points stay points although the decimal sign asked for is a comma.
    QTest::newRow("two points") << "1.2.3" << ',' << QByteArray("1.2.3");
    QTest::newRow("inner minus") << "12-3" << '.' << QByteArray("12-3");
    QTest::newRow("minus alone") << "-" << '.' << QByteArray("-");
    // The sign of a negative zero survives; an integer conversion on the way would lose it.
    QTest::newRow("minus zero decimal") << "-0.0" << '.' << QByteArray("-0");
    QTest::newRow("text") << "OK" << '.' << QByteArray("OK");
    QTest::newRow("text with point") << "v1.2" << ',' << QByteArray("v1.2");
    // The input's decimal sign is the point, whatever the output uses, so a comma makes the cell
    // text.
    QTest::newRow("comma is not a point") << "1,5" << '.' << QByteArray("1,5");
    // std::strtod would accept this row and the "nan" and "inf" rows below as numbers; here they
    // have to stay text.
    QTest::newRow("hex is text") << "0x10" << '.' << QByteArray("0x10");
    QTest::newRow("nan is text") << "nan" << '.' << QByteArray("nan");
    QTest::newRow("inf is text") << "inf" << '.' << QByteArray("inf");
    QTest::newRow("double sign") << "+-1" << '.' << QByteArray("+-1");
    QTest::newRow("empty") << "" << '.' << QByteArray("");
    QTest::newRow("latin1 text") << QString::fromUtf8("Öl") << '.' << QByteArray("\xD6l");
    // Latin-1 has no euro sign, so a question mark takes its place, and the cell as a whole counts
    // as text.
    QTest::newRow("outside latin1") << QString::fromUtf8("5 €") << '.' << QByteArray("5 ?");
    // The emoji is two UTF-16 units in a QString but one character, so it must give one question
    // mark, not two.
    QTest::newRow("emoji one ?") << QString::fromUtf8("a\U0001F600b") << '.' << QByteArray("a?b");
}

void TstCsvLogFormat::numberCell()
{
    QFETCH(QString, text);
    QFETCH(char, decimal);
    QFETCH(QByteArray, cell);
    QCOMPARE(CsvLogFormat::numberCell(text, decimal), cell);
    // In place of a cell already there: longer, as long, shorter.
    for (const QByteArray &before : {QByteArray("a previous cell of some length"),
             QByteArray(cell.size(), 'x'), QByteArray("9")}) {
        // Works on a copy because the list's elements are const. Nothing of the old cell may
        // remain: a shorter result must not keep its tail, and an equal length must not pass for
        // an unchanged cell.
        QByteArray reused = before;
        CsvLogFormat::setNumberCell(reused, text, decimal);
        QCOMPARE(reused, cell);
    }
}

void TstCsvLogFormat::numberCellRoundTrips_data()
{
    QTest::addColumn<double>("value");
    QTest::newRow("0.1+0.2") << (0.1 + 0.2);
    // The 17-digit input is 0.33333333333333331, but 0.3333333333333333 already reads back to the
    // same double, so the cell comes out one digit shorter.
    QTest::newRow("1/3") << (1.0 / 3.0);
    QTest::newRow("large") << 6.02214076e23;
    QTest::newRow("tiny") << 1.602176634e-19;
    QTest::newRow("negative") << -273.15;
}

void TstCsvLogFormat::numberCellRoundTrips()
{
    QFETCH(double, value);
    // 17 significant digits are enough to identify a double, so the input text itself loses
    // nothing and a mismatch below can only come from the cell.
    const QString text = QString::number(value, 'g', 17);
    const QByteArray cell = CsvLogFormat::numberCell(text, '.');
    QCOMPARE(std::strtod(cell.constData(), nullptr), value);
    // Never longer than the 17 digits that any double needs.
    QVERIFY(cell.size() <= text.size());
}

// Every plain decimal is written as the shortest text that reads back to its double.
void TstCsvLogFormat::decimalsMatchShortestForm()
{
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    QRandomGenerator random(4711);
    // Edge cases the random texts may miss: signed and bare zeros, values around the switch to an
    // exponent, and more digits than a double holds. The last one reads as plain 0.1.
    const QStringList fixed{"0.0", "-0.0", "0.", "100.0", "1000000.0", "0.00001", "0.0001",
        "120.000", "-0.5", "123456789012.345", "1234567890123456.5", "0.1000000000000000055511"};
    QStringList texts = fixed;
    for (int i = 0; i < 20000; ++i) {
        // Builds sign, integer part, up to three zeros, the point, up to four zeros, mostly up to
        // eight digits, and up to two closing zeros. "-", "7", "00", ".", "0", "5", "0" makes
        // "-700.050", which has to come out as -700.05. Without the digits a whole value or a bare
        // "12." remains.
        QString t;
        if (random.bounded(2))
            t += '-';
        t += QString::number(random.bounded(2) ? random.bounded(1000000) : random.bounded(10));
        t.append(QString(int(random.bounded(4)), '0'));
        t += '.';
        t.append(QString(int(random.bounded(5)), '0'));
        if (random.bounded(4))
            t += QString::number(random.bounded(100000000));
        t.append(QString(int(random.bounded(3)), '0'));
        texts << t;
    }
    for (const QString &text : std::as_const(texts)) {
        const double value = std::strtod(text.toLatin1().constData(), nullptr);
        char expected[64];
        // Called without a format or precision, to_chars gives the shortest text that reads back
        // to the same double. It writes no terminating null, so the length below comes from the
        // returned pointer.
        const auto w = std::to_chars(expected, expected + sizeof expected, value);
        QCOMPARE(CsvLogFormat::numberCell(text, '.'), QByteArray(expected, int(w.ptr - expected)));
    }
}

void TstCsvLogFormat::readNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");
    QTest::newRow("real") << "15.5" << true << 15.5;
    QTest::newRow("integer") << "20" << true << 20.0;
    QTest::newRow("text") << "OFF" << false << 0.0;
    QTest::newRow("empty") << "" << false << 0.0;
}

void TstCsvLogFormat::readNumber()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(double, value);
    // Starts at a value no row expects, so the 0.0 of the failing rows shows that readNumber sets
    // the output to zero even when it returns false.
    double read = -1;
    QCOMPARE(CsvLogFormat::readNumber(text, &read), ok);
    QCOMPARE(read, value);
}

// Each choice of the settings writes what its name says: "Milliseconds" and "Time in seconds"
// since the log's start, "Current time" the job's time of day, "System time milliseconds" the
// job's time on the system clock.
void TstCsvLogFormat::timeColumn_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<QChar>("decimal");
    QTest::addColumn<QString>("text");
    // Must equal the start in timeColumn(), which adds elapsed to it; the system time row depends
    // on both being the same.
    const qint64 start = 1700000000000LL;
    QTest::newRow("Milliseconds") << 0 << qint64(1500) << QChar('.') << "1500";
    QTest::newRow("Milliseconds at start") << 0 << qint64(0) << QChar('.') << "0";
    // 3723004 ms is 3723 s and 4 ms. The milliseconds are padded to three digits; "3723.4" would
    // mean 400 ms.
    QTest::newRow("Time in seconds") << 1 << qint64(3723004) << QChar('.') << "3723.004";
    QTest::newRow("Time in seconds, decimal comma")
        << 1 << qint64(3723004) << QChar(',') << "3723,004";
    QTest::newRow("Time in seconds, under one") << 1 << qint64(45) << QChar('.') << "0.045";
    // The seconds run on past a day: 25 * 3600 = 90000, with no wrap at 24 hours. The three
    // decimals are written for whole seconds too.
    QTest::newRow("Time in seconds, 25 hours")
        << 1 << qint64(25 * 3600000LL) << QChar('.') << "90000.000";
    QTest::newRow("Time in seconds, at start") << 1 << qint64(0) << QChar('.') << "0.000";
    // A job time before the start gives a negative time, with the sign in front of the whole
    // value: -1500 ms is -1.500 s.
    QTest::newRow("Time in seconds, before start") << 1 << qint64(-1500) << QChar('.') << "-1.500";
    QTest::newRow("System time milliseconds")
        << 3 << qint64(4321) << QChar('.') << QString::number(start + 4321);
    // An unknown format gives an empty cell. Format 2 has no row because its text depends on the
    // local time zone; wallClockTime() covers it.
    QTest::newRow("unknown") << 9 << qint64(1500) << QChar('.') << "";
}

void TstCsvLogFormat::timeColumn()
{
    QFETCH(int, format);
    QFETCH(qint64, elapsed);
    QFETCH(QChar, decimal);
    QFETCH(QString, text);
    const qint64 start = 1700000000000LL;
    const QString written = CsvLogFormat::timeColumn(
        format, start + elapsed, start, CsvLogFormat::timePattern(decimal));
    QCOMPARE(written, text);
    // The log's reader takes it back to the same millisecond, knowing the format or not.
    if (format == 0 || format == 1) {
        // Given -1 the parser has to tell the formats apart by the text alone: "1500" is 1500 ms,
        // while "90000.000" is seconds and gives 90000000 ms. The writer therefore has to keep the
        // two shapes distinct.
        QCOMPARE(CSVJobParser::parseTime(written, format), elapsed);
        QCOMPARE(CSVJobParser::parseTime(written, -1), elapsed);
    } else if (format == 3) {
        // Read back with its format named, this gives the absolute time, not the time since the
        // start. The -1 case is not checked for it.
        QCOMPARE(CSVJobParser::parseTime(written, format), start + elapsed);
    }
}

void TstCsvLogFormat::wallClockTime()
{
    const qint64 start = 1700000000000LL;
    const qint64 job = start + 4321;
    // The expected text is computed in local time, so the test holds in any time zone. The decimal
    // sign handed to timePattern() also separates the milliseconds here.
    QCOMPARE(CsvLogFormat::timeColumn(2, job, start, CsvLogFormat::timePattern(QChar('.'))),
        QDateTime::fromMSecsSinceEpoch(job).toString("HH:mm:ss.zzz"));
    QCOMPARE(CsvLogFormat::timeColumn(2, job, start, CsvLogFormat::timePattern(QChar(','))),
        QDateTime::fromMSecsSinceEpoch(job).toString("HH:mm:ss,zzz"));
}

void TstCsvLogFormat::fileName()
{
    // The 999 ms are cut off, not rounded up: the name ends in 140509, not 140510.
    const QDateTime start(QDate(2025, 1, 30), QTime(14, 5, 9, 999));
    QCOMPARE(CsvLogFormat::logFileName("run_", start), QString("run_2025-01-30-140509.csv"));
    // The suffix goes between the time stamp and the extension, so the name still ends in ".csv".
    QCOMPARE(
        CsvLogFormat::logFileName("run_", start, "-2"), QString("run_2025-01-30-140509-2.csv"));
    QCOMPARE(CsvLogFormat::logFileName(QString(), start), QString("2025-01-30-140509.csv"));
    QCOMPARE(
        CsvLogFormat::joinPath("/logs", "a.csv"), QString("/logs") + QDir::separator() + "a.csv");
}

void TstCsvLogFormat::headerLine_data()
{
    QTest::addColumn<bool>("units");
    QTest::addColumn<bool>("markers");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QByteArray>("header");
    QTest::newRow("plain") << false << false << QChar(',') << QByteArray("time,A,B\r\n");
    // B has no unit, so it gets no empty brackets even with units switched on.
    QTest::newRow("units") << true << false << QChar(',') << QByteArray("time,A [rpm],B\r\n");
    QTest::newRow("markers") << false << true << QChar(';') << QByteArray("time;A;B;MARKER\r\n");
    QTest::newRow("tab units markers")
        << true << true << QChar('\t') << QByteArray("time\tA [rpm]\tB\tMARKER\r\n");
}

void TstCsvLogFormat::headerLine()
{
    QFETCH(bool, units);
    QFETCH(bool, markers);
    QFETCH(QChar, separator);
    QFETCH(QByteArray, header);
    // Both columns belong to the same job, yet the header names only the results: this layout, the
    // default of headerLine's last parameter, leaves the job out.
    const QList<CJobResultPair> columns{
        column("ECU", "JOB", "", "A", "rpm"), column("ECU", "JOB", "", "B")};
    QCOMPARE(CsvLogFormat::headerLine(columns, separator, units, markers), header);
}

void TstCsvLogFormat::standardHeaderLine_data()
{
    QTest::addColumn<QList<CJobResultPair>>("columns");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QByteArray>("header");
    // The literal is split after \xB0 because a hex escape takes in all hex digits that follow,
    // and the C of the unit is one.
    QTest::newRow("job and result, unit whenever known")
        << QList<CJobResultPair>{column("DME", "STATUS_A", "", "T", "\u00B0C"),
               column("DME", "STATUS_A", "", "JOB_STATUS")}
        << QChar(',')
        << QByteArray("time,STATUS_A.T [\xC2\xB0"
                      "C],STATUS_A.JOB_STATUS\r\n");
    QTest::newRow("the same result of two jobs")
        << QList<CJobResultPair>{column("DME", "STATUS_A", "", "JOB_STATUS"),
               column("EGS", "STATUS_B", "", "JOB_STATUS")}
        << QChar(';') << QByteArray("time;STATUS_A.JOB_STATUS;STATUS_B.JOB_STATUS\r\n");
    // The virtual name replaces the job name, so STATUS_A does not appear in the header.
    QTest::newRow("virtual name stands for the job")
        << QList<CJobResultPair>{column("DME", "STATUS_A", "MY_RPM", "RPM", "1/min")} << QChar(',')
        << QByteArray("time,MY_RPM.RPM [1/min]\r\n");
    // The ECU is not part of a column's name, so the same job on DME and DME2 gives "S.A" twice;
    // the second gets " (2)" to keep the names distinct.
    QTest::newRow("a repeated column is numbered")
        << QList<CJobResultPair>{column("DME", "S", "", "A"), column("DME2", "S", "", "A")}
        << QChar(',') << QByteArray("time,S.A,S.A (2)\r\n");
    // The quotes go around the whole field, job name included, not just the part holding the
    // separator.
    QTest::newRow("a name with the separator is quoted") << QList<CJobResultPair>{
        column("DME", "S", "", "A,B")} << QChar(',') << QByteArray("time,\"S.A,B\"\r\n");
}

void TstCsvLogFormat::standardHeaderLine()
{
    QFETCH(QList<CJobResultPair>, columns);
    QFETCH(QChar, separator);
    QFETCH(QByteArray, header);
    // The last argument selects this layout. Units are passed as false and still appear, since
    // here they are written whenever a column has one.
    QCOMPARE(CsvLogFormat::headerLine(columns, separator, false, false, false), header);
}

void TstCsvLogFormat::parseHeaderField_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("job");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("unit");
    QTest::newRow("standard") << "STATUS_A.STAT_T_WERT [\u00B0C]"
                              << "STATUS_A"
                              << "STAT_T_WERT"
                              << "\u00B0C";
    QTest::newRow("standard without unit") << "STATUS_A.JOB_STATUS"
                                           << "STATUS_A"
                                           << "JOB_STATUS"
                                           << "";
    QTest::newRow("compatible with unit") << "RPM [1/min]"
                                          << ""
                                          << "RPM"
                                          << "1/min";
    QTest::newRow("compatible") << "Drehzahl"
                                << ""
                                << "Drehzahl"
                                << "";
    // Brackets count as a unit only at the end of the field, after a blank; this index stays part
    // of the result name.
    QTest::newRow("brackets inside a name") << "S.STAT_Q[5]_WERT"
                                            << "S"
                                            << "STAT_Q[5]_WERT"
                                            << "";
    // A full stop splits job from result only where it can join two names. Here a blank follows
    // it, so the whole text is the result, while the unit is still taken off.
    QTest::newRow("full stop in a display name") << "Temp. engine [\u00B0C]"
                                                 << ""
                                                 << "Temp. engine"
                                                 << "\u00B0C";
    // The blank is before the full stop this time: "Oil temp" cannot be a job name, so nothing is
    // split.
    QTest::newRow("words before a full stop") << "Oil temp.X"
                                              << ""
                                              << "Oil temp.X"
                                              << "";
}

void TstCsvLogFormat::parseHeaderField()
{
    QFETCH(QString, field);
    QFETCH(QString, job);
    QFETCH(QString, result);
    QFETCH(QString, unit);
    const CsvLogFormat::HeaderField parsed = CsvLogFormat::parseHeaderField(field);
    QCOMPARE(parsed.job, job);
    QCOMPARE(parsed.result, result);
    QCOMPARE(parsed.unit, unit);
}

void TstCsvLogFormat::textCell_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("utf8");
    QTest::addColumn<QByteArray>("cell");
    QTest::newRow("UTF-8 degree") << "\u00B0C" << true
                                  << QByteArray("\xC2\xB0"
                                                "C");
    QTest::newRow("Latin-1 degree") << "\u00B0C" << false
                                    << QByteArray("\xB0"
                                                  "C");
    QTest::newRow("UTF-8 euro") << "\u20AC" << true << QByteArray("\xE2\x82\xAC");
    // One character held as two UTF-16 units has to become a single four-byte UTF-8 sequence;
    // encoding each unit by itself would give invalid bytes.
    QTest::newRow("UTF-8 outside the basic plane")
        << QString::fromUcs4(U"\U0001F600") << true << QByteArray("\xF0\x9F\x98\x80");
    QTest::newRow("separator quoted") << "a,b" << true << QByteArray("\"a,b\"");
    QTest::newRow("quote doubled") << "say \"hi\"" << true << QByteArray("\"say \"\"hi\"\"\"");
    // The line break stays as it is inside the quotes, so such a cell spans two physical lines.
    QTest::newRow("line break quoted") << "a\nb" << true << QByteArray("\"a\nb\"");
    // The compatible layout quotes too: a cell cut at its separator would cost the reader its row.
    QTest::newRow("Latin-1 separator quoted") << "a,b" << false << QByteArray("\"a,b\"");
    // A quote alone is enough to have the cell quoted, even without a separator in it. The umlaut
    // stays one Latin-1 byte.
    QTest::newRow("Latin-1 quote doubled")
        << "5\" \u00E4" << false << QByteArray("\"5\"\" \xE4\"");
}

void TstCsvLogFormat::textCell()
{
    QFETCH(QString, text);
    QFETCH(bool, utf8);
    QFETCH(QByteArray, cell);
    // The leading x shows that appendTextCell adds to the buffer, unlike setNumberCell, which
    // replaces what is there.
    QByteArray out("x");
    CsvLogFormat::appendTextCell(out, text, utf8, ',');
    QCOMPARE(out, QByteArray("x") + cell);
}

void TstCsvLogFormat::sideFileWithUnits()
{
    const QList<CJobResultPair> columns{
        column("DME", "S", "", "T", "\u00B0C"), column("DME", "S", "", "JOB_STATUS")};
    const QByteArray with = CsvLogFormat::sideFile(0, 0, QChar(','), columns, true);
    QVERIFY(with.contains("<unit>\xC2\xB0"
                          "C</unit>"));
    // JOB_STATUS has no unit and must get no empty element, so two columns give a single unit
    // entry.
    QCOMPARE(with.count("<unit>"), 1);
    QVERIFY(!CsvLogFormat::sideFile(0, 0, QChar(','), columns, false).contains("<unit>"));
}

void TstCsvLogFormat::sideFileWithColumn()
{
    const qint64 start = 1700000000123LL;
    CJobResultPair c = column("D_MOTOR", "STATUS_LESEN", "MY_JOB", "RPM", "1/min");
    // The display name takes the place of RPM in resultname. Likewise the virtual name MY_JOB
    // fills both jobname and virtualname, so STATUS_LESEN is not in the file.
    c.resultDisplayName = "Drehzahl";
    // The whole file is compared, indentation included. The start date is computed because it is
    // local time. Column numbers begin at 1, as the time is the log's first column. The XML
    // declares UTF-8 for itself, while its encoding element says ISO-8859-1.
    const QByteArray expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<CSVFile>\n"
                                "    <info>\n"
                                "        <starttime>1700000000123</starttime>\n"
                                "        <startdate>"
        + QDateTime::fromMSecsSinceEpoch(start).toString("yyyy-MM-dd HH:mm:ss.zzz").toUtf8()
        + "</startdate>\n"
          "        <timeformat>1</timeformat>\n"
          "        <CSVSeparator><![CDATA[;]]></CSVSeparator>\n"
          "        <encoding>ISO-8859-1</encoding>\n"
          "        <columns>\n"
          "            <column>\n"
          "                <number>1</number>\n"
          "                <ecu>D_MOTOR</ecu>\n"
          "                <jobname>MY_JOB</jobname>\n"
          "                <virtualname>MY_JOB</virtualname>\n"
          "                <resultname>Drehzahl</resultname>\n"
          "            </column>\n"
          "        </columns>\n"
          "    </info>\n"
          "</CSVFile>\n";
    // The units argument is left out, so the column's 1/min must not turn up in the result.
    QCOMPARE(CsvLogFormat::sideFile(start, 1, QChar(';'), {c}), expected);
}

void TstCsvLogFormat::sideFileWithoutColumns()
{
    const qint64 start = 1700000000123LL;
    const QByteArray bytes = CsvLogFormat::sideFile(start, 0, QChar('\t'), {});
    QVERIFY(
        bytes.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CSVFile>\n    <info>\n"));
    QVERIFY(bytes.contains("        <timeformat>0</timeformat>\n"));
    // CDATA carries the tab literally, so the separator reaches the file as the character itself.
    QVERIFY(bytes.contains("<CSVSeparator><![CDATA[\t]]></CSVSeparator>\n"));
    // With no columns the element is left out altogether, not written empty.
    QVERIFY(!bytes.contains("columns"));
    QVERIFY(bytes.endsWith("    </info>\n</CSVFile>\n"));
}

QTEST_GUILESS_MAIN(TstCsvLogFormat)
#include "tst_csvlogformat.moc"
