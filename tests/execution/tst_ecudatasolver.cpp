// Decoding of serial replies into job results: raw value per data type, scaling, factor reading,
// the reply-length guard, the digital flags of one ECU and the handling of unknown data types.

#include "core/cjob.h"
#include "execution/ecudataresponse.h"
#include "execution/ecudatasolver.h"
#include "execution/ecudatatable.h"
#include "logcapture.h"
#include "testfolder.h"

#include <QtTest>
#include <log4cplus/initializer.h>

namespace {
// Holds just the fields that the tests vary, all as text so that unreadable numbers can be passed
// too. The tests fill it by position, so changing the member order silently shifts the values.
struct RowSpec
{
    QString name, telegram, byte, type, factA, factB, jobName, lName, meas;
};

// Lays the fields out in the table's order of 17 tab-separated columns and fills the rest with
// fixed values. The order differs from RowSpec: meas comes before jobName and lName here, but is
// the last member there.
QString line(const RowSpec &r)
{
    return QStringList{r.name, r.telegram, "0", "0", "0", r.byte, r.type, "--", r.factA, r.factB,
        "0", "0", "5.1", r.meas, " ", r.jobName, r.lName}
        .join(QLatin1Char('\t'));
}

// Builds a table through the same text parser that real tables use. The result is a new object
// without a parent, and the tests here hand it straight to addTable. An empty row list still gives
// a table, just one without rows.
EcuDataTable *tableOf(const QString &name, const QList<RowSpec> &rows)
{
    QString text;
    for (const RowSpec &r : rows)
        text += line(r) + QLatin1Char('\n');
    auto *table = new EcuDataTable(name);
    table->loadText(text);
    return table;
}

// A reply built from hexadecimal text, usable wherever a response is expected.
struct Reply
{
    // Two hexadecimal digits make one byte, so "1220A0" becomes a reply of three bytes.
    explicit Reply(const char *hex) { response.setData(QByteArray::fromHex(hex)); }
    // Returns a reference to the member. A temporary Reply lives until the end of the full
    // expression, which covers the call it is passed to, but the reference must not be kept
    // longer.
    operator const EcuDataResponse &() const { return response; }
    EcuDataResponse response;
};

// The telegram is what selects the table rows; the job name matters only for the digital flags.
CJob serialJob(const char *ecu, const char *jobName, const char *telegram)
{
    CJob job(ecu, jobName);
    job.telegram = telegram;
    return job;
}
} // namespace

class TstEcuDataSolver : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void singleValue_data();
    void singleValue();
    void readFactor_data();
    void readFactor();
    void factorsIgnoreDefaultLocale();

    void resultFields();
    void emptyNamesFallBack();
    void replyLengthGuard();
    void rowsShareBytes();
    void unknownTypeGivesNoResultAndOneWarning();
    void ecuKeyDropsSerialSuffix();
    void noTableOrNoRows();
    void digitalFlags();
    void digitalFlagsNeedExactEcuAndLongReply();
    void builtinTableDecodes();
};

void TstEcuDataSolver::initTestCase()
{
    // The initializer shuts log4cplus down when it is destroyed. Being static, it lasts until the
    // program ends; a plain local would stop logging as soon as this function returned.
    static log4cplus::Initializer init;
    Q_UNUSED(init);
}

// BYTE counts from 0 at the start of the whole reply, header bytes included. The expected value is
// raw * factA + factB, where the data type decides how many bytes are read, in which order and
// whether they are signed.
void TstEcuDataSolver::singleValue_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("byte");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("factA");
    QTest::addColumn<QString>("factB");
    QTest::addColumn<double>("value");

    // Bytes 3 and 4 are 0B B8, so the value is 0x0BB8 = 3000. The FF after them must not be read.
    QTest::newRow("5 big-endian unsigned") << QByteArray("1220A00BB8FF") << "3"
                                           << "5"
                                           << "1"
                                           << "0" << 3000.0;
    QTest::newRow("7 big-endian signed, positive") << QByteArray("1220A00BB8") << "3"
                                                   << "7"
                                                   << "1"
                                                   << "0" << 3000.0;
    // 0xFF38 is 65336, which as a signed 16-bit number is 65336 - 65536 = -200. The next case
    // reads the same bytes as unsigned.
    QTest::newRow("7 big-endian signed, negative") << QByteArray("1220A0FF38") << "3"
                                                   << "7"
                                                   << "1"
                                                   << "0" << -200.0;
    QTest::newRow("5 same bytes unsigned") << QByteArray("1220A0FF38") << "3"
                                           << "5"
                                           << "1"
                                           << "0" << 65336.0;
    // The low byte comes first, so 38 FF is again 0xFF38, or -200.
    QTest::newRow("4 little-endian signed") << QByteArray("000038FF") << "2"
                                            << "4"
                                            << "1"
                                            << "0" << -200.0;
    QTest::newRow("4 little-endian positive") << QByteArray("0000B80B") << "2"
                                              << "4"
                                              << "1"
                                              << "0" << 3000.0;
    QTest::newRow("2 unsigned byte") << QByteArray("F0") << "0"
                                     << "2"
                                     << "1"
                                     << "0" << 240.0;
    QTest::newRow("3 signed byte") << QByteArray("F0") << "0"
                                   << "3"
                                   << "1"
                                   << "0" << -16.0;
    // 0x5A is 90, and 90 * 1 - 48 = 42.
    QTest::newRow("2 with offset") << QByteArray("005A") << "1"
                                   << "2"
                                   << "1"
                                   << "-48" << 42.0;
    // 0x0190 is 400, and 400 * 0.25 = 100.
    QTest::newRow("factor 0.25") << QByteArray("0190") << "0"
                                 << "5"
                                 << "0.25"
                                 << "0" << 100.0;
    // A decimal comma is read like a point: 255 * 0.3922 = 100.011.
    QTest::newRow("comma factor") << QByteArray("FF") << "0"
                                  << "2"
                                  << "0,3922"
                                  << "0" << 100.011;
    QTest::newRow("comma factor with exponent") << QByteArray("7FFF") << "0"
                                                << "7"
                                                << "3,05174628e-5"
                                                << "1" << 1.0 + 32767 * 3.05174628e-5;
    // 0x03E8 is 1000, and 1000 * -0.00122 = -1.22.
    QTest::newRow("negative comma factor") << QByteArray("03E8") << "0"
                                           << "7"
                                           << "-0,00122"
                                           << "0" << -1.22;
    // With factor A unreadable the raw 16 is multiplied by 0 and just the offset 7 is left. The
    // row still gives a result.
    QTest::newRow("unreadable factor counts as 0") << QByteArray("10") << "0"
                                                   << "2"
                                                   << "x"
                                                   << "7" << 7.0;
    QTest::newRow("exponent factor") << QByteArray("64") << "0"
                                     << "2"
                                     << "1e-2"
                                     << "0" << 1.0;
}

void TstEcuDataSolver::singleValue()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, byte);
    QFETCH(QString, type);
    QFETCH(QString, factA);
    QFETCH(QString, factB);
    QFETCH(double, value);

    EcuDataSolver solver;
    // The table is registered as "ECU" while the job names "ECU_SERIAL", so each case also goes
    // through the removal of the suffix.
    solver.addTable(tableOf("ECU", {{"R", "T", byte, type, factA, factB, "STATUS_R", "Row", "u"}}));
    CJob job = serialJob("ECU_SERIAL", "STATUS", "T");
    EcuDataResponse response;
    response.setData(QByteArray::fromHex(reply));
    QVERIFY(solver.fillJobResults(job, response));
    QCOMPARE(job.getResultCount(), 1);
    // Decimal factors such as 0.3922 have no exact binary form, hence a tolerance instead of
    // equality. On failure the message shows 17 digits, enough to tell two doubles apart.
    QVERIFY2(qAbs(job.resultAt(0).realValue - value) < 1e-9,
        qPrintable(QString::number(job.resultAt(0).realValue, 'g', 17)));
    // The text is the scaled value in %E form with six decimals, so 3000 gives "3.000000E+03".
    QCOMPARE(job.resultAt(0).text, QString::asprintf("%E", job.resultAt(0).realValue));
}

void TstEcuDataSolver::readFactor_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<double>("value");
    QTest::newRow("point") << "0.091554" << 0.091554;
    QTest::newRow("comma") << "0,3922" << 0.3922;
    QTest::newRow("comma exponent") << "3,05174628e-5" << 3.05174628e-5;
    QTest::newRow("negative") << "-48" << -48.0;
    QTest::newRow("blanks around") << " 1.5 " << 1.5;
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("blank") << " " << 0.0;
    QTest::newRow("text") << "--" << 0.0;
    // A comma counts as a decimal sign and not as a thousands separator, so a field with both a
    // comma and a point is unreadable and gives 0, not 1000.5.
    QTest::newRow("thousands and decimal") << "1,000.5" << 0.0;
}

void TstEcuDataSolver::readFactor()
{
    QFETCH(QString, field);
    QFETCH(double, value);
    // The comparison of doubles is relative, which leaves no room around zero: the unreadable
    // fields must give exactly 0.
    QCOMPARE(EcuDataSolver::readFactor(field), value);
}

void TstEcuDataSolver::factorsIgnoreDefaultLocale()
{
    const QLocale before;
    // In German the comma is the decimal sign. Parsing or formatting through the default locale
    // would misread "0.25" or write a comma into the result text.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EcuDataSolver solver;
    solver.addTable(tableOf("ECU", {{"R", "T", "0", "5", "0.25", "0", "J", "L", ""}}));
    CJob job = serialJob("ECU", "STATUS", "T");
    QVERIFY(solver.fillJobResults(job, Reply("0190")));
    QCOMPARE(job.resultAt(0).realValue, 100.0);
    QCOMPARE(job.resultAt(0).text, QString("1.000000E+02"));
    QCOMPARE(QLocale().name(), QString("de_DE")); // the solver left the default alone
    // The default locale is shared by the whole process, so it is put back before the second half,
    // which tries the reverse case: a comma factor under the original locale.
    QLocale::setDefault(before);

    EcuDataSolver solver2;
    solver2.addTable(tableOf("ECU", {{"R", "T", "0", "5", "0,25", "0", "J", "L", ""}}));
    CJob job2 = serialJob("ECU", "STATUS", "T");
    solver2.fillJobResults(job2, Reply("0190"));
    QCOMPARE(QLocale().name(), before.name());
}

void TstEcuDataSolver::resultFields()
{
    EcuDataSolver solver;
    solver.addTable(tableOf(
        "ECU", {{"N", "12050B03", "3", "5", "1", "0", "STATUS_MOTORDREHZAHL", "RPM", "1/min"}}));
    CJob job = serialJob("ECU_SERIAL", "STATUS", "12050B03");
    QVERIFY(solver.fillJobResults(job, Reply("1220A00BB8")));
    QCOMPARE(job.getResultCount(), 1);
    const CJobResult &r = job.resultAt(0);
    // The result takes its name from the row's jobName, and displayName and comment from lName.
    // The row's own name "N" appears in none of them.
    QCOMPARE(r.name, std::string("STATUS_MOTORDREHZAHL"));
    QCOMPARE(r.displayName, std::string("RPM"));
    QCOMPARE(r.comment, std::string("RPM"));
    QCOMPARE(r.typeText, std::string("real"));
    // Format 8 goes with the type text "real"; the digital flags use 2 with "int".
    QCOMPARE(r.format, 8);
    QCOMPARE(r.realValue, 3000.0);
    QCOMPARE(r.text, QString("3.000000E+03"));
    QCOMPARE(r.unit, std::string("1/min"));
    // A real result leaves the integer field at 0 and does not copy 3000 into it.
    QCOMPARE(r.intValue, int16_t(0));
}

void TstEcuDataSolver::emptyNamesFallBack()
{
    EcuDataSolver solver;
    // The fallback works one way. Without lName the displayName takes jobName while the comment
    // stays empty; without jobName the name stays empty and does not borrow lName.
    solver.addTable(tableOf("ECU",
        {{"A", "T", "0", "2", "1", "0", "JOB_A", "", ""},
            {"B", "T", "0", "2", "1", "0", "", "Long B", ""}}));
    CJob job = serialJob("ECU", "STATUS", "T");
    QVERIFY(solver.fillJobResults(job, Reply("05")));
    QCOMPARE(job.getResultCount(), 2);
    QCOMPARE(job.resultAt(0).displayName, std::string("JOB_A"));
    QCOMPARE(job.resultAt(0).comment, std::string());
    QCOMPARE(job.resultAt(1).name, std::string());
    QCOMPARE(job.resultAt(1).displayName, std::string("Long B"));
    QCOMPARE(job.resultAt(1).comment, std::string("Long B"));
}

void TstEcuDataSolver::replyLengthGuard()
{
    EcuDataSolver solver;
    // The reply has five bytes, positions 0 to 4. FITS reads the last one, WIDE_AT_END would need
    // positions 4 and 5, and PAST_END and NEGATIVE start outside. A row that does not fit is
    // dropped on its own, and the rows after it are still decoded.
    solver.addTable(tableOf("ECU",
        {{"FITS", "T", "4", "2", "1", "0", "FITS", "", ""},
            {"WIDE_AT_END", "T", "4", "5", "1", "0", "WIDE_AT_END", "", ""},
            {"PAST_END", "T", "5", "2", "1", "0", "PAST_END", "", ""},
            {"NEGATIVE", "T", "-1", "2", "1", "0", "NEGATIVE", "", ""},
            {"NOT_A_NUMBER", "T", "x", "2", "1", "0", "NOT_A_NUMBER", "", ""}}));
    CJob job = serialJob("ECU", "STATUS", "T");
    QVERIFY(solver.fillJobResults(job, Reply("0102030405")));
    QStringList names;
    for (const CJobResult &r : job.results)
        names << QString::fromStdString(r.name);
    // A BYTE that is not a number reads as position 0.
    QCOMPARE(names, QStringList({"FITS", "NOT_A_NUMBER"}));
    QCOMPARE(job.resultAt(0).realValue, 5.0);
    QCOMPARE(job.resultAt(1).realValue, 1.0);

    CJob empty = serialJob("ECU", "STATUS", "T");
    // True although nothing was decoded: the return value tells whether the table has rows for the
    // telegram, not whether results were added.
    QVERIFY(solver.fillJobResults(empty, EcuDataResponse()));
    QCOMPARE(empty.getResultCount(), 0);
}

void TstEcuDataSolver::rowsShareBytes()
{
    EcuDataSolver solver;
    // Rows are independent views of the reply and may overlap. For F0 FF 38, HIGH reads bytes 1
    // and 2 as -200, U and S read byte 0 as 240 and -16, and U2 doubles it to 480. Results follow
    // row order, not byte position.
    solver.addTable(tableOf("ECU",
        {{"HIGH", "T", "1", "7", "1", "0", "HIGH", "", ""},
            {"U", "T", "0", "2", "1", "0", "U", "", ""},
            {"S", "T", "0", "3", "1", "0", "S", "", ""},
            {"U2", "T", "0", "2", "2", "0", "U2", "", ""}}));
    CJob job = serialJob("ECU", "STATUS", "T");
    QVERIFY(solver.fillJobResults(job, Reply("F0FF38")));
    QCOMPARE(job.getResultCount(), 4);
    QCOMPARE(job.resultAt(0).realValue, -200.0);
    QCOMPARE(job.resultAt(1).realValue, 240.0);
    QCOMPARE(job.resultAt(2).realValue, -16.0);
    QCOMPARE(job.resultAt(3).realValue, 480.0);
}

void TstEcuDataSolver::unknownTypeGivesNoResultAndOneWarning()
{
    // Created before the table and the solver so that no warning is missed, whether it comes from
    // loading or from decoding.
    LogCapture capture(QStringLiteral("datatable"), log4cplus::WARN_LOG_LEVEL);

    EcuDataSolver solver;
    // Types 1, 6 and an empty type are not decoded; OK, of type 2, shows that its neighbours do
    // not stop it.
    solver.addTable(tableOf("ECU",
        {{"FLAG", "T", "0", "1", "1", "0", "FLAG", "", ""},
            {"OK", "T", "0", "2", "1", "0", "OK", "", ""},
            {"ODD", "T", "0", "6", "1", "0", "ODD", "", ""},
            {"EMPTY", "T", "0", "", "1", "0", "EMPTY", "", ""}}));
    // The same solver decodes three replies. A warning for each reply would give 3 * 3 = 9
    // messages, so what has already been reported must be remembered between calls.
    for (int run = 0; run < 3; ++run) {
        CJob job = serialJob("ECU", "STATUS", "T");
        QVERIFY(solver.fillJobResults(job, Reply("80")));
        QCOMPARE(job.getResultCount(), 1);
        QCOMPARE(job.resultAt(0).name, std::string("OK"));
    }
    const QStringList unknown = capture.take().filter("unknown type");
    QCOMPARE(unknown.size(), 3); // one per row, not one per reply
    QVERIFY(unknown.at(0).contains("FLAG"));
}

void TstEcuDataSolver::ecuKeyDropsSerialSuffix()
{
    QCOMPARE(EcuDataSolver::ecuKey(CJob("MS410DS1_SERIAL", "X")), QString("MS410DS1"));
    QCOMPARE(EcuDataSolver::ecuKey(CJob("MS410DS1", "X")), QString("MS410DS1"));
    // The suffix is matched with its exact case, so "_serial" stays part of the key.
    QCOMPARE(EcuDataSolver::ecuKey(CJob("MS410DS1_serial", "X")), QString("MS410DS1_serial"));

    EcuDataSolver solver;
    // A table without rows is still registered and found. The lookups differ only in the ECU name,
    // and the last one shows that its case matters.
    solver.addTable(tableOf("MS410DS1", {}));
    QVERIFY(solver.getEcuDataTable(CJob("MS410DS1_SERIAL", "X")));
    QVERIFY(solver.getEcuDataTable(CJob("MS410DS1", "X")));
    QVERIFY(!solver.getEcuDataTable(CJob("ms410ds1", "X")));
}

void TstEcuDataSolver::noTableOrNoRows()
{
    EcuDataSolver solver;
    CJob job = serialJob("NOPE_SERIAL", "STATUS", "12050B03");
    // False covers two cases, no table for the ECU and, further down, a table without rows for the
    // telegram. In both the job gains no results here.
    QVERIFY(!solver.fillJobResults(job, Reply("1220A00BB8")));
    QCOMPARE(job.getResultCount(), 0);

    solver.addTable(tableOf("ECU", {{"A", "T1", "0", "2", "1", "0", "A", "", ""}}));
    CJob other = serialJob("ECU", "STATUS", "T2");
    QVERIFY(!solver.fillJobResults(other, Reply("01")));
    QCOMPARE(other.getResultCount(), 0);
}

void TstEcuDataSolver::digitalFlags()
{
    EcuDataSolver solver;
    solver.addTable(tableOf(
        "BMSS501", {{"x_N", "12050B03", "3", "5", "1", "0", "STATUS_MOTORDREHZAHL", "RPM", ""}}));
    CJob job = serialJob("BMSS501_SERIAL", "STATUS_DIGITAL_ALL", "12050B03");
    // Byte 7 of this reply is 0x25, binary 100101. Flag i is bit i counted from the lowest, so
    // flags 0, 2 and 5 are set, which is the expected list below. Bytes 3 and 4 hold 0x0BB8 for
    // the ordinary row.
    QVERIFY(solver.fillJobResults(job, Reply("1209000BB800002500")));
    // Six flags come first, followed by the one table row at index 6.
    QCOMPARE(job.getResultCount(), 7);
    const int expected[] = {1, 0, 1, 0, 0, 1};
    for (int i = 0; i < 6; ++i) {
        const CJobResult &r = job.resultAt(i);
        QCOMPARE(r.name, "ZUENDUNG" + std::to_string(i) + "_AKTIV");
        QCOMPARE(r.displayName, r.name);
        QCOMPARE(r.typeText, std::string("int"));
        QCOMPARE(r.format, 2);
        QCOMPARE(int(r.intValue), expected[i]);
        QCOMPARE(r.realValue, double(expected[i]));
        QCOMPARE(r.text, QString::asprintf("%E", double(expected[i])));
    }
    QCOMPARE(job.resultAt(6).name, std::string("STATUS_MOTORDREHZAHL"));
    QCOMPARE(job.resultAt(6).realValue, 3000.0);

    // The flags do not depend on table rows: an unknown telegram makes the call return false, yet
    // the six flags have been added. A false return therefore does not mean that the job is
    // unchanged.
    CJob noRows = serialJob("BMSS501_SERIAL", "STATUS_DIGITAL", "99");
    QVERIFY(!solver.fillJobResults(noRows, Reply("1209000BB800002500")));
    QCOMPARE(noRows.getResultCount(), 6);
}

void TstEcuDataSolver::digitalFlagsNeedExactEcuAndLongReply()
{
    // No table is added, so a result could come only from the flags. Each job breaks one
    // condition: the case of the ECU name, the case of the job name, or the reply length.
    EcuDataSolver solver;
    CJob lower = serialJob("bmss501_SERIAL", "STATUS_DIGITAL", "T");
    solver.fillJobResults(lower, Reply("1209000BB800002500"));
    QCOMPARE(lower.getResultCount(), 0);

    CJob otherJob = serialJob("BMSS501_SERIAL", "STATUS_digital", "T");
    solver.fillJobResults(otherJob, Reply("1209000BB800002500"));
    QCOMPARE(otherJob.getResultCount(), 0);

    // Seven bytes end at position 6, so the flag byte at position 7 is absent and no flags are
    // added, not even as zeros.
    CJob shortReply = serialJob("BMSS501_SERIAL", "STATUS_DIGITAL", "T");
    solver.fillJobResults(shortReply, Reply("1209000BB80000"));
    QCOMPARE(shortReply.getResultCount(), 0);
}

void TstEcuDataSolver::builtinTableDecodes()
{
    TestFolder folder;
    // An empty file is enough, since its name alone selects the built-in table. It has to exist
    // before loadTables looks into the "ecudata" folder.
    QVERIFY(folder.write("ecudata/MS410DS1_DATATABLE", QByteArray()));
    EcuDataSolver solver;
    solver.loadTables();
    CJob job = serialJob("MS410DS1_SERIAL", "STATUS_MESSWERTE", "12050B03");
    // N (bytes 3-4, 0x0BB8) = 3000 rpm, VS (byte 5) = 0x50 km/h, MAF_MES (bytes 7-8) * 0.0021.
    QByteArray reply = QByteArray::fromHex("1220A00BB850001000");
    // Pads the nine bytes with 23 zeros to a length of 32, so that rows reading further into the
    // reply also pass the length guard and count among the 13 results.
    reply.append(QByteArray(0x20 - reply.size(), '\0'));
    EcuDataResponse response;
    response.setData(reply);
    QVERIFY(solver.fillJobResults(job, response));
    QCOMPARE(job.getResultCount(), 13);
    QCOMPARE(job.resultAt(0).name, std::string("STATUS_MOTORDREHZAHL"));
    QCOMPARE(job.resultAt(0).realValue, 3000.0);
    QCOMPARE(job.resultAt(1).name, std::string("STATUS_GESCHWINDIGKEIT"));
    QCOMPARE(job.resultAt(1).realValue, 80.0);
    QCOMPARE(job.resultAt(2).name, std::string("STATUS_LAST"));
    // Bytes 7 and 8 are 10 00, so the raw value is 0x1000 = 4096 and the result about 8.6016.
    QVERIFY(qAbs(job.resultAt(2).realValue - 4096 * 0.0021) < 1e-9);
}

// Nothing here needs a window, so a core application without a GUI is enough.
QTEST_GUILESS_MAIN(TstEcuDataSolver)
#include "tst_ecudatasolver.moc"
