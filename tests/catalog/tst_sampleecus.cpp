// The sample ECU set generated into the build's ecu/ folder: every file reads back whole, matches
// its JSON source, and offers what the job browser, the block-job rules and variant detection use.

#include "ecujsonloader.h"
#include "catalog/blockjobargs.h"
#include "catalog/prgutils.h"
#include "testfolder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>

// Runs data-driven checks over the generated .prg files, reading them through the one shared
// PRGUtils instance. initTestCase has to come first, because it fills in the two folder paths and
// points PRGUtils at the built folder, and the row-building functions use those paths too. Some
// tests go back to the JSON, either serialising it again in memory to compare bytes or reading
// single values from it, while others only query the built files for names that callers rely on.
// The loader's refusals are tested on small JSON texts written to a folder of their own.
class TstSampleEcus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void filesMatchSources_data();
    void filesMatchSources();
    void consistent_data();
    void consistent();
    void offersWhatCallersUse_data();
    void offersWhatCallersUse();
    void measurementBlocks_data();
    void measurementBlocks();
    void variantDetection();
    void ecuListNamesEverySampleEcu();
    void defaultsNameSampleEcus_data();
    void defaultsNameSampleEcus();
    void loaderRejects_data();
    void loaderRejects();

private:
    // Set once in initTestCase and only read afterwards. This is the folder with the built .prg
    // files, while m_sourceDir holds the .json files they come from.
    QString m_ecuDir;
    QString m_sourceDir;
};

void TstSampleEcus::initTestCase()
{
    m_ecuDir = morvatest::binDir() + QStringLiteral("/ecu");
    m_sourceDir = morvatest::sourceDir() + QStringLiteral("/resources/ecu");
    // A failed check in initTestCase makes Qt Test skip the test functions, so a wrong path is
    // reported once here instead of once per row.
    QVERIFY2(QDir(m_ecuDir).exists(), qPrintable(m_ecuDir));
    QVERIFY2(QDir(m_sourceDir).exists(), qPrintable(m_sourceDir));
    // Later calls can then pass bare file names such as MSD80.prg. The instance is shared by the
    // whole process, so this setting holds for all the tests below.
    PRGUtils::instance()->setEcuPath(m_ecuDir);
}

void TstSampleEcus::filesMatchSources_data()
{
    QTest::addColumn<QString>("source");
    const QStringList sources
        = QDir(m_sourceDir).entryList({QStringLiteral("*.json")}, QDir::Files);
    // Guards the listing itself: with too few rows the comparison would pass while checking next
    // to nothing.
    QVERIFY(sources.size() >= 3);
    for (const QString &source : sources)
        QTest::newRow(qPrintable(source)) << source;
}

// Loads the source into a fresh PrgWriter and compares what it serialises with the file on disk.
void TstSampleEcus::filesMatchSources()
{
    QFETCH(QString, source);
    PrgWriter writer;
    QString name;
    QString error;
    QVERIFY2(
        EcuJsonLoader::loadFile(m_sourceDir + QLatin1Char('/') + source, &writer, &name, &error),
        qPrintable(error));
    // The name inside the JSON has to equal the file's base name, so MSD80.json must say MSD80.
    // The next step depends on it, since the path of the built file is made from that inner name.
    QCOMPARE(name + QStringLiteral(".json"), source);
    QFile built(m_ecuDir + QLatin1Char('/') + name + QStringLiteral(".prg"));
    QVERIFY(built.open(QIODevice::ReadOnly));
    // The comparison is byte for byte, so the built files must be generated again after a change
    // to a source, and also after a change to the loader or writer that alters the output.
    QVERIFY2(built.readAll() == writer.toBytes(), "the built file is older than its source");
}

// Rows come from the built folder and not from the sources, so a .prg file without a JSON beside
// it is checked as well.
void TstSampleEcus::consistent_data()
{
    QTest::addColumn<QString>("file");
    for (const QString &file : QDir(m_ecuDir).entryList({QStringLiteral("*.prg")}, QDir::Files))
        QTest::newRow(qPrintable(file)) << file;
}

// Cross-checks what PRGUtils reports about one file through different calls: job names against job
// descriptions, then table text against the row and column counts.
void TstSampleEcus::consistent()
{
    QFETCH(QString, file);
    PRGUtils *prg = PRGUtils::instance();

    QVERIFY(prg->readInfoFirstLine(file).startsWith(QLatin1String("ECU:")));
    const QStringList jobs = prg->readJobNames(file);
    QVERIFY(!jobs.isEmpty());
    const QHash<QString, PRGJobDescription> descriptions = prg->parseJobDescriptions(file);
    // Together with the contains check below, this proves that both calls see the same jobs and
    // that no job name occurs twice. Names A, A, B would give a list of 3 but a hash of 2.
    QCOMPARE(descriptions.size(), jobs.size());
    for (const QString &job : jobs) {
        QVERIFY2(descriptions.contains(job), qPrintable(job));
        QVERIFY2(!descriptions.value(job).comments.isEmpty(), qPrintable(job));
        // A job without results passes, but a result that is declared must carry a type.
        for (const PRGJobField &result : descriptions.value(job).results)
            QVERIFY2(!result.type.isEmpty(), qPrintable(job + QLatin1Char('/') + result.name));
    }

    for (const QString &tableName : prg->readTableNames(file)) {
        // The caller owns the table that readTable returns, so the unique_ptr frees it even when a
        // check below leaves the function early.
        std::unique_ptr<PRGTable> table(prg->readTable(file, tableName));
        QVERIFY(table);
        QStringList lines = table->getText().split(QLatin1Char('\n'));
        // The text ends with a line break, so the split yields one empty last piece, which is
        // taken off before counting. "A\tB\n1\t2\n" gives three pieces and leaves two lines.
        QCOMPARE(lines.takeLast(), QString());
        // The extra line is the header: one data row means two lines.
        QCOMPARE(lines.size(), table->rows + 1);
        // The header is included here, so a column title or a cell containing a tab would show up
        // as a wrong field count.
        for (const QString &line : lines)
            QCOMPARE(line.split(QLatin1Char('\t')).size(), table->columns);
    }
}

// Each row lists the least a file must offer. The columns are looked up in the first table of the
// list only, so the order of the tables matters and the list must not be empty.
void TstSampleEcus::offersWhatCallersUse_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("jobs");
    QTest::addColumn<QStringList>("tables");
    QTest::addColumn<QStringList>("columns"); // of the first table

    QTest::newRow("engine") << "MSD80.prg"
                            << QStringList{"IDENT", "FS_LESEN", "FS_LOESCHEN",
                                   "STATUS_MESSWERTBLOCK_LESEN", "STATUS_MOTORDREHZAHL",
                                   "STATUS_KUEHLMITTELTEMPERATUR", "STATUS_UBATT",
                                   "STATUS_LADEDRUCK"}
                            << QStringList{"MESSWERTETAB", "FORTTEXTE"}
                            << QStringList{"ID", "ARG", "LABEL", "RESULTNAME", "INFO", "EINHEIT",
                                   "DATENTYP"};
    // The columns here belong to BETRIEBSWTAB, as it stands first. Those of MESSWERTETAB in the
    // same file need the separate row that follows.
    QTest::newRow("diesel") << "D50M57A0.prg"
                            << QStringList{"IDENT", "FS_LESEN", "FS_LOESCHEN",
                                   "MW_SELECT_LESEN_NORM", "STATUS_MESSWERTBLOCK_LESEN"}
                            << QStringList{"BETRIEBSWTAB", "MESSWERTETAB", "FORTTEXTE"}
                            << QStringList{"ADR", "ADR_ALT", "NAME", "LNAME", "EINHEIT"};
    // The script console's example script reads this table and describes this job.
    QTest::newRow("diesel measurement block")
        << "D50M57A0.prg" << QStringList{"STATUS_MESSWERTBLOCK_LESEN"}
        << QStringList{"MESSWERTETAB"}
        << QStringList{"ID", "ARG", "LABEL", "RESULTNAME", "INFO", "EINHEIT", "DATENTYP"};
    QTest::newRow("gearbox") << "GS19.prg"
                             << QStringList{"IDENT", "FS_LESEN", "FS_LOESCHEN",
                                    "STATUS_BLOCK_LESEN"}
                             << QStringList{"SG_FUNKTIONEN", "FORTTEXTE"}
                             << QStringList{"ID", "RESULTNAME", "INFO", "EINHEIT"};
}

// Checks for presence only: further jobs, tables or columns in the file do no harm, and their
// order is free.
void TstSampleEcus::offersWhatCallersUse()
{
    QFETCH(QString, file);
    QFETCH(QStringList, jobs);
    QFETCH(QStringList, tables);
    QFETCH(QStringList, columns);
    PRGUtils *prg = PRGUtils::instance();

    const QStringList present = prg->readJobNames(file);
    for (const QString &job : jobs)
        QVERIFY2(present.contains(job), qPrintable(job));
    const QStringList presentTables = prg->readTableNames(file);
    for (const QString &table : tables)
        QVERIFY2(presentTables.contains(table), qPrintable(table));
    std::unique_ptr<PRGTable> first(prg->readTable(file, tables.first()));
    QVERIFY(first);
    // The row count leaves out the header, so this asks for five data rows.
    QVERIFY(first->rows >= 5);
    // Takes the text up to the first line break, which is the header, and cuts it at the tabs into
    // column titles.
    const QStringList header
        = first->getText().section(QLatin1Char('\n'), 0, 0).split(QLatin1Char('\t'));
    for (const QString &column : columns)
        QVERIFY2(header.contains(column), qPrintable(column));
}

void TstSampleEcus::measurementBlocks_data()
{
    QTest::addColumn<QString>("ecu");
    QTest::newRow("petrol") << "MSD80";
    QTest::newRow("diesel") << "D50M57A0";
}

// Both engines read measurement blocks the same way: the block-job rules pick
// STATUS_MESSWERTBLOCK_LESEN over MESSWERTETAB, the job describes its arguments, and every row of
// the table names one result the stand-in simulates (its key in the table's simulation map).
void TstSampleEcus::measurementBlocks()
{
    QFETCH(QString, ecu);
    const QString file = ecu + QStringLiteral(".prg");
    // The block-job rules take the bare ECU name, whereas PRGUtils is given the file name with its
    // extension. The answer is a pair of job and table.
    QCOMPARE(BlockJobArgs::findBlockJob(ecu),
        qMakePair(QStringLiteral("STATUS_MESSWERTBLOCK_LESEN"), QStringLiteral("MESSWERTETAB")));

    // For an unknown job, value() returns an empty description, which then fails the argument
    // count below instead of crashing.
    const PRGJobDescription job = PRGUtils::instance()->parseJobDescriptions(file).value(
        QStringLiteral("STATUS_MESSWERTBLOCK_LESEN"));
    QCOMPARE(job.args.size(), 2);
    QVERIFY(!job.comments.isEmpty());

    std::unique_ptr<PRGTable> table(
        PRGUtils::instance()->readTable(file, QStringLiteral("MESSWERTETAB")));
    QVERIFY(table);
    QVERIFY(table->rows >= 10);
    // Dropping empty pieces removes the one after the final line break. Once the header is taken
    // off too, lines holds data rows only, and the counts at the end rely on that.
    QStringList lines = table->getText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList header = lines.takeFirst().split(QLatin1Char('\t'));
    // Columns are found by title, so they may move within the table. A title that is not there
    // gives -1, which the check below catches before it is used as an index.
    const int id = int(header.indexOf(QStringLiteral("ID")));
    const int resultName = int(header.indexOf(QStringLiteral("RESULTNAME")));
    QVERIFY(id >= 0 && resultName >= 0);

    QFile source(m_sourceDir + QLatin1Char('/') + ecu + QStringLiteral(".json"));
    QVERIFY(source.open(QIODevice::ReadOnly));
    // Stays empty if the source cannot be parsed or has no such table with a simulation map, and
    // then the first row fails its lookup below.
    QJsonObject simulated;
    for (const QJsonValue &t : QJsonDocument::fromJson(source.readAll())
                                   .object()
                                   .value(QStringLiteral("tables"))
                                   .toArray()) {
        if (t.toObject().value(QStringLiteral("name")).toString() == QLatin1String("MESSWERTETAB"))
            simulated = t.toObject().value(QStringLiteral("sim")).toObject();
    }
    QSet<QString> ids;
    QSet<QString> names;
    for (const QString &line : lines) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        // QStringList::value gives an empty string for an index past the end, so a short row ends
        // in a failed check and not in an out-of-range access.
        ids.insert(fields.value(id));
        names.insert(fields.value(resultName));
        QVERIFY2(simulated.contains(fields.value(id)), qPrintable(fields.value(id)));
        QVERIFY2(fields.value(resultName).startsWith(QLatin1String("STAT_")), qPrintable(line));
    }
    // Sets drop duplicates, so equal sizes mean that no value repeats. Twelve rows with one ID
    // used twice would leave eleven.
    QCOMPARE(ids.size(), lines.size());
    QCOMPARE(names.size(), lines.size());
}

// Reads the group file D_MOTOR.prg and looks for the result that carries the detected variant.
void TstSampleEcus::variantDetection()
{
    PRGUtils *prg = PRGUtils::instance();
    const auto descriptions = prg->parseJobDescriptions(QStringLiteral("D_MOTOR.prg"));
    QVERIFY(descriptions.contains(QStringLiteral("INITIALISIERUNG")));
    bool hasVariant = false;
    // Collects over all results, so VARIANTE may stand at any position among them.
    for (const PRGJobField &result : descriptions.value(QStringLiteral("INITIALISIERUNG")).results)
        hasVariant = hasVariant || result.name == QLatin1String("VARIANTE");
    QVERIFY(hasVariant);
    // The variant it names is a description file of the set.
    QVERIFY(!prg->prgFilePath(QStringLiteral("MSD80")).isEmpty());
}

// The job list shipped beside the executable names every ECU of the set (group files aside), and
// each listed ECU has its description file there.
void TstSampleEcus::ecuListNamesEverySampleEcu()
{
    QFile shipped(morvatest::binDir() + QStringLiteral("/jobs/eculist.txt"));
    QVERIFY2(shipped.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(shipped.fileName()));
    QStringList listed;
    // Trimming also removes a carriage return, and blank lines, including the piece after the last
    // line break, are left out.
    for (const QByteArray &line : shipped.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            listed << QString::fromUtf8(line.trimmed());
    }
    for (const QString &name : listed)
        QVERIFY2(QFile::exists(m_ecuDir + QLatin1Char('/') + name + QStringLiteral(".prg")),
            qPrintable(name));
    // The opposite direction to the loop above: that one starts from the list, this one from the
    // sources, so neither side can have an entry the other lacks.
    for (const QString &source :
        QDir(m_sourceDir).entryList({QStringLiteral("*.json")}, QDir::Files)) {
        QFile file(m_sourceDir + QLatin1Char('/') + source);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject ecu = QJsonDocument::fromJson(file.readAll()).object();
        // A source without a "kind" counts as an ordinary ECU and must be listed. Only "group"
        // reverses the rule.
        if (ecu.value(QStringLiteral("kind")).toString() == QLatin1String("group"))
            QVERIFY2(
                !listed.contains(ecu.value(QStringLiteral("name")).toString()), qPrintable(source));
        else
            QVERIFY2(
                listed.contains(ecu.value(QStringLiteral("name")).toString()), qPrintable(source));
    }
}

void TstSampleEcus::defaultsNameSampleEcus_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("jobs");
    // The job tool starts on MSV70 / SPEICHER_LESEN; the simulation tables name the other four.
    QTest::newRow("MSV70") << "MSV70.prg"
                           << QStringList{"IDENT", "SPEICHER_LESEN", "STATUS_LMM", "STATUS_INT",
                                  "STATUS_MOFVSS"};
    QTest::newRow("D73N57C0") << "D73N57C0.prg"
                              << QStringList{"IDENT", "STATUS_LMM", "STATUS_LADELUFTTEMPERATUR",
                                     "STATUS_FAHRERWUNSCH_PEDAL"};
    QTest::newRow("BMS43DS0") << "BMS43DS0.prg"
                              << QStringList{"IDENT", "STATUS_MESSWERTE", "STATUS_INT"};
    QTest::newRow("BMS46DS0") << "BMS46DS0.prg"
                              << QStringList{"IDENT", "STATUS_MESSWERTE", "STATUS_LMM"};
    QTest::newRow("BMS46DS1") << "BMS46DS1.prg"
                              << QStringList{"IDENT", "STATUS_SINUS", "STATUS_INT"};
}

// Only the jobs matter here, so unlike offersWhatCallersUse there is no table to open.
void TstSampleEcus::defaultsNameSampleEcus()
{
    QFETCH(QString, file);
    QFETCH(QStringList, jobs);
    const QStringList present = PRGUtils::instance()->readJobNames(file);
    for (const QString &job : jobs)
        QVERIFY2(present.contains(job), qPrintable(job));
}

// The message column holds a part of the expected error text, enough to show which rule refused
// the input.
void TstSampleEcus::loaderRejects_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("message");
    QTest::newRow("not JSON") << QByteArray("{") << "not a JSON object";
    QTest::newRow("no name") << QByteArray("{\"jobs\":[]}") << "\"name\"";
    QTest::newRow("job without name") << QByteArray("{\"name\":\"X\",\"jobs\":[{}]}") << "jobs[0]";
    // Two columns are declared but the row has one cell. Rows are counted from 0 in the message,
    // as jobs are in the row above.
    QTest::newRow("row width") << QByteArray("{\"name\":\"X\",\"tables\":[{\"name\":\"T\","
                                             "\"columns\":[\"A\",\"B\"],\"rows\":[[\"1\"]]}]}")
                               << "row 0 has 1 fields";
    // The text is valid JSON, but the euro sign has no place in Latin-1, so the refusal concerns
    // the character and not the syntax.
    QTest::newRow("not Latin-1") << QByteArray(
        "{\"name\":\"X\",\"jobs\":[{\"name\":\"J\",\"comments\":[\"\u20ac\"]}]}")
                                 << "Latin-1";
}

// Writes the row's JSON to a file, because the loader takes a path, and expects both a false
// return and a fitting message.
void TstSampleEcus::loaderRejects()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, message);
    TestFolder folder;
    QVERIFY(folder.write(QStringLiteral("x.json"), json));
    PrgWriter writer;
    QString error;
    // The name is of no interest here, so its output argument is null.
    QVERIFY(!EcuJsonLoader::loadFile(
        folder.filePath(QStringLiteral("x.json")), &writer, nullptr, &error));
    QVERIFY2(error.contains(message), qPrintable(error));
}

// Runs with a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TstSampleEcus)
#include "tst_sampleecus.moc"
