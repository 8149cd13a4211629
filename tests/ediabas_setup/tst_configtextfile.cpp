// The whole-text reading and writing of the EDIABAS configuration files: the encoding a file is
// read in, and an unchanged text written back in it, compared byte for byte.

#include "ediabas_setup/configtextfile.h"
#include "testfolder.h"

#include <QtTest>

class TestConfigTextFile : public QObject
{
    Q_OBJECT

private slots:
    void unchangedTextIsWrittenBackByteForByte_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");

        QTest::newRow("UTF-8") << QByteArray("EcuPath=Stra\xc3\x9f"
                                             "e\n")
                               << QStringLiteral("EcuPath=Stra\u00dfe\n");
        QTest::newRow("UTF-8 with byte-order mark")
            << QByteArray("\xef\xbb\xbf<a/>\n") << QStringLiteral("<a/>\n");
        QTest::newRow("Latin-1") << QByteArray("; f\xfcr OBD\n")
                                 << QStringLiteral("; f\u00fcr OBD\n");
        QTest::newRow("byte-order mark before Latin-1")
            << QByteArray("\xef\xbb\xbf; f\xfcr OBD\nEcuPath=C:\\ECU\n")
            << QStringLiteral("; f\u00fcr OBD\nEcuPath=C:\\ECU\n");
        QTest::newRow("second byte-order mark is text")
            << QByteArray("\xef\xbb\xbf\xef\xbb\xbf<a/>") << QStringLiteral("\ufeff<a/>");
        QTest::newRow("mark alone") << QByteArray("\xef\xbb\xbf") << QString();
        QTest::newRow("empty") << QByteArray() << QString();
    }

    void unchangedTextIsWrittenBackByteForByte()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        TestFolder folder;
        QVERIFY(folder.write("file.ini", bytes));
        ConfigTextFile::Content content;
        QCOMPARE(ConfigTextFile::read(folder.filePath("file.ini"), &content, nullptr),
            ConfigTextFile::ReadResult::Ok);
        QCOMPARE(content.text, text);
        QString reason;
        QVERIFY2(ConfigTextFile::write(
                     folder.filePath("file.ini"), content.text, content.encoding, &reason),
            qPrintable(reason));
        QCOMPARE(folder.read("file.ini"), bytes);
    }

    void crLfIsReadAsLf()
    {
        TestFolder folder;
        QVERIFY(folder.write("file.ini",
            "\xef\xbb\xbf"
            "a\r\nb\r\n"));
        ConfigTextFile::Content content;
        QCOMPARE(ConfigTextFile::read(folder.filePath("file.ini"), &content, nullptr),
            ConfigTextFile::ReadResult::Ok);
        QCOMPARE(content.text, QStringLiteral("a\nb\n"));
        QVERIFY(ConfigTextFile::write(
            folder.filePath("file.ini"), content.text, content.encoding, nullptr));
        QCOMPARE(folder.read("file.ini"),
            QByteArray("\xef\xbb\xbf"
                       "a\nb\n"));
    }
};

QTEST_GUILESS_MAIN(TestConfigTextFile)
#include "tst_configtextfile.moc"
