// The block-read job rules: kinds, tables, columns, start arguments, the splitting and joining of
// argument strings, and which block job an ECU's description file offers.

#include "catalog/blockjobargs.h"
#include "catalog/blockjobutils.h"
#include "core/cjob.h"
#include "catalog/prgutils.h"
#include "prgwriter.h"
#include "testfolder.h"

#include <QtTest>

#include <memory>

namespace {

// Builds a job with just the three fields these rules are given. The texts are copied into the
// job, so temporaries from qPrintable may be passed, but the pointers must not be null.
CJob job(const char *jobName, const char *argument, const char *ecu = "MSV70")
{
    CJob result;
    result.ecuName = ecu;
    result.jobName = jobName;
    result.argument = argument;
    return result;
}

} // namespace

// Most tests are pairs in which the _data method fills a table and its partner runs once per row.
// Where BlockJobUtils and BlockJobArgs offer the same operation, both usually run on the same row,
// so a rule changed in one alone shows up here. Only the search for an ECU's block job needs files
// on disk; the other rules work on strings.
class TstBlockJobUtils : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void kinds_data();
    void kinds();
    void defaultArgument_data();
    void defaultArgument();
    void argumentColumn_data();
    void argumentColumn();
    void hexAddress_data();
    void hexAddress();
    void splitArgument_data();
    void splitArgument();
    void joinArgument_data();
    void joinArgument();
    void appendArgumentItem_data();
    void appendArgumentItem();
    void removeArgumentItem_data();
    void removeArgumentItem();
    void blockJobForEcu_data();
    void blockJobForEcu();
    void olderNames();

private:
    std::unique_ptr<TestFolder> m_folder;
    QString m_ecuDir;
};

void TstBlockJobUtils::initTestCase()
{
    m_folder = std::make_unique<TestFolder>();
    m_ecuDir = m_folder->filePath(QStringLiteral("ecu"));
    QVERIFY(QDir().mkpath(m_ecuDir));
    // PRGUtils is a single shared instance, so this path holds for all tests in the program. The
    // directory is created first, and blockJobForEcu() later writes its description files into it.
    PRGUtils::instance()->setEcuPath(m_ecuDir);
}

void TstBlockJobUtils::cleanupTestCase()
{
    m_folder.reset();
}

void TstBlockJobUtils::kinds_data()
{
    QTest::addColumn<QString>("jobName");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("table"); // "<null>" for a null string

    // Kind 0 has an empty separator because its items have a fixed width and stand next to each
    // other.
    QTest::newRow("MW_SELECT_LESEN_NORM") << "MW_SELECT_LESEN_NORM" << 0 << ""
                                          << "BETRIEBSWTAB";
    QTest::newRow("STATUS_MESSWERTBLOCK_LESEN") << "STATUS_MESSWERTBLOCK_LESEN" << 1 << ";"
                                                << "MESSWERTETAB";
    QTest::newRow("MESSWERTBLOCK_LESEN") << "MESSWERTBLOCK_LESEN" << 2 << ","
                                         << "MESSWERTETAB";
    QTest::newRow("MW_SELECT_LESEN_NORM2") << "MW_SELECT_LESEN_NORM2" << 3 << " "
                                           << "MESSWERTETAB";
    QTest::newRow("STATUS_BLOCK_LESEN") << "STATUS_BLOCK_LESEN" << 4 << ";"
                                        << "SG_FUNKTIONEN";
    // Job names are matched with exact case. A name that isn't recognised gets kind -1 and no
    // table, but still has the separator ";", on which the split and join rows for unknown jobs
    // rely.
    QTest::newRow("lower case is another job") << "status_block_lesen" << -1 << ";"
                                               << "<null>";
    QTest::newRow("unknown job") << "STATUS_LESEN" << -1 << ";"
                                 << "<null>";
    QTest::newRow("empty name") << "" << -1 << ";"
                                << "<null>";
}

void TstBlockJobUtils::kinds()
{
    QFETCH(QString, jobName);
    QFETCH(int, kind);
    QFETCH(QString, separator);
    QFETCH(QString, table);

    QCOMPARE(BlockJobUtils::jobKind(jobName), kind);
    QCOMPARE(BlockJobUtils::separator(jobName), separator);
    // QCOMPARE treats a null and an empty QString as equal, so the null case needs its own check.
    if (table == QLatin1String("<null>"))
        QVERIFY(BlockJobUtils::tableForJob(jobName).isNull());
    else
        QCOMPARE(BlockJobUtils::tableForJob(jobName), table);
}

void TstBlockJobUtils::defaultArgument_data()
{
    QTest::addColumn<QString>("jobName");
    QTest::addColumn<QString>("ecu");
    QTest::addColumn<QString>("argument");

    // The first field is normally 3 and becomes 0 for certain ECU names. The rows below show that
    // N63, S55 and MEVD are looked for anywhere in the name and in either case: xn63y matches, N6
    // does not.
    QTest::newRow("block, MSV70") << "STATUS_BLOCK_LESEN"
                                  << "MSV70"
                                  << "3;JA;ID";
    QTest::newRow("block, N63 upper") << "STATUS_BLOCK_LESEN"
                                      << "DME_N63TU"
                                      << "0;JA;ID";
    QTest::newRow("block, n63 lower") << "STATUS_BLOCK_LESEN"
                                      << "xn63y"
                                      << "0;JA;ID";
    QTest::newRow("block, S55") << "STATUS_BLOCK_LESEN"
                                << "S55_DME"
                                << "0;JA;ID";
    QTest::newRow("block, MeVd mixed") << "STATUS_BLOCK_LESEN"
                                       << "MeVd172"
                                       << "0;JA;ID";
    QTest::newRow("block, n6 only") << "STATUS_BLOCK_LESEN"
                                    << "N6"
                                    << "3;JA;ID";
    // The ECU name plays no part for this job: N63 would turn a block job's first field into 0,
    // yet the result here stays 3.
    QTest::newRow("status messwertblock") << "STATUS_MESSWERTBLOCK_LESEN"
                                          << "N63"
                                          << "3";
    // From here on the jobs have no fixed start, so their argument begins empty and is made up of
    // items alone.
    QTest::newRow("mw select") << "MW_SELECT_LESEN_NORM"
                               << "MSV70"
                               << "";
    QTest::newRow("messwertblock") << "MESSWERTBLOCK_LESEN"
                                   << "MSV70"
                                   << "";
    QTest::newRow("mw select 2") << "MW_SELECT_LESEN_NORM2"
                                 << "MSV70"
                                 << "";
    QTest::newRow("unknown job") << "IDENT"
                                 << "N63"
                                 << "";
}

void TstBlockJobUtils::defaultArgument()
{
    QFETCH(QString, jobName);
    QFETCH(QString, ecu);
    QFETCH(QString, argument);
    CJob source;
    // Only the ECU name is set, because the job name is passed separately and must not be taken
    // from the job.
    source.ecuName = ecu.toStdString();
    QCOMPARE(BlockJobUtils::defaultArgument(jobName, source), argument);
}

void TstBlockJobUtils::argumentColumn_data()
{
    QTest::addColumn<QString>("ecu");
    QTest::addColumn<QString>("jobName");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("column"); // "<null>": no column

    // Certain ECU names use ADR and all others ADR_ALT. The whole name has to match, in either
    // case: DDE40KW0 is listed, while DDE40KW and DDE40KW01 fall back to ADR_ALT.
    QTest::newRow("adr list, upper ecu") << "DDE40KW0"
                                         << "MW_SELECT_LESEN_NORM"
                                         << ""
                                         << "ADR";
    QTest::newRow("adr list, last entry") << "d50m57d0"
                                          << "MW_SELECT_LESEN_NORM"
                                          << ""
                                          << "ADR";
    QTest::newRow("adr list, prefix only") << "DDE40KW"
                                           << "MW_SELECT_LESEN_NORM"
                                           << ""
                                           << "ADR_ALT";
    QTest::newRow("adr list, longer name") << "DDE40KW01"
                                           << "MW_SELECT_LESEN_NORM"
                                           << ""
                                           << "ADR_ALT";
    QTest::newRow("adr alt") << "MSV70"
                             << "MW_SELECT_LESEN_NORM"
                             << ""
                             << "ADR_ALT";
    // For this job the first field of the argument picks the column: 2 and 3 give ID, 4 and 5 give
    // LABEL, 0 and 1 give ARG. What follows the first separator doesn't matter, so "3;12" is read
    // as 3.
    QTest::newRow("status mode 3") << "MSV70"
                                   << "STATUS_MESSWERTBLOCK_LESEN"
                                   << "3;12"
                                   << "ID";
    QTest::newRow("status mode 2") << "MSV70"
                                   << "STATUS_MESSWERTBLOCK_LESEN"
                                   << "2"
                                   << "ID";
    QTest::newRow("status mode 4") << "MSV70"
                                   << "STATUS_MESSWERTBLOCK_LESEN"
                                   << "4"
                                   << "LABEL";
    QTest::newRow("status mode 5") << "MSV70"
                                   << "STATUS_MESSWERTBLOCK_LESEN"
                                   << "5;A;B"
                                   << "LABEL";
    QTest::newRow("status mode 0") << "MSV70"
                                   << "STATUS_MESSWERTBLOCK_LESEN"
                                   << "0;1"
                                   << "ARG";
    QTest::newRow("status mode 1") << "MSV70"
                                   << "STATUS_MESSWERTBLOCK_LESEN"
                                   << "1"
                                   << "ARG";
    // A first field that is no number behaves like 0 and gives ARG, and so does an empty one in
    // the next row.
    QTest::newRow("status not a number") << "MSV70"
                                         << "STATUS_MESSWERTBLOCK_LESEN"
                                         << "x;12"
                                         << "ARG";
    QTest::newRow("status empty first field") << "MSV70"
                                              << "STATUS_MESSWERTBLOCK_LESEN"
                                              << ";12"
                                              << "ARG";
    // A number outside 0 to 5 yields a null column, on the high side as well as for -1 below.
    QTest::newRow("status mode 7") << "MSV70"
                                   << "STATUS_MESSWERTBLOCK_LESEN"
                                   << "7;12"
                                   << "<null>";
    QTest::newRow("status mode -1") << "MSV70"
                                    << "STATUS_MESSWERTBLOCK_LESEN"
                                    << "-1"
                                    << "<null>";
    // A wholly empty argument differs from ";12": without any field there is no column, whereas an
    // empty first field still gives ARG.
    QTest::newRow("status empty") << "MSV70"
                                  << "STATUS_MESSWERTBLOCK_LESEN"
                                  << ""
                                  << "<null>";
    // The remaining known jobs have a fixed column. In the "1,2" row the leading 1 would mean ARG
    // for the status job, but here it is just an item and the column is ID.
    QTest::newRow("mw select 2") << "MSV70"
                                 << "MW_SELECT_LESEN_NORM2"
                                 << ""
                                 << "LABEL";
    QTest::newRow("messwertblock") << "MSV70"
                                   << "MESSWERTBLOCK_LESEN"
                                   << "1,2"
                                   << "ID";
    QTest::newRow("status block") << "MSV70"
                                  << "STATUS_BLOCK_LESEN"
                                  << "3;JA;ID"
                                  << "ID";
    QTest::newRow("other job") << "MSV70"
                               << "STATUS_LESEN"
                               << "3"
                               << "<null>";
}

void TstBlockJobUtils::argumentColumn()
{
    QFETCH(QString, ecu);
    QFETCH(QString, jobName);
    QFETCH(QString, argument);
    QFETCH(QString, column);
    const QString found = BlockJobUtils::argumentColumn(ecu, jobName, argument);
    // Null means that the job has no column, which an empty string would not show, so it is
    // checked apart. On failure the column that was found is printed.
    if (column == QLatin1String("<null>"))
        QVERIFY2(found.isNull(), qPrintable(found));
    else
        QCOMPARE(found, column);
}

void TstBlockJobUtils::hexAddress_data()
{
    QTest::addColumn<QString>("jobName");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("hex");

    // Only a lower-case 0x counts, and only for MW_SELECT_LESEN_NORM. The similar job ending in
    // NORM2 takes the same value as plain text.
    QTest::newRow("0x on mw select") << "MW_SELECT_LESEN_NORM"
                                     << "0x12AB" << true;
    QTest::newRow("0X on mw select") << "MW_SELECT_LESEN_NORM"
                                     << "0X12AB" << false;
    QTest::newRow("plain on mw select") << "MW_SELECT_LESEN_NORM"
                                        << "12AB" << false;
    QTest::newRow("0x on mw select 2") << "MW_SELECT_LESEN_NORM2"
                                       << "0x12" << false;
    QTest::newRow("0x on other job") << "STATUS_BLOCK_LESEN"
                                     << "0x12" << false;
}

void TstBlockJobUtils::hexAddress()
{
    QFETCH(QString, jobName);
    QFETCH(QString, value);
    QFETCH(bool, hex);
    QCOMPARE(BlockJobUtils::isHexAddressArgument(jobName, value), hex);
    QCOMPARE(BlockJobArgs::isHexAddress(jobName, value), hex);
}

void TstBlockJobUtils::splitArgument_data()
{
    QTest::addColumn<QString>("jobName");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("error"); // the flag starts at 7: untouched on success

    // Items of kind 0 are four characters wide: the eight characters 12AB34CD give two items. The
    // five of 12AB3 can't be divided that way, so the next row expects no items and the error flag
    // set to 1.
    QTest::newRow("kind 0 two items") << "MW_SELECT_LESEN_NORM"
                                      << "12AB34CD" << QStringList{"12AB", "34CD"} << 7;
    QTest::newRow("kind 0 bad length") << "MW_SELECT_LESEN_NORM"
                                       << "12AB3" << QStringList{} << 1;
    // Length zero divides evenly, so this is an empty list and no error. For a job with a
    // separator, the "kind 2 empty" row below gives a list holding one empty item instead.
    QTest::newRow("kind 0 empty") << "MW_SELECT_LESEN_NORM"
                                  << "" << QStringList{} << 7;
    // Two separators in a row keep the empty item between them, so the positions of later items
    // don't shift.
    QTest::newRow("kind 4 with empty item")
        << "STATUS_BLOCK_LESEN"
        << "3;JA;ID;12;;13" << QStringList{"3", "JA", "ID", "12", "", "13"} << 7;
    QTest::newRow("kind 1") << "STATUS_MESSWERTBLOCK_LESEN"
                            << "3;1;2" << QStringList{"3", "1", "2"} << 7;
    // Only the job's own separator splits: the semicolon stays inside the second item.
    QTest::newRow("kind 2") << "MESSWERTBLOCK_LESEN"
                            << "1,2;3" << QStringList{"1", "2;3"} << 7;
    QTest::newRow("kind 3") << "MW_SELECT_LESEN_NORM2"
                            << "A B  C" << QStringList{"A", "B", "", "C"} << 7;
    QTest::newRow("kind 2 empty") << "MESSWERTBLOCK_LESEN"
                                  << "" << QStringList{""} << 7;
    QTest::newRow("unknown job splits at ;") << "STATUS_LESEN"
                                             << "a;b" << QStringList{"a", "b"} << 7;
}

void TstBlockJobUtils::splitArgument()
{
    QFETCH(QString, jobName);
    QFETCH(QString, argument);
    QFETCH(QStringList, items);
    QFETCH(int, error);

    // Starts at a value that is neither 0 nor 1, which reveals whether the call wrote to it.
    // Success must leave it at 7; only a bad length changes it to 1.
    int flag = 7;
    QCOMPARE(BlockJobUtils::splitArgument(&flag, jobName, argument), items);
    QCOMPARE(flag, error);
    // Callers that don't care about the error may pass null. The bad-length row runs through here
    // too, so the error path must check the pointer before writing.
    QCOMPARE(BlockJobUtils::splitArgument(static_cast<int *>(nullptr), jobName, argument), items);

    // This form reports through a bool that starts out false, so a row's error value of 1
    // corresponds to true and 7 to false.
    bool failed = false;
    QCOMPARE(BlockJobArgs::splitArgument(&failed, jobName, argument), items);
    QCOMPARE(failed, error == 1);
}

void TstBlockJobUtils::joinArgument_data()
{
    QTest::addColumn<QString>("jobName");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("argument");

    // Joining reverses the split: with no separator, 12AB and 34CD run together, and their fixed
    // width lets them be parted again.
    QTest::newRow("kind 0 concatenates")
        << "MW_SELECT_LESEN_NORM" << QStringList{"12AB", "34CD"} << "12AB34CD";
    QTest::newRow("kind 4") << "STATUS_BLOCK_LESEN" << QStringList{"3", "JA", "ID", "12"}
                            << "3;JA;ID;12";
    QTest::newRow("kind 2") << "MESSWERTBLOCK_LESEN" << QStringList{"1", "2"} << "1,2";
    QTest::newRow("kind 3") << "MW_SELECT_LESEN_NORM2" << QStringList{"A", "B"} << "A B";
    // No items give an empty argument without a stray separator.
    QTest::newRow("none") << "STATUS_BLOCK_LESEN" << QStringList{} << "";
    QTest::newRow("unknown job") << "IDENT" << QStringList{"a", "b"} << "a;b";
}

void TstBlockJobUtils::joinArgument()
{
    QFETCH(QString, jobName);
    QFETCH(QStringList, items);
    QFETCH(QString, argument);
    // The job is passed for its name, which decides the separator. Its own argument is empty and
    // the result is returned, not stored in the job.
    QCOMPARE(BlockJobUtils::joinArgument(job(qPrintable(jobName), ""), items), argument);
}

void TstBlockJobUtils::appendArgumentItem_data()
{
    QTest::addColumn<QString>("jobName");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("result");

    QTest::newRow("kind 4") << "STATUS_BLOCK_LESEN"
                            << "3;JA;ID"
                            << "12"
                            << "3;JA;ID;12";
    QTest::newRow("kind 0") << "MW_SELECT_LESEN_NORM"
                            << "12AB"
                            << "34CD"
                            << "12AB34CD";
    // A separator is added only after existing text. Otherwise this result would be ",12", which
    // splits into an empty item and 12.
    QTest::newRow("kind 2, empty argument") << "MESSWERTBLOCK_LESEN"
                                            << ""
                                            << "12"
                                            << "12";
    QTest::newRow("kind 3") << "MW_SELECT_LESEN_NORM2"
                            << "A"
                            << "B"
                            << "A B";
    QTest::newRow("kind 1") << "STATUS_MESSWERTBLOCK_LESEN"
                            << "3"
                            << "7"
                            << "3;7";
    QTest::newRow("unknown job") << "IDENT"
                                 << "x"
                                 << "y"
                                 << "x;y";
}

void TstBlockJobUtils::appendArgumentItem()
{
    QFETCH(QString, jobName);
    QFETCH(QString, argument);
    QFETCH(QString, item);
    QFETCH(QString, result);

    CJob target = job(qPrintable(jobName), qPrintable(argument));
    BlockJobUtils::appendArgumentItem(target, item);
    QCOMPARE(QString::fromStdString(target.argument), result);

    // Appending changes the job in place, so the second class needs a fresh job; reusing target
    // would add the item twice.
    CJob viaArgs = job(qPrintable(jobName), qPrintable(argument));
    BlockJobArgs::appendArgument(viaArgs, item);
    QCOMPARE(QString::fromStdString(viaArgs.argument), result);
}

void TstBlockJobUtils::removeArgumentItem_data()
{
    QTest::addColumn<QString>("jobName");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("result");

    // All equal items go, not just the first: both 12s disappear and 13 keeps its place.
    QTest::newRow("every copy") << "STATUS_BLOCK_LESEN"
                                << "3;JA;ID;12;13;12"
                                << "12"
                                << "3;JA;ID;13";
    // The first three fields of a block job are its fixed head and are not searched. Removing 3
    // from "3;JA;ID;3" therefore takes the last field and leaves the leading 3, without which the
    // job's start would be lost.
    QTest::newRow("head kept, item 3") << "STATUS_BLOCK_LESEN"
                                       << "3;JA;ID;3"
                                       << "3"
                                       << "3;JA;ID";
    QTest::newRow("head kept, item ID") << "STATUS_BLOCK_LESEN"
                                        << "0;JA;ID;ID;5"
                                        << "ID"
                                        << "0;JA;ID;5";
    QTest::newRow("head alone") << "STATUS_BLOCK_LESEN"
                                << "3;JA;ID"
                                << "JA"
                                << "3;JA;ID";
    // This job's head is a single field, the mode. Of "3;3;4" the first 3 stays and the second is
    // removed as an item.
    QTest::newRow("kind 1 head kept") << "STATUS_MESSWERTBLOCK_LESEN"
                                      << "3;3;4"
                                      << "3"
                                      << "3;4";
    QTest::newRow("case-sensitive") << "STATUS_BLOCK_LESEN"
                                    << "3;JA;ID;ab"
                                    << "AB"
                                    << "3;JA;ID;ab";
    // Matching goes by whole four-character items. The text splits into 12AB, 34CD and 12AB, and
    // only the middle one remains.
    QTest::newRow("kind 0") << "MW_SELECT_LESEN_NORM"
                            << "12AB34CD12AB"
                            << "12AB"
                            << "34CD";
    // An argument that can't be split is left exactly as it was. Writing back the empty list from
    // the failed split would wipe it out.
    QTest::newRow("kind 0 bad length untouched") << "MW_SELECT_LESEN_NORM"
                                                 << "12AB3"
                                                 << "12AB"
                                                 << "12AB3";
    // Kinds without a head can be emptied completely, so removing the last item leaves an empty
    // argument.
    QTest::newRow("kind 2 last item") << "MESSWERTBLOCK_LESEN"
                                      << "12"
                                      << "12"
                                      << "";
    QTest::newRow("kind 3") << "MW_SELECT_LESEN_NORM2"
                            << "A B C"
                            << "B"
                            << "A C";
    QTest::newRow("missing item") << "MESSWERTBLOCK_LESEN"
                                  << "1,2"
                                  << "3"
                                  << "1,2";
    // An unknown job has no head either: the leading a is removed along with the last one.
    QTest::newRow("unknown job") << "IDENT"
                                 << "a;b;a"
                                 << "a"
                                 << "b";
}

void TstBlockJobUtils::removeArgumentItem()
{
    QFETCH(QString, jobName);
    QFETCH(QString, argument);
    QFETCH(QString, item);
    QFETCH(QString, result);

    // Removal works in place, so each class gets its own job built from the same row.
    CJob target = job(qPrintable(jobName), qPrintable(argument));
    BlockJobUtils::removeArgumentItem(target, item);
    QCOMPARE(QString::fromStdString(target.argument), result);

    CJob viaArgs = job(qPrintable(jobName), qPrintable(argument));
    BlockJobArgs::removeArgument(viaArgs, item);
    QCOMPARE(QString::fromStdString(viaArgs.argument), result);
}

void TstBlockJobUtils::blockJobForEcu_data()
{
    QTest::addColumn<QStringList>("jobs");
    QTest::addColumn<QStringList>("tables");
    QTest::addColumn<QString>("job");
    QTest::addColumn<QString>("table");

    // The order of preference is fixed and doesn't follow the order in the file:
    // STATUS_BLOCK_LESEN wins although it is added second and the other job has its table as well.
    QTest::newRow("status block wins")
        << QStringList{"MW_SELECT_LESEN_NORM", "STATUS_BLOCK_LESEN"}
        << QStringList{"SG_FUNKTIONEN", "BETRIEBSWTAB"} << "STATUS_BLOCK_LESEN"
        << "SG_FUNKTIONEN";
    // The search stops at the first preferred job that exists, even if its table is missing.
    // MW_SELECT_LESEN_NORM and its BETRIEBSWTAB are both present here, yet the result is empty.
    QTest::newRow("first job without its table ends the search")
        << QStringList{"STATUS_BLOCK_LESEN", "MW_SELECT_LESEN_NORM"} << QStringList{"BETRIEBSWTAB"}
        << ""
        << "";
    QTest::newRow("status messwertblock")
        << QStringList{"STATUS_MESSWERTBLOCK_LESEN", "MW_SELECT_LESEN_NORM"}
        << QStringList{"MESSWERTETAB", "BETRIEBSWTAB"} << "STATUS_MESSWERTBLOCK_LESEN"
        << "MESSWERTETAB";
    QTest::newRow("mw select") << QStringList{"IDENT", "MW_SELECT_LESEN_NORM"}
                               << QStringList{"BETRIEBSWTAB"} << "MW_SELECT_LESEN_NORM"
                               << "BETRIEBSWTAB";
    // MESSWERTBLOCK_LESEN and MW_SELECT_LESEN_NORM2 are valid kinds elsewhere but are not offered
    // for an ECU, even with their table in the file.
    QTest::newRow("never the other two")
        << QStringList{"MESSWERTBLOCK_LESEN", "MW_SELECT_LESEN_NORM2"}
        << QStringList{"MESSWERTETAB"} << ""
        << "";
    QTest::newRow("job names exact")
        << QStringList{"status_block_lesen"} << QStringList{"SG_FUNKTIONEN"} << ""
        << "";
}

void TstBlockJobUtils::blockJobForEcu()
{
    QFETCH(QStringList, jobs);
    QFETCH(QStringList, tables);
    // Inside this function the local name hides the job() helper, which isn't needed here.
    QFETCH(QString, job);
    QFETCH(QString, table);

    PrgWriter writer;
    for (const QString &name : jobs)
        writer.addJob(name);
    // Each table gets the same two columns and a single row, since the rows of this test differ
    // only in which job and table names exist.
    for (const QString &name : tables)
        writer.addTable(name, {QStringLiteral("ID"), QStringLiteral("NAME")},
            {{QStringLiteral("1"), QStringLiteral("x")}});
    // The name is derived from the row's tag, so each row has its own description file and can't
    // be answered from one written for another row.
    const QString ecu = QStringLiteral("E%1").arg(
        QTest::currentDataTag() ? qHash(QString::fromLatin1(QTest::currentDataTag())) : 0);
    // The file must be called after the ECU, with .prg added, and lie in the directory given to
    // PRGUtils; the lookup below receives only the ECU name.
    QVERIFY(writer.writeFile(m_ecuDir + QLatin1Char('/') + ecu + QStringLiteral(".prg")));

    const QPair<QString, QString> found = BlockJobUtils::blockJobForEcu(ecu);
    QCOMPARE(found.first, job);
    QCOMPARE(found.second, table);
    // Both parts of the pair must agree between the two classes, including the empty pair when
    // nothing is found.
    QCOMPARE(BlockJobArgs::findBlockJob(ecu), found);
}

void TstBlockJobUtils::olderNames()
{
    // No description file at all.
    const QPair<QString, QString> none
        = BlockJobUtils::blockJobForEcu(QStringLiteral("NO_SUCH_ECU"));
    // A missing description file is no error for the caller: it gets the same pair of empty
    // strings as an ECU without a block job.
    QVERIFY(none.first.isEmpty() && none.second.isEmpty());

    CJob source;
    source.ecuName = "N63";
    // argumentPrefix() must follow the same ECU rule as defaultArgument(): N63 turns the first
    // field from 3 into 0.
    QCOMPARE(BlockJobArgs::argumentPrefix(QStringLiteral("STATUS_BLOCK_LESEN"), source),
        QStringLiteral("0;JA;ID"));
    // Ties the named constant to the number returned for a job that isn't recognised, which
    // kinds() expects to be -1.
    QCOMPARE(BlockJobArgs::jobKind(QStringLiteral("UNKNOWN")), BlockJobUtils::UnknownKind);
}

QTEST_GUILESS_MAIN(TstBlockJobUtils)
#include "tst_blockjobutils.moc"
