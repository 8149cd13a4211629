// The line-offset reader of CSV data logs: line breaks (CRLF, LF, none at the end), header-only
// and empty files, reading rows out of order and rows outside the index.

#include "logging/csvreader.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Checks CSVReader against small files whose exact bytes each test chooses. A test writes its
// bytes through write(), hands the returned path to load() or the static readFirstLine(), and
// compares the decoded text. Row numbers start after the header, so row 0 is the second line of
// the file and the header is reachable only through readFirstLine(). QtTest calls init() and
// cleanup() around each test function and each data row, so the folder in m_dir is the only shared
// state and is new every time.
class TstCsvReader : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void lines_data();
    void lines();
    void rowsOutOfOrder();
    void firstLineUntouchedByReads();
    void unknownRowIsNotTheHeader();
    void missingFileAndFolderRefused();
    void utf8Decoded();
    void linesAcrossReadWindows();
    void cancelledLoadLeavesReader();
    void headerEncoding_data();
    void headerEncoding();

private:
    QString write(const QByteArray &bytes, const QString &name = QStringLiteral("log.csv"));
    QTemporaryDir *m_dir = nullptr;
};

void TstCsvReader::init()
{
    m_dir = new QTemporaryDir();
    QVERIFY(m_dir->isValid());
}

void TstCsvReader::cleanup()
{
    // Deleting the QTemporaryDir removes the folder and its files. The readers are locals of the
    // test functions, so they are gone by now and hold no file open.
    delete m_dir;
    m_dir = nullptr;
}

// Returns the path of the new file, or an empty string if it could not be opened or took fewer
// bytes than given. The QFile is closed on return, so the caller reads complete content. A second
// call with the same name replaces the file.
QString TstCsvReader::write(const QByteArray &bytes, const QString &name)
{
    const QString path = m_dir->filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return QString();
    return path;
}

// The index holds one entry per line after the header plus a final empty one at the end of the
// file, whether or not the last line has a break: "time;A\r\n1;2\r\n3;4" gives "1;2", "3;4" and
// "", so lineCount() is 3. A header alone gives 1, and an empty file loads with 0.
void TstCsvReader::lines_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("rows"); // every index entry's line, the last one included

    QTest::newRow("crlf") << QByteArray("time;A\r\n1;2\r\n3;4\r\n")
                          << QStringList{"1;2", "3;4", ""};
    QTest::newRow("no final break")
        << QByteArray("time;A\r\n1;2\r\n3;4") << QStringList{"1;2", "3;4", ""};
    QTest::newRow("lf") << QByteArray("time;A\n1;2\n3;4\n") << QStringList{"1;2", "3;4", ""};
    QTest::newRow("header only") << QByteArray("time;A\r\n") << QStringList{""};
    QTest::newRow("header only, no break") << QByteArray("time;A") << QStringList{""};
    QTest::newRow("empty file") << QByteArray() << QStringList{};
    QTest::newRow("empty line inside")
        << QByteArray("time;A\r\n\r\n3;4\r\n") << QStringList{"", "3;4", ""};
    // Only a carriage return directly before the line feed belongs to the break; one inside a line
    // is data.
    QTest::newRow("lone carriage return kept")
        << QByteArray("h\r\na\rb\r\n") << QStringList{"a\rb", ""};
}

void TstCsvReader::lines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, rows);
    const QString path = write(bytes);
    QVERIFY(!path.isEmpty());
    CSVReader reader;
    QCOMPARE(reader.lineCount(), 0);
    QVERIFY(reader.load(path));
    QCOMPARE(reader.lineCount(), rows.size());
    for (int i = 0; i < rows.size(); ++i)
        QCOMPARE(reader.readLine(i), rows.at(i));
    // And again, backwards: every read seeks by itself.
    for (int i = int(rows.size()) - 1; i >= 0; --i)
        QCOMPARE(reader.readLine(i), rows.at(i));
}

void TstCsvReader::rowsOutOfOrder()
{
    CSVReader reader;
    QVERIFY(reader.load(write("time;A\r\n1;2\r\n3;4\r\n")));
    QCOMPARE(reader.readLine(1), QStringLiteral("3;4"));
    QCOMPARE(reader.readLine(0), QStringLiteral("1;2"));
    QCOMPARE(reader.readLine(1), QStringLiteral("3;4"));
    // Row 2 is the empty entry at the end of the file; the read after it must still find its way
    // back to row 0.
    QCOMPARE(reader.readLine(2), QString());
    QCOMPARE(reader.readLine(0), QStringLiteral("1;2"));
}

void TstCsvReader::firstLineUntouchedByReads()
{
    const QString path = write("time;A\r\n1;2\r\n3;4\r\n");
    CSVReader reader;
    QVERIFY(reader.load(path));
    QCOMPARE(reader.readLine(1), QStringLiteral("3;4"));
    QCOMPARE(reader.readFirstLine(path), QStringLiteral("time;A"));
    // The reader's own stream goes on where it stood.
    QCOMPARE(reader.readLine(2), QString());
    QCOMPARE(reader.readLine(0), QStringLiteral("1;2"));
    // A different name keeps log.csv, which the reader has loaded, from being overwritten.
    QCOMPARE(CSVReader::readFirstLine(write("time,B", QStringLiteral("b.csv"))),
        QStringLiteral("time,B"));
    QCOMPARE(CSVReader::readFirstLine(write(QByteArray(), QStringLiteral("empty.csv"))), QString());
    QCOMPARE(CSVReader::readFirstLine(m_dir->filePath(QStringLiteral("none.csv"))), QString());
}

void TstCsvReader::unknownRowIsNotTheHeader()
{
    CSVReader reader;
    QVERIFY(reader.load(write("time;A\r\n1;2\r\n")));
    // Two entries exist, 0 and 1, so 2 is the first row past the end. Rows outside the index read
    // as empty, just like the final entry, so callers need lineCount() to tell them apart.
    QCOMPARE(reader.readLine(-1), QString());
    QCOMPARE(reader.readLine(2), QString());
    QCOMPARE(reader.readLine(1000000), QString());
    QCOMPARE(reader.readLine(0), QStringLiteral("1;2"));

    CSVReader unloaded;
    QCOMPARE(unloaded.readLine(0), QString());
}

void TstCsvReader::missingFileAndFolderRefused()
{
    CSVReader reader;
    QVERIFY(!reader.load(m_dir->filePath(QStringLiteral("missing.csv"))));
    QCOMPARE(reader.lineCount(), 0);
    QVERIFY(!reader.load(m_dir->path()));
    QCOMPARE(reader.lineCount(), 0);
    QCOMPARE(reader.readLine(0), QString());
}

void TstCsvReader::utf8Decoded()
{
    CSVReader reader;
    QVERIFY(reader.load(write("time;\xC3\x96ltemp\r\n1;\xC3\xA4\r\n")));
    QCOMPARE(reader.readLine(0), QString::fromUtf8("1;\xC3\xA4"));
    QCOMPARE(reader.readFirstLine(reader.path()), QString::fromUtf8("time;\xC3\x96ltemp"));
}

// Rows are read through a window of the file: lines that straddle its end, and lines longer
// than it, read whole in any order.
void TstCsvReader::linesAcrossReadWindows()
{
    QByteArray bytes = "time;A\r\n";
    QStringList rows;
    for (int i = 0; i < 40; ++i) {
        // Row 20 is 3 MiB and 7 bytes long; the others vary between 1 and 200000 bytes, for
        // example 104730 for row 1 and 9459 for row 2, so line ends fall at irregular offsets.
        const int length = i == 20 ? 3 * 1024 * 1024 + 7 : 1 + (i * 104729) % 200000;
        // Neighbouring rows use different letters and each starts with its number, so text taken
        // from the wrong row fails the comparison.
        const QByteArray line
            = QByteArray::number(i) + ';' + QByteArray(length, char('a' + i % 26));
        bytes += line + (i % 2 ? "\r\n" : "\n");
        rows << QString::fromLatin1(line);
    }
    rows << QString();
    CSVReader reader;
    QVERIFY(reader.load(write(bytes)));
    QCOMPARE(reader.lineCount(), rows.size());
    for (int i = 0; i < rows.size(); ++i)
        QCOMPARE(reader.readLine(i), rows.at(i));
    // Jumps between the last data row, the long row, its neighbours and the empty final entry 40.
    for (int i : {39, 20, 0, 21, 19, 40, 20})
        QCOMPARE(reader.readLine(i), rows.at(i));
}

void TstCsvReader::cancelledLoadLeavesReader()
{
    CSVReader reader;
    QVERIFY(reader.load(write("time;A\r\n1;2\r\n")));
    // The callback returns true at once, which cancels the load. The reader must keep the first
    // file's index: 2 entries, where b.csv would give 3.
    QVERIFY(!reader.load(
        write("time;B\r\n3;4\r\n5;6\r\n", QStringLiteral("b.csv")), [] { return true; }));
    QCOMPARE(reader.lineCount(), 2);
    QCOMPARE(reader.readLine(0), QStringLiteral("1;2"));
}

void TstCsvReader::headerEncoding_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("expected");
    // The literals are split because a hex escape takes in every hex digit after it: without the
    // break, the C after \xB0 would become part of the escape. As UTF-8 these bytes are invalid,
    // since \xD6 needs a continuation byte and an l follows.
    QTest::newRow("Latin-1, as the data logger writes it") << QByteArray(
        "time;\xD6ltemp [\xB0"
        "C];Stra\xDF"
        "e") << QStringLiteral("time;\u00D6ltemp [\u00B0C];Stra\u00DFe");
    QTest::newRow("UTF-8, from another tool") << QByteArray("time;\xC3\x96ltemp [\xC2\xB0"
                                                            "C]")
                                              << QStringLiteral("time;\u00D6ltemp [\u00B0C]");
    QTest::newRow("ASCII") << QByteArray("time,A,B") << QStringLiteral("time,A,B");
}

void TstCsvReader::headerEncoding()
{
    QFETCH(QByteArray, header);
    QFETCH(QString, expected);
    QCOMPARE(CSVReader::readFirstLine(write(header + "\r\n1;2;3\r\n")), expected);
}

QTEST_GUILESS_MAIN(TstCsvReader)
#include "tst_csvreader.moc"
