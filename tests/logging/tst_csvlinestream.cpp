// The forward line reader of CSV data logs: line breaks (CRLF, LF, none at the end), empty lines,
// lines across read blocks and longer than a block, each line's offset, a missing file and a
// folder, and a log that grows after it was opened.

#include "logging/csvlinestream.h"
#include "testfolder.h"

#include <QFile>
#include <QtTest>

#include <memory>

class TstCsvLineStream : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void lines_data();
    void lines();
    void missingFileAndFolderRefused();
    void readsTheSizeItWasOpenedAt();

private:
    QString write(const QByteArray &bytes);
    std::unique_ptr<TestFolder> m_folder;
};

void TstCsvLineStream::init()
{
    m_folder = std::make_unique<TestFolder>();
}

void TstCsvLineStream::cleanup()
{
    m_folder.reset();
}

QString TstCsvLineStream::write(const QByteArray &bytes)
{
    const QString name = QStringLiteral("log.csv");
    return m_folder->write(name, bytes) ? m_folder->filePath(name) : QString();
}

void TstCsvLineStream::lines_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("LF") << QByteArray("time;A\n1;2\n3;4\n");
    QTest::newRow("CRLF") << QByteArray("time;A\r\n1;2\r\n3;4\r\n");
    QTest::newRow("no break at the end") << QByteArray("time;A\n1;2\n3;4");
    QTest::newRow("empty lines") << QByteArray("time;A\n\n1;2\n\r\n\n");
    QTest::newRow("a lone carriage return") << QByteArray("a\rb\n\r");
    // Lines of every length up to a few hundred bytes over several blocks: lines cut by the end
    // of a block, at every place.
    QByteArray blocks;
    for (int n = 0; blocks.size() < 3 * CsvLineStream::BlockSize; ++n)
        blocks += QByteArray(n % 397, char('a' + n % 26)) + (n % 3 == 0 ? "\r\n" : "\n");
    QTest::newRow("across blocks") << blocks;
    // A line of two and a half blocks between short ones.
    QTest::newRow("longer than a block") << QByteArray("head\n")
            + QByteArray(5 * CsvLineStream::BlockSize / 2, 'x') + QByteArray("\ntail");
}

// Every line as the file holds it, without its break, each at its own offset, and the position
// after each line where the next begins.
void TstCsvLineStream::lines()
{
    QFETCH(QByteArray, bytes);
    const QString path = write(bytes);
    QVERIFY(!path.isEmpty());

    QList<QByteArray> expected;
    QList<qint64> offsets;
    for (qsizetype at = 0; at < bytes.size();) {
        qsizetype lf = bytes.indexOf('\n', at);
        const qsizetype end = lf < 0 ? bytes.size() : lf;
        QByteArray line = bytes.mid(at, end - at);
        if (line.endsWith('\r'))
            line.chop(1);
        expected << line;
        offsets << at;
        at = lf < 0 ? bytes.size() : lf + 1;
    }

    CsvLineStream stream;
    QVERIFY(stream.open(path));
    QCOMPARE(stream.size(), qint64(bytes.size()));
    QByteArrayView line;
    qint64 offset = -1;
    qsizetype n = 0;
    while (stream.next(&line, &offset)) {
        QVERIFY2(n < expected.size(), qPrintable(QString::number(n)));
        QCOMPARE(line.toByteArray(), expected.at(n));
        QCOMPARE(offset, offsets.at(n));
        QCOMPARE(
            stream.position(), n + 1 < offsets.size() ? offsets.at(n + 1) : qint64(bytes.size()));
        ++n;
    }
    QCOMPARE(n, expected.size());
    QCOMPARE(stream.position(), qint64(bytes.size()));
    QVERIFY(stream.error().isEmpty());
    QVERIFY(!stream.next(&line, &offset));
}

void TstCsvLineStream::missingFileAndFolderRefused()
{
    CsvLineStream stream;
    QVERIFY(!stream.open(m_folder->filePath(QStringLiteral("missing.csv"))));
    QVERIFY(!stream.error().isEmpty());
    QVERIFY(!stream.open(m_folder->path()));
    QVERIFY(!stream.error().isEmpty());
}

// A data logger still writing the log: what it appends after the open is not read, and the line
// it was writing at the open ends where the file ended then.
void TstCsvLineStream::readsTheSizeItWasOpenedAt()
{
    const QString path = write("time;A\n1;2\n3;");
    CsvLineStream stream;
    QVERIFY(stream.open(path));
    QFile log(path);
    QVERIFY(log.open(QIODevice::Append));
    QVERIFY(log.write("4\n5;6\n") > 0);
    log.close();

    QList<QByteArray> lines;
    QByteArrayView line;
    qint64 offset = 0;
    while (stream.next(&line, &offset))
        lines << line.toByteArray();
    QCOMPARE(lines, (QList<QByteArray>{"time;A", "1;2", "3;"}));
    QCOMPARE(stream.position(), qint64(13));
}

QTEST_GUILESS_MAIN(TstCsvLineStream)
#include "tst_csvlinestream.moc"
