// Reading ECU description files written by our own prgwriter: job directory, tables, info text,
// job descriptions, and the refusal of names that leave the ECU directory.

#include "catalog/prgutils.h"
#include "prgwriter.h"
#include "testfolder.h"

#include <QtTest>

#include <memory>

namespace {

// Packs the given tables, in list order, into the bytes of one description file. Callers pass
// PrgWriterTable::raw entries when the stored column count, row count or body bytes must be
// exactly what the test states.
QByteArray fileWithTables(const QList<PrgWriterTable> &tables)
{
    PrgWriter writer;
    writer.setEcuDescription(QStringLiteral("Tables"));
    for (const PrgWriterTable &table : tables)
        writer.addTable(table);
    return writer.toBytes();
}

// A readable dump of parsed descriptions, so a failing comparison shows what differs.
QString dump(const QHash<QString, PRGJobDescription> &jobs)
{
    QStringList names = jobs.keys();
    // QHash hands out its keys in no fixed order, so without the sort a dump with two jobs could
    // differ between runs.
    names.sort();
    QStringList out;
    for (const QString &key : names) {
        const PRGJobDescription &job = jobs.value(key);
        // The hash key and the job's own name are printed separately, so an entry filed under the
        // wrong key shows up as a difference.
        QString text = QStringLiteral("[%1]=%2 comments(%3)")
                           .arg(key, job.name, job.comments.join(QLatin1Char('|')));
        // Arguments are printed before results whatever their order in the info text; a job with
        // RESULT:R followed by ARG:X still dumps as arg(X,,) result(R,,).
        for (const PRGJobField &arg : job.args)
            text += QStringLiteral(" arg(%1,%2,%3)").arg(arg.name, arg.type, arg.comment);
        for (const PRGJobField &result : job.results)
            text += QStringLiteral(" result(%1,%2,%3)")
                        .arg(result.name, result.type, result.comment);
        out.append(text);
    }
    return out.join(QLatin1Char('\n'));
}

} // namespace

// Qt Test runs each private slot as a test in declaration order, calling initTestCase first and
// cleanupTestCase last. A slot ending in _data fills the table for the test of the same name,
// which then runs once per row.
class TstPrgUtils : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void jobDirectory_data();
    void jobDirectory();
    void tableNames();
    void readTable_data();
    void readTable();
    void infoText();
    void infoFirstLineWithoutLineFeed_data();
    void infoFirstLineWithoutLineFeed();
    void noInfoBlock();
    void parseJobDescriptions_data();
    void parseJobDescriptions();
    void writerDescriptionsRoundTrip();
    void descriptionStringsStandAlone();
    void missingFile();
    void refusedNames_data();
    void refusedNames();

private:
    QString put(const QString &name, const QByteArray &bytes);

    std::unique_ptr<TestFolder> m_folder;
    QString m_ecuDir;
    // The shared object returned by PRGUtils::instance(), not owned here and therefore not
    // deleted. The directory set on it in initTestCase serves all the tests.
    PRGUtils *m_prg = nullptr;
    // Last number used by put for a generated name. It only grows, so a data row never reads the
    // bytes an earlier row left under the same generated name.
    int m_fileCounter = 0;
};

// Sets up the one ECU directory that the tests share. It lies one level below the test folder,
// which leaves room for refusedNames to place a file just outside it.
void TstPrgUtils::initTestCase()
{
    m_folder = std::make_unique<TestFolder>();
    m_ecuDir = m_folder->filePath(QStringLiteral("ecu"));
    QVERIFY(QDir().mkpath(m_ecuDir));
    m_prg = PRGUtils::instance();
    QVERIFY(m_prg);
    QCOMPARE(PRGUtils::instance(), m_prg);
    m_prg->setEcuPath(m_ecuDir);
}

void TstPrgUtils::cleanupTestCase()
{
    m_folder.reset();
}

// Writes a fixture into the ECU directory and returns the file name the readers expect, without a
// path. An empty name yields F1.prg, F2.prg and so on; a given name overwrites an existing file.
// The file is closed when the function returns, so callers can read it at once.
QString TstPrgUtils::put(const QString &name, const QByteArray &bytes)
{
    const QString fileName = name.isEmpty() ? QStringLiteral("F%1.prg").arg(++m_fileCounter) : name;
    QFile file(m_ecuDir + QLatin1Char('/') + fileName);
    // A short write counts as a failure too. qFatal ends the whole run, because QVERIFY returns
    // without a value and does not fit a function that returns a string.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write fixture %s", qPrintable(fileName));
    return fileName;
}

void TstPrgUtils::jobDirectory_data()
{
    QTest::addColumn<QStringList>("stored");
    // The marker has to be a number that no row wants stored, since 0 and -3 are themselves counts
    // under test.
    QTest::addColumn<int>("storedCount"); // -1000: the real count
    QTest::addColumn<QStringList>("trimmedNames");

    QTest::newRow("plain") << QStringList{"IDENT", "FS_LESEN"} << -1000
                           << QStringList{"IDENT", "FS_LESEN"};
    // Only the directory reader trims: it must give FS_LESEN for the stored "\tFS_LESEN", while
    // readJobNames keeps the tab.
    QTest::newRow("blanks around names") << QStringList{" IDENT ", "\tFS_LESEN", "STATUS_X  "}
                                         << -1000 << QStringList{"IDENT", "FS_LESEN", "STATUS_X"};
    QTest::newRow("empty name kept") << QStringList{"", "A"} << -1000 << QStringList{"", "A"};
    // The stored count decides how much is read, not the entries present: 0 and -3 both give an
    // empty directory although A and B are in the file, and 2 gives A and B but not C.
    QTest::newRow("count 0") << QStringList{"A", "B"} << 0 << QStringList{};
    QTest::newRow("negative count") << QStringList{"A", "B"} << -3 << QStringList{};
    QTest::newRow("count below entries")
        << QStringList{"A", "B", "C"} << 2 << QStringList{"A", "B"};
    // With no terminator, the name must end after its 64 characters, and the entry behind it must
    // still be read as B.
    QTest::newRow("64-byte name without terminator") << QStringList{QString(64, QLatin1Char('N')),
        "B"} << -1000 << QStringList{QString(64, QLatin1Char('N')), "B"};
}

void TstPrgUtils::jobDirectory()
{
    QFETCH(QStringList, stored);
    QFETCH(int, storedCount);
    QFETCH(QStringList, trimmedNames);

    PrgWriter writer;
    // Each job gets its own number, -7, 249, 505 and so on, so a mixed-up entry is noticed. The
    // negative first value also shows that the number is read as signed.
    for (int i = 0; i < stored.size(); ++i)
        writer.addJob(PrgWriterJob{stored.at(i), qint32(0x100 * i - 7), {}, {}, {}});
    if (storedCount != -1000)
        writer.setStoredJobCount(storedCount);
    const QString file = put(QString(), writer.toBytes());

    const PRGJobDirectory directory = m_prg->readJobDirectory(file);
    const QStringList names = m_prg->readJobNames(file);
    // The sizes must match before the loop runs, because the loop counts over directory but also
    // indexes trimmedNames. A failed QCOMPARE leaves the function here.
    QCOMPARE(directory.size(), trimmedNames.size());
    // Names are compared with the untrimmed input, cut to the number of entries the stored count
    // lets through.
    QCOMPARE(names, stored.mid(0, trimmedNames.size()));
    for (int i = 0; i < directory.size(); ++i) {
        QCOMPARE(directory.at(i).first, trimmedNames.at(i));
        QCOMPARE(directory.at(i).second, qint32(0x100 * i - 7));
    }
}

void TstPrgUtils::tableNames()
{
    // Table names come back in file order exactly as stored: the empty one, the padded one and the
    // repeated one are all kept. The bodies are given with a length because QByteArray would
    // otherwise stop at the first zero byte.
    const QString file = put(QString(),
        fileWithTables({
            PrgWriterTable::raw(QStringLiteral("MESSWERTETAB"), 1, 0, QByteArray("A\0", 2)),
            PrgWriterTable::raw(QString(), 1, 0, QByteArray("B\0", 2)),
            PrgWriterTable::raw(QStringLiteral(" Padded "), 1, 0, QByteArray("C\0", 2)),
            PrgWriterTable::raw(QStringLiteral("MESSWERTETAB"), 1, 0, QByteArray("D\0", 2)),
        }));
    QCOMPARE(
        m_prg->readTableNames(file), (QStringList{"MESSWERTETAB", "", " Padded ", "MESSWERTETAB"}));

    PrgWriter none;
    none.addTable(QStringLiteral("T"), {"A"}, {});
    // The table T is in the file, but a stored count of 0 must hide it from both the name list and
    // the lookup by name.
    none.setStoredTableCount(0);
    const QString noneFile = put(QString(), none.toBytes());
    QVERIFY(m_prg->readTableNames(noneFile).isEmpty());
    QVERIFY(!std::unique_ptr<PRGTable>(m_prg->readTable(noneFile, QStringLiteral("T"))));
}

void TstPrgUtils::readTable_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("found");
    // Counts data lines only. The header is stored as one more line, so a table with 1 row and 2
    // columns holds four fields.
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("columns");
    // Expected text has a tab between fields and a line feed after each line, the header included.
    QTest::addColumn<QString>("text");

    PrgWriter example;
    example.addTable(QStringLiteral("IDTAB"), {"ID", "NAME"}, {{"1", "A"}});
    const QByteArray exampleFile = example.toBytes();
    QTest::newRow("example") << exampleFile << "IDTAB" << true << 1 << 2 << "ID\tNAME\n1\tA\n";
    // Table names must match exactly, in letter case and in trailing blanks. For rows with found
    // set to false the remaining columns are fillers, as the test returns before comparing them.
    QTest::newRow("letter case differs") << exampleFile << "idtab" << false << 0 << 0 << QString();
    QTest::newRow("empty name") << exampleFile << "" << false << 0 << 0 << QString();
    QTest::newRow("not in file") << exampleFile << "FORTTEXTE" << false << 0 << 0 << QString();
    QTest::newRow("name not trimmed") << exampleFile << "IDTAB " << false << 0 << 0 << QString();

    PrgWriter twice;
    twice.addTable(QStringLiteral("T"), {"FIRST"}, {{"1"}});
    // The second T differs in header and row count, so picking it instead of the first would fail
    // on 2 rows as well as on the text.
    twice.addTable(QStringLiteral("T"), {"SECOND"}, {{"2"}, {"3"}});
    QTest::newRow("duplicate: first wins")
        << twice.toBytes() << "T" << true << 1 << 1 << "FIRST\n1\n";

    PrgWriter headerOnly;
    headerOnly.addTable(QStringLiteral("H"), {"A", "B", "C"}, {});
    QTest::newRow("header only") << headerOnly.toBytes() << "H" << true << 0 << 3 << "A\tB\tC\n";

    PrgWriter shortRow;
    shortRow.addTable(QStringLiteral("S"), {"A", "B"}, {{"x", ""}, {"", "y"}});
    QTest::newRow("empty fields") << shortRow.toBytes() << "S" << true << 2 << 2
                                  << "A\tB\nx\t\n\ty\n";

    // These two lengths sit on either side of the field limit: 1023 characters and their
    // terminator make 1024 bytes, while 1024 characters leave the terminator over. In the bodies
    // below, the literals are split after each zero because "\01" would be read as a single octal
    // escape.
    const QByteArray x1024(1024, 'x');
    const QByteArray x1023(1023, 'x');
    // Overlong field last in the header line: the 1024 bytes end it, the line's end drops the
    // last of them, and the stray terminator becomes an empty first field of the next line.
    QTest::newRow("1024-byte field last")
        << fileWithTables({PrgWriterTable::raw(QStringLiteral("L"), 2, 1,
               QByteArray("A\0", 2) + x1024
                   + QByteArray("\0"
                                "1\0"
                                "2\0",
                       5))})
        << "L" << true << 1 << 2 << QString::fromLatin1("A\t" + x1023 + "\n\t1\n");
    // Overlong field first: its terminator reads as the second column, so the header line ends one
    // field early and its last field starts the next line.
    QTest::newRow("1024-byte field first")
        << fileWithTables({PrgWriterTable::raw(QStringLiteral("F"), 2, 1,
               x1024
                   + QByteArray("\0"
                                "B\0"
                                "1\0"
                                "2\0",
                       7))})
        << "F" << true << 1 << 2 << QString::fromLatin1(x1024 + "\nB\t1\n");
    // At 1023 characters the terminator still belongs to the field, so the columns stay aligned:
    // the header is the long field and B, the row is 1 and 2. One character more shifts
    // everything, and in the two rows above the final 2 is never reached.
    QTest::newRow("1023-byte field is whole")
        << fileWithTables({PrgWriterTable::raw(QStringLiteral("W"), 2, 1,
               x1023
                   + QByteArray("\0"
                                "B\0"
                                "1\0"
                                "2\0",
                       7))})
        << "W" << true << 1 << 2 << QString::fromLatin1(x1023 + "\tB\n1\t2\n");
    // With the header line added, a row count of -1 makes zero lines. The table is still found and
    // reports -1, but its text is empty.
    QTest::newRow("rows -1 reads no line") << fileWithTables(
        {PrgWriterTable::raw(QStringLiteral("N"), 2, -1, QByteArray("A\0B\0", 4))})
                                           << "N" << true << -1 << 2 << QString();
    // With no columns there are no fields to read; the expected text is a single line feed, even
    // though the row count of 3 is reported unchanged.
    QTest::newRow("no columns") << fileWithTables(
        {PrgWriterTable::raw(QStringLiteral("Z"), 0, 3, QByteArray("A\0", 2))})
                                << "Z" << true << 3 << 0 << "\n";
    // The stored byte 0xFC must come out as the character with the same code. The hex escape ends
    // there only because h is not a hex digit; where a B follows, as in the job description rows,
    // the literal has to be split.
    QTest::newRow("Latin-1 text") << fileWithTables(
        {PrgWriterTable::raw(QStringLiteral("U"), 1, 0, QByteArray("K\xfchlmittel\0", 11))})
                                  << "U" << true << 0 << 1
                                  << QString::fromLatin1("K\xfchlmittel\n");

    // Bodies longer than one read of a single operation, and fields of every length around the
    // sixteen bytes a scan step takes.
    QByteArray longBody;
    QString longText;
    // Runs to 3000 inclusive because the first pass is the header, giving 3001 lines for a stored
    // row count of 3000. The expected text is built alongside the body so that both stay in step.
    for (int row = 0; row <= 3000; ++row) {
        for (int column = 0; column < 3; ++column) {
            // Lengths run from 1 to 40: the first line has fields of 1, 6 and 11 characters. As 7
            // and 40 share no factor, each column passes through all 40 lengths. The letter a, b
            // or c tells which column a misplaced byte came from.
            const QByteArray field(1 + (row * 7 + column * 5) % 40, char('a' + column));
            longBody += field + '\0';
            longText += QString::fromLatin1(field) + QLatin1Char(column == 2 ? '\n' : '\t');
        }
    }
    QTest::newRow("body beyond one read")
        << fileWithTables({PrgWriterTable::raw(QStringLiteral("LONG"), 3, 3000, longBody)})
        << "LONG" << true << 3000 << 3 << longText;
    // The limit applies to a single field, not to a line: this header is over 2000 characters long
    // and must still come out whole.
    const QByteArray x1000(1000, 'x');
    QTest::newRow("long fields under the limit")
        << fileWithTables({PrgWriterTable::raw(QStringLiteral("X"), 2, 1,
               x1000 + '\0' + x1023 + '\0' + QByteArray("1\0", 2) + x1000 + '\0')})
        << "X" << true << 1 << 2
        << QString::fromLatin1(x1000 + '\t' + x1023 + '\n' + "1\t" + x1000 + '\n');
}

// Reads the same table in three ways, through readTable, readImage and openImage, and expects the
// same text from each.
void TstPrgUtils::readTable()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, request);
    QFETCH(bool, found);
    QFETCH(int, rows);
    QFETCH(int, columns);
    QFETCH(QString, text);

    const QString name = put(QString(), file);
    // readTable returns a plain pointer that the caller has to delete, null when there is no such
    // table; the unique_ptr takes it over.
    std::unique_ptr<PRGTable> table(m_prg->readTable(name, request));
    QCOMPARE(bool(table), found);
    if (!table)
        return;
    QCOMPARE(table->rows, rows);
    QCOMPARE(table->columns, columns);
    // The table carries the requested name and the file name as passed in, so it can be traced
    // back to its source.
    QCOMPARE(table->getName(), request);
    QCOMPARE(table->getEcu(), name);
    QCOMPARE(table->getText(), text);

    // The whole file read once gives the same table.
    const std::optional<PRGTable> fromImage = m_prg->readImage(name).table(request, name);
    QVERIFY(fromImage);
    QCOMPARE(fromImage->text, text);
    QCOMPARE(fromImage->rows, rows);
    // So does the file opened for ranges, found under its name in another letter case.
    const std::optional<PRGTable> opened = m_prg->openImage(name.toLower()).table(request, name);
    QVERIFY(opened);
    QCOMPARE(opened->text, text);
}

void TstPrgUtils::infoText()
{
    PrgWriter writer;
    writer.setEcuDescription(QStringLiteral("Engine control (sample)"));
    writer.addInfoLine(QStringLiteral("ORIGIN:tests"));
    writer.addJob(
        PrgWriterJob{QStringLiteral("IDENT"), {}, {QStringLiteral("Identification")}, {}, {}});
    put(QStringLiteral("MSD80.prg"), writer.toBytes());

    // The expected text is taken from the writer's own unscrambled bytes, so the test does not
    // repeat how the writer lays out its info lines.
    const QString expected = QString::fromLatin1(writer.infoText());
    QCOMPARE(m_prg->readInfoText(QStringLiteral("MSD80.prg")), expected);
    QCOMPARE(m_prg->readInfoFirstLine(QStringLiteral("MSD80.prg")),
        QStringLiteral("ECU:Engine control (sample)\n"));
    // These two find the file without extension and in another letter case ...
    QCOMPARE(m_prg->readInfoText(QStringLiteral("msd80")), expected);
    QCOMPARE(m_prg->readInfoFirstLine(QStringLiteral("Msd80.PRG")),
        QStringLiteral("ECU:Engine control (sample)\n"));
    // The path ends in the spelling found on disk, MSD80.prg, not in the msd80 that was asked for.
    QVERIFY(m_prg->prgFilePath(QStringLiteral("msd80")).endsWith(QLatin1String("/MSD80.prg")));
    // ... the others open exactly the name they are given.
    QVERIFY(m_prg->readJobNames(QStringLiteral("MSD80")).isEmpty());
    QCOMPARE(m_prg->readJobNames(QStringLiteral("MSD80.prg")), QStringList{"IDENT"});
}

void TstPrgUtils::infoFirstLineWithoutLineFeed_data()
{
    QTest::addColumn<QByteArray>("trailer"); // stored bytes after the info text
    QTest::addColumn<QString>("firstLine");

    // The trailer is scrambled like the info text, so it decodes to readable characters. The first
    // line is sought beyond the stored text length: "ECU:no end" runs on into "tail" and stops at
    // the first line feed, which is part of the result, so "more" is not.
    QTest::newRow("line feed after the text")
        << PrgWriter::scrambled("tail\nmore\n") << "ECU:no endtail\n";
    QTest::newRow("no line feed until the end") << PrgWriter::scrambled("tail") << "ECU:no endtail";
    // The end of the file also ends the first line, and no line feed is added.
    QTest::newRow("nothing after the text") << QByteArray() << "ECU:no end";
}

void TstPrgUtils::infoFirstLineWithoutLineFeed()
{
    QFETCH(QByteArray, trailer);
    QFETCH(QString, firstLine);

    PrgWriter writer;
    // The raw text has no line feed, which is what forces readInfoFirstLine to look past its end.
    writer.setRawInfoText("ECU:no end");
    writer.setTrailer(trailer);
    const QString file = put(QString(), writer.toBytes());
    QCOMPARE(m_prg->readInfoFirstLine(file), firstLine);
    // The stored length still bounds the whole text.
    QCOMPARE(m_prg->readInfoText(file), QString::fromLatin1(writer.infoText()));
}

void TstPrgUtils::noInfoBlock()
{
    PrgWriter writer;
    // The job has a comment, so an empty result from parseJobDescriptions comes from the absent
    // info block and not from a job with nothing to describe.
    writer.addJob(PrgWriterJob{QStringLiteral("IDENT"), {}, {QStringLiteral("c")}, {}, {}});
    writer.setHasInfoBlock(false);
    // Text bytes after the header that would parse as a job if the reader ignored the -1.
    writer.setTrailer(PrgWriter::scrambled("JOBNAME:GHOST\n"));
    const QString file = put(QString(), writer.toBytes());
    QCOMPARE(m_prg->readInfoText(file), QString());
    QCOMPARE(m_prg->readInfoFirstLine(file), QString());
    QVERIFY(m_prg->parseJobDescriptions(file).isEmpty());
    // The job directory does not depend on the info block, so the name is still listed.
    QCOMPARE(m_prg->readJobNames(file), QStringList{"IDENT"});
}

void TstPrgUtils::parseJobDescriptions_data()
{
    QTest::addColumn<QByteArray>("info");
    // Written in the format of dump: jobs sorted by key, comments joined with a bar, and each
    // argument or result as name, type and comment.
    QTest::addColumn<QString>("expected");

    QTest::newRow("full job") << QByteArray(
        "ECU:Engine\nORIGIN:x\nJOBNAME:STATUS_X\nJOBCOMMENT:Reads x\nJOBCOMMENT:second\n"
        "ARG:MODE\nARGTYPE:int\nARGCOMMENT:0 = off\nRESULT:STAT_X_WERT\nRESULTTYPE:real\n"
        "RESULTCOMMENT:value\n")
                              << "[STATUS_X]=STATUS_X comments(Reads x|second) arg(MODE,int,0 = "
                                 "off) result(STAT_X_WERT,real,value)";
    // The second JOBNAME:A replaces the whole entry instead of adding to it, so the argument X of
    // the first is gone as well.
    QTest::newRow("same name twice keeps the second")
        << QByteArray("JOBNAME:A\nJOBCOMMENT:first\nARG:X\nJOBNAME:A\nJOBCOMMENT:second\n")
        << "[A]=A comments(second)";
    // A type or comment line applies to the argument opened last. ARGTYPE:int arrives when none is
    // open and is dropped, which leaves X with an empty type.
    QTest::newRow("ARGTYPE before ARG ignored")
        << QByteArray("JOBNAME:A\nARGTYPE:int\nARG:X\nARGCOMMENT:c\n")
        << "[A]=A comments() arg(X,,c)";
    // Repeated comment lines of an argument become one string with a line feed between them.
    // Repeated JOBCOMMENT lines instead stay separate list entries, even an empty one, as the
    // a||0123 case further down shows.
    QTest::newRow("two ARGCOMMENT lines joined")
        << QByteArray("JOBNAME:A\nARG:X\nARGCOMMENT:a\nARGCOMMENT:b\n")
        << "[A]=A comments() arg(X,,a\nb)";
    QTest::newRow("later ARGTYPE replaces")
        << QByteArray("JOBNAME:A\nARG:X\nARGTYPE:int\nARGTYPE:string\n")
        << "[A]=A comments() arg(X,string,)";
    // Only one argument or result is open at a time. RESULT:R closes X, so the ARGTYPE and
    // ARGCOMMENT lines after it are lost, while RESULTTYPE goes to R.
    QTest::newRow("RESULT ends the argument")
        << QByteArray("JOBNAME:A\nARG:X\nRESULT:R\nARGTYPE:int\nARGCOMMENT:lost\nRESULTTYPE:real\n")
        << "[A]=A comments() arg(X,,) result(R,real,)";
    QTest::newRow("ARG ends the result")
        << QByteArray("JOBNAME:A\nRESULT:R\nARG:X\nRESULTCOMMENT:lost\n")
        << "[A]=A comments() arg(X,,) result(R,,)";
    // The open argument must not carry over into the next job: ARGTYPE:int reaches neither X in A
    // nor anything in B.
    QTest::newRow("new job unsets argument")
        << QByteArray("JOBNAME:A\nARG:X\nJOBNAME:B\nARGTYPE:int\n")
        << "[A]=A comments() arg(X,,)\n[B]=B comments()";
    QTest::newRow("lower-case prefix ignored")
        << QByteArray("JOBNAME:A\njobcomment:no\nArg:no\nJOBCOMMENT:yes\n")
        << "[A]=A comments(yes)";
    QTest::newRow("lines before the first job ignored")
        << QByteArray("JOBCOMMENT:orphan\nARG:orphan\nRESULT:orphan\nJOBNAME:A\n")
        << "[A]=A comments()";
    // Trimming happens before the prefix is split off. "  JOBNAME: A \r" becomes "JOBNAME: A", so
    // the blank after the colon stays in the name and in the key.
    QTest::newRow("lines trimmed, values not trimmed again")
        << QByteArray("  JOBNAME: A \r\n\r\n\tJOBCOMMENT: c\r\n") << "[ A]= A comments( c)";
    // An empty name still opens a job, stored under the empty key, and takes the comment that
    // follows.
    QTest::newRow("empty job name") << QByteArray("JOBNAME:\nJOBCOMMENT:c\n") << "[]= comments(c)";
    QTest::newRow("no jobs") << QByteArray("ECU:nothing\n") << "";
    // Line ends are looked for many bytes at a time: lines shorter and longer than that, several
    // ends close together and a last line without one.
    QTest::newRow("lines of every length")
        << QByteArray(
               "JOBNAME:STATUS_WITH_A_NAME_LONGER_THAN_SIXTEEN\n\n\n\nJOBCOMMENT:a\nJOBCOMMENT:\n"
               "JOBCOMMENT:0123456789012345678901234567890123456789\nARG:A\nARG:B\nARGCOMMENT:x\n\n"
               "JOBNAME:Z\nRESULT:R")
        << "[STATUS_WITH_A_NAME_LONGER_THAN_SIXTEEN]=STATUS_WITH_A_NAME_LONGER_THAN_SIXTEEN "
           "comments(a||0123456789012345678901234567890123456789) arg(A,,) arg(B,,x)\n[Z]=Z "
           "comments() result(R,,)";
    QTest::newRow("last value ends the block")
        << QByteArray("JOBNAME:A\nRESULT:R\nRESULTCOMMENT:end")
        << "[A]=A comments() result(R,,end)";
    // Longer values are decoded many bytes at a time: every Latin-1 byte must come out as itself,
    // also where a value ends partway through such a run.
    QTest::newRow("long Latin-1 values")
        << QByteArray("JOBNAME:STATUS_\xD6LSTAND_UND_\xDC"
                      "BERDRUCK_LESEN\n"
                      "JOBCOMMENT:Liest den \xD6lstand (\xB0"
                      "C, \xB5s, \xE9t\xE9) und den \xDC"
                      "berdruck\xFF\n")
        << QStringLiteral(u"[STATUS_\u00D6LSTAND_UND_\u00DC"
                          u"BERDRUCK_LESEN]=STATUS_\u00D6LSTAND_UND_\u00DC"
                          u"BERDRUCK_LESEN "
                          u"comments(Liest den \u00D6lstand (\u00B0C, \u00B5s, \u00E9t\u00E9) und "
                          u"den \u00DCberdruck\u00FF)");
}

void TstPrgUtils::parseJobDescriptions()
{
    QFETCH(QByteArray, info);
    QFETCH(QString, expected);

    PrgWriter writer;
    writer.setRawInfoText(info);
    const QString file = put(QString(), writer.toBytes());
    QCOMPARE(dump(m_prg->parseJobDescriptions(file)), expected);
    // The image read in one go must give the same descriptions as the direct call.
    QCOMPARE(dump(m_prg->readImage(file).jobDescriptions()), expected);
}

void TstPrgUtils::writerDescriptionsRoundTrip()
{
    PrgWriterJob job;
    job.name = QStringLiteral("STATUS_MESSWERTBLOCK_LESEN");
    job.comments = QStringList{"Reads several values at once", "Up to 20 values"};
    // A line feed ends an info line, so the second comment can only come back whole if it is
    // stored as two ARGCOMMENT lines, which the parser joins again.
    job.args = {{"MODE", "string", "3 = by ID"}, {"IDS", "string", "IDs\nseparated by ;"}};
    job.results = {{"JOB_STATUS", "string", "OKAY when done"}, {"STAT_WERT", "real", ""}};
    PrgWriter writer;
    writer.setEcuDescription(QStringLiteral("Round trip"));
    writer.addJob(job);
    // A job added by name alone must still get a description entry, which makes the expected count
    // 2.
    writer.addJob(QStringLiteral("IDENT"));
    const QString file = put(QString(), writer.toBytes());

    const QHash<QString, PRGJobDescription> parsed = m_prg->parseJobDescriptions(file);
    QCOMPARE(parsed.size(), 2);
    const PRGJobDescription description = parsed.value(job.name);
    QCOMPARE(description.name, job.name);
    QCOMPARE(description.comments, job.comments);
    QCOMPARE(description.args.size(), 2);
    QCOMPARE(description.args.at(1).comment, QStringLiteral("IDs\nseparated by ;"));
    QCOMPARE(description.results.at(0).type, QStringLiteral("string"));
    QCOMPARE(description.results.at(1).comment, QString());
    QVERIFY(parsed.contains(QStringLiteral("IDENT")));
}

// The strings of the descriptions share one decoded text: each must still behave as a string of
// its own, ended by a terminator, unchanged by changes to another, and alive after the rest.
void TstPrgUtils::descriptionStringsStandAlone()
{
    PrgWriter writer;
    // The two blanks after "first" are trimmed away, so that string ends before its line does. The
    // last value has no line feed and ends with the block itself.
    writer.setRawInfoText("JOBNAME:A\nJOBCOMMENT:first  \nARG:X\nARGTYPE:int\nARGCOMMENT:mode\n"
                          "JOBNAME:B\nRESULT:R\nRESULTCOMMENT:end");
    const QString file = put(QString(), writer.toBytes());
    // Declared outside the inner block so that both strings outlive the hash they are copied from.
    QString comment;
    QString last;
    {
        // The image is a temporary that is gone after this statement, so the strings in the hash
        // cannot rely on it.
        const QHash<QString, PRGJobDescription> jobs = m_prg->readImage(file).jobDescriptions();
        QCOMPARE(jobs.size(), 2);
        QStringList strings;
        for (auto it = jobs.cbegin(); it != jobs.cend(); ++it) {
            strings << it.key() << it->name << it->comments;
            for (const QList<PRGJobField> *fields : {&it->args, &it->results}) {
                for (const PRGJobField &field : *fields)
                    strings << field.name << field.type << field.comment;
            }
        }
        // The index is one past the last character, where the terminator has to stand; for an
        // empty string that is index 0.
        for (const QString &text : std::as_const(strings))
            QCOMPARE(text.utf16()[text.size()], u'\0');

        QString argName = jobs.value("A").args.at(0).name;
        // Adding 20 characters to the copy must not write over what follows X in the shared text.
        // The type and comment of the same argument are checked next for that reason.
        argName.append(QStringLiteral("0123456789abcdefghij"));
        QCOMPARE(argName, QStringLiteral("X0123456789abcdefghij"));
        // value() returns a temporary copy, but its argument list shares its data with the entry
        // in jobs. The reference therefore stays valid as long as jobs is left unchanged.
        const PRGJobField &arg = jobs.value("A").args.at(0);
        QCOMPARE(arg.name, QStringLiteral("X"));
        QCOMPARE(arg.type, QStringLiteral("int"));
        QCOMPARE(arg.comment, QStringLiteral("mode"));
        comment = jobs.value("A").comments.at(0);
        last = jobs.value("B").results.at(0).comment;
    }
    // The hash is destroyed by now, so these two strings alone must keep the shared text alive.
    // Clearing one must then leave the other intact.
    QCOMPARE(comment, QStringLiteral("first"));
    comment.append(QStringLiteral(" and more"));
    QCOMPARE(comment, QStringLiteral("first and more"));
    QCOMPARE(last, QStringLiteral("end"));
    last.clear();
    comment.prepend(QStringLiteral(">"));
    QCOMPARE(comment, QStringLiteral(">first and more"));
}

// A file that does not exist gives an empty or null result from each reader, with no other signal
// to the caller. The empty name and a bare ".prg" are answered the same way.
void TstPrgUtils::missingFile()
{
    const QString name = QStringLiteral("NOPE.prg");
    QVERIFY(m_prg->readJobDirectory(name).isEmpty());
    QVERIFY(m_prg->readJobNames(name).isEmpty());
    QVERIFY(m_prg->readTableNames(name).isEmpty());
    QVERIFY(!std::unique_ptr<PRGTable>(m_prg->readTable(name, QStringLiteral("T"))));
    QVERIFY(m_prg->readInfoText(name).isEmpty());
    QVERIFY(m_prg->readInfoFirstLine(name).isEmpty());
    QVERIFY(m_prg->parseJobDescriptions(name).isEmpty());
    QVERIFY(m_prg->prgFilePath(name).isEmpty());
    QVERIFY(m_prg->prgFilePath(QString()).isEmpty());
    QVERIFY(m_prg->readJobNames(QStringLiteral(".prg")).isEmpty());
    QVERIFY(m_prg->openImage(name).isNull());
    QVERIFY(m_prg->openImage(QString()).isNull());
}

void TstPrgUtils::refusedNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent") << "../OUTSIDE.prg";
    // Covers the calls that also find a file without its extension: adding it must not open a way
    // to the parent directory.
    QTest::newRow("parent without extension") << "../OUTSIDE";
    QTest::newRow("subfolder") << "sub/INNER.prg";
    QTest::newRow("backslash parent") << "..\\OUTSIDE.prg";
    // This row needs m_folder, which exists because initTestCase runs before the data functions.
    QTest::newRow("absolute") << QString(m_folder->filePath(QStringLiteral("OUTSIDE.prg")));
    // This path leads back to INSIDE.prg in the ECU directory itself, yet it is refused: the form
    // of the name decides, not where it ends up.
    QTest::newRow("dot dot inside a name") << "sub/../INSIDE.prg";
}

void TstPrgUtils::refusedNames()
{
    QFETCH(QString, name);

    PrgWriter writer;
    writer.setEcuDescription(QStringLiteral("secret"));
    writer.addJob(QStringLiteral("JOB"));
    writer.addTable(QStringLiteral("T"), {"A"}, {{"1"}});
    const QByteArray bytes = writer.toBytes();
    // The targets are really written, in the parent directory and in a subfolder, so the empty
    // answers below cannot come from a missing file.
    QVERIFY(m_folder->write(QStringLiteral("OUTSIDE.prg"), bytes));
    QVERIFY(m_folder->write(QStringLiteral("ecu/sub/INNER.prg"), bytes));
    put(QStringLiteral("INSIDE.prg"), bytes);
    // The same bytes under a plain name are read, so an empty answer below is the refusal.
    QCOMPARE(m_prg->readJobNames(QStringLiteral("INSIDE.prg")), QStringList{"JOB"});

    QVERIFY(!PRGUtils::isPlainFileName(name));
    QVERIFY(m_prg->readJobDirectory(name).isEmpty());
    QVERIFY(m_prg->readJobNames(name).isEmpty());
    QVERIFY(m_prg->readTableNames(name).isEmpty());
    QVERIFY(!std::unique_ptr<PRGTable>(m_prg->readTable(name, QStringLiteral("T"))));
    QVERIFY(m_prg->readInfoText(name).isEmpty());
    QVERIFY(m_prg->readInfoFirstLine(name).isEmpty());
    QVERIFY(m_prg->parseJobDescriptions(name).isEmpty());
    QVERIFY(m_prg->prgFilePath(name).isEmpty());
    QVERIFY(m_prg->openImage(name).isNull());
}

// Provides main with a QCoreApplication, so the tests run without a display. The moc output is
// included after it because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TstPrgUtils)
#include "tst_prgutils.moc"
