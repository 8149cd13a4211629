// Which results become lines of the unified line plot and what a finished job turns into for
// them, without a display: the line keys (the parts removed ignoring case, in their order), the
// labels with translation and units, the formats that are plotted (binary results never), the
// samples with their times, and the palette.

#include "gpu/unifiedlines.h"

#include <QtTest>

namespace {

// Puts the same value into every numeric member and its text form into text, so a test picks a
// format and a value without caring which member that format is read from. Unit and display name
// are left for the caller to set.
CJobResult result(const char *name, int format, double value = 0.0)
{
    CJobResult r;
    r.name = name;
    r.format = format;
    r.intValue = int16_t(value);
    r.longValue = int32_t(value);
    r.realValue = value;
    r.wordValue = uint16_t(value);
    r.text = QString::number(value);
    return r;
}

} // namespace

// Qt Test runs each private slot as a test and calls the slot with the same name plus "_data"
// first to fill its table. Column names there must match the QFETCH and QTEST names exactly,
// because they are looked up as strings at run time. The tests share no members, so each can run
// alone.
class TstUnifiedLines : public QObject
{
    Q_OBJECT

private slots:
    void lineKey_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");
        QTest::newRow("mixed case") << "Stat_Speed_wert"
                                    << "Speed";
        QTest::newRow("upper case") << "STAT_SPEED_WERT"
                                    << "SPEED";
        // "STAT_" does not match here, since a U follows "STAT", so the longer prefix has to be
        // removed in its own right.
        QTest::newRow("status prefix") << "STATUS_X"
                                       << "X";
        // "STAT_" goes first, which uncovers a "STATUS_" that is removed next.
        QTest::newRow("in order") << "STATUS_STAT_A_WERT"
                                  << "A";
        // Removing "STAT_" gives "A_WERT_B_WERT", and removing "_WERT" from that gives "A_B".
        QTest::newRow("every occurrence") << "STAT_A_WERT_STAT_B_WERT"
                                          << "A_B";
        QTest::newRow("nothing to remove") << "DREHZAHL"
                                           << "DREHZAHL";
        // A name made up of nothing but removable parts yields an empty key, not the original
        // name.
        QTest::newRow("only parts") << "STAT__WERT"
                                    << "";
    }

    void lineKey()
    {
        QFETCH(QString, name);
        QTEST(UnifiedLines::lineKey(name), "key");
        // The overload taking a whole result has to agree with the one taking a string, so both
        // are checked against the same column.
        QTEST(UnifiedLines::lineKey(result(name.toUtf8().constData(), CJobResult::FormatReal)),
            "key");
    }

    void lineLabel_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<bool>("translate");
        QTest::addColumn<QString>("label");
        QTest::newRow("key") << "STAT_MOTOR_WERT"
                             << "Engine"
                             << "" << false << "MOTOR";
        QTest::newRow("translated") << "STAT_MOTOR_WERT"
                                    << "Engine"
                                    << "" << true << "Engine";
        // Translation falls back to the key when the result has no display name, so a line is not
        // left without a label.
        QTest::newRow("translating without a display name") << "STAT_MOTOR_WERT"
                                                            << ""
                                                            << "" << true << "MOTOR";
        QTest::newRow("unit") << "STAT_MOTOR_WERT"
                              << ""
                              << "1/min" << false << "MOTOR [1/min]";
        QTest::newRow("translated with unit") << "STAT_MOTOR_WERT"
                                              << "Drehzahl"
                                              << "rpm" << true << "Drehzahl [rpm]";
        // Name and unit reach the result as UTF-8 bytes, so this row fails if either is decoded as
        // a single-byte encoding on the way back.
        QTest::newRow("umlauts") << "STAT_ÖL_WERT"
                                 << ""
                                 << "°C" << false << "ÖL [°C]";
    }

    void lineLabel()
    {
        QFETCH(QString, name);
        QFETCH(QString, displayName);
        QFETCH(QString, unit);
        QFETCH(bool, translate);
        CJobResult row = result(name.toUtf8().constData(), CJobResult::FormatReal);
        row.displayName = displayName.toStdString();
        row.unit = unit.toStdString();
        QTEST(UnifiedLines::lineLabel(row, translate), "label");
    }

    void plottedFormats_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("plotted");
        // The rows use the raw format numbers instead of the CJobResult constants, which pins the
        // numbers themselves: 2, 4 and 8 are plotted and the other values from 0 to 8 are not.
        QTest::newRow("char") << 0 << false;
        QTest::newRow("byte") << 1 << false;
        QTest::newRow("integer") << 2 << true;
        QTest::newRow("word") << 3 << false;
        QTest::newRow("long") << 4 << true;
        QTest::newRow("dword") << 5 << false;
        QTest::newRow("text") << 6 << false;
        // A byte string: as a number it would be the code of its first hex digit.
        QTest::newRow("binary") << 7 << false;
        QTest::newRow("real") << 8 << true;
    }

    void plottedFormats()
    {
        QFETCH(int, format);
        QTEST(UnifiedLines::isPlotted(format), "plotted");
    }

    void samplesOfAJob()
    {
        CJob job("DME", "STATUS_MESSWERTE");
        job.addResult(result("STAT_N_WERT", CJobResult::FormatInteger, -12));
        // 100000 does not fit into 16 bits, so a sample read from intValue could not pass the
        // check below.
        job.addResult(result("STAT_P_WERT", CJobResult::FormatLong, 100000));
        job.addResult(result("STAT_W_WERT", CJobResult::FormatWord, 7));
        job.addResult(result("STAT_T_TEXT", CJobResult::FormatText, 3));
        CJobResult binary = result("_TEL_ANTWORT", CJobResult::FormatBinary);
        binary.text = QStringLiteral("A0 12 FF");
        job.addResult(binary);
        // Real is a plotted format, so this result can be left out only because of its "_EINH"
        // ending. The "_INFO" result after it tests the same with an integer.
        job.addResult(result("STAT_N_EINH", CJobResult::FormatReal, 5));
        job.addResult(result("STAT_N_INFO", CJobResult::FormatInteger, 6));
        job.addResult(result("Stat_Temp_wert", CJobResult::FormatReal, 87.25));
        // Execution time and origin are both in milliseconds while samples carry seconds, so the
        // 2500 ms added here become 2.5 for every sample of the job.
        job.lastExecTime = 1714557600000 + 2500;

        const QList<LineSample> samples = UnifiedLines::samplesOf(job, 1714557600000);
        QCOMPARE(samples.size(), 3);
        QCOMPARE(samples.at(0).name, QStringLiteral("N"));
        QCOMPARE(samples.at(0).value, -12.0f);
        QCOMPARE(samples.at(1).name, QStringLiteral("P"));
        QCOMPARE(samples.at(1).value, 100000.0f);
        QCOMPARE(samples.at(2).name, QStringLiteral("Temp"));
        QCOMPARE(samples.at(2).value, 87.25f);
        for (const LineSample &s : samples)
            QCOMPARE(s.time, 2.5f);
    }

    // A result name met again within one job (the same result of two jobs in a recorded log's
    // row) is a line of its own, numbered in the order met; unit and info results take no number.
    void repeatedNamesAreLinesOfTheirOwn()
    {
        CJob job("DME", "ROW");
        // The key is "WERT_0": once "STAT_" is gone no underscore precedes "WERT", so "_WERT" no
        // longer matches. Removing "_WERT" first would leave "STAT_0" instead.
        job.addResult(result("STAT_WERT_0", CJobResult::FormatReal, 1.0));
        job.addResult(result("STAT_WERT_0_EINH", CJobResult::FormatText));
        job.addResult(result("STAT_WERT_1", CJobResult::FormatReal, 2.0));
        job.addResult(result("STAT_WERT_0", CJobResult::FormatReal, 3.0));
        job.addResult(result("STAT_WERT_0_EINH", CJobResult::FormatText));
        // Third occurrence of the key WERT_0. It uses up number 3 without producing a sample,
        // which is why the next one becomes "WERT_0 (4)" and a line keeps its number whatever the
        // format of the repeats before it.
        job.addResult(result("STAT_WERT_0", CJobResult::FormatBinary, 4.0));
        job.addResult(result("STAT_WERT_0", CJobResult::FormatReal, 5.0));
        const QList<LineSample> samples = UnifiedLines::samplesOf(job, 0);
        QStringList keys;
        QList<float> values;
        for (const LineSample &sample : samples) {
            keys << sample.name;
            values << sample.value;
        }
        // The binary result takes its number, as it has a key, but draws no line.
        QCOMPARE(keys,
            (QStringList{QStringLiteral("WERT_0"), QStringLiteral("WERT_1"),
                QStringLiteral("WERT_0 (2)"), QStringLiteral("WERT_0 (4)")}));
        QCOMPARE(values, (QList<float>{1.0f, 2.0f, 3.0f, 5.0f}));
        // LineKeys counts the keys it has handed out, so next() must be called once for each
        // result, in order. The first call is made only to advance the count; the second returns
        // "WERT_0 (2)", and the label puts the unit after that number.
        UnifiedLines::LineKeys rows;
        CJobResult repeated = result("STAT_WERT_0", CJobResult::FormatReal);
        repeated.unit = "rpm";
        rows.next(repeated);
        QCOMPARE(UnifiedLines::lineLabel(repeated, rows.next(repeated), false),
            QStringLiteral("WERT_0 (2) [rpm]"));
    }

    void sampleTimes_data()
    {
        QTest::addColumn<qint64>("sinceOrigin");
        QTest::addColumn<float>("time");
        QTest::newRow("ms") << qint64(1250) << 1.25f;
        // A stored job older than the origin.
        QTest::newRow("before the origin") << qint64(-4000) << -4.0f;
        QTest::newRow("an hour") << qint64(3600000) << 3600.0f;
    }

    void sampleTimes()
    {
        QFETCH(qint64, sinceOrigin);
        CJob job("DME", "J");
        job.addResult(result("X", CJobResult::FormatReal, 1));
        // A realistic epoch time in milliseconds. A float near this size moves in steps of 131072
        // ms, so the origin has to be subtracted in 64-bit integers before the conversion, or
        // offsets such as 1250 ms would be lost.
        const qint64 origin = 1714557600000;
        job.lastExecTime = origin + sinceOrigin;
        QTEST(UnifiedLines::samplesOf(job, origin).at(0).time, "time");
    }

    void palette_data()
    {
        QTest::addColumn<int>("k");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("0") << 0 << QColor(230, 25, 75);
        QTest::newRow("3") << 3 << QColor(67, 99, 216);
        QTest::newRow("6") << 6 << QColor(70, 240, 240);
        // The palette repeats after seven colours, so index 7 gives colour 0 again and 15, being 2
        // * 7 + 1, gives colour 1.
        QTest::newRow("7 wraps to 0") << 7 << QColor(230, 25, 75);
        QTest::newRow("15 is 1") << 15 << QColor(60, 180, 75);
    }

    void palette()
    {
        QFETCH(int, k);
        QFETCH(QColor, colour);
        QCOMPARE(UnifiedLines::paletteColor(k), colour);
        const QVector3D v = UnifiedLines::vertexColour(colour);
        // Vertex colours run from 0 to 1, so 230 is stored as about 0.902. Scaling back and
        // rounding absorbs the float error that a direct comparison would trip over.
        QCOMPARE(qRound(v.x() * 255.0f), colour.red());
        QCOMPARE(qRound(v.z() * 255.0f), colour.blue());
    }
};

// Creates no application object, so the code tested here must not come to depend on an event loop
// or a display. The moc include below is needed because the Q_OBJECT class is defined in a source
// file.
QTEST_APPLESS_MAIN(TstUnifiedLines)
#include "tst_unifiedlines.moc"
