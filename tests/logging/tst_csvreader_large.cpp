// The line-offset reader on a log beyond 4 GiB: a sparse file, so the test writes little but the
// reader scans every byte once (seconds, hence its own slow test).

#include "logging/csvreader.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TstCsvReaderLarge : public QObject
{
    Q_OBJECT

private slots:
    void offsetsBeyond4GiB();

private:
    QTemporaryDir m_dir;
};

void TstCsvReaderLarge::offsetsBeyond4GiB()
{
    // A sparse file: header, a hole of zeros up to past 4 GiB, then two data lines. With 32-bit
    // offsets the rows behind the hole would wrap round to the start of the file.
    const QString path = m_dir.filePath(QStringLiteral("big.csv"));
    const qint64 hole = (qint64(1) << 32) + 4096;
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.write("time;A\r\n") == 8);
        if (!f.resize(hole))
            QSKIP("the temporary folder cannot hold a 4 GiB sparse file");
        QVERIFY(f.seek(hole));
        QVERIFY(f.write("\r\n5;6\r\n7;8") == 10);
    }
    CSVReader reader;
    QVERIFY(reader.load(path));
    QCOMPARE(reader.lineCount(), 4);
    QCOMPARE(reader.readLine(1), QStringLiteral("5;6"));
    QCOMPARE(reader.readLine(2), QStringLiteral("7;8"));
    QCOMPARE(reader.readLine(3), QString());
    QCOMPARE(reader.readLine(1), QStringLiteral("5;6"));
    QCOMPARE(reader.readFirstLine(path), QStringLiteral("time;A"));
}

QTEST_GUILESS_MAIN(TstCsvReaderLarge)
#include "tst_csvreader_large.moc"
