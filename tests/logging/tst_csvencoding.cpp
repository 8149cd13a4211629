// One encoding a log, decided for the whole file: the one its side file names, else UTF-8 when
// every byte of it is UTF-8, else Latin-1. A Latin-1 log of umlauts (also one whose text happens
// to be valid UTF-8, "Ã¤") reads back exactly, by our reader and by Python's csv module; a UTF-8 log
// too; a log that mixes both is read in one encoding and says so. On the writer's side a
// character the log's encoding cannot hold is written as "?" (U+FFFD in UTF-8) and said, once per
// file and column.

#include "core/jobmetatypes.h"
#include "jobresults.h"
#include "logging/csvcodec.h"
#include "logging/csvjobexecutionsloader.h"
#include "logging/datalogger.h"
#include "logging/playback.h"
#include "pythoncsv.h"
#include "testfolder.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QStringDecoder>
#include <QtTest>

#include <memory>

class TstCsvEncoding : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerJobMetaTypes(); }
    void init() { m_folder = std::make_unique<TestFolder>(); }
    void cleanup() { m_folder.reset(); }

    void utf8Scan_data();
    void utf8Scan();
    void logReadInOneEncoding_data();
    void logReadInOneEncoding();
    void writtenLogReadsBackExactly_data();
    void writtenLogReadsBackExactly();
    void unencodableCharacterSaid_data();
    void unencodableCharacterSaid();

private:
    std::unique_ptr<TestFolder> m_folder;
};

namespace tstcsvencoding {

// A side file of the columns A (a number) and T (a text), separator ";", naming encoding when it
// is not empty.
QByteArray sideFile(const QByteArray &encoding)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CSVFile><info>"
                     "<CSVSeparator><![CDATA[;]]></CSVSeparator>";
    if (!encoding.isEmpty())
        xml += "<encoding>" + encoding + "</encoding>";
    return xml
        + "<columns><column><number>1</number><ecu>E</ecu><jobname>J</jobname>"
          "<resultname>A</resultname></column><column><number>2</number><ecu>E</ecu>"
          "<jobname>J</jobname><resultname>T</resultname></column></columns></info></CSVFile>\n";
}

// A log of the columns A and T whose row r holds r and texts[r] as bytes.
QByteArray logOf(const QByteArray &header, const QList<QByteArray> &texts)
{
    QByteArray log = header + "\r\n";
    for (qsizetype r = 0; r < texts.size(); ++r)
        log += QByteArray::number(10 * r) + ';' + QByteArray::number(r) + ';' + texts.at(r)
            + "\r\n";
    return log;
}

} // namespace tstcsvencoding

void TstCsvEncoding::utf8Scan_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("firstInvalid");
    QTest::addColumn<bool>("multibyte");

    QTest::newRow("ASCII") << QByteArray("time;A\r\n0;1\r\n") << qint64(-1) << false;
    QTest::newRow("two bytes") << QByteArray("\xC3\xA4") << qint64(-1) << true;
    QTest::newRow("euro, three bytes") << QByteArray("5 \xE2\x82\xAC") << qint64(-1) << true;
    QTest::newRow("four bytes") << QByteArray("\xF0\x9F\x98\x80") << qint64(-1) << true;
    QTest::newRow("Latin-1 umlaut") << QByteArray("a\xE4" "b") << qint64(1) << false;
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << qint64(0) << false;
    QTest::newRow("overlong, three bytes") << QByteArray("x\xE0\x80\xAF") << qint64(1) << false;
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << qint64(0) << false;
    QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << qint64(0) << false;
    QTest::newRow("cut by the end") << QByteArray("ab\xE2\x82") << qint64(2) << false;
    QTest::newRow("continuation alone") << QByteArray("ab\x80") << qint64(2) << false;
    QTest::newRow("UTF-8, then Latin-1") << QByteArray("\xC3\xA4;\xE4") << qint64(3) << true;
    QTest::newRow("Latin-1, then UTF-8") << QByteArray("\xE4;\xC3\xA4") << qint64(0) << true;
    QTest::newRow("after a long run of ASCII")
        << QByteArray(40, 'x') + "\xFF" + QByteArray(40, 'y') << qint64(40) << false;
}

// The scan the index makes of a log's bytes: whole, and handed over a byte at a time (a read
// block may end anywhere), as strict as Python's reading (each row's verdict is Python's).
void TstCsvEncoding::utf8Scan()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, firstInvalid);
    QFETCH(bool, multibyte);

    CsvCodec::Utf8Scan whole;
    whole.feed(bytes.constData(), bytes.size(), 0);
    whole.finish();
    QCOMPARE(whole.firstInvalid(), firstInvalid);
    QCOMPARE(whole.valid(), firstInvalid < 0);
    QCOMPARE(whole.sawMultibyte(), multibyte);

    CsvCodec::Utf8Scan bytewise;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        bytewise.feed(bytes.constData() + i, 1, i);
        // A block read again is passed over.
        bytewise.feed(bytes.constData(), i + 1, 0);
    }
    bytewise.finish();
    QCOMPARE(bytewise.firstInvalid(), firstInvalid);
    QCOMPARE(bytewise.sawMultibyte(), multibyte);

    // Qt's strict decoder agrees (the fuzz target checks the same over any bytes).
    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = strict.decode(bytes);
    QCOMPARE(strict.hasError(), firstInvalid >= 0);
}

void TstCsvEncoding::logReadInOneEncoding_data()
{
    using tstcsvencoding::logOf;
    using tstcsvencoding::sideFile;
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<QByteArray>("info"); // empty: no side file
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("note"); // a part of what the user is told; empty: nothing

    const int latin1 = int(CsvCodec::Encoding::Latin1);
    const int utf8 = int(CsvCodec::Encoding::Utf8);
    const QByteArray umlauts = "\xC4\xD6\xDC\xE4\xF6\xFC\xDF";
    const QString umlautText = QStringLiteral("\u00C4\u00D6\u00DC\u00E4\u00F6\u00FC\u00DF");
    // The log: Latin-1 whose text "Ã¤" is, byte for byte, the UTF-8 of "ä".
    QList<QByteArray> lookAlikes;
    QStringList lookAlikeTexts;
    for (int i = 0; i < 257; ++i) {
        lookAlikes << "\xC3\xA4";
        lookAlikeTexts << QStringLiteral("\u00C3\u00A4");
    }
    QTest::newRow("Latin-1 named by the side file")
        << logOf("time;A;T", {umlauts, "\xC3\xA4", "plain"}) << sideFile("ISO-8859-1") << latin1
        << QStringList{umlautText, QStringLiteral("\u00C3\u00A4"), "plain"} << QString()
        << QString();
    QTest::newRow("Latin-1 that reads as UTF-8, named by the side file")
        << logOf("time;A;T", lookAlikes) << sideFile("ISO-8859-1") << latin1 << lookAlikeTexts
        << QString() << QString();
    QTest::newRow("Latin-1 without side file")
        << logOf("time;A;\xD6l", {umlauts, "\"\xE4; \xDF\""}) << QByteArray() << latin1
        << QStringList{umlautText, QStringLiteral("\u00E4; \u00DF")}
        << QStringLiteral("time;A;\u00D6l") << QString();
    QTest::newRow("UTF-8 named by the side file")
        << logOf("time;A;T", {"\xC3\xA4 \xE2\x82\xAC", "\"\xC3\xBC;\r\nx\""}) << sideFile("UTF-8")
        << utf8 << QStringList{QStringLiteral("\u00E4 \u20AC"), QStringLiteral("\u00FC;\r\nx")}
        << QString() << QString();
    QTest::newRow("UTF-8 without side file")
        << logOf("time;A;\xC3\x96l", {"\xC3\xA4 \xE2\x82\xAC"}) << QByteArray() << utf8
        << QStringList{QStringLiteral("\u00E4 \u20AC")} << QStringLiteral("time;A;\u00D6l")
        << QString();
    // Mixed, no word from a side file: Latin-1 throughout (every byte is Latin-1), so the text
    // written as UTF-8 shows as two characters, and the window says so with the first line that
    // is not UTF-8.
    QTest::newRow("mixed without side file")
        << logOf("time;A;T", {"\xC3\xA4", "\xE4", "ok"}) << QByteArray() << latin1
        << QStringList{QStringLiteral("\u00C3\u00A4"), QStringLiteral("\u00E4"), "ok"}
        << QStringLiteral("time;A;T") << QStringLiteral("line 3 is not UTF-8");
    // Mixed in a log whose side file names UTF-8: UTF-8 throughout, the stray byte shows as
    // U+FFFD, and the window says where.
    QTest::newRow("mixed, the side file names UTF-8")
        << logOf("time;A;T", {"\xC3\xA4", "\xE4", "ok"}) << sideFile("UTF-8") << utf8
        << QStringList{QStringLiteral("\u00E4"), QStringLiteral("\uFFFD"), "ok"} << QString()
        << QStringLiteral("line 3 holds bytes that are not");
}

// The player's and the viewer's reader take every row in the one encoding; the viewer's loader
// says what the user should know of it before the rows come.
void TstCsvEncoding::logReadInOneEncoding()
{
    QFETCH(QByteArray, log);
    QFETCH(QByteArray, info);
    QFETCH(int, encoding);
    QFETCH(QStringList, texts);
    QFETCH(QString, header);
    QFETCH(QString, note);
    QVERIFY(m_folder->write(QStringLiteral("log.csv"), log));
    if (!info.isEmpty())
        QVERIFY(m_folder->write(QStringLiteral("log.csv.info"), info));
    const QString path = m_folder->filePath(QStringLiteral("log.csv"));

    PlayBack playback;
    QVERIFY(playback.load(path));
    QCOMPARE(int(playback.encoding()), encoding);
    QCOMPARE(int(playback.jobParser().encoding()), encoding);
    QCOMPARE(int(playback.rowCount()), int(texts.size()));
    playback.settleTextColumns(int(texts.size()));
    for (int row = 0; row < texts.size(); ++row) {
        const QList<CJob> jobs = playback.seek(row);
        QVERIFY2(!jobs.isEmpty(), qPrintable(playback.jobParser().lastFault()));
        QCOMPARE(jobs.first().results.size(), std::size_t(2));
        QCOMPARE(jobs.first().results[0].realValue, double(row));
        QCOMPARE(jobs.first().results[1].text, texts.at(row));
    }
    if (!header.isEmpty()) {
        // The columns the header names, in the same encoding.
        const QString last = header.section(QLatin1Char(';'), -1);
        QCOMPARE(playback.jobParser().columns().value(2).name, last);
    }
    if (note.isEmpty())
        QVERIFY2(playback.encodingNote().isEmpty(), qPrintable(playback.encodingNote()));
    else
        QVERIFY2(playback.encodingNote().contains(note), qPrintable(playback.encodingNote()));

    CsvJobExecutionsLoader loader;
    loader.setRowsByColumn(true);
    QSignalSpy noted(&loader, &CsvJobExecutionsLoader::encodingNoted);
    QSignalSpy finished(&loader, &CsvJobExecutionsLoader::queryFinished);
    connect(&loader, &CsvJobExecutionsLoader::queryStarted, &loader,
        [&loader] { loader.chunkConsumed(); });
    connect(&loader, &CsvJobExecutionsLoader::rowsReady, &loader, [&loader](RecordedRows *rows) {
        delete rows;
        loader.chunkConsumed();
    });
    loader.startLoading(path);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toInt(), int(texts.size()));
    QCOMPARE(noted.count(), note.isEmpty() ? 0 : 1);
    if (!note.isEmpty())
        QCOMPARE(noted.first().first().toString(), playback.encodingNote());
}

void TstCsvEncoding::writtenLogReadsBackExactly_data()
{
    QTest::addColumn<bool>("utf8");
    QTest::addColumn<QStringList>("texts");

    const QStringList umlauts{QStringLiteral("\u00D6lstand \u00C4 \u00D6 \u00DC"),
        QStringLiteral("\u00E4\u00F6\u00FC\u00DF"),
        QStringLiteral("K\u00FChlmittel; \"kalt\"\r\nzweite Zeile")};
    QStringList lookAlikes;
    for (int i = 0; i < 257; ++i)
        lookAlikes << QStringLiteral("\u00C3\u00A4 %1").arg(i);
    QTest::newRow("Latin-1, umlauts") << false << umlauts;
    QTest::newRow("Latin-1, text whose bytes are UTF-8") << false << lookAlikes;
    QTest::newRow("UTF-8, umlauts and euro")
        << true << QStringList(umlauts) + QStringList{QStringLiteral("5 \u20AC")};
}

// What the real logger writes, in either layout, reads back exactly: by our reader and by
// Python's csv module told the encoding the side file names.
void TstCsvEncoding::writtenLogReadsBackExactly()
{
    QFETCH(bool, utf8);
    QFETCH(QStringList, texts);

    DataLogger logger;
    logger.setCompatibleLayout(!utf8);
    logger.setSeparator(QLatin1Char(';'));
    logger.setDecimalChar(QLatin1Char('.'));
    logger.setTimeFormat(0);
    logger.setFillAllColumns(true);
    logger.setLogFolder(m_folder->path());
    logger.setFilePrefix(QStringLiteral("enc_"));
    const CJob columns("D_MOTOR", "STATUS");
    logger.addToFilter(CJobResultPair(columns, morvatest::realResult("N", 0)));
    logger.addToFilter(CJobResultPair(columns, morvatest::textResult("TEXT", QString())));
    QSignalSpy replaced(&logger, &DataLogger::logTextReplaced);
    QSignalSpy closed(&logger, &DataLogger::logFileClosed);
    logger.start();
    const QString path = logger.fileName();
    for (int n = 0; n < texts.size(); ++n) {
        CJob job("D_MOTOR", "STATUS");
        job.lastExecTime = logger.startTime() + 10 * (n + 1);
        job.addResult(morvatest::realResult("N", n));
        job.addResult(morvatest::textResult("TEXT", texts.at(n)));
        logger.handleData(job);
    }
    logger.stop();
    QTRY_VERIFY(closed.count() > 0);
    QCOMPARE(replaced.count(), 0);

    QFile info(path + QStringLiteral(".info"));
    QVERIFY(info.open(QIODevice::ReadOnly));
    QVERIFY(info.readAll().contains(utf8 ? QByteArray("<encoding>UTF-8</encoding>")
                                         : QByteArray("<encoding>ISO-8859-1</encoding>")));

    PlayBack playback;
    QVERIFY(playback.load(path));
    QCOMPARE(int(playback.rowCount()), int(texts.size()));
    QVERIFY2(playback.encodingNote().isEmpty(), qPrintable(playback.encodingNote()));
    playback.settleTextColumns(int(texts.size()));
    for (int row = 0; row < texts.size(); ++row) {
        const QList<CJob> jobs = playback.seek(row);
        QVERIFY2(!jobs.isEmpty(), qPrintable(playback.jobParser().lastFault()));
        QCOMPARE(jobs.first().results[1].text, texts.at(row));
    }

    QString error;
    const QJsonArray python = morvatest::readCsvByPython(path, &error, ';', utf8);
    if (error == QLatin1String("no python3"))
        return;
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(int(python.size()), int(texts.size()) + 1);
    for (int row = 0; row < texts.size(); ++row)
        QCOMPARE(python.at(row + 1).toArray().at(2).toString(), texts.at(row));
}

void TstCsvEncoding::unencodableCharacterSaid_data()
{
    QTest::addColumn<bool>("utf8");
    QTest::addColumn<QString>("title"); // the column's display name; empty: its result name
    QTest::addColumn<QStringList>("texts"); // of the runs, in turn
    QTest::addColumn<QByteArray>("cells"); // the text cells as written, one a line
    QTest::addColumn<QStringList>("said"); // a part of each message, in order

    QTest::newRow("Latin-1 umlauts: nothing to say")
        << false << QString() << QStringList{QStringLiteral("\u00E4\u00DF")}
        << QByteArray("\xE4\xDF") << QStringList();
    QTest::newRow("euro in Latin-1, said once for the column")
        << false << QString()
        << QStringList{QStringLiteral("5 \u20AC"), QStringLiteral("6 \u20AC"), "ok"}
        << QByteArray("5 ?\n6 ?\nok")
        << QStringList{QStringLiteral("the value of STATUS.TEXT holds \"\u20AC\", which the log's "
                                      "encoding (Latin-1, the compatible layout) cannot hold: it "
                                      "is written as \"?\"")};
    QTest::newRow("a character beyond the BMP in Latin-1")
        << false << QString() << QStringList{QStringLiteral("a \U0001F600 b")}
        << QByteArray("a ? b") << QStringList{QStringLiteral("\"\U0001F600\"")};
    QTest::newRow("euro in the column title, Latin-1")
        << false << QStringLiteral("Preis \u20AC") << QStringList{"ok"} << QByteArray("ok")
        << QStringList{QStringLiteral("the column title \"Preis \u20AC\" holds \"\u20AC\"")};
    QTest::newRow("euro in UTF-8: nothing to say")
        << true << QStringLiteral("Preis \u20AC") << QStringList{QStringLiteral("5 \u20AC")}
        << QByteArray("5 \xE2\x82\xAC") << QStringList();
    QTest::newRow("half a surrogate pair in UTF-8")
        << true << QString() << QStringList{QString(QChar(0xD800)) + QStringLiteral(" end")}
        << QByteArray("\xEF\xBF\xBD end")
        << QStringList{QStringLiteral("holds U+D800, which the log's encoding (UTF-8) cannot "
                                      "hold: it is written as U+FFFD")};
}

// The writer's side: a character the log's encoding cannot hold goes in as "?" (U+FFFD in a
// UTF-8 log) and is said, naming the column, once per file and column; the log goes on.
void TstCsvEncoding::unencodableCharacterSaid()
{
    QFETCH(bool, utf8);
    QFETCH(QString, title);
    QFETCH(QStringList, texts);
    QFETCH(QByteArray, cells);
    QFETCH(QStringList, said);

    DataLogger logger;
    logger.setCompatibleLayout(!utf8);
    logger.setSeparator(QLatin1Char(','));
    logger.setTimeFormat(0);
    logger.setFillAllColumns(false);
    logger.setLogFolder(m_folder->path());
    CJobResultPair column(CJob("D_MOTOR", "STATUS"), morvatest::textResult("TEXT", QString()));
    column.resultDisplayName = title.toStdString();
    logger.addToFilter(column);
    QSignalSpy replaced(&logger, &DataLogger::logTextReplaced);
    logger.start();
    const QString path = logger.fileName();
    for (int n = 0; n < texts.size(); ++n) {
        CJob job("D_MOTOR", "STATUS");
        job.lastExecTime = logger.startTime() + n;
        job.addResult(morvatest::textResult("TEXT", texts.at(n)));
        logger.handleData(job);
    }
    logger.stop();

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QByteArray written;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines.at(i).isEmpty())
            continue;
        const QByteArray line = lines.at(i).chopped(1); // "\r"
        written += (written.isEmpty() ? "" : "\n") + line.mid(line.indexOf(',') + 1);
    }
    QCOMPARE(written, cells);

    QCOMPARE(replaced.count(), int(said.size()));
    for (int i = 0; i < said.size(); ++i) {
        QCOMPARE(replaced.at(i).at(0).toString(), path);
        const QString message = replaced.at(i).at(1).toString();
        QVERIFY2(message.contains(said.at(i)), qPrintable(message));
    }
}

QTEST_GUILESS_MAIN(TstCsvEncoding)
#include "tst_csvencoding.moc"
