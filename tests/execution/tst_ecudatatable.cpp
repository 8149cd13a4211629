// Data table parsing, the registry of built-in texts, the catalogue counts of every built-in table
// and table loading from the "ecudata" folder.

#include "execution/builtindatatables.h"
#include "core/cjob.h"
#include "execution/ecudatasolver.h"
#include "execution/ecudatatable.h"
#include "testfolder.h"

#include <QtTest>

namespace {
// One valid line of 17 fields in which only name, telegram and job name vary. It has no line end,
// so each test can add its own ending, an extra field or a prefix.
QString row(
    const QString &name, const QString &telegram, const QString &jobName = QStringLiteral("JOB"))
{
    QStringList f{name, telegram, "0", "0", "0", "3", "2", "--", "1", "0", "0", "0", "5.1", "V",
        " ", jobName, "Long"};
    return f.join(QLatin1Char('\t'));
}

// Keeps order and duplicates, so comparing the list checks both as well as the names.
QStringList namesOf(const QList<ResultInfoRow> &rows)
{
    QStringList names;
    for (const ResultInfoRow &r : rows)
        names << r.name;
    return names;
}

// The table lookup uses the telegram alone; ECU and job name are just filler here.
CJob jobWithTelegram(const char *telegram)
{
    CJob job("MS410DS1_SERIAL", "STATUS");
    job.telegram = telegram;
    return job;
}
} // namespace

class TstEcuDataTable : public QObject
{
    Q_OBJECT
private slots:
    // Runs after each test function and each data row. Dropping the shared registry makes the next
    // test start with a newly built one, because instance() creates it again on demand.
    void cleanup() { BuiltinDataTables::destroy(); }

    void rowKeepsFieldsVerbatim();
    void readingStopsAtFirstEmptyLine();
    void disabledLinesAreSkipped();
    void crlfLinesAreRead();
    void wideRowUsesFirst17Fields();
    void shortRowIsSkipped();
    void rowsGroupByTelegramInTextOrder();
    void lookupIsExact();
    void unknownTelegramFindsNothing();

    void registryHoldsTheTwentyOneTexts();
    void registryLookups();
    void registryCanBeRebuilt();

    void builtinTableCounts_data();
    void builtinTableCounts();
    void builtinTextsHaveNoBrokenLines();
    void builtinOddities();
    void leftAndRightBankTables();
    void mrma24LeavesOutDisabledRows();

    void loadTableUsesBaseName();
    void ecudataFolderSelectsTables();
    void missingEcudataFolderGivesNoTables();
};

void TstEcuDataTable::rowKeepsFieldsVerbatim()
{
    EcuDataTable table("T");
    // All 17 values differ, so two swapped columns would show up. Nothing is trimmed or converted:
    // "N " keeps its blank and "0,5" its comma, and turning such text into numbers is left to the
    // solver.
    table.loadText(
        "N \t12050B03\tp\tl\ta\t3\t5\tct\t0,5\t-48\t0x10\t0x20\t5.1\t1/min\t \tSTATUS_N\tRPM\n");
    const QList<ResultInfoRow> rows = table.rowsOf("12050B03");
    QCOMPARE(rows.size(), 1);
    const ResultInfoRow &r = rows.first();
    QCOMPARE(r.name, QString("N "));
    QCOMPARE(r.telegram, QString("12050B03"));
    QCOMPARE(r.posAdr, QString("p"));
    QCOMPARE(r.lenAdr, QString("l"));
    QCOMPARE(r.adr, QString("a"));
    QCOMPARE(r.byte, QString("3"));
    QCOMPARE(r.dataType, QString("5"));
    QCOMPARE(r.compuType, QString("ct"));
    QCOMPARE(r.factA, QString("0,5"));
    QCOMPARE(r.factB, QString("-48"));
    QCOMPARE(r.mask, QString("0x10"));
    QCOMPARE(r.value, QString("0x20"));
    QCOMPARE(r.anz, QString("5.1"));
    QCOMPARE(r.meas, QString("1/min"));
    QCOMPARE(r.range, QString(" "));
    QCOMPARE(r.jobName, QString("STATUS_N"));
    QCOMPARE(r.lName, QString("RPM"));
}

void TstEcuDataTable::readingStopsAtFirstEmptyLine()
{
    EcuDataTable table("T");
    // The empty line ends the reading for good. C is a valid row but stands after it, so two rows
    // are left.
    table.loadText(row("A", "T1") + "\n" + row("B", "T1") + "\n\n" + row("C", "T1") + "\n");
    QCOMPARE(namesOf(table.rowsOf("T1")), QStringList({"A", "B"}));
    QCOMPARE(table.rowCount(), 2);
}

void TstEcuDataTable::disabledLinesAreSkipped()
{
    EcuDataTable table("T");
    table.loadText(
        "!!!" + row("A", "T1") + "\n" + row("B", "T1") + "\n" + "!!" + row("C", "T1") + "\n");
    // Only three exclamation marks disable a line; "!!C" is an ordinary row name.
    QCOMPARE(namesOf(table.rowsOf("T1")), QStringList({"B", "!!C"}));
    // A disabled line is counted apart and does not add to rowCount.
    QCOMPARE(table.disabledLineCount(), 1);
}

void TstEcuDataTable::crlfLinesAreRead()
{
    EcuDataTable table("T");
    // The carriage return must be removed before the line is split, or it would stick to the last
    // field and lName would be "Long\r".
    table.loadText(row("A", "T1") + "\r\n" + row("B", "T2") + "\r\n");
    QCOMPARE(table.rowsOf("T1").first().lName, QString("Long"));
    QCOMPARE(table.rowsOf("T2").size(), 1);
}

void TstEcuDataTable::wideRowUsesFirst17Fields()
{
    EcuDataTable table("T");
    // An 18th field is ignored and does not invalidate the row.
    table.loadText(row("A", "T1") + "\textra\n");
    const QList<ResultInfoRow> rows = table.rowsOf("T1");
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().lName, QString("Long"));
}

void TstEcuDataTable::shortRowIsSkipped()
{
    EcuDataTable table("T");
    // Lines of four fields and of one field are passed over and reading goes on, unlike at an
    // empty line. They also leave no group behind, so T1 is the only one.
    table.loadText("A\tT1\t0\t0\n" + row("B", "T1") + "\n" + "C\n");
    QCOMPARE(namesOf(table.rowsOf("T1")), QStringList({"B"}));
    QCOMPARE(table.groupCount(), 1);
}

void TstEcuDataTable::rowsGroupByTelegramInTextOrder()
{
    EcuDataTable table("T");
    // B stands between A and C but belongs to another telegram. Grouping must keep the text order
    // within a telegram, because results are produced in that order.
    table.loadText(row("A", "T1") + "\n" + row("B", "T2") + "\n" + row("C", "T1") + "\n");
    QCOMPARE(table.groupCount(), 2);
    QList<ResultInfoRow> rows;
    QVERIFY(table.getResultsByTelegram(jobWithTelegram("T1"), rows));
    QCOMPARE(namesOf(rows), QStringList({"A", "C"}));
    // Rows are appended to what the caller already holds.
    QVERIFY(table.getResultsByTelegram(jobWithTelegram("T2"), rows));
    QCOMPARE(namesOf(rows), QStringList({"A", "C", "B"}));
}

void TstEcuDataTable::lookupIsExact()
{
    EcuDataTable table("T");
    // The two telegrams differ only in the case of their letters and must stay separate groups.
    table.loadText(
        row("LOWER", "12090b020e000003") + "\n" + row("UPPER", "12090B020E000003") + "\n");
    QList<ResultInfoRow> rows;
    QVERIFY(table.getResultsByTelegram(jobWithTelegram("12090b020e000003"), rows));
    QCOMPARE(namesOf(rows), QStringList({"LOWER"}));
    // A lookup appends, so the list is emptied to make sure that the failed search below added
    // nothing.
    rows.clear();
    QVERIFY(!table.getResultsByTelegram(jobWithTelegram("12090b020e000003 "), rows));
    QVERIFY(rows.isEmpty());
}

void TstEcuDataTable::unknownTelegramFindsNothing()
{
    EcuDataTable empty("T");
    QList<ResultInfoRow> rows;
    QVERIFY(!empty.getResultsByTelegram(jobWithTelegram("12050B03"), rows));
    QVERIFY(rows.isEmpty());
}

void TstEcuDataTable::registryHoldsTheTwentyOneTexts()
{
    const QStringList expected = {"ME72KWP1_DATATABLE", "DM338DS0_DATATABLE", "DM338DS1_DATATABLE",
        "MS410DS1_DATATABLE", "MS410DS3_DATATABLE", "MS420DS0_DATATABLE", "MS430DS0_DATATABLE",
        "DM528DS3_DATATABLE", "DM528DS0_DATATABLE", "DM524DS0_DATATABLE", "BMSS501_DATATABLE",
        "M60_338D_DATATABLE", "MSS54DS0_DATATABLE", "MSS52DS0_DATATABLE", "MSS52DS1_DATATABLE",
        "DM5212R5_DATATABLE", "DM5212L5_DATATABLE", "MS411DS1_DATATABLE", "ME9K_NG4_DATATABLE",
        "D73N57C0_DATATABLE", "MRMA24_DATATABLE"};
    // The order is compared as well as the content, so adding, removing or moving a built-in text
    // means changing this list too.
    QCOMPARE(BuiltinDataTables::instance()->names(), expected);
    for (const QString &name : expected) {
        QVERIFY2(BuiltinDataTables::instance()->contains(name), qPrintable(name));
        QVERIFY(!BuiltinDataTables::instance()->value(name)->isEmpty());
    }
}

void TstEcuDataTable::registryLookups()
{
    BuiltinDataTables *registry = BuiltinDataTables::instance();
    // An unknown name gives a null pointer, not an empty text, so callers have to check before
    // they dereference it.
    QVERIFY(registry->value("NOPE_DATATABLE") == nullptr);
    QVERIFY(!registry->contains("ms410ds1_DATATABLE"));
    // The key is the full name with its suffix, in exact case; the bare ECU name finds nothing.
    QVERIFY(!registry->contains("MS410DS1"));
    QVERIFY(registry->contains("MS410DS1_DATATABLE"));
    // The registry points at the program's constants: every lookup yields the same text object.
    QCOMPARE(registry->value("MS410DS1_DATATABLE"), registry->value("MS410DS1_DATATABLE"));
}

void TstEcuDataTable::registryCanBeRebuilt()
{
    // This pointer is compared again after destroy(). It stays usable because the registry refers
    // to constant texts of the program and does not own copies.
    const QString *before = BuiltinDataTables::instance()->value("MRMA24_DATATABLE");
    BuiltinDataTables::destroy();
    BuiltinDataTables::destroy(); // a second destroy is harmless
    QVERIFY(BuiltinDataTables::instance()->contains("MRMA24_DATATABLE"));
    QCOMPARE(BuiltinDataTables::instance()->value("MRMA24_DATATABLE"), before);
}

void TstEcuDataTable::builtinTableCounts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("disabled");
    QTest::addColumn<int>("groups");
    const struct
    {
        const char *name;
        // In each entry lines equals rows plus disabled, for example 165 = 141 + 24 for DM528DS3,
        // so no line is lost as too short. Editing a built-in text means updating its numbers
        // here.
        int lines, rows, disabled, groups;
    } tables[] = {
        {"ME72KWP1_DATATABLE", 145, 145, 0, 20},
        {"DM338DS0_DATATABLE", 56, 50, 6, 25},
        {"DM338DS1_DATATABLE", 56, 50, 6, 25},
        {"MS410DS1_DATATABLE", 31, 31, 0, 9},
        {"MS410DS3_DATATABLE", 31, 31, 0, 9},
        {"MS420DS0_DATATABLE", 49, 48, 1, 7},
        {"MS430DS0_DATATABLE", 175, 175, 0, 43},
        {"DM528DS3_DATATABLE", 165, 141, 24, 16},
        {"DM528DS0_DATATABLE", 165, 153, 12, 16},
        {"DM524DS0_DATATABLE", 30, 30, 0, 9},
        {"BMSS501_DATATABLE", 29, 27, 2, 1},
        {"M60_338D_DATATABLE", 56, 50, 6, 25},
        {"MSS54DS0_DATATABLE", 106, 106, 0, 6},
        {"MSS52DS0_DATATABLE", 77, 77, 0, 6},
        {"MSS52DS1_DATATABLE", 79, 79, 0, 6},
        {"DM5212R5_DATATABLE", 61, 57, 4, 11},
        {"DM5212L5_DATATABLE", 61, 57, 4, 11},
        {"MS411DS1_DATATABLE", 33, 33, 0, 11},
        {"ME9K_NG4_DATATABLE", 207, 207, 0, 41},
        {"D73N57C0_DATATABLE", 6, 6, 0, 3},
        {"MRMA24_DATATABLE", 15, 11, 4, 1},
    };
    for (const auto &t : tables)
        QTest::newRow(t.name) << QString(t.name) << t.lines << t.rows << t.disabled << t.groups;
}

void TstEcuDataTable::builtinTableCounts()
{
    QFETCH(QString, name);
    QFETCH(int, lines);
    QFETCH(int, rows);
    QFETCH(int, disabled);
    QFETCH(int, groups);

    const QString *text = BuiltinDataTables::instance()->value(name);
    QVERIFY(text);
    // Counting line ends gives the number of lines because each text ends with one, which
    // builtinTextsHaveNoBrokenLines checks.
    QCOMPARE(int(text->count(QLatin1Char('\n'))), lines);
    // Cuts the suffix off to get the ECU name: "MS410DS1_DATATABLE" becomes "MS410DS1".
    EcuDataTable table(name.left(name.indexOf("_DATATABLE")));
    // No such file has to exist. The name picks the built-in text and the folder part plays no
    // role.
    QVERIFY(table.loadTable("ecudata/" + name));
    QCOMPARE(table.rowCount(), rows);
    QCOMPARE(table.disabledLineCount(), disabled);
    QCOMPARE(table.groupCount(), groups);
}

void TstEcuDataTable::builtinTextsHaveNoBrokenLines()
{
    for (const QString &name : BuiltinDataTables::instance()->names()) {
        const QString text = *BuiltinDataTables::instance()->value(name);
        QVERIFY2(!text.contains(QLatin1Char('\r')), qPrintable(name));
        QVERIFY2(text.endsWith(QLatin1Char('\n')), qPrintable(name));
        const QStringList lines = text.split(QLatin1Char('\n'));
        // Splitting after the final line end leaves one empty piece, so the loop stops before the
        // last element. An empty line anywhere else would matter, because the reader stops there
        // and would silently drop the rows after it.
        for (int i = 0; i + 1 < lines.size(); ++i) {
            QVERIFY2(!lines.at(i).isEmpty(),
                qPrintable(QStringLiteral("%1 line %2 empty").arg(name).arg(i + 1)));
            // 16 tabs separate 17 fields. With fewer, the reader would skip the row without an
            // error. Disabled lines are held to the same width.
            QCOMPARE(lines.at(i).count(QLatin1Char('\t')), 16);
        }
    }
}

void TstEcuDataTable::builtinOddities()
{
    EcuDataTable me72("ME72KWP1");
    me72.loadTable("ME72KWP1_DATATABLE");
    // The heading line of the text is not treated specially. It becomes an ordinary row, grouped
    // under its own column title "TELEGRAM", and so is part of the row and group counts.
    const QList<ResultInfoRow> header = me72.rowsOf("TELEGRAM");
    QCOMPARE(header.size(), 1);
    QCOMPARE(header.first().name, QString("NAME"));
    QCOMPARE(header.first().lName, QString("LNAME"));
    // Only "!!!" disables a line. A leading "//" is simply part of the row name, and the row is
    // kept.
    QCOMPARE(namesOf(me72.rowsOf("B812F103224003")).last(), QString("//B_FOR11"));
    const ResultInfoRow rkrn = me72.rowsOf("B812F103224000").first();
    QCOMPARE(rkrn.name, QString("RKRN_W0"));
    QCOMPARE(rkrn.byte, QString("33"));
    QCOMPARE(rkrn.jobName, QString("ZYL1_KLOPF"));

    EcuDataTable me9k("ME9K_NG4");
    me9k.loadTable("ME9K_NG4_DATATABLE");
    // Two groups whose telegrams differ only in the last letter's case; folding the case would
    // merge them into one of 12 rows.
    QCOMPARE(me9k.rowsOf("B812F10322400f").size(), 8);
    QCOMPARE(me9k.rowsOf("B812F10322400F").size(), 4);
    // A row with an empty telegram is kept and can be found under the empty key.
    QCOMPARE(namesOf(me9k.rowsOf(QString())), QStringList({"ENDE"}));
    QCOMPARE(me9k.rowsOf("TELEGRAM").size(), 1);

    EcuDataTable dm338("DM338DS1");
    dm338.loadTable("DM338DS1_DATATABLE");
    QCOMPARE(namesOf(dm338.rowsOf("12060B020")), QStringList({"_LMM_V"}));
    QCOMPARE(namesOf(dm338.rowsOf("12090b020e000003")), QStringList({"_DIS"}));
    // Rows with the same name under one telegram are all kept, so a name does not identify a row.
    QCOMPARE(namesOf(dm338.rowsOf("12050B03")).count("MUL1"), 3);

    EcuDataTable ms430("MS430DS0");
    ms430.loadTable("MS430DS0_DATATABLE");
    // The telegram is an opaque key and is not checked for being hexadecimal, so the "x" in it
    // does no harm.
    QCOMPARE(namesOf(ms430.rowsOf("120722Bx0000")), QStringList({"TI_DS2", "TP_TI_DS2"}));
    QCOMPARE(ms430.rowsOf("1206228300").first().factA, QString("0,3922"));

    EcuDataTable mss52("MSS52DS0");
    mss52.loadTable("MSS52DS0_DATATABLE");
    // Two rows share a name but carry different job names, and the job name is what the decoded
    // result is called.
    const QList<ResultInfoRow> b06 = mss52.rowsOf("12050B06");
    QCOMPARE(b06.at(0).name, QString("mw_add1"));
    QCOMPARE(b06.at(1).name, QString("mw_add1"));
    QCOMPARE(b06.at(0).jobName, QString("ADD"));
    QCOMPARE(b06.at(1).jobName, QString("LAMBDA_ADD_1"));

    EcuDataTable dm338ds0("DM338DS0");
    dm338ds0.loadTable("DM338DS0_DATATABLE");
    QCOMPARE(namesOf(dm338ds0.rowsOf("120906000018B802")), QStringList({"_RPM"}));
    QVERIFY(dm338ds0.rowsOf("120906000018F402").isEmpty());
    QCOMPARE(namesOf(dm338ds0.rowsOf("12050B03")).first(), QString("RPM2"));

    EcuDataTable mss52ds1("MSS52DS1");
    mss52ds1.loadTable("MSS52DS1_DATATABLE");
    const QStringList b13 = namesOf(mss52ds1.rowsOf("12050B13"));
    QCOMPARE(b13.mid(b13.size() - 2), QStringList({"mw_tev_cur", "mw_tev_time"}));

    EcuDataTable dm528ds3("DM528DS3");
    dm528ds3.loadTable("DM528DS3_DATATABLE");
    QCOMPARE(dm528ds3.rowsOf("12050B03").size(), 18);
    QVERIFY(!namesOf(dm528ds3.rowsOf("12050B03")).contains("ASCCOD"));
}

void TstEcuDataTable::leftAndRightBankTables()
{
    EcuDataTable left("DM5212L5");
    left.loadTable("DM5212L5_DATATABLE");
    EcuDataTable right("DM5212R5");
    right.loadTable("DM5212R5_DATATABLE");
    QList<ResultInfoRow> l;
    QList<ResultInfoRow> r;
    // The left bank's telegrams start with 13 and the right bank's with 12. Otherwise both tables
    // must give the same names in the same order.
    QVERIFY(left.getResultsByTelegram(jobWithTelegram("13050B03"), l));
    QCOMPARE(l.size(), 30);
    // The failed lookup leaves r empty, so the next call can fill the same list without clearing
    // it.
    QVERIFY(!right.getResultsByTelegram(jobWithTelegram("13050B03"), r));
    QVERIFY(right.getResultsByTelegram(jobWithTelegram("12050B03"), r));
    QCOMPARE(namesOf(l), namesOf(r));
}

void TstEcuDataTable::mrma24LeavesOutDisabledRows()
{
    EcuDataTable table("MRMA24");
    table.loadTable("MRMA24_DATATABLE");
    QCOMPARE(table.telegrams(), QStringList({"8212F321A1"}));
    const QStringList names = namesOf(table.rowsOf("8212F321A1"));
    // 15 lines less 4 disabled ones leave these 11, all under a single telegram.
    QCOMPARE(names,
        QStringList({"BATT", "MAF_MES", "MAF_MES_RAW", "TIA", "TIA_RAW", "cTCO", "xIGA_1",
            "TI_BANK_1", "ISAPWM_IS", "NW_POS", "LAM_11"}));
}

void TstEcuDataTable::loadTableUsesBaseName()
{
    EcuDataTable table("MS410DS1");
    // The folder and whatever follows the first dot are dropped, which leaves MS410DS1_DATATABLE
    // as the key for the registry.
    QVERIFY(table.loadTable("/some/where/MS410DS1_DATATABLE.ignored.txt"));
    QCOMPARE(table.rowCount(), 31);
    EcuDataTable none("FOO");
    // A name without a built-in text is not an error: loading returns true and the table stays
    // empty.
    QVERIFY(none.loadTable("/x/FOO_DATATABLE"));
    QCOMPARE(none.rowCount(), 0);
    QCOMPARE(none.groupCount(), 0);
}

void TstEcuDataTable::ecudataFolderSelectsTables()
{
    TestFolder folder;
    QVERIFY(folder.write("ecudata/MS410DS1_DATATABLE", QByteArray())); // content is never read
    // FOO has no built-in text. Its table is still created, but with no rows, because the file's
    // content is ignored here too.
    QVERIFY(folder.write("ecudata/FOO_DATATABLE", "garbage\tgarbage\n"));
    // Nothing stands before the suffix, so there is no ECU name and no table is made.
    QVERIFY(folder.write("ecudata/_DATATABLE", "x"));
    QVERIFY(folder.write("ecudata/MS430DS0_DATATABLE.txt", "x")); // does not match the filter
    QVERIFY(QDir(folder.path()).mkpath("ecudata/MRMA24_DATATABLE")); // folders count too

    EcuDataSolver solver;
    QVERIFY(solver.loadTables());
    QStringList keys = solver.tables().keys();
    // Sorted first so that the check does not depend on the order in which the container returns
    // its keys.
    keys.sort();
    QCOMPARE(keys, QStringList({"FOO", "MRMA24", "MS410DS1"}));
    EcuDataTable *ms410 = solver.tables().value("MS410DS1");
    QCOMPARE(ms410->rowCount(), 31);
    QCOMPARE(ms410->groupCount(), 9);
    // The solver is the Qt parent, so it deletes its tables with itself and nobody else may delete
    // them.
    QCOMPARE(ms410->parent(), &solver);
    QCOMPARE(solver.tables().value("FOO")->rowCount(), 0);
    QCOMPARE(solver.tables().value("MRMA24")->rowCount(), 11);
}

void TstEcuDataTable::missingEcudataFolderGivesNoTables()
{
    TestFolder folder;
    EcuDataSolver solver;
    // A missing folder counts as success with no tables, so the return value cannot be used to
    // find out whether anything was loaded.
    QVERIFY(solver.loadTables());
    QVERIFY(solver.tables().isEmpty());
}

QTEST_GUILESS_MAIN(TstEcuDataTable)
#include "tst_ecudatatable.moc"
